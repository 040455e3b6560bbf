// The command's output as errextract-record keeps it for the log, and what it says when it
// could not keep all of it.
#ifndef ERREXTRACT_KEPT_OUTPUT_H_
#define ERREXTRACT_KEPT_OUTPUT_H_

#include <string>
#include <string_view>

#include "byte_stream.h"

namespace errextract {

/// The last line of a section whose output could not all be kept; the reason follows it.
inline constexpr std::string_view cut_short_prefix = "errextract-record: output cut short: ";

/// Where output is kept: written once, then read back from its start as often as needed.
class ScratchStore : public ByteSink, public RereadableSource {
 public:
  /// Why the last write that failed did: the host's words for its error.
  virtual std::string write_error() const = 0;
};

/// Keeps what is written in a scratch store until a write to it fails; from then on keeps nothing
/// more, so that what is kept is the output's beginning, whole. Read back, it gives what was kept
/// and then, when something was lost, one more line: `cut_short_prefix` and the reason.
class KeptOutput final : public ByteSink, public RereadableSource {
 public:
  /// Keeps the output in `store`.
  explicit KeptOutput(ScratchStore& store) : store_(&store) {}
  /// Keeps nothing, for `reason`: no scratch store could be had.
  explicit KeptOutput(std::string reason) : reason_(std::move(reason)) {}

  /// Always true: the command's output is passed on whether or not it can be kept.
  bool write(const char* data, std::size_t size) override;
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  bool rewind() override;

  /// Why some of the output was not kept; empty when all of it was.
  const std::string& reason() const { return reason_; }

 private:
  /// Null when there is none; then `reason_` is set from the start.
  ScratchStore* store_ = nullptr;
  std::string reason_;
  /// True once the store has been read back to its end.
  bool store_read_ = false;
  /// True while what has been read back of the store is empty or ends a line.
  bool store_ends_line_ = true;
  /// How much of the last line has been read back; it follows the store's bytes.
  std::size_t last_line_read_ = 0;
};

}  // namespace errextract

#endif  // ERREXTRACT_KEPT_OUTPUT_H_
