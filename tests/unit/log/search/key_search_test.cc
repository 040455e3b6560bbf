#include "log/search/key_search.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

namespace errextract {
namespace {

// Keys with long borders ("ABAB", "AAAB") are the ones whose fallbacks a search gets wrong;
// texts over a two-letter alphabet are thick with their near misses. Each text is fed in
// random pieces, so that matches cross every boundary.
TEST(KeySearch, AgreesWithFindOverAnySplitOfTheText) {
  constexpr std::array<std::string_view, 8> keys = {"A",    "AB",     "ABAB", "AAAB",
                                                    "ABAA", "ABABAC", "BBBB", "AABAABAAA"};
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    const std::string_view key = keys[round % keys.size()];
    std::string text(random() % 40, 'A');
    for (char& c : text) {
      c = "ABC"[random() % (round % 5 == 0 ? 3 : 2)];
    }
    Result<KeySearch> search = KeySearch::make(key);
    ASSERT_TRUE(search);
    // The piece, [begin, end), in which the search first says yes.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool found = false;
    while (!found && end < text.size()) {
      begin = end;
      end += std::min<std::size_t>(1 + random() % 6, text.size() - begin);
      found = search->found_in(text.data() + begin, text.data() + end);
    }
    const std::size_t first = text.find(key);
    ASSERT_EQ(found, first != std::string::npos) << key << " in " << text;
    if (found) {
      const std::size_t match_end = first + key.size();
      EXPECT_TRUE(begin < match_end && match_end <= end) << key << " in " << text;
    }
  }
}

TEST(KeySearch, RestartForgetsThePartialMatch) {
  Result<KeySearch> search = KeySearch::make("KEY");
  ASSERT_TRUE(search);
  const std::string_view first = "xxKE";
  const std::string_view second = "Yxx";
  EXPECT_FALSE(search->found_in(first.data(), first.data() + first.size()));
  search->restart();
  EXPECT_FALSE(search->found_in(second.data(), second.data() + second.size()));
}

TEST(KeySearch, EmptyKeyIsFoundAtOnce) {
  Result<KeySearch> search = KeySearch::make("");
  ASSERT_TRUE(search);
  EXPECT_TRUE(search->found_in(nullptr, nullptr));
}

}  // namespace
}  // namespace errextract
