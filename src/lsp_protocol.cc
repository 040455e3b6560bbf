/*
 * Converts between JSON message bodies, the protocol's structs and `file:` URIs. An incoming body
 * goes through `parse_message` to a json value, from which nlohmann's `get` and `get_to` find the
 * `from_json` overloads here, nested structs by the same route. Outgoing structs become json
 * through the `to_json` overloads, and `message_text` makes the bytes. Fields read with `at` are
 * required: a missing one or one of the wrong type throws a json exception, possibly with the
 * struct half filled. `parse_message` and `path_of_uri` report bad input as a `Failure` instead.
 */
#include "lsp_protocol.h"

#include "ascii_case.h"

namespace errextract::protocol {

namespace {

// Ends a parse as soon as it reaches deeper than `deepest_nesting`.
struct TooDeep {};

// Gives -1 for anything but a hex digit, so `path_of_uri` must test the sign before it combines
// two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The ranges are spelled out, so the locale has no say and bytes above 127 are escaped. '/' and
// ':' pass, which keeps separators and a drive's colon as they are.
bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '-' || c == '.' || c == '~' || c == ':';
}

// Callers add their own keys to this object, so a place's fields lie flat beside them, not in an
// object of their own.
json place_json(const CheckPlace& place) {
  return {{"file", place.file}, {"line", place.line}, {"column", place.column}};
}

}  // namespace

