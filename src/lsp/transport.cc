#include "lsp/transport.h"

#include <algorithm>

#include "base/ascii_case.h"

namespace errextract {

namespace {

constexpr std::string_view length_name = "content-length";
constexpr std::string_view length_header = "content-length:";
constexpr std::string_view blank_line = "\r\n\r\n";

// The first "Content-Length:", in any case, in `text` at or after `from`; npos when none.
std::size_t find_length_header(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find_first_of("cC", from);
       at != std::string_view::npos && at + length_header.size() <= text.size();
       at = text.find_first_of("cC", at + 1)) {
    if (equal_ignoring_ascii_case(text.substr(at, length_header.size()), length_header)) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Where a search for `pattern` that found nothing in `text` starts again once more bytes
// come: a pattern cut by the end of `text` begins in its last bytes.
std::size_t resume_point(std::string_view text, std::string_view pattern) {
  return text.size() >= pattern.size() ? text.size() - pattern.size() + 1 : 0;
}

// A byte of a header field's name, which the protocol's own names ("Content-Length") keep to.
bool is_header_name_byte(char c) {
  return is_ascii_word_byte(c) || c == '-' || c == '.';
}

}  // namespace

void FrameReader::add(std::string_view bytes) {
  input_.append(bytes);
}

std::optional<Frame> FrameReader::next() {
  if (resynchronizing_) {
    const std::string_view pending = std::string_view(input_).substr(start_);
    const std::size_t found = find_length_header(pending, searched_);
    if (found == std::string_view::npos) {
      // Nothing before the resume point can start a frame: it is dropped.
      start_ += std::max(searched_, resume_point(pending, length_header));
      searched_ = 0;
      compact();
      return std::nullopt;
    }
    start_ += found;
    searched_ = 0;
    resynchronizing_ = false;
  }
  if (!body_length_) {
    const std::string_view pending = std::string_view(input_).substr(start_);
    const std::size_t end = pending.find(blank_line, searched_);
    if (end == std::string_view::npos || end > longest_headers) {
      if (pending.size() > longest_headers + blank_line.size()) {
        return refuse("headers longer than " + std::to_string(longest_headers) + " bytes");
      }
      searched_ = resume_point(pending, blank_line);
      return std::nullopt;
    }
    std::optional<std::size_t> length;
    std::string_view headers = pending.substr(0, end);
    while (!headers.empty()) {
      const std::size_t line_end = std::min(headers.find("\r\n"), headers.size());
      const std::string_view line = headers.substr(0, line_end);
      headers.remove_prefix(std::min(line_end + 2, headers.size()));
      const std::size_t colon = line.find(':');
      const std::string_view name = line.substr(0, colon);
      if (colon == std::string_view::npos || name.empty() ||
          !std::all_of(name.begin(), name.end(), is_header_name_byte)) {
        return refuse("not a header line");
      }
      if (!equal_ignoring_ascii_case(name, length_name)) {
        continue;
      }
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      std::size_t number = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') {
          return refuse("Content-Length is not a number");
        }
        number = std::min(number * 10 + static_cast<std::size_t>(c - '0'), largest_body + 1);
      }
      if (value.empty()) {
        return refuse("Content-Length is not a number");
      }
      if (number > largest_body) {
        return refuse("body longer than " + std::to_string(largest_body) + " bytes");
      }
      length = number;
    }
    if (!length) {
      return refuse("no Content-Length");
    }
    body_length_ = length;
    body_start_ = start_ + end + blank_line.size();
    searched_ = 0;
  }
  if (input_.size() - body_start_ < *body_length_) {
    return std::nullopt;
  }
  Frame frame = input_.substr(body_start_, *body_length_);
  start_ = body_start_ + *body_length_;
  body_length_.reset();
  compact();
  return frame;
}

Frame FrameReader::refuse(std::string reason) {
  resynchronizing_ = true;
  // The frame's own first byte is passed, so that the search moves on from it.
  searched_ = 1;
  body_length_.reset();
  return Failure{std::move(reason)};
}

void FrameReader::compact() {
  // Dropped once they are most of the buffer, so that each byte is moved a bounded number of
  // times.
  if (start_ >= 64 * 1024 && start_ * 2 >= input_.size()) {
    input_.erase(0, start_);
    start_ = 0;
  }
}

std::string frame(std::string_view body) {
  std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  framed.append(body);
  return framed;
}

}  // namespace errextract
