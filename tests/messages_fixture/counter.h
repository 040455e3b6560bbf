/*
 * Brings broken.h in a second time and declares counters by macro.
 */
#include "broken.h"
#define COUNT_UP(name) int name##_count = name + 1
