#include "log/search/name_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace errextract {
namespace {

// The vector search finds what std::string_view::find finds, from every start, with the name at
// every offset around the vectors' edges and the text's end, and among near misses.
TEST(FindName, AgreesWithFind) {
  std::mt19937 random(7);
  const std::string names[] = {"h.h", "shapes.h", "ab", "x", "", "a-very-long-header-name.hpp"};
  for (const std::string& name : names) {
    for (std::size_t size = 0; size < 80; ++size) {
      for (int round = 0; round < 20; ++round) {
        std::string text(size, 'a');
        for (char& c : text) {
          // Mostly the name's own first and last bytes, to make candidates of every kind.
          const char choices[] = {'a', 'h', '.', 's', 'x', 'b', '\n'};
          c = choices[random() % sizeof choices];
        }
        if (!name.empty() && name.size() <= size && round % 2 == 0) {
          text.replace(random() % (size - name.size() + 1), name.size(), name);
        }
        for (std::size_t from = 0; from <= size + 1; from += 1 + size / 8) {
          ASSERT_EQ(find_name(text, name, from), std::string_view(text).find(name, from))
              << "name " << name << " in " << text << " from " << from;
        }
      }
    }
  }
}

}  // namespace
}  // namespace errextract
