#include "header_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace errextract {
namespace {

const char* naive_search(const char* begin, const char* end) {
  const std::string_view text(begin, static_cast<std::size_t>(end - begin));
  const std::size_t found = text.find("\n====>");
  return found == std::string_view::npos ? nullptr : begin + found;
}

// Buffers thick with near misses ('\n' and '>' five apart, '=' runs), at every length and
// alignment, so that each search meets its round boundaries and its tail.
TEST(HeaderSearches, AgreeWithTheNaiveSearch) {
  constexpr std::array<std::string_view, 7> pieces = {
      "\n", "====", ">", "\nxxxx>", "====>", "\n====>", "abcdefghijklmnopqrstuvwxyz"};
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text(static_cast<std::size_t>(random() % 16), '.');
    const std::size_t length = random() % 600;
    while (text.size() < length) {
      text += pieces[random() % (round % 3 == 0 ? pieces.size() - 2 : pieces.size())];
    }
    // The searched range alone, in storage of exactly its size: a read past `end` is then a
    // read past the allocation, which AddressSanitizer reports.
    const std::size_t skipped = random() % (text.size() + 1);
    const std::size_t size = text.size() - skipped;
    const auto exact = std::make_unique<char[]>(size);
    std::memcpy(exact.get(), text.data() + skipped, size);
    const char* begin = exact.get();
    const char* end = begin + size;
    for (const HeaderSearch& search : header_searches()) {
      ASSERT_EQ(search.search(begin, end), naive_search(begin, end))
          << search.name << " in round " << round;
    }
    ASSERT_EQ(find_newline_before_header(begin, end), naive_search(begin, end));
  }
}

TEST(HeaderSearches, PortableOnesAreAlwaysThere) {
  ASSERT_GE(header_searches().size(), 2u);
  EXPECT_STREQ(header_searches().back().name, "position by position");
}

}  // namespace
}  // namespace errextract
