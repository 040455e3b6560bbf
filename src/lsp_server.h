// errextract-lsp's protocol: a language server (LSP 3.17) that publishes each open file's
// diagnostics from the project log beside it, and again whenever the log changes.
#ifndef ERREXTRACT_LSP_SERVER_H_
#define ERREXTRACT_LSP_SERVER_H_

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"

namespace errextract {

/// The path that a `file:` URI names; empty for any other URI.
std::filesystem::path path_of_uri(std::string_view uri);

/// The `file:` URI of the absolute `path`.
std::string uri_of_path(const std::filesystem::path& path);

/// `diagnostics` as the protocol's objects, their places in `encoding` ("utf-8" or "utf-16")
/// counted in the lines of `text`, the document's.
nlohmann::json diagnostics_json(const std::vector<Message>& diagnostics, std::string_view text,
                                std::string_view encoding);

class LanguageServer {
 public:
  /// `send` writes one message to the client.
  explicit LanguageServer(std::function<void(const nlohmann::json&)> send);

  /// Handles one message's body, as received; a body that is no JSON gets the protocol's parse
  /// error.
  void receive(std::string_view body);

  /// Publishes again the diagnostics of the open files whose log has changed since they were
  /// last published.
  void look_at_logs();

  /// The directories of the logs of the open files.
  std::set<std::filesystem::path> log_directories() const;

  /// True once the logs are for the server to look at. It looks even where the client watches
  /// them too, since a client may miss a log renamed over the old one, as the recorder writes
  /// it (eglot 1.9 does).
  bool watches_logs() const { return initialized_ && !shut_down_; }

  /// True once `exit` came; `exit_status` is then the process's.
  bool has_exited() const { return exited_; }
  int exit_status() const { return shut_down_ ? 0 : 1; }

 private:
  struct Document {
    std::filesystem::path path;
    std::string text;
    std::filesystem::path log_path;
    std::string log_stamp;
  };

  void handle(const nlohmann::json& message);
  void reply(const nlohmann::json& id, nlohmann::json result);
  void reply_error(const nlohmann::json& id, int code, const std::string& text);
  void notify(const std::string& method, nlohmann::json params);
  void publish(const std::string& uri, Document& document);

  std::function<void(const nlohmann::json&)> send_;
  std::map<std::string, Document> documents_;
  /// The logs whose failure to be read the user has been told of, until they are read again.
  std::set<std::filesystem::path> unreadable_logs_;
  std::string position_encoding_ = "utf-16";
  bool initialized_ = false;
  bool client_watches_ = false;
  bool shut_down_ = false;
  bool exited_ = false;
  int next_request_id_ = 1;
};

/// Runs the server over standard input and output until the client's `exit` or the end of
/// input; returns the exit status.
int serve();

}  // namespace errextract

#endif  // ERREXTRACT_LSP_SERVER_H_
