#include "lsp/diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "diagnostics/fixes.h"
#include "platform/regular_file.h"

namespace errextract {

namespace {

using protocol::PositionEncoding;

// The protocol's count from 0 of a log's `number`, counted from 1: whatever the log holds (0
// where it gives none), never negative, and worked out in 64 bits so that no int overflows.
int from_zero(int number) {
  return static_cast<int>(std::max<std::int64_t>(std::int64_t{number} - 1, 0));
}

// A span of `lines` in the protocol's positions.
protocol::Range range_in(const ByteSpan& span, const TextLines& lines, PositionEncoding encoding) {
  const auto position = [&](int line, int column) {
    const std::string_view text = lines.line(line);
    const auto byte = std::min(static_cast<std::size_t>(from_zero(column)), text.size());
    return protocol::Position{from_zero(line), character_offset(text, byte, encoding)};
  };
  return {position(span.line, span.column), position(span.end_line, span.end_column)};
}

// The range of a place in `lines` (`diagnostic_span`'s). Without the lines, the place itself,
// its column taken as it is.
protocol::Range range_of(const Location& location, const Quote* quote, const TextLines* lines,
                         PositionEncoding encoding) {
  if (lines == nullptr) {
    const protocol::Position place{from_zero(location.line), from_zero(location.column)};
    return {place, place};
  }
  return range_in(diagnostic_span(location, quote, *lines), *lines, encoding);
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

int character_offset(std::string_view line, std::size_t byte, PositionEncoding encoding) {
  if (encoding == PositionEncoding::utf8) {
    return static_cast<int>(byte);
  }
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

DocumentText document_text(const std::filesystem::path& path, std::string fallback) {
  Result<std::string> saved = platform::read_regular_file(path, largest_document);
  return saved ? DocumentText{std::move(*saved), true} : DocumentText{std::move(fallback), false};
}

protocol::json published_json(const std::vector<DiagnosticWithFixes>& diagnostics) {
  protocol::json array = protocol::json::array();
  for (const protocol::Diagnostic& diagnostic : diagnostics) {
    array.push_back(diagnostic);
  }
  return array;
}

std::vector<DiagnosticWithFixes> protocol_diagnostics(const std::vector<Message>& messages,
                                                      std::string_view file,
                                                      const DocumentText& text,
                                                      PositionEncoding encoding,
                                                      FileLines& other_files) {
  const TextLines lines(text.text);
  std::vector<DiagnosticWithFixes> diagnostics;
  for (const Message& message : messages) {
    DiagnosticWithFixes diagnostic;
    diagnostic.range = range_of(message.location, own_quote(message), &lines, encoding);
    diagnostic.severity = severity_of(message.severity);
    diagnostic.code = message.code;
    diagnostic.message = message.text;
    for (const RelatedLocation& place : message.related) {
      // A place in a file that cannot be read keeps the compiler's column.
      const bool here = same_file(place.location.file, file);
      diagnostic.related_information.push_back(
          {{protocol::uri_of_path(std::filesystem::path(place.location.file)),
            range_of(place.location, nullptr, here ? &lines : other_files.of(place.location.file),
                     encoding)},
           place.text});
    }
    // Fixes checked against a text that is not the file's own would edit another file.
    const std::vector<CurrentFix> fixes =
        text.own ? current_fixes(message, file, lines) : std::vector<CurrentFix>();
    for (const CurrentFix& fix : fixes) {
      DiagnosticFix& kept = diagnostic.fixes.emplace_back();
      kept.title = fix.title;
      for (const CurrentEdit& edit : fix.edits) {
        kept.edits.push_back({range_in(edit.span, lines, encoding), edit.text});
      }
    }
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

}  // namespace errextract
