#include "log/parallel_scan.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "log/log_format.h"
#include "log/log_lines.h"
#include "log/search/key_search.h"
#include "log/search/keyed_header_search.h"
#include "platform/thread.h"

namespace errextract {

namespace {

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

// One part's bytes, read through `read_at` from an offset on: up to `limit` while the part is
// searched, and then to the file's end for the line of a header that runs on past it. Each read
// ends on a page boundary of the file where it can, so that the kernel copies whole pages.
class PartOfFile final : public ByteSource {
 public:
  PartOfFile(Shared& shared, unsigned index, std::uint64_t offset, std::uint64_t limit)
      : shared_(shared), index_(index), offset_(offset), limit_(limit) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    constexpr std::uint64_t page_size = 4096;
    // An earlier part has matched: this one ends here.
    if (shared_.first_match.load(std::memory_order_relaxed) < index_) {
      return std::size_t{0};
    }
    std::uint64_t read_end = offset_ + size;
    if (bounded_) {
      read_end = std::min(read_end, std::max(limit_, offset_));
    }
    if (read_end == offset_) {
      return std::size_t{0};
    }
    if (read_end % page_size != 0 && read_end - read_end % page_size > offset_) {
      read_end -= read_end % page_size;
    }
    Result<std::size_t> count =
        shared_.log.read_at(buffer, static_cast<std::size_t>(read_end - offset_), offset_);
    if (count) {
      offset_ += *count;
    }
    return count;
  }

  /// The offset of the next byte to read.
  std::uint64_t offset() const { return offset_; }
  /// Whether reads stop at the limit.
  void bound(bool bounded) { bounded_ = bounded; }

 private:
  Shared& shared_;
  unsigned index_;
  std::uint64_t offset_;
  std::uint64_t limit_;
  bool bounded_ = true;
};

// The first header with the key that begins in part `index` (0 the first bytes, 1 to `parts` the
// parts); nullopt when none does, or when an earlier part matched first.
std::optional<std::uint64_t> search_part(Shared& shared, unsigned index) {
  const PartedSearch& search = shared.search;
  // Part 0 is the first bytes, the calling thread's alone; the parts that follow share the rest.
  const std::uint64_t first = std::min(search.first, search.size);
  const std::uint64_t part_size = (search.size - first) / search.parts;
  const std::uint64_t begin = index == 0 ? 0 : first + part_size * (index - 1);
  const std::uint64_t end = index == 0              ? first
                            : index == search.parts ? search.size
                                                    : begin + part_size;
  if (begin >= end) {
    return std::nullopt;
  }
  // From the byte before the part, which tells whether a line begins at its first, up to where
  // the marker of a header that begins at its last byte ends.
  PartOfFile part(shared, index, begin == 0 ? 0 : begin - 1, end + section_marker.size());
  Result<LogLines> allocated_lines = LogLines::make(part, search.block_size);
  Result<KeySearch> allocated_key = KeySearch::make(shared.key);
  if (!allocated_lines || !allocated_key) {
    shared.out_of_memory = true;
    shared.failed = true;
    return std::nullopt;
  }
  LogLines& lines = *allocated_lines;
  KeySearch& key = *allocated_key;
  KeyedHeaderSearch headers(key);
  // The line that began before the part is an earlier part's; the file's first byte begins one.
  if (begin > 0) {
    static_cast<void>(lines.copy_line(nullptr));  // nothing is written, so nothing fails
  }
  std::optional<std::uint64_t> found;
  while (!found && lines.skip_to_header_with(headers)) {
    const std::uint64_t header = part.offset() - lines.bytes_ahead();
    if (header >= end) {
      break;
    }
    // The header's line is read to its end, wherever that is.
    part.bound(false);
    if (lines.line_contains(key)) {
      found = header;
    }
    part.bound(true);
  }
  if (!lines.reading()) {
    shared.failed = true;
    return std::nullopt;
  }
  return found;
}

}  // namespace

Result<std::optional<std::uint64_t>, ScanFailure> find_section_header(
    const platform::ReadableFile& log, std::string_view section_key, const PartedSearch& search) {
  Shared shared{log, section_key, search, search.parts + 1};
  std::vector<std::optional<std::uint64_t>> found(search.parts + 1);
  // The first bytes on this thread alone: a key found there starts no thread.
  found[0] = search_part(shared, 0);
  std::atomic<unsigned> next_part = 1;
  const auto work = [&] {
    for (unsigned part; (part = next_part.fetch_add(1)) <= search.parts;) {
      found[part] = search_part(shared, part);
      if (found[part]) {
        // The first part with a match: an earlier one that matches later still wins.
        unsigned first = shared.first_match.load();
        while (part < first && !shared.first_match.compare_exchange_weak(first, part)) {
        }
      }
    }
  };
  if (!found[0] && !shared.failed) {
#if ERREXTRACT_MAX_THREADS > 1
    // This thread waits rather than search a part: the host starts a thread on the core of the
    // one that starts it, and two of them on one core made two threads no faster than one
    // (docs/benchmarks.md).
    std::vector<platform::Thread> threads;
    for (unsigned started = 0; search.threads > 1 && started < search.threads; ++started) {
      Result<platform::Thread> thread = platform::Thread::start(work);
      if (!thread) {
        // Fewer threads: the parts are shared out all the same.
        break;
      }
      threads.push_back(std::move(*thread));
    }
    if (threads.empty()) {
      work();
    }
    // Each thread is waited for as `threads` goes.
    threads.clear();
#else
    work();
#endif
  }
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

unsigned scan_threads_for(std::uint64_t size, unsigned cores) {
  const std::uint64_t threads =
      std::min<std::uint64_t>({size / bytes_per_scan_thread, cores, max_scan_threads});
  return std::max<unsigned>(static_cast<unsigned>(threads), 1);
}

std::optional<PartedSearch> parted_search_for(const platform::ReadableFile& log) {
  const std::optional<std::uint64_t> size = log.regular_size();
  if (!size) {
    return std::nullopt;
  }
  const unsigned threads = scan_threads_for(*size, platform::usable_cores());
  if (threads < 2) {
    return std::nullopt;
  }
  return PartedSearch{*size, threads * parts_per_scan_thread, threads, default_block_size,
                      first_search_size};
}

}  // namespace errextract
