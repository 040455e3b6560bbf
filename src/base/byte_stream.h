// The two ends the scan works between: where the log's bytes come from and where the chosen
// lines go. Files and standard output implement them in the platform layer; tests implement
// them over strings.
#ifndef ERREXTRACT_BASE_BYTE_STREAM_H_
#define ERREXTRACT_BASE_BYTE_STREAM_H_

#include <cstddef>

#include "base/result.h"

namespace errextract {

/// A source of bytes read in order, such as an open file or a pipe.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  /// Reads at most `size` bytes (at least 1) into `buffer`, waiting only until some are there:
  /// fewer than `size` is not the end. Returns how many were read, 0 at the end of the source,
  /// or why reading failed.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

/// A source that can be read again from its first byte.
class RereadableSource : public ByteSource {
 public:
  /// Makes the next read start at the first byte, or says why it could not.
  virtual Result<void> rewind() = 0;
};

/// A destination of bytes written in order, such as standard output.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  /// Writes all `size` bytes of `data` and hands them on at once: nothing is kept back for a
  /// later call. Fails, with why, when they could not all be written: a write is whole or a
  /// failure, so there is no count to give.
  virtual Result<void> write(const char* data, std::size_t size) = 0;
};

/// A sink that keeps nothing and never fails: the transcript of a command with nothing to record.
class DiscardingSink final : public ByteSink {
 public:
  Result<void> write(const char*, std::size_t) override { return {}; }
};

}  // namespace errextract

#endif  // ERREXTRACT_BASE_BYTE_STREAM_H_
