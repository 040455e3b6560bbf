// A workspace's logs, and the diagnostics of every file in it: what errextract-lsp publishes
// for the whole build, and `errextract-lsp --check DIR` prints.
#ifndef ERREXTRACT_DIAGNOSTICS_WORKSPACE_H_
#define ERREXTRACT_DIAGNOSTICS_WORKSPACE_H_

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "diagnostics/file_identity.h"
#include "diagnostics/messages.h"

namespace errextract {

/// Directories read by a walk for logs unless the client says otherwise: past it a workspace is
/// a whole disk more likely than a project.
inline constexpr std::size_t default_directory_limit = 100'000;

/// The logs a walk found.
struct FoundLogs {
  /// Each log's expected path (its directory and `log_file_name`), whatever the case of the
  /// entry there, in the order of the paths.
  std::vector<std::filesystem::path> logs;
  /// True when the walk stopped at its limit.
  bool cut = false;
};

/// Walks `roots` for logs (an entry named like `log_file_name` ignoring case, as errextract
/// finds it): no symbolic link is followed, no directory whose name begins with '.' is entered,
/// and at most `directory_limit` directories are read. A directory that cannot be read is
/// passed over. Stops early, with what it found, once `cancelled` is set. The fallback logs
/// (see `fallback_log.h`) of directories within `roots` are found too, as logs of their own.
FoundLogs find_logs(const std::vector<std::filesystem::path>& roots, std::size_t directory_limit,
                    const std::atomic<bool>& cancelled);

/// The files of `directory` that may have sections of their own in its log: regular files (no
/// link), but the log and names that begin with '.'. Absolute and lexically normal when
/// `directory` is. For a fallback log's directory, those of the source directory it names.
std::vector<std::filesystem::path> directory_sources(const std::filesystem::path& directory);

/// True when `file` is `root` or lies under it; both absolute and lexically normal.
bool is_within(const std::filesystem::path& file, const std::filesystem::path& root);

/// What one log says of each file, as `read_every_file_diagnostics` gives it.
struct LogFiles {
  /// Each file's diagnostics, by its name.
  std::map<std::string, std::vector<Message>> files;
  /// The files of `files` whose diagnostics are a section of their own: their last compile's.
  std::set<std::string> own_sections;
};

/// Where one file's diagnostics are in the logs gathered: each entry of a log that names it,
/// in the order of the logs, as the logs' own messages (each log outlives it), not a copy.
using GatheredFile = std::vector<const std::vector<Message>*>;

/// The files within `roots` (canonical) that `logs` name, by their names in `identities`, each
/// with the log entries its diagnostics come from: a file that has a section of its own in a log
/// takes only such logs' entries, nothing of a unity file's section (the recorder drops a
/// source's own section when it records a unity file that includes it, so a section of its own
/// is from a later compile). A file is within them when its real path is
/// (`FileIdentities::real_path`): a link to a file outside is not.
std::map<std::string, GatheredFile> gather_workspace(
    const std::vector<const LogFiles*>& logs, const std::vector<std::filesystem::path>& roots,
    FileIdentities& identities);

/// The diagnostics of a file that `gather_workspace` gave: the messages of its entries, in their
/// order, named by identity, the first of each. Made for one file at a time, as it is used, so
/// that a workspace's copy is never whole.
std::vector<Message> gathered_messages(const GatheredFile& file, FileIdentities& identities);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_WORKSPACE_H_
