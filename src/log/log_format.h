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
/// directly, then a '/' and the section's tag. The text is lower case and ends in a '/', which
/// no file name holds, so a key can occur in a recorded header only within that header's own
/// key or its tag.
///
/// One source compiled for several targets (a static and a shared library, two executables
/// built with other flags) has a section for each: `====> errextract-record /KEY/TAG`, where
/// TAG names what the compile makes, its object file, relative to the log's directory when it
/// lies under it, else absolute, lower-cased, with control bytes escaped (see `section_tag`).
/// Keys are upper case, so a key that holds a letter cannot occur in a tag; a key of digits
/// and punctuation alone (a source compiled with `-x c++`) can occur in another key's tag, which
/// does not matter: the recorder keeps such a header after the key's own sections, as it keeps
/// every recorded header that contains a key, so the key's own header still comes first. A key's
/// sections are kept together, ordered by their tags' bytes, so that the first, the one that
/// errextract prints, is the same target in every identical build whatever order its compiles
/// finished in. A header without a tag, as older recorders wrote, is a section of a target not
/// known, which the key's next compile replaces whatever its target.
inline constexpr std::string_view recorded_header_prefix = "====> errextract-record /";

/// What ends a recorded header's key and begins its tag.
inline constexpr char recorded_tag_separator = '/';

/// How a recorded section's first line names the directory that its file names are relative
/// to, when that is not the log's: GNU make's words, which editors already follow.
inline constexpr std::string_view entering_directory_prefix = "errextract: Entering directory '";
inline constexpr std::string_view entering_directory_suffix = "'";

/// The longest recorded header read as one: a key is one file name, a tag one path (or a hash
/// of it), and a longer header is none that errextract-record wrote.
inline constexpr std::size_t longest_recorded_header = 4096;

/// True when `line` (without its line end) is a section header.
constexpr bool is_section_header(std::string_view line) {
  return line.starts_with(section_marker);
}

/// What follows the prefix of a recorded header, `line` with or without its line end (LF, or
/// CR LF): the key and, when it has one, the '/' and the tag; nullopt for any other line.
constexpr std::optional<std::string_view> recorded_name(std::string_view line) {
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

/// The key of a recorded header, `line` with or without its line end, without its tag; nullopt
/// for any other line.
constexpr std::optional<std::string_view> recorded_key(std::string_view line) {
  const std::optional<std::string_view> name = recorded_name(line);
  if (!name) {
    return std::nullopt;
  }
  return name->substr(0, name->find(recorded_tag_separator));
}

/// The tag of a recorded header, `line` with or without its line end: empty for a header
/// without one, as older recorders wrote; nullopt for a line that is no recorded header.
constexpr std::optional<std::string_view> recorded_tag(std::string_view line) {
  const std::optional<std::string_view> name = recorded_name(line);
  if (!name) {
    return std::nullopt;
  }
  const std::size_t separator = name->find(recorded_tag_separator);
  return separator == std::string_view::npos ? std::string_view() : name->substr(separator + 1);
}

}  // namespace errextract

#endif  // ERREXTRACT_LOG_LOG_FORMAT_H_
