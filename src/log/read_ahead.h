// A source read on a thread of its own a few blocks ahead of its reader: the kernel's copy of
// a page-cached log runs beside the searches over the blocks already copied, rather than
// between them.
#ifndef ERREXTRACT_LOG_READ_AHEAD_H_
#define ERREXTRACT_LOG_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/byte_stream.h"
#include "base/result.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace errextract {

/// Blocks read ahead, of `default_block_size` each (2 MiB): with fewer the copy and the
/// searches of a header's reading wait on each other more often (a 1 GiB log: 275 ms at the
/// median with two, 243 with eight, 221 with sixteen, 300 as one stream; docs/benchmarks.md).
inline constexpr std::size_t read_ahead_blocks = 16;

/// The least size of a file read ahead: below it the thread's start and the copy between the
/// threads cost more than the overlap gains (a header's reading, median of 101: 32 MiB 12.9 ms
/// read ahead against 10.9 as one stream, 48 MiB 12.4 against 14.3; docs/benchmarks.md).
inline constexpr std::uint64_t read_ahead_size = 48 * 1024 * 1024;

/// Hands on the bytes of a source, in order, as that source gives them, read by a thread of its
/// own into at most `blocks` blocks ahead of the reads made of it. The source is read by that
/// thread alone while this lives, and once this is destroyed it stands at some point past the
/// bytes handed on. Memory: `blocks` times `block_size`.
class ReadAheadSource final : public ByteSource {
 public:
  /// Starts reading `source`, `block_size` bytes (at least 1) at a time, into `blocks` blocks
  /// (at least 1). Fails when the storage cannot be had or the thread cannot start: then
  /// nothing was read of `source`.
  static Result<std::unique_ptr<ReadAheadSource>> make(ByteSource& source, std::size_t block_size,
                                                       std::size_t blocks);

  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;
  /// Stops the thread once its read in progress, if any, returns, and waits for it.
  ~ReadAheadSource() override;

  /// The next bytes, at most `size`, from one block; 0 at the source's end; the source's own
  /// failure, once every byte before it was handed on.
  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  ReadAheadSource(ByteSource& source, std::size_t block_size, std::vector<Block> blocks);

  /// The thread's work: fills the blocks in turn until the source ends or fails, or this stops.
  void fill();

  ByteSource& source_;
  std::size_t block_size_;
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  /// Blocks filled and emptied since the start: block `n` is `blocks_[n % blocks_.size()]`.
  std::size_t filled_ = 0;
  std::size_t emptied_ = 0;
  /// Bytes of the block being emptied that were handed on.
  std::size_t handed_on_ = 0;
  /// What the source's last read gave once it gave no bytes: 0 at its end, or its failure.
  std::optional<Result<std::size_t>> end_;
  bool stopping_ = false;
  std::optional<platform::Thread> thread_;
};

/// `source`, which reads `file` from its current position, read ahead where that pays: `file`
/// a regular file of at least `read_ahead_size` bytes, and this process able to run on more
/// than one core; null otherwise, in a program of one thread, and where no thread can start.
std::unique_ptr<ReadAheadSource> read_ahead_for(ByteSource& source,
                                                const platform::ReadableFile* file);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_READ_AHEAD_H_
