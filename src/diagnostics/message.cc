/*
 * Gives severities and link kinds their printed names, and decides when two file names or two
 * messages count as the same, which `own_quote` and `keep_once` build on.
 */
#include "diagnostics/message.h"

#include <utility>

#include "base/ascii_case.h"
#include "platform/platform.h"

namespace errextract {

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::error:
      return "error";
    case Severity::warning:
      return "warning";
    case Severity::note:
      break;
  }
  return "note";
}

std::string_view link_kind_name(LinkKind kind) {
  switch (kind) {
    case LinkKind::include:
      return "include";
    case LinkKind::instantiation:
      return "instantiation";
    case LinkKind::note:
      return "note";
    case LinkKind::origin:
      break;
  }
  return "origin";
}

const Quote* own_quote(const Message& message) {
  for (const Quote& quote : message.quotes) {
    // A positive `mark_end` means a caret was drawn, so a quote of the same line without one is
    // passed over.
    if (quote.mark_end > 0 && quote.line == message.location.line &&
        same_file(quote.file, message.location.file)) {
      return &quote;
    }
  }
  return nullptr;
}

// The file is not part of the key, so a set of identities must serve one file only. The text comes
// last, where colons in it cannot be mistaken for separators.
std::string message_identity(const Message& message) {
  std::string identity = std::to_string(message.location.line) + ':' +
                         std::to_string(message.location.column) + ':' +
                         std::string(severity_name(message.severity)) + ':';
  identity += message.text;
  return identity;
}

Keeping keep_once(Message message, std::vector<Message>& kept,
                  std::unordered_set<std::string>& identities, std::size_t most) {
  std::string identity = message_identity(message);
  // Tested before the limit, so a repeat is reported as `already_kept` even when `kept` is full.
  if (identities.contains(identity)) {
    return Keeping::already_kept;
  }
  if (kept.size() >= most) {
    return Keeping::past_limit;
  }
  identities.insert(std::move(identity));
  kept.push_back(std::move(message));
  return Keeping::added;
}

bool same_file(std::string_view a, std::string_view b) {
  return platform::file_names_ignore_case ? equal_ignoring_ascii_case(a, b) : a == b;
}

}  // namespace errextract
