#include "log/parallel_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace errextract {
namespace {

// The offset of the first header whose line (without its line end) contains `key`, as the scan
// of one thread chooses it.
std::optional<std::uint64_t> reference_header(const std::string& log, const std::string& key) {
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) {
      end = log.size();
    }
    std::string line = log.substr(start, end - start);
    if (end < log.size() && line.ends_with('\r')) {
      line.pop_back();
    }
    if (line.starts_with("====>") && line.find(key) != std::string::npos) {
      return start;
    }
    start = end + 1;
  }
  return std::nullopt;
}

class PartedSearchTest : public testing::Test {
 protected:
  // Every way of cutting `log` into parts and blocks finds `key`'s header where one thread
  // would.
  void expect_same_header(const std::string& log, const std::string& key) {
    std::ofstream(path_, std::ios::binary) << log;
    Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path_);
    ASSERT_TRUE(opened) << opened.error();
    const std::unique_ptr<platform::ReadableFile> file = std::move(*opened);
    const std::optional<std::uint64_t> expected = reference_header(log, key);
    for (const unsigned parts : {1u, 2u, 3u, 5u, 9u}) {
      for (const std::size_t block_size :
           {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
        for (const unsigned threads : {1u, 4u}) {
          const Result<std::optional<std::uint64_t>, ScanFailure> found =
              find_section_header(*file, key, {log.size(), parts, threads, block_size});
          ASSERT_TRUE(found) << found.error();
          ASSERT_EQ(*found, expected) << "key \"" << key << "\", " << parts << " parts, blocks of "
                                      << block_size << ", " << threads << " threads";
        }
      }
    }
  }

  ScratchDirectory scratch_;
  const std::filesystem::path path_ = scratch_ / "log";
};

// Headers at the file's start, in CR LF, longer than any block, holding the key where they
// begin, end or cross a part; a '====>' that does not begin a line; a key in none.
TEST_F(PartedSearchTest, EveryCutFindsTheHeaderOneThreadWould) {
  const std::string long_header = "====> " + std::string(300, 'x') + " LONG.C";
  const std::string log = "====> FIRST.C\nf\nx ====> NOT.C\n====> CRLF.C\r\na\r\n" + long_header +
                          "\nl\n====> A.C\nnot this one\n====> DATA.C\nd\n====> A.C\nlast";
  for (const std::string key : {"FIRST.C", "NOT.C", "CRLF.C", "CRLF.C\r", "LONG.C", "xxx", "A.C",
                                "DATA.C", "ABSENT.C", "====>", "", "last"}) {
    SCOPED_TRACE(key);
    expect_same_header(log, key);
  }
}

// Random logs of short lines, headers and near misses, against the one-thread choice.
TEST_F(PartedSearchTest, RandomLogs) {
  std::mt19937 random(5);
  const std::vector<std::string> pieces = {
      "\n", "====> K1\n", "====> K2\r\n", "x====> K3\n", "\n====", "> K4", "word", "=", "K1"};
  for (int round = 0; round < 60; ++round) {
    std::string log;
    const std::size_t length = random() % 400;
    while (log.size() < length) {
      log += pieces[random() % pieces.size()];
    }
    for (const std::string key : {"K1", "K2", "K3", "K4"}) {
      expect_same_header(log, key);
    }
  }
}

// A part whose storage cannot be had fails the search as the scan's memory, not as a read nor
// as a part with no header, however many threads there are.
TEST_F(PartedSearchTest, StorageThatCannotBeHadFailsAsMemory) {
  const std::string log = "====> A.C\na\n====> B.C\nb\n";
  std::ofstream(path_, std::ios::binary) << log;
  Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path_);
  ASSERT_TRUE(opened) << opened.error();
  for (const unsigned threads : {1u, 2u}) {
    const Result<std::optional<std::uint64_t>, ScanFailure> found =
        find_section_header(**opened, "B.C", {log.size(), 2, threads, SIZE_MAX});
    ASSERT_FALSE(found) << threads << " threads";
    EXPECT_EQ(found.failure().cause, ScanFailure::Cause::memory);
    EXPECT_EQ(found.error(), "out of memory");
  }
}

}  // namespace
}  // namespace errextract
