#include "diagnostics/unity.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "diagnostics/chains.h"
#include "log/file_kinds.h"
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

// The places of a message's chain, in the order they are looked at for its source: where the
// user asked for a template or used a macro, then where Clang says a macro was defined, then
// the include lines.
enum class ChainStep { instantiation, clang_macro_definition, include };

bool is_of_step(const RelatedLocation& link, ChainStep step) {
  switch (step) {
    case ChainStep::instantiation:
      return link.kind == LinkKind::instantiation;
    case ChainStep::clang_macro_definition:
      return is_clang_macro_definition(link);
    case ChainStep::include:
      return link.kind == LinkKind::include;
  }
  return false;
}

// Where `message` goes (see `unity_diagnostics`): the source of `sources`, and the place of its
// chain there when that is a Clang macro definition, which `diagnostics_for_file` does not
// place at; a null source when none.
struct Target {
  const std::string* source = nullptr;
  const RelatedLocation* macro_definition = nullptr;
};

Target target_of(const Message& message, const std::vector<std::string>& sources) {
  if (const std::string* source = source_of(message.location.file, sources)) {
    return {source};
  }
  for (const ChainStep step :
       {ChainStep::instantiation, ChainStep::clang_macro_definition, ChainStep::include}) {
    for (const RelatedLocation& link : message.related) {
      if (is_of_step(link, step)) {
        if (const std::string* source = source_of(link.location.file, sources)) {
          return {source, step == ChainStep::clang_macro_definition ? &link : nullptr};
        }
      }
    }
  }
  return {};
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
      if (link.location.file == unit && *inner != unit &&
          file_kind_of_name(file_name(*inner)) == FileKind::source &&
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
    return !same_file(file, unit) && file_kind_of_name(file_name(file)) == FileKind::source;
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
    const Target target = target_of(message, sources);
    if (target.macro_definition != nullptr) {
      placed[*target.source].push_back(
          diagnostic_at(message, *target.macro_definition, *target.source));
    } else if (target.source != nullptr) {
      for (Message& diagnostic : diagnostics_for_file({message}, *target.source)) {
        placed[*target.source].push_back(std::move(diagnostic));
      }
    }
  }
  return placed;
}

}  // namespace errextract
