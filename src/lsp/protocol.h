// The language server protocol's messages that errextract-lsp reads and writes, as C++ types,
// each with its JSON form beside it (nlohmann's to_json, and a from_json that says which field is
// wrong), as clangd's Protocol.h holds them. Only the fields the server uses are here; a client's
// other fields are ignored.
#ifndef ERREXTRACT_LSP_PROTOCOL_H_
#define ERREXTRACT_LSP_PROTOCOL_H_

#include <compare>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace errextract::protocol {

using nlohmann::json;

/// The protocol's error codes.
enum class ErrorCode {
  parse_error = -32700,
  invalid_request = -32600,
  method_not_found = -32601,
  invalid_params = -32602,
  server_not_initialized = -32002,
};

/// The deepest nesting of arrays and objects taken in a message: far more than any client
/// sends, and little enough that nothing built from a message can run out of stack.
inline constexpr int deepest_nesting = 1000;

/// The JSON value of a message's body; a failure for a body that is no JSON, whose numbers are
/// out of range, or that nests deeper than `deepest_nesting`.
Result<json> parse_message(std::string_view body);

/// `message` as the bytes of a body: any text that is not UTF-8 has its bad bytes replaced.
std::string message_text(const json& message);

/// Where a value lies in a message, as a failure to read it names it:
/// "params.textDocument.uri", "params.contentChanges[2].text".
class JsonPath {
 public:
  explicit JsonPath(std::string text) : text_(std::move(text)) {}
  /// The path of the field `name` of the object here.
  JsonPath field(std::string_view name) const;
  /// The path of the element `index` of the array here.
  JsonPath element(std::size_t index) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// What positions count: UTF-16 code units (the protocol's default), or bytes.
enum class PositionEncoding { utf16, utf8 };

struct Position {
  /// From 0.
  int line = 0;
  /// From 0, in the position encoding.
  int character = 0;

  /// In the document's order: by line, then by character.
  friend auto operator<=>(const Position&, const Position&) = default;
};
void to_json(json& out, const Position& position);
/// A failure names the field that is wrong: each from_json below reads `in`, found at `path`.
Result<void> from_json(const json& in, const JsonPath& path, Position& position);

/// Read from a message, its end is never before its start.
struct Range {
  Position start;
  Position end;

