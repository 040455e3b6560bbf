/*
 * Holds errors whose lines and columns messages_test.cc checks, so moved code fails its tests.
 */
#include "broken.h"
#include <algorithm>
#include <list>

#include "counter.h"

int total(int value) {
	return totl;
}

void sort_list() {
  std::list<int> numbers;
  std::sort(numbers.begin(), numbers.end());
}

const char* greeting = "héllo"; int after = undeclared_after;
COUNT_UP(nothing);
