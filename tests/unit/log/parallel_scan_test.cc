#include "log/parallel_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/thread.h"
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
          // The first bytes searched alone: none, a few, half the log, more than all of it.
          for (const std::uint64_t first :
               {std::uint64_t{0}, std::uint64_t{7}, log.size() / 2, log.size() + 5}) {
            const Result<std::optional<std::uint64_t>, ScanFailure> found =
                find_section_header(*file, key, {log.size(), parts, threads, block_size, first});
            ASSERT_TRUE(found) << found.error();
            ASSERT_EQ(*found, expected)
                << "key \"" << key << "\", " << parts << " parts, blocks of " << block_size << ", "
                << threads << " threads, " << first << " bytes first";
          }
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

// One thread below two parts' worth of bytes, then one for each part's worth, at most the
// cores and the build's most: never more threads than cores, nor threads for a small log.
TEST(ScanThreadsFor, TheSizeAndTheCores) {
  constexpr std::uint64_t part = bytes_per_scan_thread;
  struct Case {
    std::uint64_t size;
    unsigned cores;
    unsigned threads;
  };
  const Case cases[] = {
      {0, 16, 1},
      {8 << 20, 16, 1},
      {parallel_scan_threshold - 1, 16, 1},
      {parallel_scan_threshold, 16, 2},
      {parallel_scan_threshold, 1, 1},
      {3 * part - 1, 16, 2},
      {3 * part, 16, 3},
      {5 * part, 4, 4},
      {std::uint64_t{1} << 30, 16, 8},
      {std::uint64_t{1} << 30, 3, 3},
      {std::uint64_t{1} << 30, 1, 1},
      {std::uint64_t{1} << 40, 1024, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_threads_for(c.size, c.cores), std::min(c.threads, max_scan_threads))
        << c.size << " bytes, " << c.cores << " cores";
  }
  EXPECT_EQ(parallel_scan_threshold, std::uint64_t{24} << 20);
}

#if defined(__linux__)
// The search of a file just under the threshold and just at it, by a thread allowed every core
// the test may run on and by one allowed a single core: the file's size and the affinity choose,
// and the first MiB is searched before any thread starts.
TEST(PartedSearchFor, TheFilesSizeAndTheCoresAllowed) {
  const ScratchDirectory scratch;
  std::vector<std::unique_ptr<platform::ReadableFile>> files;
  for (const std::uint64_t size :
       {parallel_scan_threshold - 1, parallel_scan_threshold, std::uint64_t{100} << 20}) {
    const std::filesystem::path path = scratch / std::to_string(size);
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
    Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path);
    ASSERT_TRUE(opened) << opened.error();
    files.push_back(std::move(*opened));
  }
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const auto cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  std::vector<std::optional<PartedSearch>> all_cores;
  std::vector<std::optional<PartedSearch>> one_core;
  {
    Result<platform::Thread> thread = platform::Thread::start([&] {
      for (const std::unique_ptr<platform::ReadableFile>& file : files) {
        all_cores.push_back(parted_search_for(*file));
      }
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &allowed)) {
          CPU_SET(core, &set);
          break;
        }
      }
      if (sched_setaffinity(0, sizeof set, &set) == 0) {
        for (const std::unique_ptr<platform::ReadableFile>& file : files) {
          one_core.push_back(parted_search_for(*file));
        }
      }
    });
    // Waited for as it goes.
    ASSERT_TRUE(thread) << thread.error();
  }
  ASSERT_EQ(one_core.size(), files.size()) << "the thread's affinity could not be set";
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::uint64_t size = *files[index]->regular_size();
    SCOPED_TRACE(std::to_string(size) + " bytes");
    EXPECT_FALSE(one_core[index]);
    const unsigned threads = scan_threads_for(size, cores);
    ASSERT_EQ(all_cores[index].has_value(), threads > 1);
    if (threads > 1) {
      EXPECT_EQ(all_cores[index]->size, size);
      EXPECT_EQ(all_cores[index]->threads, threads);
      EXPECT_EQ(all_cores[index]->parts, threads * parts_per_scan_thread);
      EXPECT_EQ(all_cores[index]->first, first_search_size);
    }
  }
  EXPECT_FALSE(all_cores[0]) << "just under the threshold";
  EXPECT_EQ(all_cores[1].has_value(), cores > 1 && max_scan_threads > 1) << "at the threshold";
}
#endif

}  // namespace
}  // namespace errextract
