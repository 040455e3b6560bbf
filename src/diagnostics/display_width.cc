/*
 * Converts between bytes and the columns that compilers report, by walking a line from its start
 * one character at a time. `decode` gives each character and the bytes to step over,
 * `display_width` its columns, and the callers add these up. Tabs depend on the column reached, so
 * the walks that meet them expand them themselves; `display_width` alone would count a tab as 1.
 */
#include "diagnostics/display_width.h"

#include <string>

namespace errextract {

// `at` must be less than `text.size()`. The length returned is at least 1, so a walk moves on even
// over broken UTF-8.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80       ? 1
                             : byte >> 5 == 6  ? 2
                             : byte >> 4 == 14 ? 3
                             : byte >> 3 == 30 ? 4
                                               : 0;
  if (length == 0 || at + length > text.size()) {
    return {byte, 1};
  }
  // The mask drops the lead byte's length bits: for C3 A9, 0xC3 & 0x1F is 3, and the next byte's
  // 0x29 makes it 0xE9.
  char32_t code = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next >> 6 != 2) {
      return {byte, 1};
    }
    code = code << 6 | (next & 0x3F);
  }
  return {code, length};
}

// The columns that GCC gives a character: 0 for combining marks, 2 for East Asian wide and full
// width ones and emoji, else 1. The main ranges of Unicode's tables, which GCC follows.
int display_width(char32_t code) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range combining[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},  {0x064B, 0x065F},
      {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},  {0x200B, 0x200F},
      {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};
  static constexpr Range wide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  for (const Range& range : combining) {
    if (code >= range.first && code <= range.last) {
      return 0;
    }
  }
  for (const Range& range : wide) {
    if (code >= range.first && code <= range.last) {
      return 2;
    }
  }
  return 1;
}

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

// A byte within a character gives the column after that character, and each byte past the end
// counts as one column: byte 4 of "ab" is at column 5.
int display_column_of_byte(std::string_view text, std::size_t at) {
  int column = 1;
  for (std::size_t i = 0; i < at && i < text.size();) {
    const auto [code, length] = decode(text, i);
    column += display_width(code);
    i += length;
  }
  return column + static_cast<int>(at > text.size() ? at - text.size() : 0);
}

int byte_column(std::string_view line_text, int column, ColumnUnit unit) {
  if (column <= 0 || unit == ColumnUnit::bytes) {
    return column;
  }
  // Walks the line, a character at a time, until the column counted reaches `column`.
  int counted = 1;
  std::size_t at = 0;
  while (at < line_text.size()) {
    const auto [code, length] = decode(line_text, at);
    int width = 1;
    if (unit == ColumnUnit::display) {
      // A tab reaches to the next stop: in "\tx" it covers columns 1 to 8, which all name byte
      // column 1, and column 9 names byte column 2.
      width = code == '\t' ? tab_stop - (counted - 1) % tab_stop : display_width(code);
    }
    // A column in the second half of a wide character names its first byte; a combining mark has
    // no width, so no column names it.
    if (column < counted + width) {
      return static_cast<int>(at) + 1;
    }
    counted += width;
    at += length;
  }
  return static_cast<int>(line_text.size()) + 1 + (column - counted);
}

bool reads_as_quoted(std::string_view current, std::string_view quoted) {
  std::string expanded;
  int column = 0;
  for (std::size_t at = 0; at < current.size();) {
    const auto [code, length] = decode(current, at);
    if (code == '\t') {
      // `column` counts from 0 here, unlike `counted` in `byte_column`, hence no subtraction.
      const int width = tab_stop - column % tab_stop;
      expanded.append(static_cast<std::size_t>(width), ' ');
      column += width;
    } else {
      expanded.append(current.substr(at, length));
      column += display_width(code);
    }
    at += length;
  }
  // Trimmed after the expansion, so that blanks made from a tab at the line's end go too.
  return without_trailing_blanks(expanded) == quoted;
}

}  // namespace errextract
