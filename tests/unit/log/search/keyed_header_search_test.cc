// The search for the key's headers, through the scan that uses it, against the reference scan:
// keys in messages, in long lines and long headers, across reads of every size, and logs where
// the key's bytes are common enough that the search goes header by header for a while.
#include "log/search/keyed_header_search.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "support/reference_scan.h"

namespace errextract {
namespace {

void expect_same_scan(const std::string& log, std::string_view key,
                      std::initializer_list<std::size_t> block_sizes, const std::string& what) {
  for (const std::size_t block_size : block_sizes) {
    for (const std::size_t read_size : {block_size, std::max<std::size_t>(block_size / 3, 1)}) {
      ScanOutcome outcome;
      ScanOutcome expected_outcome;
      const std::string expected = reference_scan(log, key, &expected_outcome);
      ASSERT_EQ(real_scan(log, key, block_size, read_size, &outcome), expected)
          << what << ", key \"" << key << "\", blocks of " << block_size << ", reads of "
          << read_size;
      ASSERT_EQ(outcome, expected_outcome) << what;
    }
  }
}

TEST(KeyedHeaderSearch, KeysInMessagesAndHeadersAcrossReads) {
  const std::string long_text(700, 'L');
  const std::array<std::string, 11> logs = {
      "x KEY\n====> OTHER\nKEY y\n====> A KEY\nsection\n====> KEY\nnot this one\n",
      long_text + "KEY" + long_text + "\n====> KEY\nyes\n",
      "====> " + long_text + "KEY\nyes\n====> KEY\nno\n",
      "====> " + long_text + "\nno\n====> KEY" + long_text + "\nyes\n",
      "KEY\r\n====> KEY\r\nyes\r\n====> KEY\r\n",
      "====>KEY\nyes",
      "====> A\n====> B\n==KEY\n====> KEY",
      "KEYKEYKEY\n====> KEKEY\nyes\n",
      "====> KE\nY\n====> K\nEY\n====> KEY\nyes\n",
      "\n\n====\n====> KEY\n\n",
      "====> KEY" + long_text + "KEY\n" + long_text + "\n====> KEY\n",
  };
  for (std::size_t index = 0; index < logs.size(); ++index) {
    for (const std::string_view key : {"KEY", "K", "Y\n====>", "==>", "KEY\r", "LK"}) {
      expect_same_scan(logs[index], key, {1, 2, 5, 6, 7, 9, 64, 4096},
                       "log " + std::to_string(index));
    }
  }
}

// Where the key's bytes are common within the header that holds it, the search hands over to
// going header by header in the middle of that header's line, or of the lines before it.
TEST(KeyedHeaderSearch, HandsOverInTheMiddleOfAHeader) {
  // Lines that each hold one first and last byte of the key in vain: not enough to hand over.
  std::string thick_lines = "plain\n";
  for (int line = 0; line < 100; ++line) {
    thick_lines += "K K\nx\n";
  }
  const std::string thick_header = "====> " + std::string(40'000, 'K') + " KEK\nyes\n";
  for (const std::string& log : {thick_header, thick_lines + thick_header}) {
    expect_same_scan(log, "KEK", {4096, 128 * 1024}, "a log of " + std::to_string(log.size()));
  }
}

// Logs of a few MiB where stretches thick with the key's first and last bytes, and with
// messages that hold the key, come between plain ones, and the key's header lies anywhere:
// just after a thick stretch, where the search has handed over, or past a plain one long
// enough for it to try the key again.
TEST(KeyedHeaderSearch, WhereTheKeysBytesAreCommon) {
  std::mt19937 random(13);
  for (int round = 0; round < 12; ++round) {
    std::string log;
    const std::size_t header_at = 200'000 + random() % 2'500'000;
    while (log.size() < 3'000'000) {
      const bool thick = random() % 2 == 0;
      const std::size_t stretch_end = log.size() + 1000 + random() % 300'000;
      while (log.size() < stretch_end) {
        if (log.size() >= header_at && log.size() - header_at < 200) {
          log += "====> THE KEK\nthe section\n";
        }
        const unsigned pick = random() % 100;
        if (pick == 0) {
          log += "====> OTHER\n";
        } else if (pick < 3) {
          log += "a message with KEK in it\n";
        } else if (thick) {
          log.append(1 + random() % 120, 'K').push_back('\n');
        } else {
          log += "plain words of a message\n";
        }
      }
    }
    expect_same_scan(log, "KEK", {4096, 128 * 1024}, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace errextract
