#include "log/search/header_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "support/exact_copy.h"

namespace errextract {
namespace {

const char* naive_search(const char* begin, const char* end) {
  const std::string_view text(begin, static_cast<std::size_t>(end - begin));
  const std::size_t found = text.find("\n====>");
  return found == std::string_view::npos ? nullptr : begin + found;
}

// Buffers thick with near misses ('\n' and '=' or '>' where the marker has them, '=' runs), at
// every length and alignment, so that each search meets its round boundaries and its tail.
TEST(HeaderSearches, AgreeWithTheNaiveSearch) {
  constexpr std::array<std::string_view, 9> pieces = {
      "\n",      "====",    ">",
      "\nxxxx>", "\n=xxx",  "\n===x>",
      "====>",   "\n====>", "abcdefghijklmnopqrstuvwxyz"};
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text(static_cast<std::size_t>(random() % 16), '.');
    const std::size_t length = random() % 600;
    while (text.size() < length) {
      text += pieces[random() % (round % 3 == 0 ? pieces.size() - 2 : pieces.size())];
    }
    const ExactCopy exact(text, random() % (text.size() + 1));
    const char* begin = exact.begin();
    const char* end = exact.end();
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

// A header at every offset of the first blocks and rounds, and of the range's end, in a log of
// each density, from every alignment: no search skips a position at a block's edge.
TEST(HeaderSearches, AHeaderAtEveryOffsetAroundBlockEnds) {
  for (const char fill : {'a', '=', '>', '\n'}) {
    for (std::size_t offset = 0; offset < 320; ++offset) {
      for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
        const std::string text =
            std::string(offset, fill) + "\n====> header" + std::string(tail, fill);
        for (std::size_t skipped = 0; skipped < 32 && skipped <= offset; ++skipped) {
          const ExactCopy exact(text, skipped);
          const char* begin = exact.begin();
          const char* end = exact.end();
          for (const HeaderSearch& search : header_searches()) {
            ASSERT_EQ(search.search(begin, end), naive_search(begin, end))
                << search.name << ", fill '" << fill << "', header at " << offset << ", tail "
                << tail << ", skipped " << skipped;
          }
        }
      }
    }
  }
}

// Logs whose density of '=' changes on the way, as source lines full of assignments among plain
// messages do, walked from header to header as the scan walks them: the AVX2 search hands over
// between its two ways there, at any alignment, and must find the same headers as the naive
// search.
TEST(HeaderSearches, AgreeWhereTheLogChangesDensity) {
  std::mt19937 random(11);
  for (int log = 0; log < 60; ++log) {
    std::string text;
    while (text.size() < 200000) {
      const bool dense = random() % 2 == 0;
      const std::size_t stretch_end = text.size() + 2000 + random() % 20000;
      while (text.size() < stretch_end) {
        const unsigned pick = random() % 30000;
        if (pick == 0) {
          text += "\n====> header";
        } else if (pick < (dense ? 12000u : 30u)) {
          text += random() % 3 == 0 ? "=" : random() % 2 == 0 ? "\n=xxxx" : "\n===x>";
        } else if (pick < 15000) {
          text += "\n";
        } else {
          text += "word ";
        }
      }
    }
    const ExactCopy exact(text, random() % 64);
    const char* const end = exact.end();
    for (const HeaderSearch& search : header_searches()) {
      int headers = 0;
      for (const char* from = exact.begin();; ++headers) {
        const char* found = search.search(from, end);
        ASSERT_EQ(found, naive_search(from, end))
            << search.name << " in log " << log << " after " << headers << " headers";
        if (found == nullptr) {
          break;
        }
        from = found + 1;
      }
    }
  }
}

// A header at every offset around the places where the AVX2 search hands over, after a stretch
// that makes it hand over, from either way: no position is skipped or tested twice there.
TEST(HeaderSearches, HandOversMissNoHeader) {
  const HeaderSearch& fastest = header_searches().front();
  const std::string dense(200000, '=');
  const std::string plain(200000, 'a');
  for (const bool from_dense : {false, true}) {
    const std::string& stretch = from_dense ? plain : dense;
    // Either way judges the log 4096 bytes at a time, from wherever its count stood.
    for (std::size_t offset = 0; offset < 9000; ++offset) {
      // The search goes on in the way that suited the log where the last one ended.
      fastest.search(from_dense ? dense.data() : plain.data(),
                     from_dense ? dense.data() + 100000 : plain.data() + 100000);
      const std::string text =
          stretch.substr(0, offset) + "\n====> header\n" + stretch.substr(0, 2000);
      const std::size_t skipped = offset % 32;
      const char* begin = text.data() + skipped;
      const char* end = text.data() + text.size();
      ASSERT_EQ(fastest.search(begin, end), naive_search(begin, end))
          << fastest.name << (from_dense ? ", from the dense way" : ", from the '='-first way")
          << ", header at " << offset;
    }
  }
}

// What the program runs, `find_newline_before_header`, is held to the naive search above; which
// search that is, by its kind against the CPU's own report, in search_choice_test.cc.

}  // namespace
}  // namespace errextract
