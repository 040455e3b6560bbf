#include "lsp/protocol.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/ascii_case.h"

namespace errextract::protocol {

namespace {

// Ends a parse as soon as it reaches deeper than `deepest_nesting`.
struct TooDeep {};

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

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '-' || c == '.' || c == '~' || c == ':';
}

Failure expected(const JsonPath& path, std::string_view what) {
  return Failure{path.text() + ": expected " + std::string(what)};
}

Result<void> require_object(const json& in, const JsonPath& path) {
  if (!in.is_object()) {
    return expected(path, "an object");
  }
  return {};
}

// The values that parameters are made of.
Result<void> from_json(const json& in, const JsonPath& path, std::string& out) {
  if (!in.is_string()) {
    return expected(path, "a string");
  }
  out = in.get<std::string>();
  return {};
}

Result<void> from_json(const json& in, const JsonPath& path, bool& out) {
  if (!in.is_boolean()) {
    return expected(path, "true or false");
  }
  out = in.get<bool>();
  return {};
}

// Positions and counts: the protocol's unsigned integers, here within an int.
Result<void> from_json(const json& in, const JsonPath& path, int& out) {
  if (!in.is_number_integer() || in.get<std::int64_t>() < 0 ||
      (in.is_number_unsigned() && in.get<std::uint64_t>() > std::numeric_limits<int>::max()) ||
      in.get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return expected(path,
                    "an integer from 0 to " + std::to_string(std::numeric_limits<int>::max()));
  }
  out = in.get<int>();
  return {};
}

Result<void> from_json(const json& in, const JsonPath& path, std::size_t& out) {
  if (!in.is_number_unsigned() && !(in.is_number_integer() && in.get<std::int64_t>() >= 0)) {
    return expected(path, "an integer from 0");
  }
  out = in.get<std::size_t>();
  return {};
}

template <typename T>
Result<void> from_json(const json& in, const JsonPath& path, std::vector<T>& out) {
  if (!in.is_array()) {
    return expected(path, "an array");
  }
  out.clear();
  for (std::size_t index = 0; index < in.size(); ++index) {
    T value{};
    if (Result<void> read = from_json(in[index], path.element(index), value); !read) {
      return read;
    }
    out.push_back(std::move(value));
  }
  return {};
}

template <typename T>
Result<void> from_json(const json& in, const JsonPath& path, std::optional<T>& out) {
  T value{};
  if (Result<void> read = from_json(in, path, value); !read) {
    return read;
  }
  out = std::move(value);
  return {};
}

// The field `name` of the object `object` at `path`, which must be there.
template <typename T>
Result<void> read_field(const json& object, const JsonPath& path, const char* name, T& out) {
  const auto found = object.find(name);
  if (found == object.end()) {
    return Failure{path.field(name).text() + ": missing"};
  }
  return from_json(*found, path.field(name), out);
}

// The field `name` where it is there and not null; `out` is left as it is otherwise.
template <typename T>
Result<void> read_optional_field(const json& object, const JsonPath& path, const char* name,
                                 T& out) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) {
    return {};
  }
  return from_json(*found, path.field(name), out);
}

// The object that the field `name` holds; null where the field is absent or null.
Result<const json*> optional_object(const json& object, const JsonPath& path, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) {
    return static_cast<const json*>(nullptr);
  }
  if (!found->is_object()) {
    return expected(path.field(name), "an object");
  }
  return &*found;
}

// `textDocument.uri` of the parameters at `path`.
Result<void> read_document_uri(const json& in, const JsonPath& path, std::string& uri) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  const auto document = in.find("textDocument");
  const JsonPath document_path = path.field("textDocument");
  if (document == in.end()) {
    return Failure{document_path.text() + ": missing"};
  }
  if (Result<void> object = require_object(*document, document_path); !object) {
    return object;
  }
  return read_field(*document, document_path, "uri", uri);
}

}  // namespace

JsonPath JsonPath::field(std::string_view name) const {
  return JsonPath(text_ + "." + std::string(name));
}

JsonPath JsonPath::element(std::size_t index) const {
  return JsonPath(text_ + "[" + std::to_string(index) + "]");
}

Result<json> parse_message(std::string_view body) {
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
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

void to_json(json& out, const Position& position) {
  out = {{"line", position.line}, {"character", position.character}};
}

Result<void> from_json(const json& in, const JsonPath& path, Position& position) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  if (Result<void> line = read_field(in, path, "line", position.line); !line) {
    return line;
  }
  return read_field(in, path, "character", position.character);
}

void to_json(json& out, const Range& range) {
  out = {{"start", range.start}, {"end", range.end}};
}

