#include "log/line_buffer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "log/log_format.h"
#include "log/search/header_search.h"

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

// Where the bytes of a line that starts at `begin` end, when `end` is its newline or the end of
// what has been read: a carriage return just before is a line end's first half, or may be.
char* before_carriage_return(char* begin, char* end) {
  return end > begin && end[-1] == '\r' ? end - 1 : end;
}

#if defined(__SSE2__)
// The bits of the 64 bytes at `at` that equal `byte`: bit i for at[i].
std::uint64_t bits_of_64(const char* at, char byte) {
  const __m128i wanted = _mm_set1_epi8(byte);
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    bits |=
        std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)))}
        << (16 * part);
  }
  return bits;
}
#endif

}  // namespace

LineBuffer::LineBuffer(ByteSource& log, std::size_t block_size)
    : log_(log),
      block_size_(std::max<std::size_t>(block_size, 1)),
      capacity_(2 * read_alignment + 2 * block_size_ + 2),
      // Left uninitialised: a short log touches only the pages it fills. Without the exception
      // that a failed `new` throws, which itself needs memory.
      storage_(new (std::nothrow) char[capacity_]),
      start_(aligned_offset(storage_.get(), 1)),
      end_(start_) {
  if (storage_ != nullptr) {
    storage_[start_ - 1] = '\n';
  }
}

bool LineBuffer::skip_to_header() {
  copy_to_header(nullptr);
  return !at_end();
}

bool LineBuffer::skip_to_header_with(KeyedHeaderSearch& search) {
  search.restart();
  for (;;) {
    const KeyedHeaderSearch::Stop stop =
        search.search(storage_.get() + start_, storage_.get() + end_);
    if (stop.header != nullptr) {
      start_ = static_cast<std::size_t>(stop.header - storage_.get());
      return true;
    }
    start_ = static_cast<std::size_t>(stop.keep - storage_.get());
    if (!refill()) {
      start_ = end_;
      return false;
    }
  }
}

bool LineBuffer::copy_to_header(ByteSink* output) {
  constexpr std::size_t pattern_size = newline_and_marker_size;
  const auto copy_up_to = [this, output](std::size_t offset) {
    const bool written =
        output == nullptr || output->write(storage_.get() + start_, offset - start_);
    start_ = offset;
    return written;
  };
  do {
    // The newline before a header is searched for, so the search starts one byte early.
    const char* found =
        find_newline_before_header(storage_.get() + start_ - 1, storage_.get() + end_);
    if (found != nullptr) {
      return copy_up_to(static_cast<std::size_t>(found - storage_.get()) + 1);
    }
    // Every position with the whole pattern after it has been tested; what is left may be the
    // start of a header that the next read completes.
    if (!copy_up_to(std::max(start_, end_ + 1 - std::min(end_, pattern_size - 1)))) {
      return false;
    }
  } while (refill());
  return copy_up_to(end_);
}

bool LineBuffer::copy_line(ByteSink* output) {
  for (;;) {
    const auto* newline =
        static_cast<const char*>(std::memchr(storage_.get() + start_, '\n', end_ - start_));
    const std::size_t line_end =
        newline == nullptr ? end_ : static_cast<std::size_t>(newline - storage_.get()) + 1;
    if (output != nullptr && !output->write(storage_.get() + start_, line_end - start_)) {
      return false;
    }
    start_ = line_end;
    if (newline != nullptr || !refill()) {
      return true;
    }
  }
}

bool LineBuffer::read_short_line(std::string& line, std::size_t limit) {
  for (;;) {
    const std::size_t searched = std::min(end_ - start_, limit + 1);
    if (const auto* newline =
            static_cast<const char*>(std::memchr(storage_.get() + start_, '\n', searched))) {
      const std::size_t line_end = static_cast<std::size_t>(newline - storage_.get()) + 1;
      line.assign(storage_.get() + start_, line_end - start_);
      start_ = line_end;
      return true;
    }
    if (end_ - start_ > limit) {
      return false;
    }
    if (!refill()) {
      line.assign(storage_.get() + start_, end_ - start_);
      start_ = end_;
      return true;
    }
  }
}

