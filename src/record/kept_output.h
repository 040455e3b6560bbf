// The command's output as errextract-record keeps it for the log, and what it says when it
// could not keep all of it.
#ifndef ERREXTRACT_RECORD_KEPT_OUTPUT_H_
#define ERREXTRACT_RECORD_KEPT_OUTPUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/result.h"

namespace errextract {

/// The last line of a section whose output could not all be kept; the reason follows it.
inline constexpr std::string_view cut_short_prefix = "errextract-record: output cut short: ";

/// Where output too large for memory is kept: made once, written, then read back from its start
/// as often as needed.
class ScratchStore : public ByteSink, public RereadableSource {
 public:
  /// Makes the store, before its first write; fails when it cannot be had.
  virtual Result<void> create() = 0;
  /// After a write failed with `refused`, moves what the writes before it wrote to the next
  /// place that can hold it, and keeps it there from then on. When no place is left, fails with
  /// `refused`, the store as it was.
  virtual Result<void> move_on(const Failure& refused) = 0;
};

/// Keeps what is written: in memory up to `memory_limit` bytes, past that in a scratch store,
/// moved on to the store's next place when a write fails there, until no place is left; from
/// then on keeps nothing more, so that what is kept is the output's beginning, whole. What is
/// held in memory stays held until the store has taken it. Read back, it gives what was kept
/// and then, when something was lost, one more line: `cut_short_prefix` and the reason.
class KeptOutput final : public ByteSink, public RereadableSource {
 public:
  /// Most compiles print far less: they never make a file for it. Past it, memory would grow
  /// with the output.
  static constexpr std::size_t default_memory_limit = 1024 * 1024;

  explicit KeptOutput(ScratchStore& store, std::size_t memory_limit = default_memory_limit)
      : store_(store), memory_limit_(memory_limit) {}

  /// Never fails: the command's output is passed on whether or not it can be kept, and
  /// `whole()` tells what was lost.
  Result<void> write(const char* data, std::size_t size) override;
  Result<std::size_t> read(char* buffer, std::size_t size) override;
  Result<void> rewind() override;

  /// Whether all of the output was kept, or why some of it was not.
  const Result<void>& whole() const { return whole_; }

 private:
  /// Writes to the store, moving it on while a place refuses; fails when none is left.
  Result<void> store(const char* data, std::size_t size);

  ScratchStore& store_;
  std::size_t memory_limit_;
  /// What is kept, while it fits in memory; empty once it is in the store.
  std::string memory_;
  /// True once what is kept is in the store.
  bool in_store_ = false;
  /// Fails from the first write that could not be kept on.
  Result<void> whole_;
  /// How much of what was kept has been read back from memory.
  std::size_t memory_read_ = 0;
  /// True once the store has been read back to its end.
  bool store_read_ = false;
  /// True while what has been read back is empty or ends a line.
  bool read_ends_line_ = true;
  /// How much of the last line has been read back; it follows what was kept.
  std::size_t last_line_read_ = 0;
};

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_KEPT_OUTPUT_H_
