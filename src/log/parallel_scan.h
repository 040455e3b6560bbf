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

// Past eight threads a page-cached 1 GiB log took no less time on 15 cores, and on a loaded
// machine more (docs/benchmarks.md).
#ifndef ERREXTRACT_MAX_THREADS
#define ERREXTRACT_MAX_THREADS 8
#endif

namespace errextract {

/// The most threads a scan uses: a build-time choice (ERREXTRACT_MAX_THREADS), 1 for a program
/// of one thread.
inline constexpr unsigned max_scan_threads = ERREXTRACT_MAX_THREADS;

/// The least each thread of a search is given: two threads first beat one at 24 MiB (1.96
/// against 2.11 ms) and lost at 16 MiB (1.72 against 1.60), and a thread for each 12 MiB came
/// within a tenth of the best count up to 128 MiB (docs/benchmarks.md).
inline constexpr std::uint64_t bytes_per_scan_thread = 12 * 1024 * 1024;

/// Below this size one thread is faster: what two threads are given.
inline constexpr std::uint64_t parallel_scan_threshold = 2 * bytes_per_scan_thread;

/// Parts for each thread of a search: a thread that the machine's other work slows leaves its
/// last parts to the others (a 1 GiB log at a load of 7.5 on 15 cores: 12.7 ms at the median,
/// against 15.6 with a part for each thread; no change from 24 to 256 MiB; docs/benchmarks.md).
inline constexpr unsigned parts_per_scan_thread = 4;

/// Searched by the calling thread before any other starts: starting threads costs about what
/// one reads of a page-cached file in a millisecond (a key near the start took 0.8 ms alone and
/// 1.8 with five threads), and searching the first MiB alone delayed a key further on by about
/// 0.1 ms (docs/benchmarks.md).
inline constexpr std::uint64_t first_search_size = 1024 * 1024;

/// Where to search, and with how many threads.
struct PartedSearch {
  /// The file's first `size` bytes are searched: its first `first` bytes by the calling thread
  /// alone, before any other starts, and the rest, when the key is not there, in `parts` parts
  /// of equal size (the last one takes what is left), each by a thread of its own, at most
  /// `threads` at a time.
  std::uint64_t size = 0;
  unsigned parts = 1;
  unsigned threads = 1;
  /// Bytes read at a time by each thread.
  std::size_t block_size = 128 * 1024;
  std::uint64_t first = 0;
};

/// The offset of the first header of `log` that contains `section_key` (as `scan_log` chooses
/// it) among the headers that begin before `search.size`; nullopt when none does. A header
/// belongs to the part it begins in, and is read to its end even past its part or `size`; the
/// first part with a match wins, and a part stops once an earlier one has matched. A key found
/// in the first bytes starts no thread; otherwise the calling thread waits for those it started.
/// Memory: a `LogLines` of `block_size` per thread (two blocks and 8 KiB, about half of it
/// touched). A failure when a read fails, or storage cannot be had (as the scan's:
/// `ScanFailure::Cause::read` or `memory`).
Result<std::optional<std::uint64_t>, ScanFailure> find_section_header(
    const platform::ReadableFile& log, std::string_view section_key, const PartedSearch& search);

/// How many threads search a file of `size` bytes for a process that may run on `cores` cores:
/// one for each `bytes_per_scan_thread`, at most `cores` and `max_scan_threads`, and at least 1.
unsigned scan_threads_for(std::uint64_t size, unsigned cores);

/// How a scan of `log` (at its start) should search it: in parts, when it is a regular file
/// and `scan_threads_for` its size and the cores this process may run on
/// (`platform::usable_cores`) is more than one, in `parts_per_scan_thread` parts for each of
/// those threads, its first `first_search_size` bytes searched before any thread starts; nullopt
/// otherwise, for one thread reading it as a stream.
std::optional<PartedSearch> parted_search_for(const platform::ReadableFile& log);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_PARALLEL_SCAN_H_
