// What the language server waits for: its client's bytes on standard input, a change in the
// directory of a log it follows, or the time to look at the logs again.
#ifndef ERREXTRACT_LSP_INPUT_H_
#define ERREXTRACT_LSP_INPUT_H_

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>

#include "base/result.h"

namespace errextract {

/// Standard input, read as the client's bytes arrive, and the directories of the logs that the
/// server follows: inotify on Linux, change notifications on Windows.
class ClientInput {
 public:
  enum class Wait {
    /// Standard input has bytes to read, or has ended.
    ready,
    /// Something changed in a watched directory: a log may have.
    changed,
    /// `wake` was called.
    woken,
    timed_out,
  };

  ClientInput();
  ~ClientInput();
  ClientInput(const ClientInput&) = delete;
  ClientInput& operator=(const ClientInput&) = delete;

  /// Watches exactly `directories` from now on: those no longer in it are let go, and one whose
  /// watch was lost (the directory deleted) is watched again once it is back. False when one
  /// of them cannot be watched (yet); its logs are then only looked at when a wait times out.
  bool watch_directories(const std::set<std::filesystem::path>& directories);

  /// Ends the wait under way, or the next one, with `Wait::woken`. May be called from any
  /// thread.
  void wake();

  /// Waits at most `milliseconds` (forever when negative) for standard input or a change;
  /// fails when it cannot wait.
  Result<Wait> wait(int milliseconds);

  /// Reads at most `size` bytes; returns how many, 0 at the end, or why it failed.
  Result<std::size_t> read(char* buffer, std::size_t size);

  /// What each host keeps to wait on.
  struct Watches;

 private:
  std::unique_ptr<Watches> watches_;
};

/// Writes all of `data` to standard output at once; fails when it could not.
Result<void> write_to_client(const char* data, std::size_t size);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_INPUT_H_
