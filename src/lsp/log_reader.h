// The open documents' diagnostics, read from their logs on a thread of its own, so that the
// server goes on answering its client while a large log is read.
#ifndef ERREXTRACT_LSP_LOG_READER_H_
#define ERREXTRACT_LSP_LOG_READER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "diagnostics/messages.h"
#include "diagnostics/workspace.h"
#include "lsp/diagnostics.h"
#include "lsp/protocol.h"
#include "platform/regular_file.h"

namespace errextract {

/// What the reader has for the client: a file's diagnostics to publish, or words for the user
/// (`window/logMessage`, `window/showMessage`).
struct ReaderNotification {
  std::string method;
  std::variant<DocumentDiagnostics, protocol::MessageParams> params;
};

/// Reads the logs of the open documents and makes the notifications that publish their
/// diagnostics. Each call only queues its request and returns at once; a thread of its own
/// takes the requests in order, a batch at a time, reads each log that a batch leaves to be
/// read once for all the documents that use it, and hands the notifications over through
/// `take_notifications`.
class LogReader {
 public:
  /// Positions are counted in `encoding`. `wake` is called from the reader's thread whenever
  /// notifications are ready to be taken.
  LogReader(protocol::PositionEncoding encoding, std::function<void()> wake);
  /// Ends a reading under way at its next block, and the thread with it.
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  /// The document `uri`, the file `path` (absolute) whose text the client holds as `text`, is
  /// open: its diagnostics are published. Returns the request's number, for `carried_out`.
  std::uint64_t open(std::string uri, std::filesystem::path path, std::string text);
  /// The document was saved: its log is looked at, and read again if it changed.
  void save(std::string uri);
  /// The document was closed: its diagnostics are cleared.
  void close(std::string uri);
  /// Looks at every log: those that changed since they were read are read again.
  void read_changed();
  /// Reads every log again, changed or not, and walks the workspace again.
  void read_all();
  /// From now on, the diagnostics of every file within `roots` (absolute) that a log under them
  /// names are published, and followed: the roots are walked for logs (see `find_logs`, at most
  /// `directory_limit` directories, a warning when that cuts the walk short), and walked again
  /// at each look once `walk_interval` (or twenty times the last walk's cost) has passed, so that
  /// a log in a new directory is found. Documents within them get theirs from there, and keep
  /// them when closed: they are the build's. `build_directories` (absolute) are walked with
  /// the roots, but only their files within the roots are published.
  void follow_workspace(std::vector<std::filesystem::path> roots, std::size_t directory_limit,
                        std::vector<std::filesystem::path> build_directories = {});

  /// The least time between two walks of the workspace: a log made in a new directory is found
  /// within it and the look interval.
  static constexpr std::chrono::milliseconds walk_interval{1500};

  /// The notifications made since the last call, in order.
  std::vector<ReaderNotification> take_notifications();

  /// A log read again no sooner than this many times its last reading's cost after it, as the
  /// workspace is walked again: a log that costs much to read, changed as often as anyone
  /// likes, then takes at most a twentieth of the time.
  static constexpr int cost_share = 20;

  /// Waits until every request made so far has been carried out, and every reading that they
  /// asked for is done, however long its cost put it off.
  void wait_until_idle();

  /// How many of the requests made so far have been carried out, in order: what they made is
  /// among the notifications ready to be taken. `wake` is called once an open is carried out.
  std::uint64_t carried_out();

 private:
  struct Request {
    enum class Kind { open, save, close, read_changed, read_all, workspace } kind;
    std::string uri;
    std::filesystem::path path;
    std::string text;
    std::vector<std::filesystem::path> roots = {};
    std::vector<std::filesystem::path> build_directories = {};
    std::size_t directory_limit = 0;
  };
  struct Document {
    std::filesystem::path path;
    std::string text;
    std::filesystem::path log_path;
    bool told_no_log = false;
    /// True when it lies within the workspace, which its diagnostics then come from.
    bool in_workspace = false;
    /// The fingerprint of what the workspace published for it before it opened, until it is
    /// published as open.
    std::optional<std::size_t> published_unopened = std::nullopt;
    /// True once it has been published since it opened.
    bool placed = false;
  };
  /// Which files of a log are read: those of the open documents outside the workspace that
  /// name it, or, for the workspace, every file it has messages of.
  enum class Wanted { documents, every_file };
  /// A log that is read, for the files it is wanted for.
  struct Log {
    /// The stamp of what was last read (or failed to be): nullopt when there was no log.
    std::optional<platform::FileStamp> stamp;
    bool to_read = true;
    /// True when a document just opened waits for it: it is read at once, whatever its cost.
    /// Never so for the workspace's: no document waits for one alone.
    bool at_once = false;
    /// The earliest time to read it again (see `cost_share`).
    std::chrono::steady_clock::time_point next_read;
    /// True once the user has been told that it cannot be read, until it is read again.
    bool warned = false;
    /// What its last reading gave for each wanted file, by the name it was wanted by.
    LogFiles files;
  };
  using LogKey = std::pair<Wanted, std::filesystem::path>;

