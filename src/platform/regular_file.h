// The files that the language server reads from a tree that others may share: logs, documents
// and the files that messages name. Any of them may be a FIFO, a device or a link that someone
// planted, so each is opened without waiting for anything and read only when it is a regular
// file.
#ifndef ERREXTRACT_PLATFORM_REGULAR_FILE_H_
#define ERREXTRACT_PLATFORM_REGULAR_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace errextract::platform {

/// What tells one version of a file from another: which file it is (device and inode, or the
/// Windows volume and file index), its size and the time it was last written.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  bool operator==(const FileStamp&) const = default;
};

/// Whether the last component of a path may be a symbolic link to the file.
enum class Links { follow, refuse };

/// A regular file open for reading, and its stamp as it was opened.
struct RegularFile {
  std::unique_ptr<ReadableFile> file;
  FileStamp stamp;
  /// True when it belongs to neither this user nor root: anyone else may have put it there.
  /// Hosts without owners of this kind (Windows) say false.
  bool of_a_stranger = false;
};

/// Whose files `read_regular_file` reads.
enum class Owners { anyone, own_or_roots };

/// Opens `path` for reading without blocking (a FIFO with no writer, a device) and keeps it only
/// when it is a regular file; with `Links::refuse`, a symbolic link is refused too.
Result<RegularFile> open_regular_file(const std::filesystem::path& path, Links links);

/// Opens the file that `path` itself names, as `open_regular_file` does with `Links::refuse`,
/// and only when no directory on its way is a symbolic link either: never a file reached
/// through a link, whose text would be another file's.
Result<RegularFile> open_own_file(const std::filesystem::path& path);

/// Opens files as `open_own_file` does, keeping the directory of the last one open: files of
/// one directory, opened one after another, then cost one open each rather than one for each
/// name of their path. A file whose directory could not be opened, or whose own name is not a
/// regular file there (a link of the user's own, nothing), is opened by `open_own_file` itself.
class OwnFiles {
 public:
  Result<RegularFile> open(const std::filesystem::path& path);

 private:
  std::filesystem::path directory_path_;
  Handle directory_;
};

/// The whole of the regular file that `path` itself names (see `open_own_file`), when it holds
/// at most `most` bytes; with `Owners::own_or_roots`, only when it is not a stranger's.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t most,
                                      Owners owners = Owners::anyone);
/// The same, the file opened by `files`.
Result<std::string> read_regular_file(OwnFiles& files, const std::filesystem::path& path,
                                      std::size_t most);

/// The stamp of what `path` names now, opened for nothing: the file itself, or with
/// `Links::refuse` the link where it is one. A failure when nothing is there.
Result<FileStamp> stamp_of(const std::filesystem::path& path, Links links);

/// Where `path` (absolute) leads: the real path of what it names, every link on the way and the
/// last name too resolved, as the host itself resolves them. On Windows a drive's path has no
/// `\\?\` before it; one outside every drive keeps it. A failure, its reason alone, when nothing
/// is there.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);

}  // namespace errextract::platform

#endif  // ERREXTRACT_PLATFORM_REGULAR_FILE_H_
