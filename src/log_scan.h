// The scan of a project log: finds the section that belongs to one source file and writes
// its lines.
//
// A log is a sequence of lines, each ended by a newline (the last one may lack it). A line
// whose first five bytes are `section_marker` is a section header; every other line is a
// message line and belongs to the section of the header above it. A carriage return just
// before a newline is not part of the line, since logs may come from hosts that end lines
// with CR LF.
#ifndef ERREXTRACT_LOG_SCAN_H_
#define ERREXTRACT_LOG_SCAN_H_

#include <cstddef>
#include <iostream>
#include <istream>
#include <ostream>
#include <string_view>

namespace errextract {

/// The text that begins every section header, in the first column.
inline constexpr std::string_view section_marker = "====>";

/// How a scan ended.
enum class ScanOutcome {
  /// The chosen section was written whole, or the log holds no section for the key.
  finished,
  /// Reading the log failed before the scan could finish.
  read_failed,
  /// Writing to `output` failed; the scan stopped there.
  write_failed,
};

/// Reads `log` from its current position and writes to `output` the message lines of the
/// first section whose header contains `section_key` (a plain, case-sensitive substring
/// search over the whole header, so an empty key chooses the first section). Headers, and the
/// lines before the first header, are never written. Stops at the header after the chosen
/// section. `log` stays open.
///
/// Each line is written byte for byte, followed by a newline and a flush; on Windows, standard
/// output's text mode turns that newline into the platform's CR LF. Nothing more is read or
/// written once a read or a write has failed; the lines written before a read failure are
/// whole lines of the chosen section.
///
/// `log` is read `read_size` bytes at a time into one buffer, which holds a read and the line
/// that the read continues: memory grows with the longest line, not with the log.
ScanOutcome scan_log(std::istream& log, std::string_view section_key,
                     std::ostream& output = std::cout, std::size_t read_size = 128 * 1024);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SCAN_H_
