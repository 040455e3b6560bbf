// From the path of a source file to what the program needs of it: the key that picks the
// file's section of the log, and where that log is.
#ifndef ERREXTRACT_LOG_SOURCE_PATH_H_
#define ERREXTRACT_LOG_SOURCE_PATH_H_

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace errextract {

/// What a source path tells the program.
struct SourcePaths {
  /// The last component of the upper-cased absolute path, as the log's bytes: "HELLO.C" for
  /// ".../hello.c", and empty when the argument ends in a separator.
  std::string section_key;
  /// The absolute path up to and including its last separator, followed by `log_file_name`.
  std::filesystem::path log_path;
};

/// The absolute form of `path`: a relative path is resolved against the current directory (on
/// Windows, a drive-relative one such as D:hello.c against its drive's, and '/' becomes '\'),
/// and "." and ".." components are removed lexically, without following links. The named file
/// is never opened or tested and need not exist. Fails when `path` is empty or cannot be made
/// absolute (for instance, the current directory has been removed), saying why.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

/// The section key and log path for the source file at `argument`, which may be relative to
/// the current directory. An argument whose last component is "." or ".." names that
/// directory itself: its name is the key, and the log is in its parent. Works on the path's
/// text alone: nothing is opened or tested. Fails as `absolute_path` does.
Result<SourcePaths> source_paths(const std::filesystem::path& argument);

/// The section keys of the entries of `directory`, those its log may hold sections for. Fails
/// when the directory cannot be read to its end.
Result<std::set<std::string, std::less<>>> directory_keys(const std::filesystem::path& directory);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SOURCE_PATH_H_
