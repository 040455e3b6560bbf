#include "log/line_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace errextract {

namespace {

// Every read lands on a page boundary: the kernel's copy into a page-aligned destination is 3
// to 14 % faster than into one 64 bytes past it, for 8 KiB more memory (docs/benchmarks.md).
constexpr std::size_t read_alignment = 4096;

// The offset from `storage` at or after `offset` whose address is a multiple of
// `read_alignment`.
std::size_t aligned_offset(const char* storage, std::size_t offset) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage) + offset;
  return offset + (read_alignment - address % read_alignment) % read_alignment;
}

}  // namespace

Result<LineBuffer> LineBuffer::make(ByteSource& log, std::size_t block_size) {
  block_size = std::max<std::size_t>(block_size, 1);
  // A size that does not fit in memory is a failure to allocate, not a smaller buffer.
  constexpr std::size_t slack = 2 * read_alignment + 2;
  if (block_size > (std::numeric_limits<std::size_t>::max() - slack) / 2) {
    return Failure{"out of memory"};
  }
  const std::size_t capacity = slack + 2 * block_size;
  // Left uninitialised: a short log touches only the pages it fills. Without the exception that
  // a failed `new` throws, which itself needs memory.
  std::unique_ptr<char[]> storage(new (std::nothrow) char[capacity]);
  if (storage == nullptr) {
    return Failure{"out of memory"};
  }
  return LineBuffer(log, block_size, capacity, std::move(storage));
}

LineBuffer::LineBuffer(ByteSource& log, std::size_t block_size, std::size_t capacity,
                       std::unique_ptr<char[]> storage)
    : log_(log),
      block_size_(block_size),
      capacity_(capacity),
      storage_(std::move(storage)),
      start_(aligned_offset(storage_.get(), 1)),
      end_(start_) {
  storage_[start_ - 1] = '\n';
}

bool LineBuffer::fill() {
  if (log_ended_) {
    return false;
  }
  // Keep the bytes not handed on and the byte before them, which tells whether `start_` begins
  // a line; move them to end just before an aligned address, where the read goes, when the
  // space before them is worth having back or a block would not fit after them.
  if (start_ - 1 >= read_alignment || end_ + block_size_ + 1 > capacity_) {
    const std::size_t kept = end_ - (start_ - 1);
    const std::size_t new_end = aligned_offset(storage_.get(), kept);
    std::memmove(storage_.get() + new_end - kept, storage_.get() + start_ - 1, kept);
    start_ = new_end - kept + 1;
    end_ = new_end;
  }
  Result<std::size_t> added = log_.read(storage_.get() + end_, block_size_);
  if (!added) {
    reading_ = added.failure();
  }
  if (!added || *added == 0) {
    log_ended_ = true;
    return false;
  }
  end_ += *added;
  return true;
}

}  // namespace errextract
