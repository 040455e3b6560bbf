#include "header_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iostream>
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
  // Which searches a run on a given host has checked is worth seeing in its log.
  std::string names;
  for (const HeaderSearch& search : header_searches()) {
    names += std::string(names.empty() ? "" : ", ") + search.name;
  }
  std::cout << "Held to the naive search: " << names << "; the program runs "
            << header_searches().front().name << ".\n";
}

// The search that runs is the vector one of the target.
TEST(HeaderSearches, TheFastestIsTheTargetsVectorSearch) {
  const std::string_view fastest = header_searches().front().name;
#if defined(__aarch64__)
  EXPECT_EQ(fastest, "portable vectors (NEON)");
#elif defined(__x86_64__)
  EXPECT_TRUE(fastest == "avx2" || fastest == "portable vectors (SSE2)") << fastest;
#else
  EXPECT_NE(fastest, "position by position");
#endif
}

TEST(HeaderSearches, PortableOnesAreAlwaysThere) {
  ASSERT_GE(header_searches().size(), 2u);
  EXPECT_STREQ(header_searches().back().name, "position by position");
}

}  // namespace
}  // namespace errextract
