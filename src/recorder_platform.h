// What errextract-record needs of the host beyond what errextract does: running the command,
// scratch files, locks, and replacing a file whole. POSIX hosts only, for now, in
// platform_posix.cc.
#ifndef ERREXTRACT_RECORDER_PLATFORM_H_
#define ERREXTRACT_RECORDER_PLATFORM_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "byte_stream.h"

namespace errextract::platform {

/// What became of a command.
struct CommandResult {
  enum class End {
    /// It exited; `value` is its exit status.
    exited,
    /// A signal ended it; `value` is the signal's number.
    killed,
    /// It could not be started; `value` is the host's error number, `reason` says why.
    not_started,
  };
  End end;
  int value;
  std::string reason;
};

/// Runs `arguments` (the first is the command, looked up in PATH as a shell does, and no shell
/// runs), with the environment and signal dispositions of this process. Its standard output and
/// standard error go to this process's own, each as it comes, and both to `transcript`, line
/// by line in the order the lines were completed.
CommandResult run_command(const std::vector<std::string>& arguments, ByteSink& transcript);

/// Ends this process as a signal ended a command: by the same signal, or, when that signal is
/// ignored here, with status 128 plus its number.
[[noreturn]] void end_as_killed_by(int signal_number);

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
  explicit ScratchFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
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
  explicit DirectoryLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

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
  ReplacementFile(int descriptor, std::filesystem::path path)
      : descriptor_(descriptor), path_(std::move(path)) {}
  int descriptor_;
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
