/*
 * Output gathers in memory until a write would pass the limit; that write first moves everything
 * held into the scratch store, and later ones go straight there. The first write that cannot be
 * kept leaves its failure in `whole_`, which turns later writes into no-ops and gives reads their
 * closing line. Call `rewind` between writing and reading back.
 */
#include "record/kept_output.h"

#include <algorithm>
#include <cstring>

namespace errextract {

Result<void> KeptOutput::write(const char* data, std::size_t size) {
  if (!whole_) {
    return {};
  }
  if (!in_store_) {
    // Memory never exceeds the limit, so the subtraction cannot wrap: with a limit of 10 and 8
    // held, 2 bytes fit and 3 spill.
    if (size <= memory_limit_ - memory_.size()) {
      memory_.append(data, size);
      return {};
    }
    if (Result<void> created = store_.create(); !created) {
      whole_ = std::move(created);
      return {};
    }
    if (Result<void> stored = store(memory_.data(), memory_.size()); !stored) {
      // What memory holds is still all kept.
      whole_ = std::move(stored);
      return {};
    }
    in_store_ = true;
    // Swapping with an empty string releases the buffer, which `clear` may keep allocated.
    std::string().swap(memory_);
  }
  whole_ = store(data, size);
  return {};
}

Result<void> KeptOutput::store(const char* data, std::size_t size) {
  // Each retry sends the whole chunk again, because `move_on` carries over only earlier,
  // successful writes.
  for (Result<void> written = store_.write(data, size); !written;
       written = store_.write(data, size)) {
    if (Result<void> moved = store_.move_on(written.failure()); !moved) {
      return moved;
    }
  }
  return {};
}

Result<std::size_t> KeptOutput::read(char* buffer, std::size_t size) {
  std::size_t count = 0;
  if (!in_store_) {
    count = std::min(size, memory_.size() - memory_read_);
    std::memcpy(buffer, memory_.data() + memory_read_, count);
    memory_read_ += count;
  } else if (!store_read_) {
    Result<std::size_t> read = store_.read(buffer, size);
    if (!read) {
      return read;
    }
    count = *read;
    store_read_ = count == 0;
  }
  if (count != 0) {
    read_ends_line_ = buffer[count - 1] == '\n';
    return count;
  }
  if (whole_) {
    return std::size_t{0};
  }
  // What was kept may end within a line: the last line begins one of its own.
  const std::string last_line =
      (read_ends_line_ ? "" : "\n") + std::string(cut_short_prefix) + whole_.error() + "\n";
  const std::size_t last_count = std::min(size, last_line.size() - last_line_read_);
  std::memcpy(buffer, last_line.data() + last_line_read_, last_count);
  last_line_read_ += last_count;
  return last_count;
}

Result<void> KeptOutput::rewind() {
  memory_read_ = 0;
  store_read_ = false;
  read_ends_line_ = true;
  last_line_read_ = 0;
  return in_store_ ? store_.rewind() : Result<void>();
}

}  // namespace errextract
