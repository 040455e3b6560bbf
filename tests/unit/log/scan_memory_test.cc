// Weighs the heap the scan holds at its peak, with a global allocator that counts, on logs
// produced as they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "log/log_scan.h"

namespace {

std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
// Larger allocations fail, as they would on a host short of memory.
std::size_t largest_allocation = SIZE_MAX;
constexpr std::size_t size_prefix = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
  if (size > largest_allocation) {
    throw std::bad_alloc();
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + size_prefix));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(block, &size, sizeof size);
  live_bytes += size;
  peak_bytes = std::max(peak_bytes, live_bytes);
  return block + size_prefix;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  auto* block = static_cast<unsigned char*>(pointer) - size_prefix;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  live_bytes -= size;
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}

// The other forms, as the scan's storage is taken (`new (std::nothrow) char[]`), go through the
// same two: a sanitizer's runtime would otherwise serve them itself, uncounted and never refused.
void* operator new[](std::size_t size) {
  return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}

void operator delete[](void* pointer) noexcept {
  operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  operator delete(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  operator delete(pointer);
}

namespace errextract {
namespace {

// A log made on demand, so that the test itself holds none of it: each part's text, repeated
// its count of times, one part after the other.
class GeneratedLog : public ByteSource {
 public:
  struct Part {
    std::string text;
    std::size_t repeats;
  };
  explicit GeneratedLog(std::vector<Part> parts) : parts_(std::move(parts)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    while (part_ < parts_.size() &&
           (parts_[part_].repeats == 0 || offset_ == parts_[part_].text.size())) {
      offset_ = 0;
      if (parts_[part_].repeats > 0) {
        --parts_[part_].repeats;
      }
      if (parts_[part_].repeats == 0) {
        ++part_;
      }
    }
    if (part_ == parts_.size()) {
      return std::size_t{0};
    }
    const std::string& text = parts_[part_].text;
    const std::size_t count = std::min(size, text.size() - offset_);
    std::memcpy(buffer, text.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  std::vector<Part> parts_;
  std::size_t part_ = 0;
  std::size_t offset_ = 0;  // within the current copy of the current part's text
};

class DiscardingOutput : public ByteSink {
 public:
  Result<void> write(const char*, std::size_t size) override {
    written += size;
    return {};
  }
  std::size_t written = 0;
};

// The most heap the scan held above what was live before it.
std::size_t peak_while_scanning(std::vector<GeneratedLog::Part> parts, const std::string& key,
                                std::size_t expected_output) {
  GeneratedLog log(std::move(parts));
  DiscardingOutput output;
  const std::size_t before = live_bytes;
  peak_bytes = before;
  EXPECT_EQ(scan_log(log, key, output),
            expected_output == 0 ? ScanOutcome::no_section : ScanOutcome::finished);
  EXPECT_EQ(output.written, expected_output);
  return peak_bytes - before;
}

std::string other_section() {
  std::string section = "====> OTHER.C\n";
  for (int line = 1; line <= 40; ++line) {
    section += "other.c(" + std::to_string(line) + ":7) : error E2065: 'x' : undeclared\n";
  }
  return section;
}

constexpr std::size_t kibibyte = 1 << 10;
constexpr std::size_t mebibyte = 1 << 20;
// The block storage, the key's table and the bookkeeping around them.
constexpr std::size_t bound = 2 * default_block_size + 64 * kibibyte;

TEST(ScanMemory, StaysTheSameAsTheLogGrows) {
  const std::string section = other_section();
  const std::string chosen = "====> HELLO.C\n" + section.substr(14);
  const std::size_t small_peak = peak_while_scanning(
      {{section, mebibyte / section.size()}, {chosen, 1}}, "HELLO.C", chosen.size() - 14);
  const std::size_t large_peak = peak_while_scanning(
      {{section, 256 * mebibyte / section.size()}, {chosen, 1}}, "HELLO.C", chosen.size() - 14);
  EXPECT_LE(large_peak, small_peak);
  EXPECT_LE(large_peak, bound);
}

TEST(ScanMemory, StaysBoundedByTheBlockWhateverTheLinesLengths) {
  const std::string kib_of_x(kibibyte, 'x');
  // A 64 MiB line in the chosen section, written as it streams past.
  EXPECT_LE(peak_while_scanning({{"====> HELLO.C\n", 1}, {kib_of_x, 64 * kibibyte}, {"\n", 1}},
                                "HELLO.C", 64 * mebibyte + 1),
            bound);
  // Headers of 100 MiB that do not name the file, and one that does, at its very end.
  EXPECT_LE(peak_while_scanning({{"====> ", 1},
                                 {kib_of_x, 100 * kibibyte},
                                 {"\nm\n====> ", 1},
                                 {kib_of_x, 100 * kibibyte},
                                 {"HELLO.C\nchosen\n", 1}},
                                "HELLO.C", 7),
            bound);
  // A key of 128 KiB, as long as Linux lets one argument be, against a header of 16 MiB.
  EXPECT_LE(peak_while_scanning({{"====> ", 1}, {kib_of_x, 16 * kibibyte}, {"\nm\n", 1}},
                                std::string(128 * kibibyte, 'x') + "y", 0),
            bound + 4 * 128 * kibibyte);
}

// Storage that cannot be had fails the scan before it reads or writes anything, whether it is
// the block storage or the key's table.
TEST(ScanMemory, FailsWithNothingWrittenWhenItsStorageCannotBeHad) {
  struct Case {
    std::string key;
    std::size_t largest_allocation;
  };
  const std::string long_key(128 * kibibyte, 'x');
  const Case cases[] = {
      // The block storage, about two blocks, is refused.
      {"HELLO.C", default_block_size},
      // The storage is had; the long key's table, four bytes a key byte, is refused.
      {long_key, 3 * default_block_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    GeneratedLog log({{"====> " + c.key + "\nmessage\n", 1}});
    DiscardingOutput output;
    largest_allocation = c.largest_allocation;
    const Result<ScanOutcome, ScanFailure> scanned = scan_log(log, c.key, output);
    largest_allocation = SIZE_MAX;
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.failure().cause, ScanFailure::Cause::memory);
    EXPECT_EQ(scanned.error(), "out of memory");
    EXPECT_EQ(output.written, 0u);
  }
  // Neither is refused: the same scan finds the section.
  GeneratedLog log({{"====> " + long_key + "\nmessage\n", 1}});
  DiscardingOutput output;
  largest_allocation = 5 * default_block_size;
  const Result<ScanOutcome, ScanFailure> scanned = scan_log(log, long_key, output);
  largest_allocation = SIZE_MAX;
  EXPECT_EQ(scanned, ScanOutcome::finished);
  EXPECT_EQ(output.written, 8u);
}

}  // namespace
}  // namespace errextract
