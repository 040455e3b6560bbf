/*
 * Turns JSON-RPC bodies into handler calls and sends back replies and diagnostics. `receive`
 * parses a body, `dispatch` checks it against the session's state and calls the handler bound to
 * its name, and `deliver` then passes on what the log reader has finished. Results for an open
 * document go through `documents_`, where unsaved edits are applied to them, and every result ends
 * in `given_`, from which pulls are answered. `initialize` must come first, since it creates the
 * `LogReader` that the document handlers use without a null check.
 */
#include "lsp_server.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "log_format.h"
#include "lsp_edits.h"

namespace errextract {

using protocol::ErrorCode;
using protocol::json;

namespace {

// A request's id: a number or a string, the protocol says.
bool is_request_id(const json& id) {
  // A fraction such as 1.5 is refused, and so is null, so an id that passes can be sent back
  // unchanged in the reply.
  return id.is_number_integer() || id.is_string();
}

}  // namespace

// The two tables are kept apart because a request's handler also takes the id it must answer. A
// name missing from the first is answered with an error, one missing from the second is dropped.
LanguageServer::LanguageServer(Send send, std::function<void()> wake)
    : send_(std::move(send)),
      wake_(std::move(wake)),
      requests_{{"initialize", &LanguageServer::on_initialize},
                {"shutdown", &LanguageServer::on_shutdown},
                {"textDocument/codeAction", &LanguageServer::on_code_action},
                {"textDocument/diagnostic", &LanguageServer::on_document_diagnostic},
                {"workspace/diagnostic", &LanguageServer::on_workspace_diagnostic}},
      notifications_{
          {"initialized", &LanguageServer::on_initialized},
          {"exit", &LanguageServer::on_exit},
          {"textDocument/didOpen", &LanguageServer::on_did_open},
          {"textDocument/didChange", &LanguageServer::on_did_change},
          {"textDocument/didSave", &LanguageServer::on_did_save},
          {"textDocument/didClose", &LanguageServer::on_did_close},
          {"workspace/didChangeWatchedFiles", &LanguageServer::on_did_change_watched_files}} {}

LanguageServer::~LanguageServer() = default;

// Runs one message to its end. A body that does not parse returns early, and whatever the log
// reader has ready then waits for the next `deliver`.
void LanguageServer::receive(std::string_view body) {
  Result<json> message = protocol::parse_message(body);
  if (!message) {
    reply_error(nullptr, ErrorCode::parse_error, message.error());
    return;
  }
  try {
    dispatch(*message);
  } catch (const std::exception& error) {
    // Parameters that are not what the method takes: its fields missing, or of other types.
    if (message->is_object() && message->contains("id") && is_request_id((*message)["id"])) {
      // A notification whose parameters do not convert is dropped without a word, having no id to
      // answer.
      reply_error((*message)["id"], ErrorCode::invalid_request, error.what());
    }
  }
  deliver();
}

// The id is null because no body was read from which to take one.
void LanguageServer::refuse_frame(std::string_view reason) {
  reply_error(nullptr, ErrorCode::parse_error, reason);
}

// Sorts a message by its members: `id` with `method` is a request, `method` alone a notification,
// `id` with `result` or `error` a reply. The checks on the session's state come before the handler
// call and are what guarantees the handlers a `logs_` that exists.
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
    // Replies are not looked into, so a client's refusal to register the watcher or to refresh
    // changes nothing here.
    return;
  }
  const std::string& name = method->get_ref<const std::string&>();
  const auto found_params = message.find("params");
  // Missing params become an empty object, so that handlers get a value in either case; an
  // explicit null does not, and is refused below.
  const json params = found_params == message.end() ? json::object() : *found_params;
  if (!params.is_object() && !params.is_array()) {
    if (is_request) {
      reply_error(*id, ErrorCode::invalid_request, "params that are neither object nor array");
    }
    return;
  }
  if (!is_request) {
    const auto handler = notifications_.find(name);
    // Before initialize only exit counts; after shutdown too.
    if (handler != notifications_.end() && (name == "exit" || (initialized_ && !shut_down_))) {
      (this->*handler->second)(params);
    }
    return;
  }
  // Tested before the name is looked up: an unknown method sent too early is told to initialize,
  // not that it is unknown.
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
  (this->*handler->second)(params, *id);
}

