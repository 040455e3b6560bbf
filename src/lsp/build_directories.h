// The build directories that a workspace names, whose logs hold the sections of the sources
// generated there (CMake's precompiled header among them): messages there may name the
// workspace's own files.
#ifndef ERREXTRACT_LSP_BUILD_DIRECTORIES_H_
#define ERREXTRACT_LSP_BUILD_DIRECTORIES_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace errextract {

/// The most of `compile_commands.json` that is read: past it the file is not the build's.
inline constexpr std::size_t most_compile_commands_bytes = std::size_t{64} << 20;
/// The most distinct `directory` values taken from one `compile_commands.json`: each is walked.
inline constexpr std::size_t most_build_directories = 64;

/// What `find_build_directories` found.
struct BuildDirectories {
  /// Real paths of directories to walk for logs besides the roots, none within a root or
  /// within another of them, in order.
  std::vector<std::filesystem::path> directories;
  /// One line for each `compile_commands.json` that was there and was passed over, and why.
  std::vector<std::string> passed_over;
};

/// The build directories that `roots` (absolute) name: from `compile_commands.json` at a root
/// or in its `build/`, when it is the user's or root's, read as the user's own file (through a
/// link only when that is the user's or root's too, see `platform::open_own_file`; at most
/// `most_compile_commands_bytes`), the directory where it really lies and its entries'
/// `directory` values (at most `most_build_directories` of them).
BuildDirectories find_build_directories(const std::vector<std::filesystem::path>& roots);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_BUILD_DIRECTORIES_H_
