#include "diagnostics/unity.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "diagnostics/chains.h"
#include "log/unity_file.h"

namespace errextract {

namespace {

std::string file_name(const std::string& file) {
  return std::filesystem::path(file).filename().string();
}

// The first of `sources` that is `file`; null when none is.
const std::string* source_of(const std::string& file, const std::vector<std::string>& sources) {
  const auto found = std::find_if(sources.begin(), sources.end(), [&](const std::string& source) {
    return same_file(file, source);
  });
  return found == sources.end() ? nullptr : &*found;
}

bool is_clang_macro_note(const RelatedLocation& link) {
  return link.kind == LinkKind::note && link.text.starts_with("expanded from macro");
}

// The source of `sources` that `message` goes to (see `unity_diagnostics`); null when none.
const std::string* target_of(const Message& message, const std::vector<std::string>& sources) {
  if (const std::string* source = source_of(message.location.file, sources)) {
    return source;
  }
  for (const auto is_kind :
       {+[](const RelatedLocation& link) { return link.kind == LinkKind::instantiation; },
        +[](const RelatedLocation& link) { return is_clang_macro_note(link); },
        +[](const RelatedLocation& link) { return link.kind == LinkKind::include; }}) {
    for (const RelatedLocation& link : message.related) {
      if (is_kind(link)) {
        if (const std::string* source = source_of(link.location.file, sources)) {
          return source;
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> sources_included_by(const std::vector<Message>& messages,
                                             const std::string& unit) {
  std::vector<std::string> included;
  for (const Message& message : messages) {
    const std::string* inner = &message.location.file;
    for (const RelatedLocation& link : message.related) {
      if (link.kind != LinkKind::include) {
        continue;
      }
      if (link.location.file == unit && *inner != unit && is_source_name(file_name(*inner)) &&
          std::find(included.begin(), included.end(), *inner) == included.end()) {
        included.push_back(*inner);
      }
      inner = &link.location.file;
    }
  }
  return included;
}

bool names_other_sources(const std::vector<Message>& messages, const std::string& unit) {
  const auto is_other_source = [&](const std::string& file) {
    return !same_file(file, unit) && is_source_name(file_name(file));
  };
  return std::any_of(messages.begin(), messages.end(), [&](const Message& message) {
    return is_other_source(message.location.file) ||
           std::any_of(
               message.related.begin(), message.related.end(),
               [&](const RelatedLocation& link) { return is_other_source(link.location.file); });
  });
}

std::map<std::string, std::vector<Message>> unity_diagnostics(
    const std::vector<Message>& messages, const std::vector<std::string>& sources) {
  std::map<std::string, std::vector<Message>> placed;
  for (const Message& message : messages) {
    if (message.severity == Severity::note) {
      continue;
    }
    if (const std::string* target = target_of(message, sources)) {
      for (Message& diagnostic : diagnostics_for_file({message}, *target)) {
        placed[*target].push_back(std::move(diagnostic));
      }
    }
  }
  return placed;
}

}  // namespace errextract
