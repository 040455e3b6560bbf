// Weighs the heap the scan holds at its peak, with a global allocator that counts, on logs
// produced as they are read so that the test itself holds none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "log_scan.h"

namespace {

// Both counters hold the sizes callers asked for, without the prefix that is added to each block.
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
// Room before each block for its size. A whole unit of the strictest fundamental alignment keeps
// the returned pointer as well aligned as the one from malloc.
constexpr std::size_t size_prefix = alignof(std::max_align_t);

}  // namespace

// Stores the size in front of the block and returns the address after the prefix, so operator
// delete can subtract the same amount without being told the size.
void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + size_prefix));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(block, &size, sizeof size);
  live_bytes += size;
  peak_bytes = std::max(peak_bytes, live_bytes);
  return block + size_prefix;
}

// The pointer must come from the operator new above: the code steps back by the prefix to find
// both the stored size and the address that malloc gave.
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

namespace errextract {
namespace {

// A log made on demand: `repeats` copies of `body`, then `tail`.
class GeneratedLog : public std::streambuf {
 public:
  GeneratedLog(std::string body, std::size_t repeats, std::string tail)
      : body_(std::move(body)), tail_(std::move(tail)), repeats_left_(repeats) {}

 protected:
  // Presents the same stored string again for each repeat instead of building a copy, so the log's
  // length costs no heap. With a body of 2 repeats, the calls give body, body, tail, then eof. An
  // empty string has no first character to return, so the call goes on to the next piece.
  int_type underflow() override {
    std::string* next = repeats_left_ > 0 ? &body_ : &tail_;
    if (next == &body_) {
      --repeats_left_;
    } else if (tail_done_) {
      return traits_type::eof();
    } else {
      tail_done_ = true;
    }
    setg(next->data(), next->data(), next->data() + next->size());
    return next->empty() ? underflow() : traits_type::to_int_type(next->front());
  }

 private:
  std::string body_;
  std::string tail_;
  std::size_t repeats_left_;
  bool tail_done_ = false;
};

class DiscardingOutput : public std::streambuf {
 protected:
  // Success must be any value other than eof, which not_eof ensures even when `c` is eof itself.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The most heap the scan held above what was live before it.
std::size_t peak_while_scanning(GeneratedLog& generated, const char* key) {
  std::istream log(&generated);
  DiscardingOutput discard;
  std::ostream output(&discard);
  // Taken after the streams are built, so that they and the log's own strings are not counted.
  // Resetting the peak to the live size forgets higher peaks from earlier work.
  const std::size_t before = live_bytes;
  peak_bytes = before;
  EXPECT_EQ(scan_log(log, key, output), ScanOutcome::finished);
  return peak_bytes - before;
}

std::string other_section() {
  std::string section = "====> OTHER.C\n";
  for (int line = 1; line <= 40; ++line) {
    section += "other.c(" + std::to_string(line) + ":7) : error E2065: 'x' : undeclared\n";
  }
  return section;
}

constexpr std::size_t mebibyte = 1 << 20;

TEST(ScanMemory, StaysTheSameAsTheLogGrows) {
  const std::string section = other_section();
  // The header "====> OTHER.C\n" is 14 bytes long, so this puts the same 40 messages under the
  // chosen key.
  const std::string tail = "====> HELLO.C\n" + section.substr(14);
  GeneratedLog small(section, mebibyte / section.size(), tail);
  GeneratedLog large(section, 256 * mebibyte / section.size(), tail);
  const std::size_t small_peak = peak_while_scanning(small, "HELLO.C");
  const std::size_t large_peak = peak_while_scanning(large, "HELLO.C");
  // The small log of about 1 MiB sets the measure for one 256 times as long; a scan that kept
  // skipped text would exceed it.
  EXPECT_LE(large_peak, small_peak);
  EXPECT_LE(large_peak, 1 * mebibyte);
}

TEST(ScanMemory, GrowsWithTheLongestLineNotWithTheSection) {
  const std::string long_line(mebibyte, 'x');
  const std::string skipped = "====> OTHER.C\n" + long_line + "\n";
  std::string chosen = "====> HELLO.C\n";
  for (int line = 0; line < 64; ++line) {
    chosen += long_line + "\n";
  }
  GeneratedLog log(skipped, 16, chosen);
  // The chosen section is 64 lines of 1 MiB. The limit leaves room for a few copies of one line,
  // but not for the section or the 16 skipped lines.
  EXPECT_LE(peak_while_scanning(log, "HELLO.C"), 5 * mebibyte);
}

}  // namespace
}  // namespace errextract