bool LineBuffer::line_contains(KeySearch& key) {
#if defined(__SSE2__)
  // Most headers are short: a line that ends within the next 64 bytes read is searched for its
  // newline and the key's first byte at once.
  if (const std::string_view wanted = key.key(); !wanted.empty() && end_ - start_ >= 64) {
    char* const begin = storage_.get() + start_;
    if (const std::uint64_t newlines = bits_of_64(begin, '\n'); newlines != 0) {
      const auto newline = static_cast<std::size_t>(std::countr_zero(newlines));
      const auto size =
          static_cast<std::size_t>(before_carriage_return(begin, begin + newline) - begin);
      std::uint64_t starts =
          bits_of_64(begin, wanted.front()) & ((std::uint64_t{1} << newline) - 1);
      bool found = false;
      for (; starts != 0 && !found; starts &= starts - 1) {
        const auto at = static_cast<std::size_t>(std::countr_zero(starts));
        found = at + wanted.size() <= size &&
                std::memcmp(begin + at, wanted.data(), wanted.size()) == 0;
      }
      start_ += newline + 1;
      return found;
    }
  }
#endif
  key.restart();
  bool found = false;
  for (;;) {
    char* const begin = storage_.get() + start_;
    char* const end = storage_.get() + end_;
    if (auto* newline = static_cast<char*>(std::memchr(begin, '\n', end_ - start_))) {
      found = found || key.found_in(begin, before_carriage_return(begin, newline));
      start_ = static_cast<std::size_t>(newline - storage_.get()) + 1;
      return found;
    }
    // A carriage return at the end may be the first half of the line end: it waits for the
    // byte after it.
    char* const known_end = before_carriage_return(begin, end);
    found = found || key.found_in(begin, known_end);
    start_ = static_cast<std::size_t>(known_end - storage_.get());
    if (!refill()) {
      // No newline follows: a carriage return held back belongs to the line.
      found = found || key.found_in(storage_.get() + start_, storage_.get() + end_);
      start_ = end_;
      return found;
    }
  }
}

std::optional<std::string_view> LineBuffer::peek_section() {
  for (;;) {
    const char* const begin = storage_.get() + start_;
    const char* const end = storage_.get() + end_;
    // The newline before the next header, which is the one before `begin` when the section is
    // empty.
    if (const char* const header = find_newline_before_header(begin - 1, end)) {
      return std::string_view(begin, static_cast<std::size_t>(std::max(header, begin) - begin));
    }
    if (end_ - start_ >= block_size_) {
      return std::nullopt;
    }
    if (!refill()) {
      if (!reading_) {
        return std::nullopt;
      }
      return std::string_view(storage_.get() + start_, end_ - start_);
    }
  }
}

std::size_t LineBuffer::read_section(char* into, std::size_t size) {
  for (;;) {
    char* const begin = storage_.get() + start_;
    char* const end = storage_.get() + end_;
    const char* const header = find_newline_before_header(begin - 1, end);
    // Bytes that may be the newline before a header whose marker the next read completes wait.
    const std::size_t held = end_ - start_;
    std::size_t available = header != nullptr
                                ? static_cast<std::size_t>(
                                      std::max(header + 1, static_cast<const char*>(begin)) - begin)
                                : held - std::min(held, newline_and_marker_size - 1);
    if (header == nullptr && available == 0 && refill()) {
      continue;
    }
    if (header == nullptr && available == 0) {
      available = held;
    }
    const std::size_t count = std::min(available, size);
    std::memcpy(into, begin, count);
    start_ += count;
    return count;
  }
}

bool LineBuffer::at_end() {
  return start_ == end_ && !refill();
}

bool LineBuffer::at_header() {
  while (end_ - start_ < section_marker.size() && refill()) {
  }
  return is_section_header(std::string_view(storage_.get() + start_, end_ - start_));
}

bool LineBuffer::write_line(ByteSink& output) {
  std::size_t scanned = 0;  // bytes after `start_` known to hold no newline
  bool written_in_part = false;
  for (;;) {
    char* const begin = storage_.get() + start_;
    if (auto* newline =
            static_cast<char*>(std::memchr(begin + scanned, '\n', end_ - start_ - scanned))) {
      // The line end is written over with the newline, so that the line and its newline go
      // out in one write.
      char* const line_end = before_carriage_return(begin, newline);
      *line_end = '\n';
      start_ = static_cast<std::size_t>(newline - storage_.get()) + 1;
      return output.write(begin, static_cast<std::size_t>(line_end + 1 - begin));
    }
    if (end_ - start_ >= block_size_) {
      // Too long to keep: hand on what is known to be the line's, which is all but a carriage
      // return at the end that may be the first half of the line end.
      const auto known =
          static_cast<std::size_t>(before_carriage_return(begin, storage_.get() + end_) - begin);
      if (!output.write(begin, known)) {
        return false;
      }
      start_ += known;
      written_in_part = true;
    }
    scanned = end_ - start_;
    if (!refill()) {
      break;
    }
  }
  // The log ended within the line. A line that a failed read cut is not written, unless part
  // of it already is: that part gets its newline, so that what follows stands on a line of its
  // own.
  char* const begin = storage_.get() + start_;
  const std::size_t length = end_ - start_;
  start_ = end_;
  if (!reading_ && !written_in_part) {
    return true;
  }
  begin[length] = '\n';
  return output.write(begin, length + 1);
}

bool LineBuffer::refill() {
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
