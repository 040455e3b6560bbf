// What errextract-record needs of the host beyond what errextract does: running the command,
// scratch files, locks, and replacing a file whole. Each host's half is in its platform file,
// beside errextract's.
#ifndef ERREXTRACT_RECORDER_PLATFORM_H_
#define ERREXTRACT_RECORDER_PLATFORM_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "platform.h"

namespace errextract::platform {

/// What became of a command.
struct CommandResult {
  enum class End {
    /// It exited; `value` is its exit status.
    exited,
    /// A signal ended it; `value` is the signal's number. On Windows: Ctrl-C or Ctrl-Break
    /// ended it; `value` is its exit status.
    killed,
    /// It could not be started; `value` is the host's error number, `reason` says why.
    not_started,
  };
  End end;
  int value;
  std::string reason;
};

/// Runs `arguments` (the first is the command, found as the host's shell finds it, and no shell
/// runs), with the environment of this process. On POSIX hosts the command gets this
/// process's signal dispositions; on Windows its arguments reach it as given, quoted by the C
/// runtime's rules, and Ctrl-C and Ctrl-Break reach it on the console while this process waits.
/// Its standard output and standard error go to this process's own, each as it comes, and
/// both to `transcript`, line by line in the order the lines were completed.
CommandResult run_command(const std::vector<PathString>& arguments, ByteSink& transcript);

/// Ends this process as a command ended: on POSIX hosts by the same signal (`value` of a
/// `killed` result), or, when that signal is ignored here, with status 128 plus its number;
/// on Windows, where a command ended by Ctrl-C or Ctrl-Break exits with a status of its own,
/// with that status.
[[noreturn]] void end_as_killed_by(int value);

/// A file with no name, removed when closed, to be written and then read from its start as
/// often as needed.
class ScratchFile final : public ByteSink, public ByteSource {
 public:
  /// Null, with `reason` set, when none can be had.
  static std::unique_ptr<ScratchFile> create(std::string& reason);
  ~ScratchFile() override;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool write(const char* data, std::size_t size) override;
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  /// Makes the next read start at the first byte.
  bool rewind();

 private:
  explicit ScratchFile(std::intptr_t handle) : handle_(handle) {}
  /// The host's handle: a file descriptor, or a Windows HANDLE.
  std::intptr_t handle_;
};

/// The lock that errextract-record takes on a log's directory while it replaces the log, so
/// that concurrent updates of one log happen one after the other. Held while this lives.
class DirectoryLock {
 public:
  /// Waits for the lock. Null, with `reason` set, when it cannot be had.
  static std::unique_ptr<DirectoryLock> take(const std::filesystem::path& directory,
                                             std::string& reason);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  explicit DirectoryLock(std::intptr_t handle) : handle_(handle) {}
  /// The directory's file descriptor, or a Windows mutex HANDLE.
  std::intptr_t handle_;
};

/// Opens the log for an update. Where another program (an editor, a virus scanner) may hold it
/// for a moment without sharing it (Windows), tries again for up to a second. Null when it
/// cannot be opened.
std::unique_ptr<ReadableFile> open_log_to_update(const std::filesystem::path& path);

/// True where a file cannot be put in the place of one that this process holds open
/// (Windows), so that the old log is closed before the new one replaces it; elsewhere it is
/// closed after the lock is let go, which is quicker.
extern const bool open_files_block_replacement;

/// A new version of a file, written beside it under another name and then put in its place in
/// one step, so that a reader sees either the old file or the new one, whole. Removed unless
/// committed.
class ReplacementFile final : public ByteSink {
 public:
  /// Starts a new file in `directory`. Null, with `reason` set, when it cannot be made.
  static std::unique_ptr<ReplacementFile> create(const std::filesystem::path& directory,
                                                 std::string& reason);
  ~ReplacementFile() override;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  /// Sets `reason()` when it fails.
  bool write(const char* data, std::size_t size) override;
  /// Puts the new file in the place of `target`, a file of the same directory, with its
  /// permissions, or those of a new file when it does not exist. Returns false, with
  /// `reason()` set, when that failed; the target is then as it was.
  bool commit(const std::filesystem::path& target);
  const std::string& reason() const { return reason_; }

 private:
  ReplacementFile(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  /// A file descriptor, or a Windows HANDLE; closed (-1) once committed.
  std::intptr_t handle_;
  std::filesystem::path path_;
  bool committed_ = false;
  std::string reason_;
};

/// Holds back the signals that end a build (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while it lives:
/// one that comes meanwhile takes effect at its end, once files are in order.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  /// The signal mask to restore.
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace errextract::platform

#endif  // ERREXTRACT_RECORDER_PLATFORM_H_
