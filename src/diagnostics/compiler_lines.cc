/*
 * Reads message lines by peeling them: each `take_` function works on the caller's view and
 * shortens it only when all that it looks for is there, so that one form after another can be
 * tried on the same line. File names and lines come back as views into that text, which must
 * outlive them, while codes are copies. Places are sought from the left, one separator after
 * another; include lines are read from their end. `place_lines` filters a whole text before such
 * parsing.
 */
#include "diagnostics/compiler_lines.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "log/search/name_search.h"
#include "platform/platform.h"

namespace errextract {

namespace {

// A file name in a message holds no ": ", so that a message that quotes another is not read as
// that one.
bool can_be_file_name(std::string_view name) {
  return !name.empty() && name.find(": ") == std::string_view::npos;
}

}  // namespace

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The number at the front of `text`, which it takes off; nullopt (and `text` untouched) when it
// does not begin with a digit or the number is too large to be a line.
std::optional<int> take_number(std::string_view& text) {
  std::size_t size = 0;
  long value = 0;
  // Stopping at 100,000,000 keeps the value at 999,999,999 or less, which fits an `int`.
  while (size < text.size() && is_digit(text[size]) && value < 100'000'000) {
    value = value * 10 + (text[size++] - '0');
  }
  // A digit still left means that the limit was met: "1234567890" is refused, not cut to
  // 123456789.
  if (size == 0 || (size < text.size() && is_digit(text[size]))) {
    return std::nullopt;
  }
  text.remove_prefix(size);
  return static_cast<int>(value);
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::optional<Severity> take_severity(std::string_view& text) {
  if (take_prefix(text, "fatal error") || take_prefix(text, "error")) {
    return Severity::error;
  }
  if (take_prefix(text, "warning")) {
    return Severity::warning;
  }
  if (take_prefix(text, "note")) {
    return Severity::note;
  }
  return std::nullopt;
}

std::optional<NamedPlace> take_colon_place(std::string_view& text) {
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    const std::string_view file = text.substr(0, colon);
    // Once a candidate holds ": ", every longer one does too, so the search ends here.
    if (!can_be_file_name(file)) {
      return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    Location location;
    const std::optional<int> line = take_number(rest);
    if (!line || !take_prefix(rest, ":")) {
      continue;
    }
    location.line = *line;
    std::string_view after_line = rest;
    if (const std::optional<int> column = take_number(rest); column && take_prefix(rest, ":")) {
      location.column = *column;
    } else {
      // A number without its ':' belongs to the message: it is put back, and the place has a line
      // only.
      rest = after_line;
    }
    location.unit = ColumnUnit::display;
    text = rest;
    return std::pair{file, location};
  }
  return std::nullopt;
}

std::optional<NamedPlace> take_parenthesized_place(std::string_view& text) {
  for (std::size_t open = text.find('('); open != std::string_view::npos;
       open = text.find('(', open + 1)) {
    const std::string_view file = text.substr(0, open);
    if (!can_be_file_name(file)) {
      return std::nullopt;
    }
    std::string_view rest = text.substr(open + 1);
    Location location;
    const std::optional<int> line = take_number(rest);
    if (!line) {
      continue;
    }
    location.line = *line;
    location.unit = ColumnUnit::bytes;
    if (!rest.empty() && (rest[0] == ':' || rest[0] == ',')) {
      location.unit = rest[0] == ',' ? ColumnUnit::characters : ColumnUnit::bytes;
      rest.remove_prefix(1);
      const std::optional<int> column = take_number(rest);
      if (!column) {
        continue;
      }
      location.column = *column;
    }
    if (!take_prefix(rest, ")")) {
      continue;
    }
    take_prefix(rest, " ");
    if (!take_prefix(rest, ": ") && !take_prefix(rest, ":")) {
      continue;
    }
    text = rest;
    return std::pair{file, location};
  }
  return std::nullopt;
}

std::string take_option_code(std::string_view& text) {
  if (!text.ends_with("]")) {
    return {};
  }
  const std::size_t open = text.rfind(" [-W");
  if (open == std::string_view::npos) {
    return {};
  }
  // Drops the blank and '[' before the code and the ']' after it: "x [-Wall]" gives "-Wall" and
  // leaves "x".
  std::string code(text.substr(open + 2, text.size() - open - 3));
  text = text.substr(0, open);
  return code;
}

std::string take_leading_code(std::string_view& text) {
  std::size_t size = 0;
  bool has_digit = false;
  while (size < text.size() &&
         (is_digit(text[size]) || ((text[size] | 0x20) >= 'a' && (text[size] | 0x20) <= 'z'))) {
    has_digit |= is_digit(text[size++]);
  }
  // Without a digit the word is no code, so the "note" of "note: x" stays in `text`.
  if (size == 0 || !has_digit || size >= text.size() || text[size] != ':') {
    return {};
  }
  std::string code(text.substr(0, size));
  text.remove_prefix(size + 1);
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  return code;
}

std::optional<NamedPlace> parse_include_place(std::string_view text) {
  if (!text.ends_with(':') && !text.ends_with(',')) {
    return std::nullopt;
  }
  text.remove_suffix(1);
  int numbers[2];
  int count = 0;
  // Reads the numbers backwards, so that colons within the path do not matter: "a.h:12:5," gives
  // 5, then 12, and the line is the last one read. "a.h:12:" gives 12 alone, which is then the
  // line, with column 0.
  for (; count < 2; ++count) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      break;
    }
    std::string_view digits = text.substr(colon + 1);
    const std::optional<int> number = take_number(digits);
    if (!number || !digits.empty()) {
      break;
    }
    numbers[count] = *number;
    text = text.substr(0, colon);
  }
  if (count == 0 || !can_be_file_name(text)) {
    return std::nullopt;
  }
  Location location;
  location.line = numbers[count - 1];
  location.column = count == 2 ? numbers[0] : 0;
  location.unit = ColumnUnit::display;
  return std::pair{text, location};
}

