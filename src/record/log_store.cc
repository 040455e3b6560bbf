// What both hosts' log stores share: the places a scratch file is made in, one after another,
// and the files of the log's directory, which tell a section whose source is gone.
#include "record/log_store.h"

#include <algorithm>
#include <utility>

#include "log/source_path.h"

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

bool LogFile::has_source(std::string_view section_key) {
  // A directory not read to its end tells nothing: every section stays.
  return source_presence_.has_source(section_key);
}

}  // namespace errextract::platform
