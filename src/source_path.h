// From the path of a source file to what the program needs of it: the key that picks the
// file's section of the log, and where that log is.
#ifndef ERREXTRACT_SOURCE_PATH_H_
#define ERREXTRACT_SOURCE_PATH_H_

#include <optional>
#include <string>
#include <string_view>

namespace errextract {

/// The name of the project log, which sits beside the source files it reports on.
inline constexpr std::string_view log_file_name = "PROJECT.LOG";

/// What a source path tells the program.
struct SourcePaths {
  /// The last component of the upper-cased absolute path: "HELLO.C" for ".../hello.c", and
  /// empty when that path ends in a separator.
  std::string section_key;
  /// The absolute path up to and including its last separator, followed by `log_file_name`.
  std::string log_path;
};

/// Upper-cases ASCII a to z; every other byte, UTF-8 included, passes unchanged.
std::string upper_case_ascii(std::string_view text);

/// The section key and log path for the source file at `argument`, which may be relative to
/// the current directory. Works on the path's text alone: nothing is opened or tested.
/// Returns nullopt when `argument` cannot be made absolute.
std::optional<SourcePaths> source_paths(const std::string& argument);

}  // namespace errextract

#endif  // ERREXTRACT_SOURCE_PATH_H_