LinkKind note_kind(std::string_view text) {
  if ((text.starts_with("in instantiation of") && text.ends_with("requested here")) ||
      text.starts_with("in expansion of macro") ||
      (text.starts_with("see reference to") && contains(text, "being compiled"))) {
    return LinkKind::instantiation;
  }
  return LinkKind::note;
}

bool is_clang_count(std::string_view line) {
  if (!line.ends_with(" generated.")) {
    return false;
  }
  std::string_view rest = line;
  return take_number(rest).has_value() &&
         (rest.starts_with(" error") || rest.starts_with(" warning"));
}

bool is_gcc_scope_line(std::string_view line) {
  // The blank is part of what is sought, so a drive's colon, as in "C:\a.cc: In function", does
  // not end the file name.
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos || !line.ends_with(":")) {
    return false;
  }
  const std::string_view rest = line.substr(colon + 2);
  return rest.starts_with("In ") || rest.starts_with("At global scope");
}

// `may_add_messages` passes over a section on the word of these lines: one too many costs a
// reading, but one left out could lose a message.
std::vector<std::string_view> place_lines(std::string_view text, std::string_view file_name) {
  std::vector<std::string_view> lines;
  // An empty name would match at every position.
  if (file_name.empty()) {
    return lines;
  }
  const auto find = [&](std::size_t from) {
    if (!platform::file_names_ignore_case) {
      return find_name(text, file_name, from);
    }
    const auto found =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), file_name.begin(),
                    file_name.end(), [](char a, char b) {
                      return upper_case_ascii_character(a) == upper_case_ascii_character(b);
                    });
    return found == text.end() ? std::string_view::npos
                               : static_cast<std::size_t>(found - text.begin());
  };
  for (std::size_t at = find(0); at != std::string_view::npos; at = find(at + 1)) {
    const std::size_t after = at + file_name.size();
    const bool begins_place =
        at == 0 || text[at - 1] == '\n' || text[at - 1] == '/' || text[at - 1] == '\\';
    if (!begins_place || after >= text.size() || (text[after] != ':' && text[after] != '(')) {
      continue;
    }
    const std::size_t start =
        text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    const std::size_t end = std::min(text.find('\n', after), text.size());
    lines.push_back(text.substr(start, end - start));
    // The rest of this line holds no other place.
    at = end;
    // The next search starts at `at + 1`, which would lie beyond the end of `text`.
    if (at >= text.size()) {
      break;
    }
  }
  return lines;
}

}  // namespace errextract
