#include "log/read_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "log/parallel_scan.h"
#include "platform/thread.h"
#include "support/scratch_directory.h"
#include "support/string_streams.h"

namespace errextract {
namespace {

// Every byte of the source, in order, whatever the sizes of the source's reads, of the blocks
// and of the reads made of it; then the source's end, or its failure, and that again after.
TEST(ReadAheadSource, HandsOnTheSourceInOrderThenItsEnd) {
  std::string data;
  for (int line = 0; data.size() < 6'000; ++line) {
    data += "line " + std::to_string(line) + "\n";
  }
  struct Case {
    std::size_t source_reads;
    std::size_t block_size;
    std::size_t blocks;
    std::size_t reads;
  };
  const Case cases[] = {{SIZE_MAX, 4096, 8, 4096},    {SIZE_MAX, 4096, 1, 1000},
                        {1000, 4096, 2, 4096},        {7, 5, 3, 2},
                        {SIZE_MAX, 1, 1, 3},          {SIZE_MAX, 100'000, 2, 128 * 1024},
                        {SIZE_MAX, 4096, 3, 4096 * 3}};
  for (const Case& c : cases) {
    for (const bool fail_at_end : {false, true}) {
      for (const std::string& text : {data, std::string()}) {
        StringSource source(text, c.source_reads, fail_at_end);
        Result<std::unique_ptr<ReadAheadSource>> made =
            ReadAheadSource::make(source, c.block_size, c.blocks);
        ASSERT_TRUE(made) << made.error();
        std::string handed;
        std::string buffer(c.reads, '\0');
        Result<std::size_t> read = 0;
        while ((read = (*made)->read(buffer.data(), buffer.size())) && *read > 0) {
          ASSERT_LE(*read, std::min(c.reads, c.block_size));
          handed.append(buffer.data(), *read);
        }
        const std::string what = "reads of " + std::to_string(c.source_reads) + ", blocks of " +
                                 std::to_string(c.block_size) + " x " + std::to_string(c.blocks) +
                                 ", " + (fail_at_end ? "failing" : "ending");
        EXPECT_EQ(handed, text) << what;
        for (int again = 0; again < 2; ++again) {
          EXPECT_EQ(!read, fail_at_end) << what;
          if (!read) {
            EXPECT_EQ(read.error(), "Input/output error");
            EXPECT_EQ(read.failure().host_error, static_cast<std::uint32_t>(EIO));
          }
          read = (*made)->read(buffer.data(), buffer.size());
        }
      }
    }
  }
}

/// Endless bytes, counting its reads.
class EndlessSource : public ByteSource {
 public:
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    ++reads;
    std::fill(buffer, buffer + size, 'x');
    return size;
  }
  int reads = 0;
};

// Read no further ahead than its blocks, and stopped when destroyed, with the source unended.
TEST(ReadAheadSource, ReadsAtMostItsBlocksAheadAndStops) {
  for (const std::size_t blocks : {1u, 2u, 8u}) {
    EndlessSource source;
    {
      Result<std::unique_ptr<ReadAheadSource>> made = ReadAheadSource::make(source, 64, blocks);
      ASSERT_TRUE(made);
      char buffer[10];
      // Part of the first block: it is still the reader's.
      ASSERT_TRUE((*made)->read(buffer, sizeof buffer) == std::size_t{10});
    }
    // Destroyed: its thread has ended, and `reads` is this thread's again.
    EXPECT_GE(source.reads, 1);
    EXPECT_LE(source.reads, static_cast<int>(blocks)) << blocks << " blocks";
  }
}

// Only a large regular file, on a process that may run on two cores or more, is read ahead,
// and then from where the file stands.
TEST(ReadAheadFor, OnlyALargeFileOnSeveralCores) {
  const ScratchDirectory directory("read-ahead");
  const auto file_of = [&](const std::string& name, std::uint64_t size) {
    const std::filesystem::path path = directory / name;
    {
      std::ofstream out(path, std::ios::binary);
      out << "first line\nsecond line\n";
    }
    // Sparse past the text: its size costs no disk.
    std::filesystem::resize_file(path, size);
    Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  };
  const std::unique_ptr<platform::ReadableFile> small = file_of("small", read_ahead_size - 1);
  EXPECT_EQ(read_ahead_for(*small, small.get()), nullptr);
  EXPECT_EQ(read_ahead_for(*small, nullptr), nullptr);
  const std::unique_ptr<platform::ReadableFile> large = file_of("large", read_ahead_size);
  ASSERT_TRUE(large->seek(11));
  const std::unique_ptr<ReadAheadSource> ahead = read_ahead_for(*large, large.get());
  const bool threads = max_scan_threads > 1 && platform::usable_cores() > 1;
  ASSERT_EQ(ahead != nullptr, threads);
  if (ahead) {
    char buffer[12];
    ASSERT_TRUE(ahead->read(buffer, sizeof buffer) == std::size_t{12});
    EXPECT_EQ(std::string(buffer, 12), "second line\n");
  }
}

}  // namespace
}  // namespace errextract
