// The scan's two ends over strings, for tests: a log that hands out its bytes in reads of a
// chosen size, and an output that keeps each write apart.
#ifndef ERREXTRACT_TESTS_SUPPORT_STRING_STREAMS_H_
#define ERREXTRACT_TESTS_SUPPORT_STRING_STREAMS_H_

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_stream.h"

namespace errextract {

/// Hands out `data` at most `read_size` bytes a read, as a pipe does when its writer is slow,
/// then the end; or, with `fail_at_end`, a failed read instead of the end.
class StringSource : public RereadableSource {
 public:
  explicit StringSource(std::string data, std::size_t read_size = SIZE_MAX,
                        bool fail_at_end = false)
      : data_(std::move(data)), read_size_(read_size), fail_at_end_(fail_at_end) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    ++reads;
    const std::size_t count = std::min({size, read_size_, data_.size() - offset_});
    if (count == 0 && fail_at_end_) {
      return Failure{"Input/output error", EIO};
    }
    std::memcpy(buffer, data_.data() + offset_, count);
    offset_ += count;
    return count;
  }

  Result<void> rewind() override {
    offset_ = 0;
    return {};
  }

  /// How many bytes have been handed out.
  std::size_t offset() const { return offset_; }

  int reads = 0;

 private:
  std::string data_;
  std::size_t offset_ = 0;
  std::size_t read_size_;
  bool fail_at_end_;
};

/// Keeps every write as it came; with `accepted_writes`, fails every write after that many, as
/// a full disk does.
class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(std::size_t accepted_writes = SIZE_MAX)
      : accepted_writes_(accepted_writes) {}

  Result<void> write(const char* data, std::size_t size) override {
    if (writes.size() == accepted_writes_) {
      return Failure{"No space left on device", ENOSPC};
    }
    writes.emplace_back(data, size);
    return {};
  }

  /// Everything written, in order.
  std::string text() const {
    std::string all;
    for (const std::string& write : writes) {
      all += write;
    }
    return all;
  }

  std::vector<std::string> writes;

 private:
  std::size_t accepted_writes_;
};

}  // namespace errextract

#endif  // ERREXTRACT_TESTS_SUPPORT_STRING_STREAMS_H_
