// The log store: the files errextract-record keeps a log with, the scratch file that holds a
// command's output, the lock on a log's directory, and the log itself as an update reads,
// appends to and atomically replaces it. log_store_posix.cc and log_store_windows.cc hold each
// host's half, log_store.cc what they share.
//
// Source trees may be shared with other users, so every file there may have been planted:
// no link is followed, no mode bit but read and write is ever carried over, and the files
// made are named so that a recorder killed at any moment leaves nothing that the next one
// does not remove.
#ifndef ERREXTRACT_RECORD_LOG_STORE_H_
#define ERREXTRACT_RECORD_LOG_STORE_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "log/fallback_log.h"
#include "log/source_path.h"
#include "platform/handle.h"
#include "platform/platform.h"
#include "record/kept_output.h"
#include "record/log_update.h"

namespace errextract::platform {

/// A file with no name, gone when closed, to hold a command's output and read it back.
class ScratchFile final : public ScratchStore {
 public:
  /// A file to be made in the host's directories for temporary files, or, where none can be
  /// had or holds it there, in `last_resort` (a log's own directory).
  explicit ScratchFile(std::filesystem::path last_resort) : last_resort_(std::move(last_resort)) {}

  Result<void> create() override;
  Result<void> write(const char* data, std::size_t size) override {
    Result<void> written = handle_.write_all(data, size);
    if (written) {
      written_ += size;
    }
    return written;
  }
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return handle_.read_some(buffer, size);
  }
  Result<void> rewind() override;
  Result<void> move_on(const Failure& refused) override;

 private:
  /// Where the file may be made, in order: the host's directories for temporary files, then
  /// `last_resort_`, each once.
  std::vector<std::filesystem::path> places() const;
  /// A file with no name in `directory`, or why it cannot be made.
  static Result<Handle> make_in(const std::filesystem::path& directory);

  std::filesystem::path last_resort_;
  std::vector<std::filesystem::path> places_;
  /// The place of `places_` that holds the file.
  std::size_t place_ = 0;
  Handle handle_;
  /// What the writes that succeeded wrote.
  std::uint64_t written_ = 0;
};

/// The lock that errextract-record takes on a log's directory while it updates the log, so
/// that concurrent updates of one log happen one after the other: a write lock on the file
/// `.errextract-record.lock` there, which only a user who may write in the directory can make,
/// and which is made readable only by those who may write it, so that a user who may only read
/// can neither take it nor hold anyone. It goes when its holder ends, however it ends.
class DirectoryLock {
 public:
  /// Says, once, that the lock is still held by another after a wait: for the user.
  using Waiting = std::function<void(const std::string& message)>;

  DirectoryLock() = default;
  /// Lets the lock go; on Windows, whose lock file goes with it, deletes the file.
  ~DirectoryLock();

  /// Waits at most `longest` for the lock on `directory`, telling `waiting` once if it has
  /// waited two seconds; a signal that ends the process ends the wait. On a POSIX host, which
  /// names a lock's holder, a holder of another user's is waited for two seconds at most, and not
  /// at all when an earlier recorder already passed over the same holder of the same lock file: the
  /// failure then names the holder and its owner. Removes what a holder killed during a replacement
  /// left. Fails when it cannot be had. Held until this is destroyed.
  Result<void> take(const std::filesystem::path& directory, std::chrono::milliseconds longest,
                    const Waiting& waiting);

  /// Notes, before a replacement named `name` is made in the directory, that it is about to be,
  /// so that the next holder removes it if this one is killed at any moment after. Fails when
  /// it cannot be noted: nothing may then be made.
  Result<void> note_replacement(const std::filesystem::path& name);
  /// The replacement noted is done with.
  void forget_replacement();

 private:
  std::filesystem::path directory_;
  Handle handle_;
};