Result<void> from_json(const json& in, const JsonPath& path, Range& range) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  if (Result<void> start = read_field(in, path, "start", range.start); !start) {
    return start;
  }
  return read_field(in, path, "end", range.end);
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

void to_json(json& out, const TextEdit& edit) {
  out = {{"range", edit.range}, {"newText", edit.new_text}};
}

Result<void> from_json(const json&, const JsonPath&, NoParams&) {
  return {};
}

Result<void> from_json(const json& in, const JsonPath& path, CodeActionParams& params) {
  if (Result<void> uri = read_document_uri(in, path, params.uri); !uri) {
    return uri;
  }
  if (Result<void> range = read_field(in, path, "range", params.range); !range) {
    return range;
  }
  const auto context = in.find("context");
  if (context == in.end()) {
    return Failure{path.field("context").text() + ": missing"};
  }
  if (Result<void> object = require_object(*context, path.field("context")); !object) {
    return object;
  }
  return read_optional_field(*context, path.field("context"), "only", params.only);
}

void to_json(json& out, const CodeAction& action) {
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

Result<void> from_json(const json& in, const JsonPath& path, InitializeParams& params) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  const Result<const json*> capabilities = optional_object(in, path, "capabilities");
  if (!capabilities) {
    return capabilities.failure();
  }
  const JsonPath capabilities_path = path.field("capabilities");
  const json none = json::object();
  const json& client = *capabilities != nullptr ? **capabilities : none;
  // Each capability the server looks at: an object where the client gives one, else none.
  const auto capability = [&](const json& within, const JsonPath& within_path, const char* name,
                              const json*& found) -> Result<void> {
    Result<const json*> object = optional_object(within, within_path, name);
    if (!object) {
      return object.failure();
    }
    found = *object != nullptr ? *object : &none;
    return {};
  };
  const json* general = nullptr;
  const json* workspace = nullptr;
  const json* text_document = nullptr;
  const json* watched_files = nullptr;
  const json* workspace_diagnostics = nullptr;
  for (const Result<void>& read :
       {capability(client, capabilities_path, "general", general),
        capability(client, capabilities_path, "workspace", workspace),
        capability(client, capabilities_path, "textDocument", text_document)}) {
    if (!read) {
      return read;
    }
  }
  const JsonPath workspace_path = capabilities_path.field("workspace");
  for (const Result<void>& read :
       {capability(*workspace, workspace_path, "didChangeWatchedFiles", watched_files),
        capability(*workspace, workspace_path, "diagnostics", workspace_diagnostics)}) {
    if (!read) {
      return read;
    }
  }
  std::vector<std::string> encodings;
  if (Result<void> read = read_optional_field(*general, capabilities_path.field("general"),
                                              "positionEncodings", encodings);
      !read) {
    return read;
  }
  params.offers_utf8 = std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end();
  if (Result<void> read =
          read_optional_field(*watched_files, workspace_path.field("didChangeWatchedFiles"),
                              "dynamicRegistration", params.watches_files);
      !read) {
    return read;
  }
  const Result<const json*> diagnostic =
      optional_object(*text_document, capabilities_path.field("textDocument"), "diagnostic");
  if (!diagnostic) {
    return diagnostic.failure();
  }
  params.pulls_diagnostics = *diagnostic != nullptr;
  if (Result<void> read =
          read_optional_field(*workspace_diagnostics, workspace_path.field("diagnostics"),
                              "refreshSupport", params.refreshes_diagnostics);
      !read) {
    return read;
  }
  const Result<const json*> client_info = optional_object(in, path, "clientInfo");
  if (!client_info) {
    return client_info.failure();
  }
  if (*client_info != nullptr) {
    if (Result<void> read =
            read_field(**client_info, path.field("clientInfo"), "name", params.client_name);
        !read) {
      return read;
    }
  }
  const auto folders = in.find("workspaceFolders");
  if (folders != in.end() && !folders->is_null()) {
    const JsonPath folders_path = path.field("workspaceFolders");
    if (!folders->is_array()) {
      return expected(folders_path, "an array");
    }
    for (std::size_t index = 0; index < folders->size(); ++index) {
      const JsonPath folder_path = folders_path.element(index);
      const json& folder = (*folders)[index];
      std::string uri;
      if (Result<void> object = require_object(folder, folder_path); !object) {
        return object;
      }
      if (Result<void> read = read_field(folder, folder_path, "uri", uri); !read) {
        return read;
      }
      params.workspace_folders.push_back(std::move(uri));
    }
  } else {
    std::optional<std::string> root;
    if (Result<void> read = read_optional_field(in, path, "rootUri", root); !read) {
      return read;
    }
    if (root) {
      params.workspace_folders.push_back(std::move(*root));
    }
  }
  // The options are the server's own: any value, of which only an object's fields count.
  const auto options = in.find("initializationOptions");
  if (options != in.end() && options->is_object()) {
    return read_optional_field(*options, path.field("initializationOptions"), "directoryLimit",
                               params.directory_limit);
  }
  return {};
}

