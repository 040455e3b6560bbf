// What a project log is, for every part of the program that reads or writes one.
//
// A log is a sequence of lines, each ended by a newline (the last one may lack it). A carriage
// return just before a newline is not part of the line, since logs may come from hosts that end
// lines with CR LF. A line whose first bytes are `section_marker` is a section header; every
// other line is a message line and belongs to the section of the header above it. Lines before
// the first header belong to no section.
#ifndef ERREXTRACT_LOG_LOG_FORMAT_H_
#define ERREXTRACT_LOG_LOG_FORMAT_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace errextract {

/// The name of the project log, which sits beside the source files it reports on.
inline constexpr std::string_view log_file_name = "PROJECT.LOG";

/// The text that begins every section header, in the first column.
inline constexpr std::string_view section_marker = "====>";

/// How errextract-record begins the header of a section it writes; the section key follows it
/// directly. The text is lower case and ends in a '/', which no file name holds, so a key can
/// occur in a recorded header only within that header's own key.
inline constexpr std::string_view recorded_header_prefix = "====> errextract-record /";

/// How a recorded section's first line names the directory that its file names are relative
/// to, when that is not the log's: GNU make's words, which editors already follow.
inline constexpr std::string_view entering_directory_prefix = "errextract: Entering directory '";
inline constexpr std::string_view entering_directory_suffix = "'";

/// The longest recorded header read as one: a key is one file name, and a longer header is
/// none that errextract-record wrote.
inline constexpr std::size_t longest_recorded_header = 4096;

/// True when `line` (without its line end) is a section header.
constexpr bool is_section_header(std::string_view line) {
  return line.starts_with(section_marker);
}

/// The key of a recorded header, `line` with or without its line end (LF, or CR LF); nullopt
/// for any other line.
constexpr std::optional<std::string_view> recorded_key(std::string_view line) {
  if (!line.starts_with(recorded_header_prefix)) {
    return std::nullopt;
  }
  line.remove_prefix(recorded_header_prefix.size());
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace errextract

#endif  // ERREXTRACT_LOG_LOG_FORMAT_H_
