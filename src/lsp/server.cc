#include "lsp/server.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "diagnostics/line_diff.h"
#include "log/fallback_log.h"
#include "log/log_format.h"
#include "lsp/anchors.h"
#include "lsp/build_directories.h"
#include "lsp/text_changes.h"

namespace errextract {

using protocol::ErrorCode;
using protocol::json;

namespace {

// A request's id: a number or a string, the protocol says.
bool is_request_id(const json& id) {
  return id.is_number_integer() || id.is_string();
}

// True when `range`, of a diagnostic or an edit, is about what `asked` covers: they overlap or
// touch. An insertion (an empty range) is about the characters on either side of it, so a
// cursor on a line's last character asks for what goes after it, as Clang's missing ';' does.
bool is_about(const protocol::Range& range, const protocol::Range& asked) {
  protocol::Range widened = range;
  if (range.start == range.end && range.start.character > 0) {
    --widened.start.character;
  }
  return widened.start <= asked.end && asked.start <= widened.end;
}

// The names that VS Code's language client gives for the editors it runs in
// (`vscode.env.appName`).
bool is_vscode(std::string_view client_name) {
  return client_name.starts_with("Visual Studio Code") || client_name == "Code - OSS" ||
         client_name == "VSCodium" || client_name == "code-server";
}

// True when the client is given the diagnostics only when it pulls them: it pulls documents
// (`textDocument.diagnostic`) and the workspace, and pulls both again, the open documents too,
// when asked (`workspace.diagnostics.refreshSupport`). No capability says that a client pulls
// the workspace, or what a refresh pulls again: VS Code's client does both (docs/design.md);
// Neovim 0.10 pulls no workspace, and 0.12's refresh pulls only the workspace, so that its open
// buffers would keep old diagnostics. Every other client gets them pushed.
bool pulls_whole(const protocol::InitializeParams& client) {
  return client.pulls_diagnostics && client.refreshes_diagnostics && is_vscode(client.client_name);
}

}  // namespace

template <typename Params>
LanguageServer::RequestHandler LanguageServer::bind(
    void (LanguageServer::*handler)(const Params&, const json& id)) {
  return [this, handler](const json& params, const json& id) {
    Result<Params> read = protocol::read_params<Params>(params);
    if (!read) {
      reply_error(id, ErrorCode::invalid_params, read.error());
      return;
    }
    (this->*handler)(*read, id);
  };
}

template <typename Params>
LanguageServer::NotificationHandler LanguageServer::bind(
    void (LanguageServer::*handler)(const Params&)) {
  // A notification is never answered: one that is not the method's is ignored, and the user
  // told why in the client's log, since the server's view of the client then differs from it.
  return [this, handler](std::string_view method, const json& params) {
    Result<Params> read = protocol::read_params<Params>(params);
    if (!read) {
      notify("window/logMessage", protocol::MessageParams{protocol::MessageType::warning,
                                                          "errextract: " + std::string(method) +
                                                              " ignored: " + read.error()});
      return;
    }
    (this->*handler)(*read);
  };
}

LanguageServer::LanguageServer(Send send, std::function<void()> wake)
    : send_(std::move(send)),
      wake_(std::move(wake)),
      requests_{{"initialize", bind(&LanguageServer::on_initialize)},
                {"shutdown", bind(&LanguageServer::on_shutdown)},
                {"textDocument/codeAction", bind(&LanguageServer::on_code_action)},
                {"textDocument/diagnostic", bind(&LanguageServer::on_document_diagnostic)},
                {"workspace/diagnostic", bind(&LanguageServer::on_workspace_diagnostic)}},
      notifications_{
          {"initialized", bind(&LanguageServer::on_initialized)},
          {"textDocument/didOpen", bind(&LanguageServer::on_did_open)},
          {"textDocument/didChange", bind(&LanguageServer::on_did_change)},
          {"textDocument/didSave", bind(&LanguageServer::on_did_save)},
          {"textDocument/didClose", bind(&LanguageServer::on_did_close)},
          {"workspace/didChangeWatchedFiles", bind(&LanguageServer::on_did_change_watched_files)}} {
}

LanguageServer::~LanguageServer() = default;

void LanguageServer::receive(std::string_view body) {
  Result<json> message = protocol::parse_message(body);
  if (!message) {
    reply_error(nullptr, ErrorCode::parse_error, message.error());
    return;
  }
  dispatch(*message);
  deliver();
}

void LanguageServer::refuse_frame(std::string_view reason) {
  reply_error(nullptr, ErrorCode::parse_error, reason);
}

void LanguageServer::dispatch(const json& message) {
  if (!message.is_object()) {
    reply_error(nullptr, ErrorCode::invalid_request, "not a request or notification");
    return;
  }
  const auto id = message.find("id");
  const bool is_request = id != message.end();
  if (is_request && !is_request_id(*id)) {
    reply_error(nullptr, ErrorCode::invalid_request, "an id that is neither number nor string");
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    // Replies to the server's own requests have no method.
    if (!is_request || !(message.contains("result") || message.contains("error"))) {
      reply_error(is_request ? *id : json(nullptr), ErrorCode::invalid_request,
                  "not a request or notification");
    }
    return;
  }
  const std::string& name = method->get_ref<const std::string&>();
  // Whatever comes with it, and whenever: the client means the server to end.
  if (name == "exit") {
    exited_ = true;
    return;
  }
  // Absent and null are the same: no parameters.
  const auto found_params = message.find("params");
  const json params = found_params == message.end() ? json() : *found_params;
  if (!params.is_null() && !params.is_object() && !params.is_array()) {
    if (is_request) {
      reply_error(*id, ErrorCode::invalid_request, "params that are neither object nor array");
    }
    return;
  }
  if (!is_request) {
    const auto handler = notifications_.find(name);
    // Before initialize only exit counts; after shutdown too.
    if (handler != notifications_.end() && initialized_ && !shut_down_) {
      handler->second(name, params);
    }
    return;
  }
  if (!initialized_ && name != "initialize") {
    reply_error(*id, ErrorCode::server_not_initialized, "initialize first");
    return;
  }
  if (shut_down_) {
    reply_error(*id, ErrorCode::invalid_request, "the server has been shut down");
    return;
  }
  if (initialized_ && name == "initialize") {
    reply_error(*id, ErrorCode::invalid_request, "initialized already");
    return;
  }
  const auto handler = requests_.find(name);
  if (handler == requests_.end()) {
    reply_error(*id, ErrorCode::method_not_found, "unknown method " + name);
    return;
  }
  if (const std::optional<std::uint64_t> reading = reading_awaited(params)) {
    waiting_.push_back(
        {handler->second, params, *id, *reading, std::chrono::steady_clock::now() + longest_wait});
    return;
  }
  handler->second(params, *id);
}

std::optional<std::uint64_t> LanguageServer::reading_awaited(const json& params) const {
  if (!params.is_object()) {
    return std::nullopt;
  }
  const auto document = params.find("textDocument");
  if (document == params.end() || !document->is_object()) {
    return std::nullopt;
  }
  const auto uri = document->find("uri");
  if (uri == document->end() || !uri->is_string()) {
    return std::nullopt;
  }
  const auto found = documents_.find(uri->get_ref<const std::string&>());
  if (found == documents_.end() || found->second.reading <= taken_through_) {
    return std::nullopt;
  }
  return found->second.reading;
}

void LanguageServer::answer_waiting() {
  if (waiting_.empty()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Answered in the order they came, each once its reading is done or its time is up; a handler
  // sends, and never waits.
  std::vector<Waiting> waiting = std::exchange(waiting_, {});
  for (Waiting& request : waiting) {
    if (shut_down_ || now >= request.until || request.reading <= taken_through_) {
      request.handler(request.params, request.id);
    } else {
      waiting_.push_back(std::move(request));
    }
  }
}

std::optional<std::chrono::milliseconds> LanguageServer::until_answers_due() const {
  std::optional<std::chrono::milliseconds> until;
  const auto now = std::chrono::steady_clock::now();
  for (const Waiting& request : waiting_) {
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(request.until - now),
                               std::chrono::milliseconds(0));
    until = until ? std::min(*until, left) : left;
  }
  return until;
}

void LanguageServer::on_initialize(const protocol::InitializeParams& client, const json& id) {
  position_encoding_ =
      client.offers_utf8 ? protocol::PositionEncoding::utf8 : protocol::PositionEncoding::utf16;
  client_watches_ = client.watches_files;
  client_pulls_ = pulls_whole(client);
  client_refreshes_ = client.refreshes_diagnostics;
  initialized_ = true;
  logs_ = std::make_unique<LogReader>(position_encoding_, wake_);
  std::vector<std::filesystem::path> roots;
  for (const std::string& folder : client.workspace_folders) {
    if (Result<std::filesystem::path> root = protocol::path_of_uri(folder)) {
      roots.push_back(std::move(*root));
    } else {
      notify("window/logMessage",
             protocol::MessageParams{
                 protocol::MessageType::log,
                 "errextract: the workspace folder " + folder + " is left alone: " + root.error()});
    }
  }
  if (!roots.empty()) {
    BuildDirectories build = find_build_directories(roots);
    for (const std::string& passed_over : build.passed_over) {
      notify("window/logMessage",
             protocol::MessageParams{protocol::MessageType::log,
                                     "errextract: " + passed_over + ": its build is not read"});
    }
    logs_->follow_workspace(std::move(roots),
                            client.directory_limit.value_or(default_directory_limit),
                            std::move(build.directories));
  }
  const std::string encoding =
      position_encoding_ == protocol::PositionEncoding::utf8 ? "utf-8" : "utf-16";
  json capabilities = {{"positionEncoding", encoding},
                       {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
                       {"textDocumentSync",
                        {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}}};
  // Offered only to a client that is given its diagnostics by pulls: one offered pulls would
  // pull beside the pushes, and show both.
  if (client_pulls_) {
    capabilities["diagnosticProvider"] = {{"identifier", "errextract"},
                                          {"interFileDependencies", true},
                                          {"workspaceDiagnostics", true}};
  }
  reply(id, {{"capabilities", std::move(capabilities)},
             {"serverInfo", {{"name", "errextract-lsp"}, {"version", ERREXTRACT_VERSION}}}});
}

void LanguageServer::on_shutdown(const protocol::NoParams&, const json& id) {
  shut_down_ = true;
  // What came before it is answered before it.
  answer_waiting();
  reply(id, nullptr);
}

void LanguageServer::on_document_diagnostic(const protocol::DocumentDiagnosticParams& asked,
                                            const json& id) {
  reply(id, report(asked.uri, asked.previous_result_id));
}

void LanguageServer::on_code_action(const protocol::CodeActionParams& asked, const json& id) {
  std::vector<protocol::CodeAction> actions;
  const bool quick_fixes_asked =
      !asked.only || std::any_of(asked.only->begin(), asked.only->end(), [](const auto& kind) {
        return kind == "quickfix" || kind.empty();
      });
  // An open document's diagnostics are those its text shows now, though typing has not been
  // published yet: a fix just applied is not offered again. A closed one's are those the
  // workspace gave.
  std::vector<DiagnosticWithFixes> shown_now;
  const std::vector<DiagnosticWithFixes>* known = nullptr;
  if (const auto document = documents_.find(asked.uri); document != documents_.end()) {
    shown_now = shown(asked.uri, document->second);
    known = &shown_now;
  } else if (const auto given = given_.find(asked.uri); given != given_.end()) {
    known = &given->second.fixable;
  }
  // The client's own list of diagnostics is not looked at: clients send those under the cursor,
  // or none at all, and the range is what the protocol makes the request about.
  if (known != nullptr && quick_fixes_asked) {
    for (const DiagnosticWithFixes& diagnostic : *known) {
      const protocol::Diagnostic& shown = diagnostic;
      const bool diagnostic_asked = is_about(diagnostic.range, asked.range);
      for (const DiagnosticFix& fix : diagnostic.fixes) {
        if (diagnostic_asked ||
            std::any_of(fix.edits.begin(), fix.edits.end(), [&](const protocol::TextEdit& edit) {
              return is_about(edit.range, asked.range);
            })) {
          // The fix's edits are of the diagnostic's document, the one asked about.
          actions.push_back({asked.uri, shown, fix.title, fix.edits, diagnostic.fixes.size() == 1});
        }
      }
    }
  }
  reply(id, actions);
}

void LanguageServer::on_workspace_diagnostic(const protocol::WorkspaceDiagnosticParams& asked,
                                             const json& id) {
  std::vector<protocol::DocumentDiagnosticReport> items;
  for (const auto& [uri, given] : given_) {
    const auto previous = asked.previous_result_ids.find(uri);
    items.push_back(
        report(uri, previous == asked.previous_result_ids.end() ? "" : previous->second));
    items.back().uri = uri;
  }
  reply(id, {{"items", items}});
}

protocol::DocumentDiagnosticReport LanguageServer::report(
    const std::string& uri, const std::string& previous_result_id) const {
  const auto found = given_.find(uri);
  if (found == given_.end()) {
    // Nothing read yet: none, under an id that no later result has.
    return {false, "0", json::array(), {}};
  }
  if (found->second.result_id == previous_result_id) {
    return {true, previous_result_id, {}, {}};
  }
  return {false, found->second.result_id, json::parse(found->second.items), {}};
}

void LanguageServer::push_or_keep(const std::string& uri,
                                  const std::vector<DiagnosticWithFixes>& diagnostics) {
  // A closed document with nothing to show is kept only where that clears what it showed: the
  // results are then as many as the files whose logs gave them diagnostics, not as many as
  // were ever opened.
  const auto given = given_.find(uri);
  json published = published_json(diagnostics);
  if (diagnostics.empty() && !documents_.contains(uri) &&
      (given == given_.end() || given->second.empty)) {
    if (given != given_.end()) {
      given_.erase(given);
    }
  } else {
    Given& kept = given_[uri];
    kept = {std::to_string(next_result_id_++), diagnostics.empty(), {}, {}};
    std::copy_if(diagnostics.begin(), diagnostics.end(), std::back_inserter(kept.fixable),
                 [](const DiagnosticWithFixes& diagnostic) { return !diagnostic.fixes.empty(); });
    if (client_pulls_) {
      kept.items = published.dump();
    }
  }
  if (client_pulls_) {
    // Pushed too, the client would show them twice.
    pull_asked_for_ = true;
    return;
  }
  // Made straight from the JSON above: a workspace publishes as many as it has files.
  notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", std::move(published)}});
}

void LanguageServer::ask_to_pull() {
  if (!std::exchange(pull_asked_for_, false) || !client_refreshes_) {
    return;
  }
  send_({{"jsonrpc", "2.0"},
         {"id", next_request_id_++},
         {"method", "workspace/diagnostic/refresh"},
         {"params", nullptr}});
}

void LanguageServer::on_initialized(const protocol::NoParams&) {
  if (!client_watches_) {
    return;
  }
  const json watcher = {{"globPattern", "**/" + std::string(log_file_name)}};
  send_({{"jsonrpc", "2.0"},
         {"id", next_request_id_++},
         {"method", "client/registerCapability"},
         {"params",
          {{"registrations",
            {{{"id", "errextract-logs"},
              {"method", "workspace/didChangeWatchedFiles"},
              {"registerOptions", {{"watchers", {watcher}}}}}}}}}});
}

void LanguageServer::on_did_open(const protocol::DidOpenTextDocumentParams& opened) {
  const std::string& uri = opened.text_document.uri;
  Result<std::filesystem::path> path = protocol::path_of_uri(uri);
  if (!path) {
    notify("window/logMessage",
           protocol::MessageParams{protocol::MessageType::log,
                                   "errextract: " + uri + " is left alone: " + path.error()});
    return;
  }
  Document& document = documents_[uri] =
      Document{*path, opened.text_document.text, {}, {}, {}, false, 0};
  document.reading = logs_->open(uri, std::move(*path), opened.text_document.text);
}

void LanguageServer::on_did_change(const protocol::DidChangeTextDocumentParams& changed) {
  const auto found = documents_.find(changed.uri);
  if (found == documents_.end()) {
    return;
  }
  Document& document = found->second;
  for (const protocol::TextDocumentContentChangeEvent& change : changed.content_changes) {
    if (Result<void> applied = apply_change(document.text, change, position_encoding_); !applied) {
      notify("window/logMessage", protocol::MessageParams{protocol::MessageType::log,
                                                          "errextract: a change of " + changed.uri +
                                                              " is ignored: " + applied.error()});
    }
  }
  document.edited = true;
  publish_edited();
}

void LanguageServer::on_did_save(const protocol::TextDocumentParams& saved) {
  const auto found = documents_.find(saved.uri);
  if (found == documents_.end()) {
    return;
  }
  // Published again, as the client may have cleared them; what is shown follows the text,
  // saved or not, so nothing moves: only a new log changes it. Before its reading is in, there
  // is nothing of its own yet: its reading publishes.
  if (found->second.reading <= taken_through_) {
    send_diagnostics(found->first);
  }
  logs_->save(saved.uri);
}

void LanguageServer::on_did_close(const protocol::TextDocumentParams& closed) {
  if (documents_.erase(closed.uri) > 0) {
    logs_->close(closed.uri);
    // Closed with nothing shown, it leaves no result behind (see `push_or_keep`).
    if (const auto given = given_.find(closed.uri); given != given_.end() && given->second.empty) {
      given_.erase(given);
    }
  }
}

void LanguageServer::on_did_change_watched_files(const protocol::NoParams&) {
  logs_->read_all();
}

void LanguageServer::look_at_logs() {
  if (watches_logs()) {
    logs_->read_changed();
  }
}

void LanguageServer::deliver() {
  if (logs_ == nullptr) {
    return;
  }
  // Counted before they are taken: the notifications of every request carried out by then are
  // among them.
  const std::uint64_t carried_out = logs_->carried_out();
  for (ReaderNotification& notification : logs_->take_notifications()) {
    if (auto* diagnostics = std::get_if<DocumentDiagnostics>(&notification.params)) {
      publish(std::move(*diagnostics));
    } else {
      notify(notification.method, std::get<protocol::MessageParams>(notification.params));
    }
  }
  taken_through_ = carried_out;
  ask_to_pull();
  answer_waiting();
}

void LanguageServer::publish(DocumentDiagnostics diagnostics) {
  const auto found = documents_.find(diagnostics.uri);
  if (found == documents_.end()) {
    push_or_keep(diagnostics.uri, diagnostics.diagnostics);
    return;
  }
  Document& document = found->second;
  document.read = std::move(diagnostics.diagnostics);
  // Without a base, the diagnostics are placed in the text as it is now.
  document.base = diagnostics.base.empty() && !document.read.empty() ? line_hashes(document.text)
                                                                     : std::move(diagnostics.base);
  send_diagnostics(found->first);
}

std::vector<DiagnosticWithFixes> LanguageServer::shown(const std::string& uri,
                                                       const Document& document) {
  // The current text is hashed only here, for what is published or asked, and only when there
  // is something to place in it.
  if (document.read.empty()) {
    return {};
  }
  return anchored(document.read, document.base, line_hashes(document.text), uri);
}

void LanguageServer::send_diagnostics(const std::string& uri) {
  Document& document = documents_.at(uri);
  document.sent = std::chrono::steady_clock::now();
  document.edited = false;
  push_or_keep(uri, shown(uri, document));
}

bool LanguageServer::edits_publish(const Document& document) const {
  // Until its open's reading is taken in, a document has nothing of its own to show: what the
  // workspace gave it stays shown, and the reading's publication follows the edits.
  return document.edited && document.reading <= taken_through_;
}

void LanguageServer::publish_edited() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [uri, document] : documents_) {
    if (edits_publish(document) && now - document.sent >= edit_publish_interval) {
      send_diagnostics(uri);
    }
  }
  ask_to_pull();
}

