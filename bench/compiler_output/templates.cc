// Errors of the kinds that fill a C++ build's log: templates, overloads, macros and includes.
#include <algorithm>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "shapes.h"

#define SQUARE(x) ((x) * (x))
#define AREA_OF(shape) SQUARE(shape.side)

template <typename Container>
void sort_all(Container& items) {
  std::sort(items.begin(), items.end());
}

struct Opaque {};

void take(int);
void take(const std::string&);
void take(std::vector<int>);

int main() {
  std::list<int> numbers{3, 1, 2};
  sort_all(numbers);
  std::map<std::string, std::vector<Opaque>> table;
  std::sort(table.begin(), table.end());
  take(Opaque{});
  Circle circle;
  return AREA_OF(circle) + std::vector<Opaque>{} < 1;
}
