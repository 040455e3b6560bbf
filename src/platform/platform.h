// What differs between the hosts for errextract: path rules, files and standard output.
// platform_posix.cc and platform_windows.cc hold the two sets of answers, and the build takes one
// of them; what only errextract-record needs is in files of its own.
//
// Paths are std::filesystem::path throughout, so each host keeps its own text for them: bytes
// on POSIX hosts, UTF-16 on Windows, where no byte of a character outside ASCII can be taken
// for a separator or a letter.
#ifndef ERREXTRACT_PLATFORM_PLATFORM_H_
#define ERREXTRACT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_stream.h"
#include "platform/handle.h"

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace errextract::platform {

/// The text of a path on this host, and one character of it.
using PathString = std::filesystem::path::string_type;
using PathChar = std::filesystem::path::value_type;

/// True on hosts whose file systems compare names without regard to case. There the log path
/// is built from the upper-cased source path and names the same file; elsewhere it keeps the
/// source path's own case.
extern const bool file_names_ignore_case;

/// True for a path that the host takes as it is spelt, with no rule applied: on Windows one that
/// begins with `\\?\` (verbatim) or `\\.\` (a device's namespace). Such a path is absolute
/// already, and is kept whole. Never on POSIX hosts.
bool is_verbatim_path(const std::filesystem::path& path);

/// The offset at which the last component of `path` begins: one past its last separator, or
/// 0 when it has none. Equal to `path.size()` when `path` ends in a separator.
std::size_t last_component_offset(std::basic_string_view<PathChar> path);

/// `text` as the bytes the log holds for it: unchanged on POSIX hosts; in the ANSI code page,
/// the one Windows programs write their logs in, on Windows.
std::string log_bytes(std::basic_string_view<PathChar> text);

/// `path` as bytes for a message on standard output, in the same encoding as `log_bytes`.
std::string message_text(const std::filesystem::path& path);

/// The file to open as the log whose expected path is `log_path`. On hosts with
/// case-sensitive names, a directory entry named exactly like the log wins; failing that, the
/// first entry in byte order whose name equals it ignoring ASCII case; failing that,
/// `log_path` itself, so that opening it fails with the expected name. Where the file system
/// ignores case (Windows), returns `log_path` unchanged.
std::filesystem::path find_log_file(const std::filesystem::path& log_path);

/// Hands `take` the name of each entry of `directory` but "." and "..", of every kind (a
/// directory, a link, a FIFO), in the host's order, as the host spells it. Fails, in the
/// host's words, when the directory cannot be read to its end.
Result<void> for_each_entry_name(const std::filesystem::path& directory,
                                 const std::function<void(std::basic_string_view<PathChar>)>& take);

/// A file open for reading; closed when destroyed. Reads return what the host's read returns,
/// so a pipe's bytes are handed on as they arrive.
class ReadableFile final : public RereadableSource {
 public:
  /// Reads from `handle`, an open file, from where it stands.
  explicit ReadableFile(Handle handle) : handle_(std::move(handle)) {}

  /// Opens `path`, whatever kind of file it is, for reading; on Windows others may still write,
  /// rename or delete it. Fails, in the host's words, when it cannot be opened.
  static Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path);

  Result<std::size_t> read(char* buffer, std::size_t size) override;

  /// Reads from the first byte again; fails where the file cannot seek (a pipe).
  Result<void> rewind() override;

  /// The size of the file when it is a regular one (a file on a disk); nullopt otherwise.
  std::optional<std::uint64_t> regular_size() const;
  /// One read of at most `size` bytes at `offset`, which neither uses nor moves the position
  /// that `read` reads from, so that threads may read one file at once: the count read, 0 at
  /// the end, or why it failed.
  Result<std::size_t> read_at(char* buffer, std::size_t size, std::uint64_t offset) const;
  /// Reads on from `offset`; fails where the file cannot seek.
  Result<void> seek(std::uint64_t offset);
  /// Writes the `size` bytes of this file that begin at `offset` to `to`, at its position,
  /// neither using nor moving this file's position: in the kernel where the file system copies
  /// on its own side (copy_file_range on Linux, to NFS, SMB or Ceph), else, and where the host
  /// refuses the pair of files, by reads and writes. Fails when a read or a write did, or this
  /// file ends first.
  Result<void> copy_to(const Handle& to, std::uint64_t offset, std::uint64_t size) const;

  /// True when standard output is this very file, a regular one (as with `>> PROJECT.LOG`):
  /// what is written would then be read again.
  bool is_standard_output() const;

  const Handle& handle() const { return handle_; }

 private:
  /// `copy_to` by reads and writes alone.
  Result<void> copy_by_reads(const Handle& to, std::uint64_t offset, std::uint64_t size) const;

  Handle handle_;
};

#if !defined(_WIN32)
/// The copy in the kernel that `ReadableFile::copy_to` tries first, called as copy_file_range(2)
/// is, failing with EOPNOTSUPP where it does not pay (a local disk) and ENOSYS where the host
/// has none: a test puts in its place one that copies, or fails as a host or a file system
/// without it does.
using KernelCopy = ssize_t (*)(int from, off_t* from_offset, int to, off_t* to_offset,
                               std::size_t size, unsigned flags);
extern KernelCopy kernel_copy;
#endif

/// The process's standard output, written without buffering: each write is handed to the host
/// at once. On Windows a newline goes out as CR LF.
class StandardOutput final : public ByteSink {
 public:
  Result<void> write(const char* data, std::size_t size) override;
};

}  // namespace errextract::platform

#endif  // ERREXTRACT_PLATFORM_PLATFORM_H_