/// The log at one path, to be used only while its directory's lock is held.
///
/// It is read and appended to only when it is a regular file of its own (no link of any kind
/// is followed). On a POSIX host, a log that is not what it seems is not read at all, but taken
/// for none, so that the section goes into a new log in its place: one that holds holes, which a
/// copy would turn into data, or one larger than a copy may be that cannot be appended to (see
/// `passed_over`). A replacement is made under a name no other file has in the log's directory
/// (noted in the lock, so that what a killed recorder leaves is removed), and it has the old
/// log's read and write permissions (none other, at any moment), or those of a new file. A
/// hard link to the old log is split, as `sed -i` splits it. SIGINT, SIGTERM and SIGHUP while
/// the log is written (unless this process ignores them) undo the write, then end the process.
class LogFile final : public LogStore {
 public:
  /// The log at `path`, whose directory's lock is `lock`, which learns of each replacement; its
  /// sections are of the files of `sources_directory` (the log's own directory when empty; a
  /// fallback log's source directory).
  LogFile(std::filesystem::path path, DirectoryLock& lock,
          const std::filesystem::path& sources_directory = {});
  ~LogFile() override;

  Result<std::unique_ptr<ByteSource>> read() override;
  Result<std::unique_ptr<ByteSource>> read_from(std::uint64_t offset) override;
#if !defined(_WIN32)
  /// Kept in `.errextract-record.places` beside the log, with the log's device, inode, size and
  /// times of change in nanoseconds, and trusted only while the log has them all: a file of
  /// this user's alone, regular, of one link, writable by nobody else and of a bounded size. On
  /// Windows, none are kept.
  std::string kept_places() override;
  void keep_places(std::string_view places) override;
#endif
  bool can_append() override;
  bool has_source(std::string_view section_key) override;
  Result<void> append(const LogWriter& write) override;
  Result<void> replace(const ReplacementWriter& write) override;

  /// Why the file at the log's path was taken for no log, with its size; empty when it was
  /// not.
  const std::string& passed_over() const {
    return passed_over_;
  }

 private:
  struct Identity;
  class Replacement;
  /// The log as `read` reads it, or null when there is none.
  Result<std::unique_ptr<ReadableFile>> open_log();
  /// Has `write` write the replacement open as `file`, its copies taken from the log, which is
  /// closed again before this returns.
  Result<void> write_replacement(const Handle& file, const ReplacementWriter& write);

  std::filesystem::path path_;
  DirectoryLock& lock_;
  /// What the log was when first read; null before that, or when there is none.
  std::unique_ptr<Identity> identity_;
  /// The keys of the files of the log's directory, listed when first asked for.
  SourcePresence source_presence_;
  std::string passed_over_;
};

/// True when `failure`, an update's, says that the log's directory takes no log of this user's:
/// a read-only file system, or on POSIX hosts no permission (the lock, the log or a replacement
/// cannot be made or opened for writing). A full disk is not such a failure.
bool is_refused_directory(const Failure& failure);

/// True when `failure` is a full disk's or an exhausted quota's.
bool is_full_disk(const Failure& failure);

/// Makes the fallback directory of `log` and the directories above it from the state directory
/// down, each of the user's own and closed to others (0700 on POSIX hosts), never through a link:
/// a link planted at any of them fails it. The state directory itself is made as the user named it.
Result<void> make_fallback_directory(const FallbackLog& log);

/// Claims the fallback directory of `log` (made, its lock held) for its source directory: writes
/// its naming file when there is none, and fails when the one there names another directory.
/// Returns true when the user is to be told that the source directory's messages go there: the
/// first time since the told file was made or removed, which this makes.
Result<bool> claim_fallback_directory(const FallbackLog& log);

/// Makes the file `path` holding `text`, readable and writable by this user alone, when nothing
/// stands there (a link included); returns false when something does.
Result<bool> make_new_file(const std::filesystem::path& path, std::string_view text);

/// Forgets that the user was told of `log`'s fallback directory, so that a later fallback is told
/// again: removes its told file.
void forget_fallback_told(const FallbackLog& log);

}  // namespace errextract::platform

#endif  // ERREXTRACT_RECORD_LOG_STORE_H_
