// A unity build's file (CMake's `unity_0_cxx.cxx`), which compiles several sources at once by
// including them: its one compile stands for theirs, so its section of a log stands for their
// sections.
#ifndef ERREXTRACT_LOG_UNITY_FILE_H_
#define ERREXTRACT_LOG_UNITY_FILE_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace errextract {

/// The most bytes of a unity file read: CMake's hold a line per source, and a file larger than
/// this is some other source, not read whole to find out.
inline constexpr std::size_t most_unity_file_bytes = 1 << 20;

/// The sources that `text`, a file of `directory`, includes, in its order, absolute and
/// lexically normal, when it is a unity file: its text is `#include "NAME"` lines of sources
/// (`file_kind_of_name` gives a source), at least one, and besides them only comments, blank lines
/// and the one-line `#define` and `#undef` that CMake writes before each source for a target's
/// UNITY_BUILD_UNIQUE_ID. Nullopt for any other text.
std::optional<std::vector<std::filesystem::path>> unity_sources(
    std::string_view text, const std::filesystem::path& directory);

/// The sources that the file `path` (absolute) includes when it is a unity file, read as
/// `platform::read_regular_file` reads a file, no link followed, at most
/// `most_unity_file_bytes`: nullopt when it is none, or cannot be read.
std::optional<std::vector<std::filesystem::path>> read_unity_sources(
    const std::filesystem::path& path);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_UNITY_FILE_H_
