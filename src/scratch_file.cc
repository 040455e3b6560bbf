// What both hosts' scratch files share: the places they are made in, one after another.
#include <algorithm>

#include "log_files.h"

namespace errextract::platform {

bool ScratchFile::create(std::string* err) {
  places_ = places();
  std::uint32_t error = 0;
  for (place_ = 0; place_ < places_.size(); ++place_) {
    handle_ = make_in(places_[place_], &error);
    if (handle_.valid()) {
      return true;
    }
  }
  *err = error_text(error);
  return false;
}

bool ScratchFile::move_on() {
  // What the writes that succeeded wrote goes first; the failed write's part is left behind.
  for (std::size_t next = place_ + 1; next < places_.size(); ++next) {
    std::uint32_t error = 0;
    Handle file = make_in(places_[next], &error);
    if (!file.valid() || !rewind()) {
      continue;
    }
    char block[64 * 1024];
    std::uint64_t copied = 0;
    while (copied < written_) {
      const std::ptrdiff_t count = handle_.read_some(
          block,
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, written_ - copied)));
      if (count <= 0 || !file.write_all(block, static_cast<std::size_t>(count))) {
        break;
      }
      copied += static_cast<std::uint64_t>(count);
    }
    if (copied == written_) {
      handle_ = std::move(file);
      place_ = next;
      return true;
    }
  }
  return false;
}

}  // namespace errextract::platform
