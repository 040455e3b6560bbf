// What the language server waits for: its client's bytes on standard input, or the time to look
// at the logs again.
#ifndef ERREXTRACT_LSP_INPUT_H_
#define ERREXTRACT_LSP_INPUT_H_

#include <cstddef>

namespace errextract {

/// Standard input, read as the client's bytes arrive.
class ClientInput {
 public:
  enum class Wait { ready, timed_out, failed };

  /// Waits at most `milliseconds` (forever when negative) until standard input has bytes to
  /// read or has ended.
  Wait wait(int milliseconds);

  /// Reads at most `size` bytes; returns how many, 0 at the end, -1 on failure.
  std::ptrdiff_t read(char* buffer, std::size_t size);
};

/// Writes all of `data` to standard output at once; false when it could not.
bool write_to_client(const char* data, std::size_t size);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_INPUT_H_