Result<json> parse_message(std::string_view body) {
  // Throwing ends the parse at once; returning false would only drop the value and parse on
  // through the rest.
  const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
    if (depth > deepest_nesting &&
        (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return json::parse(body, limit);
  } catch (const TooDeep&) {
    return Failure{"nested deeper than " + std::to_string(deepest_nesting) + " levels"};
  } catch (const json::exception& error) {
    return Failure{error.what()};
  }
}

std::string message_text(const json& message) {
  // -1 puts everything on one line. With the default error handler, text that is not UTF-8 would
  // throw here instead of being sent.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

void to_json(json& out, const Position& position) {
  out = {{"line", position.line}, {"character", position.character}};
}

void from_json(const json& in, Position& position) {
  in.at("line").get_to(position.line);
  in.at("character").get_to(position.character);
}

void to_json(json& out, const Range& range) {
  out = {{"start", range.start}, {"end", range.end}};
}

void from_json(const json& in, Range& range) {
  in.at("start").get_to(range.start);
  in.at("end").get_to(range.end);
}

void to_json(json& out, const Location& location) {
  out = {{"uri", location.uri}, {"range", location.range}};
}

void to_json(json& out, const DiagnosticRelatedInformation& information) {
  out = {{"location", information.location}, {"message", information.message}};
}

void to_json(json& out, const Diagnostic& diagnostic) {
  out = {{"range", diagnostic.range},
         {"severity", static_cast<int>(diagnostic.severity)},
         {"source", "errextract"},
         {"message", diagnostic.message}};
  if (!diagnostic.code.empty()) {
    out["code"] = diagnostic.code;
  }
  if (!diagnostic.related_information.empty()) {
    out["relatedInformation"] = diagnostic.related_information;
  }
}

void from_json(const json& in, Diagnostic& diagnostic) {
  // The other fields keep what `diagnostic` held: a fresh one stays at severity error, whatever
  // the client sent.
  in.at("range").get_to(diagnostic.range);
  in.at("message").get_to(diagnostic.message);
}

void to_json(json& out, const TextEdit& edit) {
  out = {{"range", edit.range}, {"newText", edit.new_text}};
}

void from_json(const json& in, CodeActionParams& params) {
  in.at("textDocument").at("uri").get_to(params.uri);
  in.at("range").get_to(params.range);
  const json& context = in.at("context");
  context.at("diagnostics").get_to(params.diagnostics);
  // A missing `only` leaves nullopt, which differs from an empty list, kept as an empty vector.
  if (context.contains("only")) {
    params.only = context.at("only").get<std::vector<std::string>>();
  }
}

void to_json(json& out, const CodeAction& action) {
  // `json::array` makes the list of one explicit, since bare braces around a single json value can
  // be taken as a copy of it. Under "edit", the inner braces make an object whose key is the URI.
  out = {{"title", action.fix.title},
         {"kind", "quickfix"},
         {"diagnostics", json::array({action.diagnostic})},
         {"isPreferred", action.is_preferred},
         {"edit", {{"changes", {{action.uri, action.fix.edits}}}}}};
}

void to_json(json& out, const PublishDiagnosticsParams& params) {
  out = {{"uri", params.uri}, {"diagnostics", params.diagnostics}};
}

void to_json(json& out, const MessageParams& params) {
  out = {{"type", static_cast<int>(params.type)}, {"message", params.message}};
}

void from_json(const json& in, InitializeParams& params) {
  // `value` falls back only when the key is missing, so a chain of absent objects ends in the last
  // default: without "workspace", `watches_files` is false. Called on something that is not an
  // object, it throws.
  const json capabilities = in.value("capabilities", json::object());
  const json general = capabilities.value("general", json::object());
  for (const json& encoding : general.value("positionEncodings", json::array())) {
    // "utf-8" counts anywhere in the list; the client's order of preference is not looked at.
    params.offers_utf8 = params.offers_utf8 || encoding == "utf-8";
  }
  params.watches_files = capabilities.value("workspace", json::object())
                             .value("didChangeWatchedFiles", json::object())
                             .value("dynamicRegistration", false);
  // An array wins even when empty, and `rootUri` is then not read. A null or missing
  // `workspaceFolders` falls through to it.
  if (const auto folders = in.find("workspaceFolders");
      folders != in.end() && folders->is_array()) {
    for (const json& folder : *folders) {
      params.workspace_folders.push_back(folder.at("uri").get<std::string>());
    }
  } else if (const auto root = in.find("rootUri"); root != in.end() && root->is_string()) {
    params.workspace_folders.push_back(root->get<std::string>());
  }
  const json text_document = capabilities.value("textDocument", json::object());
  // The key's presence is enough, as an empty object already declares the capability.
  params.pulls_diagnostics = text_document.is_object() && text_document.contains("diagnostic");
  params.refreshes_diagnostics = capabilities.value("workspace", json::object())
                                     .value("diagnostics", json::object())
                                     .value("refreshSupport", false);
  const json options = in.value("initializationOptions", json::object());
  // Unusable options are passed over rather than failing `initialize`: 5000 is taken as the limit,
  // while -1, 2.5 or "5000" leave it unset.
  if (options.is_object()) {
    if (const auto limit = options.find("directoryLimit");
        limit != options.end() && limit->is_number_unsigned()) {
      params.directory_limit = limit->get<std::size_t>();
    }
  }
}

void from_json(const json& in, TextDocumentItem& item) {
  in.at("uri").get_to(item.uri);
  item.text = in.value("text", "");
}

void from_json(const json& in, DidOpenTextDocumentParams& params) {
  in.at("textDocument").get_to(params.text_document);
}

void from_json(const json& in, TextDocumentParams& params) {
  in.at("textDocument").at("uri").get_to(params.uri);
}

void from_json(const json& in, TextDocumentContentChangeEvent& change) {
  if (const auto range = in.find("range"); range != in.end()) {
    change.range = range->get<Range>();
  }
  in.at("text").get_to(change.text);
}

void from_json(const json& in, DidChangeTextDocumentParams& params) {
  in.at("textDocument").at("uri").get_to(params.uri);
  in.at("contentChanges").get_to(params.content_changes);
}

void from_json(const json& in, DocumentDiagnosticParams& params) {
  in.at("textDocument").at("uri").get_to(params.uri);
  if (const auto previous = in.find("previousResultId");
      previous != in.end() && previous->is_string()) {
    params.previous_result_id = previous->get<std::string>();
  }
}

void from_json(const json& in, WorkspaceDiagnosticParams& params) {
  for (const json& previous : in.at("previousResultIds")) {
    // If a URI comes twice, the later value wins.
    params.previous_result_ids[previous.at("uri").get<std::string>()] =
        previous.at("value").get<std::string>();
  }
}

void to_json(json& out, const DocumentDiagnosticReport& report) {
  out = {{"kind", report.unchanged ? "unchanged" : "full"}, {"resultId", report.result_id}};
  if (!report.unchanged) {
    out["items"] = report.items;
  }
  if (!report.uri.empty()) {
    out["uri"] = report.uri;
    // The protocol wants this key in a workspace's report; null means that no document version is
    // given.
    out["version"] = nullptr;
  }
}

void to_json(json& out, const CheckRelated& related) {
  out = place_json(related.place);
  out["kind"] = related.kind;
  out["text"] = related.text;
}

void to_json(json& out, const CheckEdit& edit) {
  out = {{"line", edit.line},
         {"column", edit.column},
         {"end_line", edit.end_line},
         {"end_column", edit.end_column},
         {"text", edit.text}};
}

void to_json(json& out, const CheckFix& fix) {
  out = {{"title", fix.title}, {"edits", fix.edits}};
}

void to_json(json& out, const CheckDiagnostic& diagnostic) {
  // Unlike `Diagnostic`, empty codes and lists are written too, so a reader finds the same keys
  // each time. json sorts its keys, so the order of these assignments does not show.
  out = place_json(diagnostic.place);
  out["end_line"] = diagnostic.end_line;
  out["end_column"] = diagnostic.end_column;
  out["fixes"] = diagnostic.fixes;
  out["severity"] = diagnostic.severity;
  out["text"] = diagnostic.text;
  out["code"] = diagnostic.code;
  out["related"] = diagnostic.related;
}

Result<std::filesystem::path> path_of_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file:";
  if (uri.size() < scheme.size() || !equal_ignoring_ascii_case(uri.substr(0, 5), scheme)) {
    return Failure{"not a file: URI"};
  }
  std::string_view rest = uri.substr(scheme.size());
  // file:///path, or file://HOST/path where only the local host is ours.
  if (!rest.starts_with("//")) {
    return Failure{"not an absolute file: URI"};
  }
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  // Without a slash there is no path, and `slash` could not serve as the prefix length below.
  if (slash == std::string_view::npos ||
      (!host.empty() && !equal_ignoring_ascii_case(host, std::string_view("localhost")))) {
    return Failure{"a file: URI of another host"};
  }
  rest.remove_prefix(slash);
  // Tested before decoding, so %3F and %23 can still stand for those characters in a file name.
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return Failure{"a file: URI with a query or a fragment"};
  }
  std::string decoded;
  for (std::size_t at = 0; at < rest.size(); ++at) {
    if (rest[at] != '%') {
      decoded += rest[at];
      continue;
    }
    // Both digits must lie within `rest`: a final "%4" is refused, while "%41" gives 4 * 16 + 1 =
    // 65, 'A'.
    if (at + 2 >= rest.size() || hex_value(rest[at + 1]) < 0 || hex_value(rest[at + 2]) < 0) {
      return Failure{"a file: URI with a bad escape"};
    }
    decoded += static_cast<char>(hex_value(rest[at + 1]) * 16 + hex_value(rest[at + 2]));
    // Skips the two digits; the loop's own step passes the '%'. Decoded text is not scanned again,
    // so "%2541" gives "%41".
    at += 2;
  }
  // Looked for after decoding, to catch %00 too; a NUL would cut the path short wherever it is
  // passed as a C string.
  if (decoded.find('\0') != std::string::npos) {
    return Failure{"a file: URI with a NUL"};
  }
#if defined(_WIN32)
  // file:///C:/dir/file.c
  if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':') {
    decoded.erase(0, 1);
  }
  // Built from a u8string so that the bytes are read as UTF-8, not in the system's code page.
  std::filesystem::path path(std::u8string(decoded.begin(), decoded.end()));
#else
  std::filesystem::path path(decoded);
#endif
  if (!path.is_absolute()) {
    return Failure{"a file: URI that names no absolute path"};
  }
  // Resolves "." and ".." by text alone: the disk is not consulted and symbolic links are not
  // followed.
  return path.lexically_normal();
}

std::string uri_of_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.generic_u8string();
  // C:/dir/file.c is file:///C:/dir/file.c.
  std::string bytes(text.starts_with(u8"/") ? 0 : 1, '/');
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size());
#else
  const std::string bytes = path.string();
#endif
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : bytes) {
    // A plain char may be negative, and its shifted value would then index outside `digits`. Byte
    // 0xC3 becomes %C3, and '%' itself %25, which `path_of_uri` turns back.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(c)) {
      uri += c;
    } else {
      uri += '%';
      uri += digits[byte >> 4];
      uri += digits[byte & 15];
    }
  }
  return uri;
}

}  // namespace errextract::protocol
