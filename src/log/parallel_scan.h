// The search for a section's header in a large log by several threads at once, each reading
// its own part of the file: past the copy that one core can make, the only way to go faster
// than one read of the file.
#ifndef ERREXTRACT_LOG_PARALLEL_SCAN_H_
#define ERREXTRACT_LOG_PARALLEL_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "log/log_scan.h"
#include "platform/platform.h"

#ifndef ERREXTRACT_MAX_THREADS
#define ERREXTRACT_MAX_THREADS 4
#endif

namespace errextract {

/// The most threads a scan uses: a build-time choice (ERREXTRACT_MAX_THREADS), 1 for a program
/// of one thread.
inline constexpr unsigned max_scan_threads = ERREXTRACT_MAX_THREADS;

/// Below this size one thread is faster: starting a thread costs about half a millisecond,
/// what one reads of a page-cached file in that time (docs/benchmarks.md).
inline constexpr std::uint64_t parallel_scan_threshold = 8 * 1024 * 1024;

/// Where to search, and with how many threads.
struct PartedSearch {
  /// The file's first `size` bytes are searched, in `parts` parts of equal size (the last one
  /// takes what is left), each by a thread of its own, at most `threads` at a time.
  std::uint64_t size = 0;
  unsigned parts = 1;
  unsigned threads = 1;
  /// Bytes read at a time by each thread.
  std::size_t block_size = 128 * 1024;
};

/// The offset of the first header of `log` that contains `section_key` (as `scan_log` chooses
/// it) among the headers that begin before `search.size`; nullopt when none does. A header
/// belongs to the part it begins in, and is read to its end even past its part or `size`; the
/// first part with a match wins, and a part stops once an earlier one has matched. Memory: a
/// `LogLines` of `block_size` per thread (two blocks and 8 KiB, about half of it touched). A
/// failure when a read fails, or storage cannot be had (as the scan's: `ScanFailure::Cause::read`
/// or `memory`).
Result<std::optional<std::uint64_t>, ScanFailure> find_section_header(
    const platform::ReadableFile& log, std::string_view section_key, const PartedSearch& search);

/// How a scan of `log` (at its start) should search it: in parts, when it is a regular file of
/// at least `parallel_scan_threshold` bytes and several threads can run; nullopt otherwise, for
/// one thread reading it as a stream.
std::optional<PartedSearch> parted_search_for(const platform::ReadableFile& log);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_PARALLEL_SCAN_H_