void LanguageServer::on_initialize(const json& params, const json& id) {
  // Converted before any member is set: if this throws, `initialized_` is still false and the
  // client may send `initialize` again.
  const auto client = params.get<protocol::InitializeParams>();
  // UTF-16 is the protocol's default, which a client must support, so it serves when UTF-8 is not
  // offered.
  position_encoding_ =
      client.offers_utf8 ? protocol::PositionEncoding::utf8 : protocol::PositionEncoding::utf16;
  client_watches_ = client.watches_files;
  client_pulls_ = client.pulls_diagnostics;
  client_refreshes_ = client.refreshes_diagnostics;
  initialized_ = true;
  logs_ = std::make_unique<LogReader>(position_encoding_, wake_);
  std::vector<std::filesystem::path> roots;
  for (const std::string& folder : client.workspace_folders) {
    if (Result<std::filesystem::path> root = protocol::path_of_uri(folder)) {
      roots.push_back(std::move(*root));
    } else {
      // The protocol allows this notification even before the answer to `initialize`. One bad
      // folder does not stop the others from being followed.
      notify("window/logMessage",
             protocol::MessageParams{
                 protocol::MessageType::log,
                 "errextract: the workspace folder " + folder + " is left alone: " + root.error()});
    }
  }
  if (!roots.empty()) {
    logs_->follow_workspace(std::move(roots),
                            client.directory_limit.value_or(default_directory_limit));
  }
  const std::string encoding =
      position_encoding_ == protocol::PositionEncoding::utf8 ? "utf-8" : "utf-16";
  // These promises must match the handlers. Sync kind 2 is incremental, giving `on_did_change` the
  // single changes that it carries diagnostics through, and a save comes without text because
  // `on_did_save` uses just the URI.
  reply(id, {{"capabilities",
              {{"positionEncoding", encoding},
               {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
               {"diagnosticProvider",
                {{"identifier", "errextract"},
                 {"interFileDependencies", true},
                 {"workspaceDiagnostics", true}}},
               {"textDocumentSync",
                {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}}}},
             {"serverInfo", {{"name", "errextract-lsp"}, {"version", ERREXTRACT_VERSION}}}});
}

void LanguageServer::on_shutdown(const json&, const json& id) {
  shut_down_ = true;
  reply(id, nullptr);
}

// Reads no log and waits for none: the answer is what `give` last stored.
void LanguageServer::on_document_diagnostic(const json& params, const json& id) {
  const auto asked = params.get<protocol::DocumentDiagnosticParams>();
  reply(id, report(asked.uri, asked.previous_result_id));
}

void LanguageServer::on_code_action(const json& params, const json& id) {
  const auto asked = params.get<protocol::CodeActionParams>();
  std::vector<protocol::CodeAction> actions;
  // No `only` list means that all kinds are welcome, and the empty kind stands for all of them in
  // the protocol. A list holding just "refactor" gets an empty answer.
  const bool quick_fixes_asked =
      !asked.only || std::any_of(asked.only->begin(), asked.only->end(), [](const auto& kind) {
        return kind == "quickfix" || kind.empty();
      });
  // An open document's diagnostics are those shown, carried through its edits; a closed one's
  // those the workspace gave.
  const std::vector<protocol::Diagnostic>* known = nullptr;
  if (const auto document = documents_.find(asked.uri); document != documents_.end()) {
    // `shown` moves with each edit, while `given_` can lag behind it until the next publishing, so
    // ranges from the client are compared with `shown` first.
    known = &document->second.shown;
  } else if (const auto given = given_.find(asked.uri); given != given_.end()) {
    known = &given->second.diagnostics;
  }
  if (known != nullptr && quick_fixes_asked) {
    for (const protocol::Diagnostic& wanted : asked.diagnostics) {
      const auto found = std::find_if(known->begin(), known->end(), [&](const auto& diagnostic) {
        return diagnostic.range == wanted.range && diagnostic.message == wanted.message;
      });
      // The client may name a diagnostic that has since moved or gone; it is passed over and the
      // others are still served.
      if (found == known->end()) {
        continue;
      }
      protocol::Diagnostic shown = *found;
      // Cleared on the copy, so that each action carries its diagnostic without the list of fixes;
      // the loop reads them from `found`.
      shown.fixes.clear();
      for (const protocol::DiagnosticFix& fix : found->fixes) {
        // The last value is true for a sole fix; with two fixes, both actions get false.
        actions.push_back({asked.uri, shown, fix, found->fixes.size() == 1});
      }
    }
  }
  reply(id, actions);
}

void LanguageServer::on_workspace_diagnostic(const json& params, const json& id) {
  const auto asked = params.get<protocol::WorkspaceDiagnosticParams>();
  std::vector<protocol::DocumentDiagnosticReport> items;
  for (const auto& [uri, given] : given_) {
    const auto previous = asked.previous_result_ids.find(uri);
    items.push_back(
        report(uri, previous == asked.previous_result_ids.end() ? "" : previous->second));
    // `report` leaves the URI out, but here the client needs it to tell the items apart.
    items.back().uri = uri;
  }
  reply(id, {{"items", items}});
}

protocol::DocumentDiagnosticReport LanguageServer::report(
    const std::string& uri, const std::string& previous_result_id) const {
  const auto found = given_.find(uri);
  if (found == given_.end()) {
    // Nothing read yet: none, under an id that no later result has.
    return {false, "0", {}, {}};
  }
  // With result "7" stored, a client holding "7" is told that nothing changed, and one holding "5"
  // gets the whole list.
  if (found->second.result_id == previous_result_id) {
    return {true, previous_result_id, {}, {}};
  }
  return {false, found->second.result_id, found->second.diagnostics, {}};
}

void LanguageServer::give(const std::string& uri,
                          const std::vector<protocol::Diagnostic>& diagnostics) {
  // Each call takes a new id, even for equal diagnostics, from one counter for all URIs. The entry
  // is stored for clients that are pushed to as well, since code actions on closed documents look
  // it up.
  given_[uri] = {std::to_string(next_result_id_++), diagnostics};
  if (client_pulls_) {
    // Pushed too, the client would show them twice.
    pull_asked_for_ = true;
    return;
  }
  notify("textDocument/publishDiagnostics", protocol::PublishDiagnosticsParams{uri, diagnostics});
}

void LanguageServer::ask_to_pull() {
  // The exchange stands first so that the flag is cleared even for a client that cannot refresh.
  if (!std::exchange(pull_asked_for_, false) || !client_refreshes_) {
    return;
  }
  // The id comes from the counter that the watcher's registration uses too, so the server's own
  // requests never share one.
  send_({{"jsonrpc", "2.0"},
         {"id", next_request_id_++},
         {"method", "workspace/diagnostic/refresh"},
         {"params", nullptr}});
}

void LanguageServer::on_initialized(const json&) {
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

// Ends nothing itself: the owner learns of it through `has_exited`.
void LanguageServer::on_exit(const json&) {
  exited_ = true;
}

void LanguageServer::on_did_open(const json& params) {
  auto opened = params.get<protocol::DidOpenTextDocumentParams>();
  std::string& uri = opened.text_document.uri;
  Result<std::filesystem::path> path = protocol::path_of_uri(uri);
  if (!path) {
    notify("window/logMessage",
           protocol::MessageParams{protocol::MessageType::log,
                                   "errextract: " + uri + " is left alone: " + path.error()});
    return;
  }
  // Copies are stored because the next line moves the URI and the path away. Opening a URI again
  // starts its entry afresh, with no edits or diagnostics left over.
  documents_[uri] = Document{*path, {}, {}, {}, false};
  logs_->open(std::move(uri), std::move(*path), std::move(opened.text_document.text));
}

void LanguageServer::on_did_change(const json& params) {
  const auto changed = params.get<protocol::DidChangeTextDocumentParams>();
  const auto found = documents_.find(changed.uri);
  if (found == documents_.end()) {
    return;
  }
  Document& document = found->second;
  // Order matters: each change's range refers to the text as the changes before it left it. Each
  // is applied to what is shown now and also kept, to be replayed over results that arrive before
  // the next save.
  for (const protocol::TextDocumentContentChangeEvent& change : changed.content_changes) {
    carry_through(change, changed.uri, document.shown);
    document.unsaved.push_back(change);
  }
  document.edited = true;
  publish_edited();
}

void LanguageServer::on_did_save(const json& params) {
  auto saved = params.get<protocol::TextDocumentParams>();
  const auto found = documents_.find(saved.uri);
  if (found == documents_.end()) {
    return;
  }
  found->second.unsaved.clear();
  // Sent at once, without regard to `edit_publish_interval`. A client that pulls is asked to
  // refresh by the `deliver` that ends `receive`.
  send_diagnostics(found->first);
  logs_->save(std::move(saved.uri));
}

void LanguageServer::on_did_close(const json& params) {
  auto closed = params.get<protocol::TextDocumentParams>();
  // A document refused at opening was never handed to the reader, so it is not closed there
  // either. Its entry in `given_` stays, and the closed file keeps its diagnostics.
  if (documents_.erase(closed.uri) > 0) {
    logs_->close(std::move(closed.uri));
  }
}

// Which file changed is not looked at: the reader is asked to read everything again.
void LanguageServer::on_did_change_watched_files(const json&) {
  logs_->read_all();
}

void LanguageServer::look_at_logs() {
  // Also keeps `logs_` from being used before `initialize` has made it.
  if (watches_logs()) {
    logs_->look();
  }
}

void LanguageServer::deliver() {
  if (logs_ == nullptr) {
    return;
  }
  for (ReaderNotification& notification : logs_->take_notifications()) {
    if (auto* diagnostics = std::get_if<protocol::PublishDiagnosticsParams>(&notification.params)) {
      publish(std::move(*diagnostics));
    } else {
      notify(notification.method, std::get<protocol::MessageParams>(notification.params));
    }
  }
  // After the loop, so that results for ten files lead to one refresh request, not ten.
  ask_to_pull();
}

void LanguageServer::publish(protocol::PublishDiagnosticsParams diagnostics) {
  const auto found = documents_.find(diagnostics.uri);
  if (found == documents_.end()) {
    give(diagnostics.uri, diagnostics.diagnostics);
    return;
  }
  Document& document = found->second;
  // The log describes the saved text, so the edits made since are replayed in their order to bring
  // its ranges to the text in the editor.
  for (const protocol::TextDocumentContentChangeEvent& change : document.unsaved) {
    carry_through(change, diagnostics.uri, diagnostics.diagnostics);
  }
  document.shown = std::move(diagnostics.diagnostics);
  send_diagnostics(found->first);
}

void LanguageServer::send_diagnostics(const std::string& uri) {
  // `at` throws for a URI that is not open; the callers pass keys they have just found in
  // `documents_`.
  Document& document = documents_.at(uri);
  // Every sending restarts the interval, one caused by a save or a new log included.
  document.sent = std::chrono::steady_clock::now();
  document.edited = false;
  give(uri, document.shown);
}

void LanguageServer::publish_edited() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [uri, document] : documents_) {
    // With a sending at 0 ms, an edit at 30 ms is held until a call at 100 ms or later, while a
    // first edit at 130 ms goes out at once.
    if (document.edited && now - document.sent >= edit_publish_interval) {
      send_diagnostics(uri);
    }
  }
  // The owner may call this without `deliver`, so the refresh is asked for here too.
  ask_to_pull();
}