  friend bool operator==(const Range&, const Range&) = default;
};
void to_json(json& out, const Range& range);
Result<void> from_json(const json& in, const JsonPath& path, Range& range);

struct Location {
  std::string uri;
  Range range;
};
void to_json(json& out, const Location& location);

struct DiagnosticRelatedInformation {
  Location location;
  std::string message;
};
void to_json(json& out, const DiagnosticRelatedInformation& information);

enum class DiagnosticSeverity { error = 1, warning = 2, information = 3, hint = 4 };

/// `range` of a document replaced by `new_text`.
struct TextEdit {
  Range range;
  std::string new_text;
};
void to_json(json& out, const TextEdit& edit);

struct Diagnostic {
  Range range;
  DiagnosticSeverity severity = DiagnosticSeverity::error;
  /// Left out when empty.
  std::string code;
  std::string message;
  /// Left out when empty.
  std::vector<DiagnosticRelatedInformation> related_information;
};
void to_json(json& out, const Diagnostic& diagnostic);

/// The parameters of a method that takes none (`shutdown`, `exit`, `initialized`): whatever the
/// client sends, null or absent as the protocol allows, or an empty object as many clients send.
struct NoParams {};
Result<void> from_json(const json& in, const JsonPath& path, NoParams& params);

/// The parameters of textDocument/codeAction. The diagnostics of its context are not read: the
/// actions are those of the server's own diagnostics and fixes about `range`, whichever of them
/// the client holds.
struct CodeActionParams {
  std::string uri;
  Range range;
  /// The kinds of action asked for; every kind when the client names none.
  std::optional<std::vector<std::string>> only;
};
Result<void> from_json(const json& in, const JsonPath& path, CodeActionParams& params);

/// A quick fix titled `title`: `edits` of the document `uri`, made together, for `diagnostic`, a
/// diagnostic of that document. Its workspace edit names that document alone.
struct CodeAction {
  std::string uri;
  Diagnostic diagnostic;
  std::string title;
  std::vector<TextEdit> edits;
  /// True when it is the only action for the diagnostic.
  bool is_preferred = false;
};
void to_json(json& out, const CodeAction& action);

enum class MessageType { error = 1, warning = 2, info = 3, log = 4 };

/// The parameters of window/showMessage and window/logMessage.
struct MessageParams {
  MessageType type = MessageType::info;
  std::string message;
};
void to_json(json& out, const MessageParams& params);

/// What the server takes of `initialize`'s parameters.
struct InitializeParams {
  /// True when the client offers UTF-8 positions.
  bool offers_utf8 = false;
  /// True when the client can be asked to watch files.
  bool watches_files = false;
  /// The workspace's folders as `file:` URIs: `workspaceFolders`, else `rootUri`; none when
  /// the client names neither.
  std::vector<std::string> workspace_folders;
  /// `initializationOptions.directoryLimit`, when the client gives one.
  std::optional<std::size_t> directory_limit;
  /// True when the client pulls documents' diagnostics (`textDocument.diagnostic`), and when it
  /// can be asked to pull them again (`workspace.diagnostics.refreshSupport`).
  bool pulls_diagnostics = false;
  bool refreshes_diagnostics = false;
  /// `clientInfo.name`; empty when the client gives none.
  std::string client_name;
};
Result<void> from_json(const json& in, const JsonPath& path, InitializeParams& params);

struct TextDocumentItem {
  std::string uri;
  std::string text;
};
Result<void> from_json(const json& in, const JsonPath& path, TextDocumentItem& item);

/// The parameters of didOpen.
struct DidOpenTextDocumentParams {
  TextDocumentItem text_document;
};
Result<void> from_json(const json& in, const JsonPath& path, DidOpenTextDocumentParams& params);

/// The parameters of didSave and didClose: the document's URI.
struct TextDocumentParams {
  std::string uri;
};
Result<void> from_json(const json& in, const JsonPath& path, TextDocumentParams& params);

/// One change of a document's text: `range` replaced by `text`, or without a range the whole
/// text.
struct TextDocumentContentChangeEvent {
  std::optional<Range> range;
  std::string text;
};
Result<void> from_json(const json& in, const JsonPath& path,
                       TextDocumentContentChangeEvent& change);

/// The parameters of didChange: the changes in the order they were made.
struct DidChangeTextDocumentParams {
  std::string uri;
  std::vector<TextDocumentContentChangeEvent> content_changes;
};
Result<void> from_json(const json& in, const JsonPath& path, DidChangeTextDocumentParams& params);

/// The parameters of textDocument/diagnostic.
struct DocumentDiagnosticParams {
  std::string uri;
  /// The result the client holds; empty when none.
  std::string previous_result_id;
};
Result<void> from_json(const json& in, const JsonPath& path, DocumentDiagnosticParams& params);

/// The parameters of workspace/diagnostic: the result the client holds for each URI.
struct WorkspaceDiagnosticParams {
  std::map<std::string, std::string> previous_result_ids;
};
Result<void> from_json(const json& in, const JsonPath& path, WorkspaceDiagnosticParams& params);

/// One document's diagnostics as a pull answers them: all of them ("full"), or "unchanged" since
/// the client's result; in a workspace's answer, with the document's URI.
struct DocumentDiagnosticReport {
  bool unchanged = false;
  std::string result_id;
  /// The diagnostics, an array as `to_json` of a `std::vector<Diagnostic>` makes it; null when
  /// unchanged.
  json items;
  /// Left out when empty: a document's own answer names no URI.
  std::string uri;
};
void to_json(json& out, const DocumentDiagnosticReport& report);

/// The parameters `T` of a message, read from its `params` (null when it has none); a failure
/// names the field that is wrong.
template <typename T>
Result<T> read_params(const json& params) {
  T value{};
  if (Result<void> read = from_json(params, JsonPath("params"), value); !read) {
    return read.failure();
  }
  return value;
}

/// The path that a `file:` URI names: `file:///path`, or `file://localhost/path` (the local
/// host). A failure, with the reason, for any other URI: another scheme, another host, a path
/// that is not absolute, a `%` escape that is not one, or a NUL.
Result<std::filesystem::path> path_of_uri(std::string_view uri);

/// The `file:` URI of the absolute `path`.
std::string uri_of_path(const std::filesystem::path& path);

}  // namespace errextract::protocol

#endif  // ERREXTRACT_LSP_PROTOCOL_H_
