/*
 * Reading back runs in two stages, the store to its end and then the closing line, with progress
 * kept between calls until `rewind` resets it.
 */
#include "kept_output.h"

#include <algorithm>
#include <cstring>

namespace errextract {

bool KeptOutput::write(const char* data, std::size_t size) {
  // A reason already set skips the store, which may be null.
  if (reason_.empty() && !store_->write(data, size)) {
    reason_ = store_->write_error();
  }
  return true;
}

std::ptrdiff_t KeptOutput::read(char* buffer, std::size_t size) {
  if (store_ != nullptr && !store_read_) {
    const std::ptrdiff_t count = store_->read(buffer, size);
    // A negative count is returned without ending this stage; only 0 does.
    if (count != 0) {
      if (count > 0) {
        store_ends_line_ = buffer[count - 1] == '\n';
      }
      return count;
    }
    store_read_ = true;
  }
  if (reason_.empty()) {
    return 0;
  }
  // What was kept may end within a line: the last line begins one of its own.
  const std::string last_line =
      (store_ends_line_ ? "" : "\n") + std::string(cut_short_prefix) + reason_ + "\n";
  // Small buffers take the line in pieces; once it is all out, this gives 0, the end.
  const std::size_t count = std::min(size, last_line.size() - last_line_read_);
  std::memcpy(buffer, last_line.data() + last_line_read_, count);
  last_line_read_ += count;
  return static_cast<std::ptrdiff_t>(count);
}

bool KeptOutput::rewind() {
  store_read_ = false;
  store_ends_line_ = true;
  last_line_read_ = 0;
  return store_ == nullptr || store_->rewind();
}

}  // namespace errextract