std::optional<std::chrono::milliseconds> LanguageServer::until_edits_publish() const {
  std::optional<std::chrono::milliseconds> until;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [uri, document] : documents_) {
    if (document.edited) {
      // Rounded up, so that an owner who waits this long does not wake just too early: 59.5 ms
      // left gives 60. An overdue document gives 0, not a negative wait.
      const auto left = std::max(
          std::chrono::ceil<std::chrono::milliseconds>(document.sent + edit_publish_interval - now),
          std::chrono::milliseconds(0));
      // The document due soonest decides.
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

// The set folds open files of one directory into one entry. Files known just from the workspace
// are not counted.
std::set<std::filesystem::path> LanguageServer::log_directories() const {
  std::set<std::filesystem::path> directories;
  for (const auto& [uri, document] : documents_) {
    directories.insert(document.path.parent_path());
  }
  return directories;
}

void LanguageServer::reply(const json& id, json result) {
  send_({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// `id` is null where the message's own id could not be read or was not valid.
void LanguageServer::reply_error(const json& id, ErrorCode code, std::string_view text) {
  send_({{"jsonrpc", "2.0"},
         {"id", id},
         {"error", {{"code", static_cast<int>(code)}, {"message", text}}}});
}

void LanguageServer::notify(std::string_view method, json params) {
  send_({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

}  // namespace errextract
