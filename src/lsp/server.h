// errextract-lsp's server: the protocol's methods (LSP 3.17), each bound by its name to a
// handler, over the bodies that the transport cuts out. The diagnostics themselves come from a
// `LogReader`, off the path that answers the client.
#ifndef ERREXTRACT_LSP_SERVER_H_
#define ERREXTRACT_LSP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/log_reader.h"
#include "lsp/protocol.h"

namespace errextract {

class LanguageServer {
 public:
  using Send = std::function<void(const protocol::json&)>;

  /// `send` writes one message to the client; it is called only from the calls below. `wake`
  /// may be called from another thread: it asks the owner to call `deliver` soon.
  LanguageServer(Send send, std::function<void()> wake);
  ~LanguageServer();

  /// Handles one message's body as the transport cut it out.
  void receive(std::string_view body);

  /// Answers a frame that the transport refused, for `reason`, with a parse error.
  void refuse_frame(std::string_view reason);

  /// Has the logs looked at: the open files whose log changed are published again.
  void look_at_logs();

  /// Sends the diagnostics published since the last call.
  void deliver();

  /// Sends what edits left to publish once its moment has come: a document being typed in is
  /// published at most once per `edit_publish_interval`.
  void publish_edited();
  /// How long until `publish_edited` has something to send; nullopt when it has nothing.
  std::optional<std::chrono::milliseconds> until_edits_publish() const;

  /// Typing publishes no more often than this.
  static constexpr std::chrono::milliseconds edit_publish_interval{100};

  /// Answers the requests about a document that waited for its reading, once it is done or
  /// they have waited `longest_wait`.
  void answer_waiting();
  /// How long until `answer_waiting` has to answer one that still waits; nullopt when none does.
  std::optional<std::chrono::milliseconds> until_answers_due() const;

  /// The longest a request about a document just opened waits for the document's diagnostics:
  /// more than a 1 GiB log or a workspace of 2,000 directories takes (docs/benchmarks.md), short
  /// enough that a client never takes the server for hung.
  static constexpr std::chrono::milliseconds longest_wait{2000};

  /// Waits until every log reading asked for so far is done, then delivers: for tests.
  void settle();

  /// The directories of the logs of the open files, which are those of the files.
  std::set<std::filesystem::path> log_directories() const;

  /// True once the logs are for the server to look at. It looks even where the client watches
  /// them too, since a client may miss a log renamed over the old one, as the recorder writes
  /// it (eglot 1.9 does).
  bool watches_logs() const { return initialized_ && !shut_down_; }

  /// True once `exit` came; `exit_status` is then the process's: 0 when `shutdown` came first.
  bool has_exited() const { return exited_; }
  int exit_status() const { return shut_down_ ? 0 : 1; }

 private:
  /// A method's handler, given the message's `params` (null when it has none): it reads them,
  /// and answers a request whose parameters are not the method's with `invalid_params`; a
  /// notification's, which has no answer, is ignored with a line in the client's log that names
  /// its `method` and the field that is wrong.
  using RequestHandler =
      std::function<void(const protocol::json& params, const protocol::json& id)>;
  using NotificationHandler =
      std::function<void(std::string_view method, const protocol::json& params)>;

  /// The handler of `handler`, a method whose parameters are `Params`.
  template <typename Params>
  RequestHandler bind(void (LanguageServer::*handler)(const Params&, const protocol::json& id));
  template <typename Params>
  NotificationHandler bind(void (LanguageServer::*handler)(const Params&));

  void dispatch(const protocol::json& message);

  void on_initialize(const protocol::InitializeParams& client, const protocol::json& id);
  void on_shutdown(const protocol::NoParams&, const protocol::json& id);
  void on_code_action(const protocol::CodeActionParams& asked, const protocol::json& id);
  void on_document_diagnostic(const protocol::DocumentDiagnosticParams& asked,
                              const protocol::json& id);
  void on_workspace_diagnostic(const protocol::WorkspaceDiagnosticParams& asked,
                               const protocol::json& id);
  void on_initialized(const protocol::NoParams&);
  void on_did_open(const protocol::DidOpenTextDocumentParams& opened);
  void on_did_change(const protocol::DidChangeTextDocumentParams& changed);
  void on_did_save(const protocol::TextDocumentParams& saved);
  void on_did_close(const protocol::TextDocumentParams& closed);
  void on_did_change_watched_files(const protocol::NoParams&);

