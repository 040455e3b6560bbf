#include "line_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "header_search.h"

namespace errextract {

LineBuffer::LineBuffer(std::istream& log, std::size_t block_size)
    : log_(log),
      block_size_(std::max<std::size_t>(block_size, 1)),
      capacity_(2 * read_alignment + block_size_),
      // Left uninitialised: a short log touches only the pages it fills.
      storage_(std::make_unique_for_overwrite<char[]>(capacity_)) {
  storage_[0] = '\n';
}

bool LineBuffer::skip_to_header() {
  // The newline before a header is searched for, so the search starts one byte early.
  constexpr auto pattern_size = static_cast<std::size_t>(newline_and_marker_size);
  do {
    const char* found =
        find_newline_before_header(storage_.get() + start_ - 1, storage_.get() + end_);
    if (found != nullptr) {
      start_ = static_cast<std::size_t>(found - storage_.get()) + 1;
      return true;
    }
    // Every position with six bytes after it has been tested; what is left may be the start
    // of a header that the next block completes.
    if (end_ >= pattern_size) {
      start_ = std::max(start_, end_ - (pattern_size - 1));
    }
  } while (refill());
  return false;
}

bool LineBuffer::next_line(std::string_view& line) {
  std::size_t scanned = 0;  // bytes after `start_` known to hold no newline
  for (;;) {
    const char* line_start = storage_.get() + start_;
    const auto* newline =
        static_cast<const char*>(std::memchr(line_start + scanned, '\n', end_ - start_ - scanned));
    if (newline != nullptr) {
      std::size_t length = static_cast<std::size_t>(newline - line_start);
      if (length > 0 && line_start[length - 1] == '\r') {
        --length;
      }
      line = std::string_view(line_start, length);
      start_ += static_cast<std::size_t>(newline - line_start) + 1;
      return true;
    }
    scanned = end_ - start_;
    if (!refill()) {
      break;
    }
  }
  if (read_failed_ || start_ == end_) {
    return false;
  }
  line = std::string_view(storage_.get() + start_, end_ - start_);
  start_ = end_;
  return true;
}

bool LineBuffer::refill() {
  if (log_ended_) {
    return false;
  }
  // Keep the bytes not handed out and the byte before them, which tells whether `start_`
  // begins a line. When the space before them is worth having back, or a block would not fit
  // after them, move them to end just before an aligned address, where the read goes.
  if (start_ - 1 >= read_alignment || end_ + block_size_ > capacity_) {
    const std::size_t kept = end_ - (start_ - 1);
    const auto aligned_end = [this, kept] {
      const auto address = reinterpret_cast<std::uintptr_t>(storage_.get()) + kept;
      return kept + (read_alignment - address % read_alignment) % read_alignment;
    };
    const char* kept_start = storage_.get() + start_ - 1;
    std::unique_ptr<char[]> old_storage;
    if (aligned_end() + block_size_ > capacity_) {
      capacity_ = std::max(2 * capacity_, kept + 2 * read_alignment + block_size_);
      old_storage = std::exchange(storage_, std::make_unique_for_overwrite<char[]>(capacity_));
    }
    const std::size_t new_end = aligned_end();
    std::memmove(storage_.get() + new_end - kept, kept_start, kept);
    start_ = new_end - kept + 1;
    end_ = new_end;
  }
  log_.read(storage_.get() + end_, static_cast<std::streamsize>(block_size_));
  const auto added = static_cast<std::size_t>(log_.gcount());
  end_ += added;
  // A short read means the stream has ended or failed: `read` keeps reading until it has all
  // it asked for. The bytes before a failure are still handed out, but for a partial line.
  read_failed_ = log_.bad();
  log_ended_ = !log_;
  return added > 0;
}

}  // namespace errextract
