// The host's path rules. The rest of the program treats paths as byte strings and asks here
// wherever Linux and Windows differ: platform_posix.cc and platform_windows.cc hold the two
// sets of answers, and the build takes one of them.
#ifndef ERREXTRACT_PLATFORM_H_
#define ERREXTRACT_PLATFORM_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace errextract::platform {

/// True on hosts whose file systems compare names without regard to case. There the log path
/// is built from the upper-cased source path and names the same file; elsewhere it keeps the
/// source path's own case.
extern const bool file_names_ignore_case;

/// The absolute form of `path`: a relative path is resolved against the current directory,
/// and "." and ".." components are removed lexically, without following links. The named
/// file is never opened or tested and need not exist. Returns nullopt when `path` is empty
/// or cannot be made absolute (for instance, the current directory has been removed).
std::optional<std::string> absolute_path(const std::string& path);

/// The offset at which the last component of `path` begins: one past its last separator, or
/// 0 when it has none. Equal to `path.size()` when `path` ends in a separator.
std::size_t last_component_offset(std::string_view path);

/// The file to open as the log whose expected path is `log_path`. On hosts with
/// case-sensitive names, a directory entry named exactly like the log wins; failing that, the
/// first entry in byte order whose name equals it ignoring ASCII case; failing that,
/// `log_path` itself, so that opening it fails with the expected name. Where the file system
/// ignores case (Windows), returns `log_path` unchanged.
std::string find_log_file(const std::string& log_path);

}  // namespace errextract::platform

#endif  // ERREXTRACT_PLATFORM_H_
