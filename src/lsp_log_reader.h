// The open documents' diagnostics, read from their logs on a thread of its own, so that the
// server goes on answering its client while a large log is read.
#ifndef ERREXTRACT_LSP_LOG_READER_H_
#define ERREXTRACT_LSP_LOG_READER_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lsp_protocol.h"
#include "messages.h"
#include "regular_file.h"

namespace errextract {

/// The most of a document's own file that is read for its lines: past that, the client's text
/// is used.
inline constexpr std::size_t largest_document = 16 * 1024 * 1024;

/// What the reader has for the client: a file's diagnostics to publish, or words for the user
/// (`window/logMessage`, `window/showMessage`).
struct ReaderNotification {
  std::string method;
  std::variant<protocol::PublishDiagnosticsParams, protocol::MessageParams> params;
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
  /// open: its diagnostics are published.
  void open(std::string uri, std::filesystem::path path, std::string text);
  /// The document was saved: its log is looked at, and read again if it changed.
  void save(std::string uri);
  /// The document was closed: its diagnostics are cleared.
  void close(std::string uri);
  /// Looks at every log: those that changed since they were read are read again.
  void look();
  /// Reads every log again, changed or not.
  void read_all();

  /// The notifications made since the last call, in order.
  std::vector<ReaderNotification> take_notifications();

  /// Waits until every request made so far has been carried out.
  void wait_until_idle();

 private:
  struct Request {
    enum class Kind { open, save, close, look, read_all } kind;
    std::string uri;
    std::filesystem::path path;
    std::string text;
  };
  struct Document {
    std::filesystem::path path;
    std::string text;
    std::filesystem::path log_path;
    /// What its last reading gave.
    std::vector<Message> diagnostics;
    bool told_no_log = false;
  };
  struct Log {
    /// The stamp of what was last read (or failed to be): nullopt when there was no log.
    std::optional<platform::FileStamp> stamp;
    bool to_read = true;
    /// True once the user has been told that it cannot be read, until it is read again.
    bool warned = false;
  };

  void post(Request request);
  void run();
  void carry_out(Request& request);
  void read_log(const std::filesystem::path& log_path, Log& log);
  void publish(const std::string& uri, Document& document);
  void notify(std::string method, protocol::MessageParams params);
  void publish_diagnostics(protocol::PublishDiagnosticsParams params);

  const protocol::PositionEncoding encoding_;
  const std::function<void()> wake_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by `mutex_`.
  std::deque<Request> requests_;
  std::vector<ReaderNotification> notifications_;
  bool busy_ = false;
  bool stopping_ = false;
  /// Set to end a reading under way.
  std::atomic<bool> cancelled_ = false;

  // The reader thread's own.
  std::map<std::string, Document> documents_;
  std::map<std::filesystem::path, Log> logs_;
  std::vector<ReaderNotification> made_;

  std::thread thread_;
};

}  // namespace errextract

#endif  // ERREXTRACT_LSP_LOG_READER_H_
