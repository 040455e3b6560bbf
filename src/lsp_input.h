// What the language server waits for: its client's bytes on standard input, a change in the
// directory of a log it follows, or the time to look at the logs again.
#ifndef ERREXTRACT_LSP_INPUT_H_
#define ERREXTRACT_LSP_INPUT_H_

#include <cstddef>
#include <filesystem>
#include <memory>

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
    timed_out,
    failed,
  };

  ClientInput();
  ~ClientInput();
  ClientInput(const ClientInput&) = delete;
  ClientInput& operator=(const ClientInput&) = delete;

  /// Watches `directory` from now on; false when the host cannot, and the logs there are then
  /// only looked at when a wait times out.
  bool watch_directory(const std::filesystem::path& directory);

  /// Waits at most `milliseconds` (forever when negative) for standard input or a change.
  Wait wait(int milliseconds);

  /// Reads at most `size` bytes; returns how many, 0 at the end, -1 on failure.
  std::ptrdiff_t read(char* buffer, std::size_t size);

  /// What each host keeps to wait on.
  struct Watches;

 private:
  std::unique_ptr<Watches> watches_;
};

/// Writes all of `data` to standard output at once; false when it could not.
bool write_to_client(const char* data, std::size_t size);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_INPUT_H_
