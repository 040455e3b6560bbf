/*
 * Turns text into a count and prints greetings; text without a leading number counts as 0.
 */
#include <stdio.h>
#include <stdlib.h>
#include "util.h"

int parse_count(const char *text)
{
    char *end;
    long value = strtol(text, &end, 10);
    return (int)value;
}

void greet(const char *name, unsigned n)
{
    printf("hello %u from %s\n", n);
}
