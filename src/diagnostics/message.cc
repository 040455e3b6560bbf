#include "diagnostics/message.h"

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
    if (quote.mark_end > 0 && quote.line == message.location.line &&
        same_file(quote.file, message.location.file)) {
      return &quote;
    }
  }
  return nullptr;
}

std::string message_identity(const Message& message) {
  std::string identity = std::to_string(message.location.line) + ':' +
                         std::to_string(message.location.column) + ':' +
                         std::string(severity_name(message.severity)) + ':';
  identity += message.text;
  return identity;
}

bool same_file(std::string_view a, std::string_view b) {
  return platform::file_names_ignore_case ? equal_ignoring_ascii_case(a, b) : a == b;
}

}  // namespace errextract
