#include "log/log_lines.h"

#include <algorithm>
#include <cstring>

#include "log/log_format.h"
#include "log/search/header_search.h"

namespace errextract {

namespace {

// Where the bytes of a line that starts at `begin` end, when `end` is its newline or the end of
// what has been read: a carriage return just before is a line end's first half, or may be.
char* before_carriage_return(char* begin, char* end) {
  return end > begin && end[-1] == '\r' ? end - 1 : end;
}

}  // namespace

Result<LogLines> LogLines::make(ByteSource& log, std::size_t block_size) {
  Result<LineBuffer> buffer = LineBuffer::make(log, block_size);
  if (!buffer) {
    return buffer.failure();
  }
  return LogLines(std::move(*buffer));
}

bool LogLines::skip_to_header() {
  static_cast<void>(copy_to_header(nullptr));  // nothing is written, so nothing fails
  return !at_end();
}

bool LogLines::skip_to_header_with(KeyedHeaderSearch& search) {
  search.restart();
  for (;;) {
    const KeyedHeaderSearch::Stop stop = search.search(buffer_.begin(), buffer_.end());
    if (stop.header != nullptr) {
      buffer_.consume_to(stop.header);
      return true;
    }
    buffer_.consume_to(stop.keep);
    if (!buffer_.fill()) {
      buffer_.consume(buffer_.held());
      return false;
    }
  }
}

Result<void> LogLines::copy_to_header(ByteSink* output) {
  constexpr std::size_t pattern_size = newline_and_marker_size;
  const auto copy_up_to = [this, output](const char* position) {
    const char* const begin = buffer_.begin();
    Result<void> written = output == nullptr
                               ? Result<void>()
                               : output->write(begin, static_cast<std::size_t>(position - begin));
    buffer_.consume_to(position);
    return written;
  };
  do {
    // The newline before a header is searched for, so the search starts one byte early.
    const char* found = find_newline_before_header(buffer_.begin() - 1, buffer_.end());
    if (found != nullptr) {
      return copy_up_to(found + 1);
    }
    // Every position with the whole pattern after it has been tested; what is left may be the
    // start of a header that the next read completes.
    if (Result<void> written =
            copy_up_to(buffer_.begin() +
                       (buffer_.held() + 1 - std::min(buffer_.held() + 1, pattern_size - 1)));
        !written) {
      return written;
    }
  } while (buffer_.fill());
  return copy_up_to(buffer_.end());
}

Result<void> LogLines::copy_line(ByteSink* output) {
  for (;;) {
    const char* const begin = buffer_.begin();
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', buffer_.held()));
    const char* const line_end = newline == nullptr ? buffer_.end() : newline + 1;
    if (output != nullptr) {
      if (Result<void> written = output->write(begin, static_cast<std::size_t>(line_end - begin));
          !written) {
        return written;
      }
    }
    buffer_.consume_to(line_end);
    if (newline != nullptr || !buffer_.fill()) {
      return {};
    }
  }
}

bool LogLines::read_short_line(std::string& line, std::size_t limit) {
  for (;;) {
    const char* const begin = buffer_.begin();
    const std::size_t searched = std::min(buffer_.held(), limit + 1);
    if (const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', searched))) {
      line.assign(begin, newline + 1);
      buffer_.consume_to(newline + 1);
      return true;
    }
    if (buffer_.held() > limit) {
      return false;
    }
    if (!buffer_.fill()) {
      line.assign(buffer_.begin(), buffer_.end());
      buffer_.consume(buffer_.held());
      return true;
    }
  }
}

bool LogLines::line_contains(KeySearch& key) {
  if (const std::string_view wanted = key.key();
      !wanted.empty() && buffer_.held() >= short_line_reach) {
    if (const std::optional<ShortLine> line = find_key_in_short_line(buffer_.begin(), wanted)) {
      buffer_.consume(line->newline + 1);
      return line->has_key;
    }
  }
  key.restart();
  bool found = false;
  for (;;) {
    char* const begin = buffer_.begin();
    char* const end = buffer_.end();
    if (auto* newline = static_cast<char*>(std::memchr(begin, '\n', buffer_.held()))) {
      found = found || key.found_in(begin, before_carriage_return(begin, newline));
      buffer_.consume_to(newline + 1);
      return found;
    }
    // A carriage return at the end may be the first half of the line end: it waits for the
    // byte after it.
    char* const known_end = before_carriage_return(begin, end);
    found = found || key.found_in(begin, known_end);
    buffer_.consume_to(known_end);
    if (!buffer_.fill()) {
      // No newline follows: a carriage return held back belongs to the line.
      found = found || key.found_in(buffer_.begin(), buffer_.end());
      buffer_.consume(buffer_.held());
      return found;
    }
  }
}

std::optional<std::string_view> LogLines::peek_section() {
  for (;;) {
    const char* const begin = buffer_.begin();
    // The newline before the next header, which is the one before `begin` when the section is
    // empty.
    if (const char* const header = find_newline_before_header(begin - 1, buffer_.end())) {
      return std::string_view(begin, static_cast<std::size_t>(std::max(header, begin) - begin));
    }
    if (buffer_.held() >= buffer_.block_size()) {
      return std::nullopt;
    }
    if (!buffer_.fill()) {
      if (!buffer_.reading()) {
        return std::nullopt;
      }
      return std::string_view(buffer_.begin(), buffer_.held());
    }
  }
}

std::size_t LogLines::read_section(char* into, std::size_t size) {
  for (;;) {
    const char* const begin = buffer_.begin();
    const char* const header = find_newline_before_header(begin - 1, buffer_.end());
    // Bytes that may be the newline before a header whose marker the next read completes wait.
    const std::size_t held = buffer_.held();
    std::size_t available = header != nullptr
                                ? static_cast<std::size_t>(std::max(header + 1, begin) - begin)
                                : held - std::min(held, newline_and_marker_size - 1);
    if (header == nullptr && available == 0 && buffer_.fill()) {
      continue;
    }
    if (header == nullptr && available == 0) {
      available = held;
    }
    const std::size_t count = std::min(available, size);
    std::memcpy(into, begin, count);
    buffer_.consume(count);
    return count;
  }
}

bool LogLines::at_end() {
  return buffer_.held() == 0 && !buffer_.fill();
}

bool LogLines::at_header() {
  while (buffer_.held() < section_marker.size() && buffer_.fill()) {
  }
  return is_section_header(std::string_view(buffer_.begin(), buffer_.held()));
}

Result<void> LogLines::write_line(ByteSink& output) {
  std::size_t scanned = 0;  // bytes after the line's start known to hold no newline
  bool written_in_part = false;
  for (;;) {
    char* const begin = buffer_.begin();
    if (auto* newline =
            static_cast<char*>(std::memchr(begin + scanned, '\n', buffer_.held() - scanned))) {
      // The line end is written over with the newline, so that the line and its newline go
      // out in one write.
      char* const line_end = before_carriage_return(begin, newline);
      *line_end = '\n';
      buffer_.consume_to(newline + 1);
      return output.write(begin, static_cast<std::size_t>(line_end + 1 - begin));
    }
    if (buffer_.held() >= buffer_.block_size()) {
      // Too long to keep: hand on what is known to be the line's, which is all but a carriage
      // return at the end that may be the first half of the line end.
      const auto known =
          static_cast<std::size_t>(before_carriage_return(begin, buffer_.end()) - begin);
      if (Result<void> written = output.write(begin, known); !written) {
        return written;
      }
      buffer_.consume(known);
      written_in_part = true;
    }
    scanned = buffer_.held();
    if (!buffer_.fill()) {
      break;
    }
  }
  // The log ended within the line. A line that a failed read cut is not written, unless part
  // of it already is: that part gets its newline, so that what follows stands on a line of its
  // own.
  char* const begin = buffer_.begin();
  const std::size_t length = buffer_.held();
  buffer_.consume(length);
  if (!buffer_.reading() && !written_in_part) {
    return {};
  }
  begin[length] = '\n';
  return output.write(begin, length + 1);
}

}  // namespace errextract
