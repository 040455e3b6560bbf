// The scan of a project log (see log_format.h): finds the section that belongs to one source
// file and writes its lines.
#ifndef ERREXTRACT_LOG_LOG_SCAN_H_
#define ERREXTRACT_LOG_LOG_SCAN_H_

#include <cstddef>
#include <string_view>

#include "base/byte_stream.h"
#include "base/result.h"

namespace errextract {

/// How a scan that did not fail ended.
enum class ScanOutcome {
  /// The chosen section was written whole.
  finished,
  /// The log holds no section for the key; nothing was written.
  no_section,
};

/// Why a scan failed.
struct ScanFailure : Failure {
  enum class Cause {
    /// Reading the log failed before the scan could finish.
    read,
    /// Writing to `output` failed; the scan stopped there.
    write,
    /// The scan's storage could not be allocated; nothing was read or written.
    memory,
  };
  Cause cause;
};

/// Bytes asked of the log per read: past 128 KiB, the few percent gained would double the memory
/// a run touches (docs/benchmarks.md).
inline constexpr std::size_t default_block_size = 128 * 1024;

/// Reads `log` from its current position and writes to `output` the message lines of the first
/// section whose header contains `section_key` (a plain, case-sensitive substring search over
/// the whole header, so an empty key chooses the first section). Headers, and the lines before
/// the first header, are never written. Stops at the header after the chosen section, as soon
/// as its marker has been read.
///
/// Each line is written byte for byte, followed by a newline, and handed on to `output` before
/// the scan reads on; a line shorter than `block_size` in one write. Nothing more is read or
/// written once a read or a write has failed.
///
/// `log` is read at most `block_size` bytes at a time into storage of a fixed size, about
/// twice `block_size`: memory does not grow with the log or its lines, which are never held
/// whole when they are longer.
Result<ScanOutcome, ScanFailure> scan_log(ByteSource& log, std::string_view section_key,
                                          ByteSink& output,
                                          std::size_t block_size = default_block_size);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_LOG_SCAN_H_