std::optional<std::chrono::milliseconds> LanguageServer::until_edits_publish() const {
  std::optional<std::chrono::milliseconds> until;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [uri, document] : documents_) {
    if (edits_publish(document)) {
      const auto left = std::max(
          std::chrono::ceil<std::chrono::milliseconds>(document.sent + edit_publish_interval - now),
          std::chrono::milliseconds(0));
      until = until ? std::min(*until, left) : left;
    }
  }
  return until;
}

void LanguageServer::settle() {
  if (logs_ != nullptr) {
    logs_->wait_until_idle();
  }
  deliver();
}

namespace {

// Adds to `directories`, those of the open files, the fallback directories that the recorder
// made for them, whose logs are theirs.
void add_fallback_directories(std::set<std::filesystem::path>& directories) {
  std::vector<std::filesystem::path> fallbacks;
  for (const std::filesystem::path& directory : directories) {
    if (std::optional<std::filesystem::path> fallback = existing_fallback_directory(directory)) {
      fallbacks.push_back(std::move(*fallback));
    }
  }
  directories.insert(fallbacks.begin(), fallbacks.end());
}

}  // namespace

std::set<std::filesystem::path> LanguageServer::log_directories() const {
  std::set<std::filesystem::path> directories;
  for (const auto& [uri, document] : documents_) {
    directories.insert(document.path.parent_path());
  }
  add_fallback_directories(directories);
  return directories;
}

void LanguageServer::reply(const json& id, json result) {
  send_({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void LanguageServer::reply_error(const json& id, ErrorCode code, std::string_view text) {
  send_({{"jsonrpc", "2.0"},
         {"id", id},
         {"error", {{"code", static_cast<int>(code)}, {"message", text}}}});
}

void LanguageServer::notify(std::string_view method, json params) {
  send_({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

}  // namespace errextract
