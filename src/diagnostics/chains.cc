#include "diagnostics/chains.h"

#include <filesystem>
#include <string>
#include <utility>

namespace errextract {

namespace {

// `file` as the diagnostic's text names it: relative to the source's directory when it is in
// it or below, else whole.
std::string name_from(std::string_view file, std::string_view source) {
  const std::string directory = std::filesystem::path(std::string(source)).parent_path().string() +
                                static_cast<char>(std::filesystem::path::preferred_separator);
  if (file.size() > directory.size() && same_file(file.substr(0, directory.size()), directory)) {
    return std::string(file.substr(directory.size()));
  }
  return std::string(file);
}

// The place of `message`'s chain in `source` nearest to it: an instantiation first, else an
// include; null when the chain does not pass through `source`.
const RelatedLocation* place_in(const Message& message, std::string_view source) {
  for (const LinkKind kind : {LinkKind::instantiation, LinkKind::include}) {
    for (const RelatedLocation& related : message.related) {
      if (related.kind == kind && same_file(related.location.file, source)) {
        return &related;
      }
    }
  }
  return nullptr;
}

constexpr std::string_view macro_expansion = "in expansion of macro";

bool is_macro_expansion(const RelatedLocation& link) {
  return link.kind == LinkKind::instantiation && link.text.starts_with(macro_expansion);
}

// The outermost use in `source` of the macros that led to `message`, where the user wrote it:
// GCC's chain goes from the innermost expansion out, so the last one in `source`. Null when no
// macro of the chain was used there.
const RelatedLocation* outermost_expansion_in(const Message& message, std::string_view source) {
  const RelatedLocation* found = nullptr;
  for (const RelatedLocation& related : message.related) {
    if (is_macro_expansion(related) && same_file(related.location.file, source)) {
      found = &related;
    }
  }
  return found;
}

constexpr std::string_view clang_macro_definition = "expanded from macro ";

// How a diagnostic placed at `place`, away from its message, begins its text.
std::string place_prefix(const RelatedLocation& place) {
  if (is_macro_expansion(place)) {
    return "In" + place.text.substr(2) + ": ";
  }
  if (is_clang_macro_definition(place)) {
    return "In macro " + place.text.substr(clang_macro_definition.size()) + ": ";
  }
  return place.kind == LinkKind::include ? "In included file " : "Required from here: ";
}

}  // namespace

bool is_clang_macro_definition(const RelatedLocation& link) {
  return link.kind == LinkKind::note && link.text.starts_with(clang_macro_definition);
}

Message diagnostic_at(const Message& message, const RelatedLocation& place,
                      std::string_view source) {
  Message diagnostic;
  diagnostic.location = place.location;
  diagnostic.severity = message.severity;
  diagnostic.code = message.code;
  diagnostic.text = place_prefix(place) + name_from(message.location.file, source) + ":" +
                    std::to_string(message.location.line) + ": " +
                    std::string(severity_name(message.severity)) + ": " + message.text;
  diagnostic.related.push_back({message.location, LinkKind::origin, message.text});
  for (const RelatedLocation& related : message.related) {
    diagnostic.related.push_back(related);
  }
  return diagnostic;
}

std::vector<Message> diagnostics_for_file(const std::vector<Message>& messages,
                                          std::string_view source) {
  std::vector<Message> diagnostics;
  for (const Message& message : messages) {
    const bool located_here = same_file(message.location.file, source);
    // A message in a macro's definition goes where the macro was used, as Clang puts it.
    const RelatedLocation* expansion = outermost_expansion_in(message, source);
    if (located_here && (expansion == nullptr || message.severity == Severity::note)) {
      diagnostics.push_back(message);
      continue;
    }
    const RelatedLocation* place = expansion != nullptr ? expansion : place_in(message, source);
    if (place == nullptr || message.severity == Severity::note) {
      continue;
    }
    diagnostics.push_back(diagnostic_at(message, *place, source));
  }
  return diagnostics;
}

}  // namespace errextract
