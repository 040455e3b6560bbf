// The recorder's stores over strings, for tests: the scratch file that keeps a command's
// output, and the files of a log.
#ifndef ERREXTRACT_TESTS_SUPPORT_STRING_STORE_H_
#define ERREXTRACT_TESTS_SUPPORT_STRING_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "record/kept_output.h"
#include "record/log_update.h"
#include "support/string_streams.h"

namespace errextract {

/// Keeps what is written, up to `capacity` bytes, as a scratch file on a small disk would, then
/// in the places of `further` capacities, one after another; reads it back `read_size` bytes
/// at a time.
class StringScratch final : public ScratchStore {
 public:
  explicit StringScratch(std::size_t capacity = SIZE_MAX, std::size_t read_size = 3,
                         std::vector<std::size_t> further = {})
      : capacity_(capacity), read_size_(read_size), further_(std::move(further)) {}

  Result<void> create() override {
    ++creations;
    if (!can_create) {
      return Failure{"Read-only file system"};
    }
    return {};
  }
  Result<void> write(const char* data, std::size_t size) override {
    const std::size_t room = capacity_ - text.size();
    text.append(data, std::min(size, room));
    if (size > room) {
      return Failure{"No space left on device"};
    }
    written_ = text.size();
    return {};
  }
  Result<void> move_on(const Failure& refused) override {
    while (!further_.empty()) {
      capacity_ = further_.front();
      further_.erase(further_.begin());
      if (written_ <= capacity_) {
        text.resize(written_);
        ++moves;
        return {};
      }
    }
    return refused;
  }
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min({size, read_size_, text.size() - offset_});
    text.copy(buffer, count, offset_);
    offset_ += count;
    return count;
  }
  Result<void> rewind() override {
    offset_ = 0;
    return {};
  }

  std::string text;
  bool can_create = true;
  int creations = 0;
  int moves = 0;

 private:
  std::size_t capacity_;
  std::size_t read_size_;
  std::vector<std::size_t> further_;
  std::size_t written_ = 0;
  std::size_t offset_ = 0;
};

/// A new log kept write by write, as `RecordingSink` keeps it, with each run copied from the old
/// log `old` (none: a copy fails) counted as one write.
class RecordingLogSink final : public LogSink {
 public:
  RecordingLogSink(const std::optional<std::string>& old, std::size_t accepted_writes)
      : old_(old), recorded(accepted_writes) {}

  Result<void> write(const char* data, std::size_t size) override {
    return recorded.write(data, size);
  }
  Result<void> copy_old(std::uint64_t offset, std::uint64_t size) override {
    if (!old_ || offset > old_->size() || size > old_->size() - offset) {
      return Failure{"cannot read the log: it ended first"};
    }
    ++copies;
    copied += size;
    return recorded.write(old_->data() + offset, static_cast<std::size_t>(size));
  }

 private:
  const std::optional<std::string>& old_;

 public:
  RecordingSink recorded;
  int copies = 0;
  std::uint64_t copied = 0;
};

/// A string read 7 bytes at a time, that counts the bytes read into `count`.
class CountedSource final : public ByteSource {
 public:
  CountedSource(std::string text, std::uint64_t& count)
      : source_(std::move(text), 7), count_(count) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    Result<std::size_t> read = source_.read(buffer, size);
    count_ += read ? *read : 0;
    return read;
  }

 private:
  StringSource source_;
  std::uint64_t& count_;
};

/// A log held in a string, or none; counts what was done to it.
class StringLogStore final : public LogStore {
 public:
  explicit StringLogStore(std::optional<std::string> log = std::nullopt, bool appendable = true)
      : log(std::move(log)), appendable_(appendable) {}

  Result<std::unique_ptr<ByteSource>> read() override {
    ++reads;
    if (!log) {
      return std::unique_ptr<ByteSource>();
    }
    return std::unique_ptr<ByteSource>(std::make_unique<CountedSource>(*log, read_bytes));
  }
  Result<std::unique_ptr<ByteSource>> read_from(std::uint64_t offset) override {
    ++reads_from;
    if (!log) {
      return Failure{"cannot read the log: it is gone"};
    }
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, log->size()));
    return std::unique_ptr<ByteSource>(std::make_unique<StringSource>(log->substr(from), 7));
  }
  std::string kept_places() override {
    return places_log && places_log == log ? places : std::string();
  }
  void keep_places(std::string_view kept) override {
    places = kept;
    places_log = log;
  }
  bool can_append() override { return log.has_value() && appendable_; }
  bool has_source(std::string_view section_key) override {
    return !gone.contains(std::string(section_key));
  }
  Result<void> append(const LogWriter& write) override {
    RecordingSink sink(accepted_writes);
    if (!write(sink)) {
      return Failure{"full"};
    }
    *log += sink.text();
    appended_writes = sink.writes.size();
    return {};
  }
  Result<void> replace(const ReplacementWriter& write) override {
    RecordingLogSink sink(log, accepted_writes);
    if (!write(sink)) {
      return Failure{"full"};
    }
    log = sink.recorded.text();
    replaced_copies = sink.copies;
    replaced_copied = sink.copied;
    replaced_writes = sink.recorded.writes.size();
    return {};
  }

  std::optional<std::string> log;
  /// The keys whose sources are gone.
  std::set<std::string> gone;
  /// Writes that succeed before every later one fails.
  std::size_t accepted_writes = SIZE_MAX;
  int reads = 0;
  /// How many bytes were read from the log's start.
  std::uint64_t read_bytes = 0;
  /// How many reads began at a place the store kept.
  int reads_from = 0;
  /// The places kept, and the log they were kept for: stale once it changed.
  std::string places;
  std::optional<std::string> places_log;
  /// How many writes the last append took.
  std::size_t appended_writes = 0;
  /// How many writes the last replacement took, how many of them were runs of the old log
  /// copied, and how many bytes those held.
  std::size_t replaced_writes = 0;
  int replaced_copies = 0;
  std::uint64_t replaced_copied = 0;

 private:
  bool appendable_;
};

}  // namespace errextract

#endif  // ERREXTRACT_TESTS_SUPPORT_STRING_STORE_H_
