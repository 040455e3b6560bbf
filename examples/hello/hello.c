/*
 * Sums the counts given as arguments, then greets once per count, numbering from 0.
 */
#include <stdio.h>
#include "util.h"

int main(int argc, char **argv)
{
    int total = 0;
    for (int i = 1; i < argc; i++) {
        total += parse_count(argv[i]);
    }
    for (unsigned n = 0; n < total; n++)
        greet(argv[0], n);
    printf("%d greetings\n", totl);
    return 0
}
