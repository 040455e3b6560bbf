// Where the log of a source directory that cannot hold one goes: a log of the user's own, in a
// directory of its own under the user's state directory, which the recorder writes and the
// readers read as the log of that source directory.
#ifndef ERREXTRACT_LOG_FALLBACK_LOG_H_
#define ERREXTRACT_LOG_FALLBACK_LOG_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace errextract {

/// The file in a fallback directory that names its source directory, exactly: a name is a hash,
/// and a reader takes the log for that directory's only when this says so.
inline constexpr std::string_view fallback_naming_file = "source-directory";

/// The file in a fallback directory whose presence says that the user was told of it.
inline constexpr std::string_view fallback_told_file = "told";

/// The directory that holds every fallback directory: `$XDG_STATE_HOME/errextract/logs` (an
/// absolute XDG_STATE_HOME only), else `~/.local/state/errextract/logs`; on Windows
/// `%LOCALAPPDATA%\errextract\logs`. None when the environment names no absolute home.
std::optional<std::filesystem::path> fallback_logs_directory();

/// The name of the fallback directory of `source_directory` (absolute and lexically normal):
/// the directory's last component, of letters, digits, '-', '_' and '.' only and at most 32
/// bytes, then '-' and 16 hexadecimal digits of a 64-bit hash of the whole path, upper-cased
/// first where file names ignore case. At most 49 bytes, whatever the path.
std::string fallback_directory_name(const std::filesystem::path& source_directory);

/// What the naming file of `source_directory`'s fallback directory holds: its path's bytes.
std::string fallback_naming_text(const std::filesystem::path& source_directory);

/// True when `named`, the naming file's text, names `source_directory`, as
/// `fallback_naming_text` writes it (ignoring case where file names do).
bool names_source_directory(const std::string& named,
                            const std::filesystem::path& source_directory);

/// A fallback log and the source directory it stands for.
struct FallbackLog {
  /// The log: its fallback directory and `log_file_name`.
  std::filesystem::path log_path;
  /// The absolute, lexically normal source directory whose files its sections are of.
  std::filesystem::path source_directory;
};

/// The fallback log of `source_directory` (absolute and lexically normal), made or not; none
/// when `fallback_logs_directory` is none.
std::optional<FallbackLog> fallback_log_of(const std::filesystem::path& source_directory);

/// The fallback directory of `source_directory` when there is one: a directory itself, no link.
std::optional<std::filesystem::path> existing_fallback_directory(
    const std::filesystem::path& source_directory);

/// The source directory that the fallback directory `directory` names, read from its naming
/// file (a regular file of the user's own or root's, reached through no link of another user's),
/// when that is an absolute, lexically normal path whose `fallback_directory_name` is the name of
/// `directory`; none otherwise.
std::optional<std::filesystem::path> named_source_directory(const std::filesystem::path& directory);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_FALLBACK_LOG_H_