Result<void> from_json(const json& in, const JsonPath& path, TextDocumentItem& item) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  if (Result<void> uri = read_field(in, path, "uri", item.uri); !uri) {
    return uri;
  }
  return read_optional_field(in, path, "text", item.text);
}

Result<void> from_json(const json& in, const JsonPath& path, DidOpenTextDocumentParams& params) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  return read_field(in, path, "textDocument", params.text_document);
}

Result<void> from_json(const json& in, const JsonPath& path, TextDocumentParams& params) {
  return read_document_uri(in, path, params.uri);
}

Result<void> from_json(const json& in, const JsonPath& path,
                       TextDocumentContentChangeEvent& change) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  if (Result<void> range = read_optional_field(in, path, "range", change.range); !range) {
    return range;
  }
  return read_field(in, path, "text", change.text);
}

Result<void> from_json(const json& in, const JsonPath& path, DidChangeTextDocumentParams& params) {
  if (Result<void> uri = read_document_uri(in, path, params.uri); !uri) {
    return uri;
  }
  return read_field(in, path, "contentChanges", params.content_changes);
}

Result<void> from_json(const json& in, const JsonPath& path, DocumentDiagnosticParams& params) {
  if (Result<void> uri = read_document_uri(in, path, params.uri); !uri) {
    return uri;
  }
  return read_optional_field(in, path, "previousResultId", params.previous_result_id);
}

Result<void> from_json(const json& in, const JsonPath& path, WorkspaceDiagnosticParams& params) {
  if (Result<void> object = require_object(in, path); !object) {
    return object;
  }
  const auto previous = in.find("previousResultIds");
  const JsonPath previous_path = path.field("previousResultIds");
  if (previous == in.end()) {
    return Failure{previous_path.text() + ": missing"};
  }
  if (!previous->is_array()) {
    return expected(previous_path, "an array");
  }
  for (std::size_t index = 0; index < previous->size(); ++index) {
    const JsonPath element_path = previous_path.element(index);
    const json& element = (*previous)[index];
    std::string uri;
    std::string value;
    if (Result<void> object = require_object(element, element_path); !object) {
      return object;
    }
    if (Result<void> read = read_field(element, element_path, "uri", uri); !read) {
      return read;
    }
    if (Result<void> read = read_field(element, element_path, "value", value); !read) {
      return read;
    }
    params.previous_result_ids[std::move(uri)] = std::move(value);
  }
  return {};
}

void to_json(json& out, const DocumentDiagnosticReport& report) {
  out = {{"kind", report.unchanged ? "unchanged" : "full"}, {"resultId", report.result_id}};
  if (!report.unchanged) {
    out["items"] = report.items;
  }
  if (!report.uri.empty()) {
    out["uri"] = report.uri;
    out["version"] = nullptr;
  }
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
  if (slash == std::string_view::npos ||
      (!host.empty() && !equal_ignoring_ascii_case(host, std::string_view("localhost")))) {
    return Failure{"a file: URI of another host"};
  }
  rest.remove_prefix(slash);
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return Failure{"a file: URI with a query or a fragment"};
  }
  std::string decoded;
  for (std::size_t at = 0; at < rest.size(); ++at) {
    if (rest[at] != '%') {
      decoded += rest[at];
      continue;
    }
    if (at + 2 >= rest.size() || hex_value(rest[at + 1]) < 0 || hex_value(rest[at + 2]) < 0) {
      return Failure{"a file: URI with a bad escape"};
    }
    decoded += static_cast<char>(hex_value(rest[at + 1]) * 16 + hex_value(rest[at + 2]));
    at += 2;
  }
  if (decoded.find('\0') != std::string::npos) {
    return Failure{"a file: URI with a NUL"};
  }
#if defined(_WIN32)
  // file:///C:/dir/file.c
  if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':') {
    decoded.erase(0, 1);
  }
  std::filesystem::path path(std::u8string(decoded.begin(), decoded.end()));
#else
  std::filesystem::path path(decoded);
#endif
  if (!path.is_absolute()) {
    return Failure{"a file: URI that names no absolute path"};
  }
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
