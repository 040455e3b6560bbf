// The log read in large blocks into one buffer of fixed size: bytes filled from the log at one
// end and consumed at the other, and nothing else. What the bytes mean is `LogLines`'.
#ifndef ERREXTRACT_LOG_LINE_BUFFER_H_
#define ERREXTRACT_LOG_LINE_BUFFER_H_

#include <cstddef>
#include <memory>

#include "base/byte_stream.h"
#include "base/result.h"

namespace errextract {

/// Reads a log block by block into storage of a size fixed when it is made, whatever the log
/// holds: the bytes held are at most two blocks, however long a line is.
class LineBuffer {
 public:
  /// A buffer that reads `log` from its current position, which is taken to be the start of a
  /// line, at most `block_size` bytes (at least 1) at a time. Fails when its storage cannot be
  /// allocated.
  static Result<LineBuffer> make(ByteSource& log, std::size_t block_size);

  /// Bytes asked of the log per read.
  std::size_t block_size() const { return block_size_; }

  /// The bytes read and not yet consumed, in log order, are [begin(), end()). The byte at
  /// `begin()[-1]` is the log byte before them, or a newline at the log's start, so that a line
  /// starts at `begin()` exactly when it is a newline; `end()[0]` may be written, one byte of
  /// room after them. Both move on any `fill()`.
  char* begin() const { return storage_.get() + start_; }
  char* end() const { return storage_.get() + end_; }

  /// How many bytes are held: `end() - begin()`.
  std::size_t held() const { return end_ - start_; }

  /// Hands on the first `count` bytes held (at most `held()`).
  void consume(std::size_t count) { start_ += count; }

  /// Hands on the bytes held before `position`, one of [begin(), end()].
  void consume_to(const char* position) {
    start_ = static_cast<std::size_t>(position - storage_.get());
  }

  /// Reads once more from the log, after the bytes held, which stay: at most `block_size()` of
  /// them, so that the block fits. Returns false when no byte was added: the log has ended, or
  /// the read failed, and every later fill adds nothing.
  bool fill();

  /// Succeeded while every read from the log has; once one failed, why it did.
  const Result<void>& reading() const { return reading_; }

 private:
  LineBuffer(ByteSource& log, std::size_t block_size, std::size_t capacity,
             std::unique_ptr<char[]> storage);

  /// The log being read.
  ByteSource& log_;
  /// Bytes asked of `log_` per read.
  std::size_t block_size_;
  /// The size of `storage_`: the alignment slack, up to `block_size_` kept bytes and the byte
  /// before them, a block, and one byte after it for a newline.
  std::size_t capacity_;
  /// The bytes read.
  std::unique_ptr<char[]> storage_;
  /// The bytes held are `storage_[start_, end_)`. Always `1 <= start_ <= end_` and
  /// `end_ + 1 <= capacity_`.
  std::size_t start_;
  std::size_t end_;

  /// True once the log has nothing more to give: every later read would add nothing.
  bool log_ended_ = false;
  /// The failure of the read that failed, once one has; that implies `log_ended_`.
  Result<void> reading_;
};

}  // namespace errextract

#endif  // ERREXTRACT_LOG_LINE_BUFFER_H_
