#include "parallel_scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if ERREXTRACT_MAX_THREADS > 1
#include <thread>
#endif

#include "header_search.h"
#include "key_search.h"
#include "line_buffer.h"
#include "log_format.h"

namespace errextract {

namespace {

// Reads a file from an offset on, through `read_at`, for a header that runs past a block.
class FileFromOffset final : public ByteSource {
 public:
  FileFromOffset(const platform::ReadableFile& file, std::uint64_t offset)
      : file_(file), offset_(offset) {}

  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    const std::ptrdiff_t count = file_.read_at(buffer, size, offset_);
    if (count > 0) {
      offset_ += static_cast<std::uint64_t>(count);
    }
    return count;
  }

 private:
  const platform::ReadableFile& file_;
  std::uint64_t offset_;
};

// What the threads share.
struct Shared {
  const platform::ReadableFile& log;
  std::string_view key;
  const PartedSearch& search;
  /// The first part that has matched so far: later parts need not go on.
  std::atomic<unsigned> first_match;
  std::atomic<bool> failed = false;
  std::atomic<bool> out_of_memory = false;
};

// True when the header at `offset`, held from `header` up to `known_end`, contains the key:
// read where it is held when its line ends there, else from the file.
bool header_has_key(Shared& shared, KeySearch& key, const char* header, const char* known_end,
                    std::uint64_t offset, bool* failed) {
  key.restart();
  if (const auto* newline = static_cast<const char*>(
          std::memchr(header, '\n', static_cast<std::size_t>(known_end - header)))) {
    const char* end = newline > header && newline[-1] == '\r' ? newline - 1 : newline;
    return key.found_in(header, end);
  }
  FileFromOffset rest(shared.log, offset);
  LineBuffer lines(rest, 4096);
  if (!lines.has_storage()) {
    shared.out_of_memory = true;
    *failed = true;
    return false;
  }
  // The file begins a line there, and the line is a header.
  const bool found = lines.skip_to_header() && lines.line_contains(key);
  *failed = lines.read_failed();
  return found;
}

// The first header with the key that begins in part `index`; nullopt when none does, or when an
// earlier part matched first.
std::optional<std::uint64_t> search_part(Shared& shared, unsigned index) {
  const PartedSearch& search = shared.search;
  const std::uint64_t part_size = search.size / search.parts;
  const std::uint64_t begin = part_size * index;
  const std::uint64_t end = index + 1 == search.parts ? search.size : begin + part_size;
  constexpr std::size_t pattern_size = newline_and_marker_size;
  // A read of a block and what a newline at its last byte needs to be judged.
  const std::size_t read_size = search.block_size + pattern_size - 1;
  KeySearch key(shared.key);
  // One byte before the block for the newline that the file's start counts as.
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[1 + read_size]);
  if (!key.has_table() || buffer == nullptr) {
    shared.out_of_memory = true;
    shared.failed = true;
    return std::nullopt;
  }
  buffer[0] = '\n';
  char* const data = buffer.get() + 1;
  // A header begins just after a newline, so the newlines before a part's headers begin one
  // byte before it; the file's first byte begins a line.
  std::uint64_t offset = begin == 0 ? 0 : begin - 1;
  const char* first = begin == 0 ? buffer.get() : data;
  if (begin >= end) {
    return std::nullopt;
  }
  for (;;) {
    // The newlines at data[0, limit) come before headers of this part.
    const std::uint64_t limit = offset < end - 1 ? end - 1 - offset : 0;
    if ((limit == 0 && first == data) ||
        shared.first_match.load(std::memory_order_relaxed) < index) {
      return std::nullopt;
    }
    const std::ptrdiff_t count = shared.log.read_at(data, read_size, offset);
    if (count < 0) {
      shared.failed = true;
      return std::nullopt;
    }
    const auto held = static_cast<std::size_t>(count);
    const char* const search_end =
        data + static_cast<std::size_t>(std::min<std::uint64_t>(held, limit + pattern_size - 1));
    for (const char* from = first;;) {
      const char* newline = find_newline_before_header(from, search_end);
      if (newline == nullptr) {
        break;
      }
      const char* header = newline + 1;
      const std::uint64_t header_offset = offset + static_cast<std::uint64_t>(header - data);
      bool failed = false;
      if (header_has_key(shared, key, header, data + held, header_offset, &failed)) {
        return header_offset;
      }
      if (failed) {
        shared.failed = true;
        return std::nullopt;
      }
      from = header;
    }
    if (held < read_size) {
      return std::nullopt;
    }
    offset += search.block_size;
    first = data;
  }
}

}  // namespace

Result<std::optional<std::uint64_t>, ScanFailure> find_section_header(
    const platform::ReadableFile& log, std::string_view section_key, const PartedSearch& search) {
  Shared shared{log, section_key, search, search.parts};
  std::vector<std::optional<std::uint64_t>> found(search.parts);
  std::atomic<unsigned> next_part = 0;
  const auto work = [&] {
    for (unsigned part; (part = next_part.fetch_add(1)) < search.parts;) {
      found[part] = search_part(shared, part);
      if (found[part]) {
        // The first part with a match: an earlier one that matches later still wins.
        unsigned first = shared.first_match.load();
        while (part < first && !shared.first_match.compare_exchange_weak(first, part)) {
        }
      }
    }
  };
#if ERREXTRACT_MAX_THREADS > 1
  std::vector<std::thread> threads;
  for (unsigned started = 1; started < search.threads; ++started) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads: the parts are shared out all the same.
      break;
    }
  }
  work();
  for (std::thread& thread : threads) {
    thread.join();
  }
#else
  work();
#endif
  if (shared.failed) {
    ScanFailure failure;
    failure.cause = shared.out_of_memory ? ScanFailure::Cause::memory : ScanFailure::Cause::read;
    failure.reason = shared.out_of_memory ? "out of memory" : "cannot read the log";
    return failure;
  }
  for (const std::optional<std::uint64_t>& header : found) {
    if (header) {
      return header;
    }
  }
  return std::optional<std::uint64_t>();
}

std::optional<PartedSearch> parted_search_for(const platform::ReadableFile& log) {
#if ERREXTRACT_MAX_THREADS > 1
  const std::optional<std::uint64_t> size = log.regular_size();
  const unsigned cores = std::thread::hardware_concurrency();
  if (!size || *size < parallel_scan_threshold || cores < 2) {
    return std::nullopt;
  }
  const unsigned threads = std::min(cores, max_scan_threads);
  return PartedSearch{*size, threads, threads};
#else
  static_cast<void>(log);
  return std::nullopt;
#endif
}

}  // namespace errextract
