/*
 * Turns the compiler's messages about one document into protocol diagnostics, translating
 * one-based lines and columns into zero-based positions in the encoding asked for. The document's
 * text is indexed once as TextLines; range_of then picks a message's line, finds the word at its
 * column, and has character_offset measure both ends. Places in other files go through FileLines,
 * which reads and indexes a file when it is first asked for and keeps the outcome.
 */
#include "lsp_diagnostics.h"

#include <algorithm>
#include <filesystem>

#include "regular_file.h"

namespace errextract {

namespace {

using protocol::PositionEncoding;

// ASCII only, whatever the locale: a byte of 0x80 or more ends a word, so in "naïve" a range from
// column 1 covers just "na".
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The range of a place in `lines`: from its column to the end of the word there, or the whole
// line when it has no column. Without the lines, the place itself, its column taken as it is.
protocol::Range range_of(const Location& location, const TextLines* lines,
                         PositionEncoding encoding) {
  // A line of 0 or less becomes the first; the lookup below then yields an empty view, so the
  // range is empty at 0:0.
  const int line_index = location.line > 0 ? location.line - 1 : 0;
  if (lines == nullptr) {
    const protocol::Position place{line_index, std::max(location.column - 1, 0)};
    return {place, place};
  }
  const std::string_view line = lines->line(location.line);
  std::size_t start = 0;
  std::size_t end = line.size();
  if (location.column > 0) {
    // A column past the line's end, which a stale or hostile log may hold, is its end.
    start =
        std::min(static_cast<std::size_t>(byte_column(line, location.column, location.unit) - 1),
                 line.size());
    // In "int foo;" column 5 gives start 4, and the loop stops at the semicolon with end 7.
    end = start;
    while (end < line.size() && is_word_byte(line[end])) {
      ++end;
    }
    // A place on an operator or bracket would otherwise be an empty range. In UTF-16 counting, the
    // lead byte alone stands for its whole character.
    if (end == start && end < line.size()) {
      ++end;
    }
  }
  return {{line_index, character_offset(line, start, encoding)},
          {line_index, character_offset(line, end, encoding)}};
}

protocol::DiagnosticSeverity severity_of(Severity severity) {
  switch (severity) {
    case Severity::error:
      return protocol::DiagnosticSeverity::error;
    case Severity::warning:
      return protocol::DiagnosticSeverity::warning;
    case Severity::note:
      break;
  }
  return protocol::DiagnosticSeverity::information;
}

}  // namespace

// A failed read leaves an entry without lines, so the file is not tried again and null is returned
// each time.
const TextLines* FileLines::of(const std::string& file) {
  const auto [known, added] = files_.try_emplace(file);
  if (added) {
    Result<std::string> text =
        platform::read_regular_file(std::filesystem::path(file), largest_document);
    if (text) {
      // The text moves into the entry before it is indexed, so that the lines are built over the
      // stored string and not over the local one.
      known->second.text = std::move(*text);
      known->second.lines.emplace(known->second.text);
    }
  }
  return known->second.lines ? &*known->second.lines : nullptr;
}

// Text of "a\nb\n" gives starts 0, 2 and 4: a final newline opens one more, empty line.
TextLines::TextLines(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    starts_.push_back(at + 1);
  }
}

// The line comes without its "\n" or "\r\n", so ranges stop before them. A number outside the
// text, as from a log older than the file, gives an empty view.
std::string_view TextLines::line(int number) const {
  if (number < 1 || static_cast<std::size_t>(number) > starts_.size()) {
    return {};
  }
  std::string_view line = text_.substr(starts_[number - 1]);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

int character_offset(std::string_view line, std::size_t byte, PositionEncoding encoding) {
  if (encoding == PositionEncoding::utf8) {
    return static_cast<int>(byte);
  }
  // For a two-byte letter followed by a four-byte emoji, byte 6 gives 1 + 2 = 3 units.
  int units = 0;
  for (std::size_t at = 0; at < byte; ++at) {
    const auto c = static_cast<unsigned char>(line[at]);
    // A four-byte sequence is two units; continuation bytes none.
    if ((c & 0xC0) != 0x80) {
      units += c >= 0xF0 ? 2 : 1;
    }
  }
  return units;
}

std::vector<protocol::Diagnostic> protocol_diagnostics(const std::vector<Message>& messages,
                                                       std::string_view file, std::string_view text,
                                                       PositionEncoding encoding,
                                                       FileLines& other_files) {
  const TextLines lines(text);
  std::vector<protocol::Diagnostic> diagnostics;
  for (const Message& message : messages) {
    protocol::Diagnostic diagnostic;
    diagnostic.range = range_of(message.location, &lines, encoding);
    diagnostic.severity = severity_of(message.severity);
    diagnostic.code = message.code;
    diagnostic.message = message.text;
    for (const RelatedLocation& place : message.related) {
      // A place in a file that cannot be read keeps the compiler's column.
      const bool here = same_file(place.location.file, file);
      // A place in this document is measured in the text passed in, the same as the main range,
      // without asking other_files.
      diagnostic.related_information.push_back(
          {{protocol::uri_of_path(std::filesystem::path(place.location.file)),
            range_of(place.location, here ? &lines : other_files.of(place.location.file),
                     encoding)},
           place.text});
    }
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

}  // namespace errextract