  /// The number of the reading that a request with `params` has to wait for: that of the open
  /// document it is about, while it is not done; nullopt when it waits for none.
  std::optional<std::uint64_t> reading_awaited(const protocol::json& params) const;

  /// Publishes `diagnostics`: an open document's as its current text shows them.
  void publish(DocumentDiagnostics diagnostics);
  void send_diagnostics(const std::string& uri);
  /// Hands `diagnostics` of `uri` to the client: published, or kept for its next pull.
  void push_or_keep(const std::string& uri, const std::vector<DiagnosticWithFixes>& diagnostics);
  /// Asks a client that pulls to pull again, once, after diagnostics were given.
  void ask_to_pull();
  /// The report of `uri` for a client that holds `previous_result_id`.
  protocol::DocumentDiagnosticReport report(const std::string& uri,
                                            const std::string& previous_result_id) const;

  void reply(const protocol::json& id, protocol::json result);
  void reply_error(const protocol::json& id, protocol::ErrorCode code, std::string_view text);
  void notify(std::string_view method, protocol::json params);

  const Send send_;
  const std::function<void()> wake_;
  const std::map<std::string, RequestHandler, std::less<>> requests_;
  const std::map<std::string, NotificationHandler, std::less<>> notifications_;
  /// Made by `initialize`, once the position encoding is known.
  std::unique_ptr<LogReader> logs_;
  /// What the server keeps of an open document: its current text and the diagnostics as read,
  /// placed in the text they were read against (the base), whose line hashes it keeps; what is
  /// shown is derived from them (`anchored`), never carried from event to event.
  struct Document {
    std::filesystem::path path;
    /// The client's text: the open's, each change applied since.
    std::string text;
    /// The diagnostics as read, in the base's positions, and the base's line hashes.
    std::vector<DiagnosticWithFixes> read;
    std::vector<std::uint64_t> base;
    /// When its diagnostics were last sent, and whether edits came since.
    std::chrono::steady_clock::time_point sent;
    bool edited = false;
    /// The number of the reading its open asked for.
    std::uint64_t reading = 0;
  };
  /// Whether `document`'s edits are to be published: it was edited, and its reading is in.
  bool edits_publish(const Document& document) const;
  /// The diagnostics of `document`, the document `uri`, as its current text shows them.
  static std::vector<DiagnosticWithFixes> shown(const std::string& uri, const Document& document);
  /// The open documents, by URI.
  std::map<std::string, Document> documents_;
  /// What is kept of what was last given for each URI, under the result id that a pull names
  /// it by: only what a later request needs, since a workspace gives as many as it has files.
  struct Given {
    std::string result_id;
    /// True when no diagnostic was given.
    bool empty = true;
    /// The diagnostics with fixes, which code actions are made of: the others make none.
    std::vector<DiagnosticWithFixes> fixable;
    /// For a client that pulls, the diagnostics' JSON as a report carries them again; empty for
    /// one that is pushed them.
    std::string items;
  };
  std::map<std::string, Given> given_;
  /// A request that waits for the reading of its document, numbered `reading`, until `until`.
  struct Waiting {
    RequestHandler handler;
    protocol::json params;
    protocol::json id;
    std::uint64_t reading = 0;
    std::chrono::steady_clock::time_point until;
  };
  /// In the order they came.
  std::vector<Waiting> waiting_;
  /// How many of the reader's requests have had their notifications taken in by `deliver`.
  std::uint64_t taken_through_ = 0;
  long next_result_id_ = 1;
  bool client_pulls_ = false;
  bool client_refreshes_ = false;
  bool pull_asked_for_ = false;
  protocol::PositionEncoding position_encoding_ = protocol::PositionEncoding::utf16;
  bool initialized_ = false;
  bool client_watches_ = false;
  bool shut_down_ = false;
  bool exited_ = false;
  int next_request_id_ = 1;
};

}  // namespace errextract

#endif  // ERREXTRACT_LSP_SERVER_H_