  /// Queues `request`; returns its number.
  std::uint64_t post(Request request);
  void walk_workspace();
  /// Reads the logs that are to be read and whose time has come; gives the earliest time of
  /// those put off for their cost, nullopt when none is.
  std::optional<std::chrono::steady_clock::time_point> read_logs();
  /// Tells the user, in one warning, of the workspace's logs that were found unreadable in this
  /// round, and names them in the server's log.
  void warn_of_unreadable_logs();
  void publish_workspace();
  void run();
  void carry_out(Request& request);
  /// Reads the log `key` names for the files it is wanted for, and tells what came of it.
  void read_log(const LogKey& key, Log& log);
  /// The key of the log that `document` is published from.
  static LogKey log_key(const Document& document);
  /// The text that the compiler saw of `document`, about to be published with messages whose
  /// fingerprint is `print` (the workspace's), as near as can be told: the file as saved, or,
  /// in its first publication since it opened, the text opened where the file was written
  /// after its log or the same messages were published before it opened.
  DocumentText placed_text(Document& document, std::optional<std::size_t> print);
  /// Publishes the diagnostics of `document`, `messages`, placed in `text`, counting its related
  /// places in `other_files`.
  void publish(const std::string& uri, const DocumentText& text, const Document& document,
               const std::vector<Message>& messages, FileLines& other_files);
  /// Hands the notifications made so far in this batch to `take_notifications`, in order, and
  /// wakes the server, before the batch ends: what a request waits for is still counted only
  /// once its batch is carried out (`carried_out`).
  void hand_over();
  void notify(std::string method, protocol::MessageParams params);
  void publish_diagnostics(DocumentDiagnostics diagnostics);

  const protocol::PositionEncoding encoding_;
  const std::function<void()> wake_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by `mutex_`.
  std::deque<Request> requests_;
  std::vector<ReaderNotification> notifications_;
  bool busy_ = false;
  /// How many requests were made, and how many of them carried out.
  std::uint64_t posted_ = 0;
  std::uint64_t carried_out_ = 0;
  /// True while a reading is put off for its cost.
  bool put_off_ = false;
  /// True when some of the batch under way's notifications were handed over before its end.
  bool handed_over_ = false;
  bool stopping_ = false;
  /// Set to end a reading under way.
  std::atomic<bool> cancelled_ = false;

  // The reader thread's own.
  std::map<std::string, Document> documents_;
  /// The documents' logs and the workspace's.
  std::map<LogKey, Log> logs_;
  /// The notifications of the batch under way, handed to `notifications_` at its end.
  std::vector<ReaderNotification> batch_notifications_;
  /// The workspace's roots, canonical; none without a workspace.
  std::vector<std::filesystem::path> roots_;
  /// The roots and the build directories that they name, canonical: what a walk reads.
  std::vector<std::filesystem::path> walked_;
  std::size_t directory_limit_ = 0;
  std::chrono::steady_clock::time_point next_walk_;
  bool walk_due_ = false;
  bool told_walk_cut_ = false;
  /// The workspace's logs found unreadable in this round, each with why, not yet told.
  std::vector<std::string> unreadable_;
  /// The names of the files of this round's readings and its publication, each directory
  /// resolved once for all of them.
  FileIdentities identities_;
  /// True when what the workspace's logs say changed since it was last published.
  bool workspace_changed_ = false;
  /// What was last published for each file of the workspace, by URI: a fingerprint of its
  /// messages, so that only what changed is published again.
  std::map<std::string, std::size_t> workspace_published_;

  std::thread thread_;
};

}  // namespace errextract

#endif  // ERREXTRACT_LSP_LOG_READER_H_
