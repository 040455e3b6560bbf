// The real scan against the reference on generated logs, byte for byte, with blocks small and
// large and reads short and full, so that markers, keys, line ends, long lines and long headers
// fall across every kind of read boundary.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "support/reference_scan.h"

namespace errextract {
namespace {

// The pieces logs are made of, weighted towards the ones that confuse a scan: markers and
// their near misses, every kind of line end, keys and bytes a text scan might trip on.
constexpr std::array<std::string_view, 23> pieces = {"\n",
                                                     "\n",
                                                     "\n",
                                                     "====>",
                                                     "====>",
                                                     "====",
                                                     "=",
                                                     ">",
                                                     "\r",
                                                     "\r\n",
                                                     "\r\n",
                                                     " ",
                                                     "KEY",
                                                     "KEY",
                                                     "K",
                                                     "EY",
                                                     "x",
                                                     "OTHER.C",
                                                     "msg(1:2) : error E1: text",
                                                     "\0",
                                                     "\xff",
                                                     "\t====>",
                                                     "\n====> OTHER.C is not KEY but K EY KE"};
constexpr std::array<std::string_view, 7> keys = {"KEY",   "",   "ABSENT", "K",
                                                  "====>", "\r", "KEYKEY"};

std::string random_log(std::mt19937& random) {
  std::string log;
  const std::size_t piece_count = std::uniform_int_distribution<std::size_t>(0, 400)(random);
  std::uniform_int_distribution<std::size_t> choose(0, pieces.size() - 1);
  for (std::size_t i = 0; i < piece_count; ++i) {
    // Now and then a line, or a header, longer than any block.
    if (random() % 200 == 0) {
      log.append(std::uniform_int_distribution<std::size_t>(100, 5000)(random), 'L');
    } else if (random() % 300 == 0) {
      log.append("\n====> ")
          .append(std::uniform_int_distribution<std::size_t>(100, 3000)(random), 'H');
    } else {
      const std::string_view piece = pieces[choose(random)];
      // "\0" as a string_view literal is empty; give it its byte.
      log.append(piece.empty() ? std::string_view("\0", 1) : piece);
    }
  }
  return log;
}

// Reads of the block size, and reads shorter than the block, as from a pipe.
void expect_same_scan(const std::string& log, std::string_view key, std::size_t block_size,
                      const std::string& what) {
  for (const std::size_t read_size : {block_size, std::max<std::size_t>(block_size / 3, 1)}) {
    ScanOutcome outcome;
    ScanOutcome expected_outcome;
    const std::string written = real_scan(log, key, block_size, read_size, &outcome);
    ASSERT_EQ(written, reference_scan(log, key, &expected_outcome))
        << what << ", key \"" << key << "\", blocks of " << block_size << ", reads of "
        << read_size;
    ASSERT_EQ(outcome, expected_outcome) << what;
  }
}

TEST(DifferentialScan, RandomLogs) {
  constexpr std::array<std::size_t, 8> block_sizes = {1, 2, 5, 6, 7, 64, 1000, 128 * 1024};
  for (unsigned seed = 0; seed < 3000; ++seed) {
    std::mt19937 random(seed);
    const std::string log = random_log(random);
    const std::string_view key = keys[seed % keys.size()];
    expect_same_scan(log, key, block_sizes[seed % block_sizes.size()],
                     "seed " + std::to_string(seed));
  }
}

TEST(DifferentialScan, HeaderAtEveryOffsetAroundTheReadBoundary) {
  constexpr std::size_t block_size = 4096;
  for (std::size_t offset = block_size - 12; offset <= 2 * block_size + 12; ++offset) {
    if (offset == block_size + 12) {
      offset = 2 * block_size - 12;
    }
    // Lines of filler that end just before `offset`, then the header and a section.
    std::string log;
    while (log.size() + 1 < offset) {
      log.append(std::min<std::size_t>(79, offset - log.size() - 1), 'f').push_back('\n');
    }
    log.resize(offset, '\n');
    log += "====> KEY\r\nfirst\r\nsecond\n====> NEXT\nnot written\n";
    expect_same_scan(log, "KEY", block_size, "header at " + std::to_string(offset));
    expect_same_scan(log.substr(0, log.size() - 12), "KEY", block_size,
                     "cut header at " + std::to_string(offset));
  }
}

TEST(DifferentialScan, EdgesTheGeneratorMaySeldomHit) {
  const std::string long_line(300'000, 'y');
  const std::array<std::string, 9> logs = {
      "",
      "====>KEY",
      "====>KEY\n",
      "====>KEY\nlast line without newline",
      "====>KEY\n" + long_line + "\n" + long_line,
      "====> " + long_line + "KEY\nafter a long header\n",
      "  ====> KEY\nx\n====\n====> KEY\n\n\n====",
      std::string("====> KEY\na\0b\r\r\n\r", 17),
      "\n\n\n====>\n====> KEY\r\r\n\r\n====> KEY\n",
  };
  for (const std::string& log : logs) {
    for (const std::string_view key : keys) {
      for (const std::size_t block_size : {1, 3, 4096, 128 * 1024}) {
        expect_same_scan(log, key, block_size, "edge log of " + std::to_string(log.size()));
      }
    }
  }
}

}  // namespace
}  // namespace errextract
