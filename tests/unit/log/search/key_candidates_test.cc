#include "log/search/key_candidates.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "support/exact_copy.h"

namespace errextract {
namespace {

const char* naive_candidate(const char* begin, const char* end, std::string_view key) {
  const auto last = static_cast<std::ptrdiff_t>(key.size()) - 1;
  for (const char* position = begin; end - position > last; ++position) {
    if (position[0] == key.front() && position[last] == key.back()) {
      return position;
    }
  }
  return nullptr;
}

constexpr std::array<std::string_view, 5> keys = {"K", "KK", "KEY", "TARGET.C",
                                                  "K_A_KEY_OF_FORTY_BYTES_THAT_ENDS_WITH_Y"};

// Texts thick with the keys' first and last bytes, and thin, walked from candidate to candidate
// as the scan walks them: the memchr search hands over to the vectors and back on the way.
TEST(KeyCandidateSearches, AgreeWithTheNaiveSearch) {
  constexpr std::array<std::string_view, 8> pieces = {
      "K", "Y", "C", "T", "KEY", "\n", "abcdefghijklmnopqrstuvwxyz", "."};
  std::mt19937 random(3);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = random() % 900;
    const bool thin = round % 2 == 0;
    while (text.size() < length) {
      text += pieces[thin && random() % 8 != 0 ? 6 : random() % pieces.size()];
    }
    const std::string_view key = keys[round % keys.size()];
    const ExactCopy exact(text, random() % (text.size() + 1));
    for (const KeyCandidateSearch& search : key_candidate_searches()) {
      for (const char* from = exact.begin();;) {
        const char* found = search.search(from, exact.end(), key);
        ASSERT_EQ(found, naive_candidate(from, exact.end(), key))
            << search.name << ", key " << key << " in round " << round;
        if (found == nullptr) {
          break;
        }
        from = found + 1;
      }
    }
    for (const char* from = exact.begin();;) {
      const char* found = find_key_candidate(from, exact.end(), key);
      ASSERT_EQ(found, naive_candidate(from, exact.end(), key)) << key << " in round " << round;
      if (found == nullptr) {
        break;
      }
      from = found + 1;
    }
  }
}

// The key at every offset of the first rounds and of the range's end, after fill of each kind,
// from every alignment: no search skips a position at a round's edge, or reads past the end.
TEST(KeyCandidateSearches, AKeyAtEveryOffsetAroundRoundEnds) {
  for (const std::string_view key : keys) {
    for (const char fill : {'a', 'K', 'Y'}) {
      for (std::size_t offset = 0; offset < 200; ++offset) {
        for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
          const std::string text =
              std::string(offset, fill) + std::string(key) + std::string(tail, fill);
          for (std::size_t skipped = 0; skipped < 32 && skipped <= offset; ++skipped) {
            const ExactCopy exact(text, skipped);
            for (const KeyCandidateSearch& search : key_candidate_searches()) {
              ASSERT_EQ(search.search(exact.begin(), exact.end(), key),
                        naive_candidate(exact.begin(), exact.end(), key))
                  << search.name << ", key " << key << ", fill '" << fill << "', at " << offset
                  << ", tail " << tail << ", skipped " << skipped;
            }
          }
        }
      }
    }
  }
}

// What the program runs, `find_key_candidate`, is held to the naive search above; which search
// that is, by its kind against the CPU's own report, in search_choice_test.cc.

}  // namespace
}  // namespace errextract
