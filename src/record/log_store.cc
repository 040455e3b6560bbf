// What both hosts' log stores share: the places a scratch file is made in, one after another,
// and the files of the log's directory, which tell a section whose source is gone.
#include "record/log_store.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "log/source_path.h"
#include "platform/regular_file.h"

namespace errextract::platform {

Result<void> ScratchFile::create() {
  places_ = places();
  Failure failure{"no directory for a scratch file"};
  for (place_ = 0; place_ < places_.size(); ++place_) {
    Result<Handle> file = make_in(places_[place_]);
    if (file) {
      handle_ = std::move(*file);
      return {};
    }
    failure = file.failure();
  }
  return failure;
}

Result<void> ScratchFile::move_on(const Failure& refused) {
  // What the writes that succeeded wrote goes first; the failed write's part is left behind.
  for (std::size_t next = place_ + 1; next < places_.size(); ++next) {
    Result<Handle> made = make_in(places_[next]);
    if (!made || !rewind()) {
      continue;
    }
    Handle& file = *made;
    char block[64 * 1024];
    std::uint64_t copied = 0;
    while (copied < written_) {
      const Result<std::size_t> count = handle_.read_some(
          block,
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, written_ - copied)));
      if (!count || *count == 0 || !file.write_all(block, *count)) {
        break;
      }
      copied += *count;
    }
    if (copied == written_) {
      handle_ = std::move(file);
      place_ = next;
      return {};
    }
  }
  return refused;
}

// A log's replacement as it is written: bytes, and runs of the old log copied from the file that
// the update read, opened at the first copy.
class LogFile::Replacement final : public LogSink {
 public:
  Replacement(const Handle& file, LogFile& log) : file_(file), log_(log) {}

  Result<void> write(const char* data, std::size_t size) override {
    return file_.write_all(data, size);
  }

  Result<void> copy_old(std::uint64_t offset, std::uint64_t size) override {
    if (old_ == nullptr) {
      Result<std::unique_ptr<ReadableFile>> opened = log_.open_log();
      if (!opened) {
        return Failure{"cannot read the log: " + opened.error(), opened.failure().host_error};
      }
      if (*opened == nullptr) {
        return Failure{"cannot read the log: it is gone"};
      }
      old_ = std::move(*opened);
    }
    return old_->copy_to(file_, offset, size);
  }

 private:
  const Handle& file_;
  LogFile& log_;
  std::unique_ptr<ReadableFile> old_;
};

Result<void> LogFile::write_replacement(const Handle& file, const ReplacementWriter& write) {
  Replacement sink(file, *this);
  return write(sink);
}

Result<std::unique_ptr<ByteSource>> LogFile::read() {
  Result<std::unique_ptr<ReadableFile>> log = open_log();
  if (!log) {
    return log.failure();
  }
  return std::unique_ptr<ByteSource>(std::move(*log));
}

Result<std::unique_ptr<ByteSource>> LogFile::read_from(std::uint64_t offset) {
  Result<std::unique_ptr<ReadableFile>> log = open_log();
  if (!log) {
    return log.failure();
  }
  if (*log == nullptr) {
    return Failure{"cannot read the log: it is gone"};
  }
  if (Result<void> sought = (*log)->seek(offset); !sought) {
    return sought.failure();
  }
  return std::unique_ptr<ByteSource>(std::move(*log));
}

bool LogFile::has_source(std::string_view section_key) {
  // A directory not read to its end tells nothing: every section stays.
  return source_presence_.has_source(section_key);
}

Result<bool> claim_fallback_directory(const FallbackLog& log) {
  const std::filesystem::path directory = log.log_path.parent_path();
  const std::filesystem::path naming = directory / fallback_naming_file;
  const Result<bool> named = make_new_file(naming, fallback_naming_text(log.source_directory));
  if (!named) {
    return Failure{"cannot make " + naming.string() + ": " + named.error(),
                   named.failure().host_error};
  }
  if (!*named) {
    // A path is far shorter than this; a longer file names no directory.
    const Result<std::string> text = read_regular_file(naming, 64 * 1024, Owners::own_or_roots);
    if (!text) {
      return Failure{"cannot read " + naming.string() + ": " + text.error()};
    }
    if (!names_source_directory(*text, log.source_directory)) {
      return Failure{directory.string() + " holds the log of another directory"};
    }
  }
  const Result<bool> told = make_new_file(directory / fallback_told_file, "");
  // Where the mark cannot be made, the user is told each time rather than never.
  return !told || *told;
}

void forget_fallback_told(const FallbackLog& log) {
  std::error_code error;
  std::filesystem::remove(log.log_path.parent_path() / fallback_told_file, error);
}

}  // namespace errextract::platform
