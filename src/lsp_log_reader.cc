/*
 * Keeps the open documents' diagnostics in step with their logs on a worker thread. Public calls
 * queue a Request under mutex_; run takes the queue as a batch, applies it to documents_ and
 * logs_, then reads the logs left marked to_read. Results gather in made_, which only the worker
 * touches, and move to notifications_ under the lock before wake_ tells the owner to call
 * take_notifications. File stamps decide whether a save or a look leads to another reading.
 */
#include "lsp_log_reader.h"

#include <chrono>
#include <utility>

#include "file_diagnostics.h"
#include "lsp_diagnostics.h"
#include "source_path.h"

namespace errextract {

namespace {

namespace fs = std::filesystem;

// Requests that come together, as an editor opening several files sends them, are taken as
// one batch: one reading of their log serves them all.
constexpr auto batch_gathering = std::chrono::milliseconds(10);

// A source that ends, as if failed, once `cancelled` is set: a reading of a large log stops at
// its next block.
class CancellableSource final : public RereadableSource {
 public:
  // Keeps references only: both the source and the flag must outlive it.
  CancellableSource(RereadableSource& source, const std::atomic<bool>& cancelled)
      : source_(source), cancelled_(cancelled) {}

  // The -1 looks like a read failure to the parser; read_log checks cancelled_ before the result,
  // so the user is not warned of it.
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    return cancelled_ ? -1 : source_.read(buffer, size);
  }
  bool rewind() override { return !cancelled_ && source_.rewind(); }

 private:
  RereadableSource& source_;
  const std::atomic<bool>& cancelled_;
};

// The stamp of the log that `log_path` names as errextract finds it; nullopt when there is none.
std::optional<platform::FileStamp> log_stamp(const fs::path& log_path) {
  // A missing log and one that cannot be stamped both give nullopt. Compared with the stored
  // stamp, a log that appears or vanishes therefore counts as changed, while one still absent does
  // not.
  Result<platform::FileStamp> stamp =
      platform::stamp_of(platform::find_log_file(log_path), platform::Links::refuse);
  return stamp ? std::optional(*stamp) : std::nullopt;
}

}  // namespace

// The thread starts in the initializer list, and run uses the other members at once; thread_ must
// stay the last member declared so that they exist by then.
LogReader::LogReader(protocol::PositionEncoding encoding, std::function<void()> wake)
    : encoding_(encoding), wake_(std::move(wake)), thread_([this] { run(); }) {}

LogReader::~LogReader() {
  {
    // Set under the lock, so that run cannot miss the change between testing its condition and
    // going to sleep. Requests still queued are dropped.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    cancelled_ = true;
  }
  changed_.notify_all();
  // The worker uses the members until it returns, so they may be destroyed only after this.
  thread_.join();
}

void LogReader::open(std::string uri, fs::path path, std::string text) {
  post({Request::Kind::open, std::move(uri), std::move(path), std::move(text)});
}

void LogReader::save(std::string uri) {
  post({Request::Kind::save, std::move(uri), {}, {}});
}

void LogReader::close(std::string uri) {
  post({Request::Kind::close, std::move(uri), {}, {}});
}

void LogReader::look() {
  post({Request::Kind::look, {}, {}, {}});
}

void LogReader::read_all() {
  post({Request::Kind::read_all, {}, {}, {}});
}

std::vector<ReaderNotification> LogReader::take_notifications() {
  const std::lock_guard lock(mutex_);
  return std::exchange(notifications_, {});
}

void LogReader::wait_until_idle() {
  std::unique_lock lock(mutex_);
  // run empties the queue and sets busy_ under one hold of the lock, so a batch in progress is
  // never mistaken for idleness.
  changed_.wait(lock, [this] { return requests_.empty() && !busy_; });
}

void LogReader::post(Request request) {
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  // Both run and wait_until_idle sleep on this variable; waking just one could pick the wrong one.
  changed_.notify_all();
}

void LogReader::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
    if (stopping_) {
      return;
    }
    // A moment more for the requests that come with these, until none has come for as long.
    for (std::size_t count = 0; count != requests_.size() && !stopping_;) {
      // With two requests queued, count becomes 2; if a third arrives during the wait, 3 differs
      // from 2 and another wait follows.
      count = requests_.size();
      changed_.wait_for(lock, batch_gathering);
    }
    std::deque<Request> batch = std::exchange(requests_, {});
    busy_ = true;
    // Unlocked while files are read, so that callers can go on posting and taking notifications.
    lock.unlock();
    for (Request& request : batch) {
      carry_out(request);
    }
    // Reading waits until the whole batch is applied: five opens that share a log cost one
    // reading, and a log whose last document was closed in the batch is not read.
    for (auto& [log_path, log] : logs_) {
      if (log.to_read && !cancelled_) {
        read_log(log_path, log);
      }
    }
    lock.lock();
    // Appended, since the owner may not have taken the earlier ones yet.
    for (ReaderNotification& notification : made_) {
      notifications_.push_back(std::move(notification));
    }
    const bool made_some = !made_.empty();
    made_.clear();
    busy_ = false;
    changed_.notify_all();
    if (made_some) {
      // The callback runs without the lock, as mutex_ is not recursive and the callback may call
      // take_notifications.
      lock.unlock();
      wake_();
      lock.lock();
    }
  }
}

void LogReader::carry_out(Request& request) {
  switch (request.kind) {
    case Request::Kind::open: {
      const std::optional<SourcePaths> paths = source_paths(request.path);
      if (!paths) {
        return;
      }
      // Replaces any entry for the same uri, so the note about a missing log can be given again
      // after a reopening.
      documents_[request.uri] = {
          std::move(request.path), std::move(request.text), paths->log_path, {}, false};
      logs_[paths->log_path].to_read = true;
      return;
    }
    case Request::Kind::save:
      // The diagnostics shown were carried through the edits; only a new log changes them.
      if (const auto found = documents_.find(request.uri); found != documents_.end()) {
        Log& log = logs_[found->second.log_path];
        // An earlier mark is kept, since an open in the same batch may have asked for the reading.
        log.to_read = log.to_read || log_stamp(found->second.log_path) != log.stamp;
      }
      return;
    case Request::Kind::close:
      if (const auto found = documents_.find(request.uri); found != documents_.end()) {
        // A copy, because erasing the document destroys the original.
        const fs::path log_path = found->second.log_path;
        documents_.erase(found);
        // The empty list makes the client remove what it shows for the file.
        publish_diagnostics(protocol::PublishDiagnosticsParams{request.uri, {}});
        bool used = false;
        for (const auto& [uri, document] : documents_) {
          used = used || document.log_path == log_path;
        }
        if (!used) {
          logs_.erase(log_path);
        }
      }
      return;
    case Request::Kind::look:
      for (auto& [log_path, log] : logs_) {
        log.to_read = log.to_read || log_stamp(log_path) != log.stamp;
      }
      return;
    case Request::Kind::read_all:
      for (auto& [log_path, log] : logs_) {
        log.to_read = true;
      }
      return;
  }
}

void LogReader::read_log(const fs::path& log_path, Log& log) {
  log.to_read = false;
  std::vector<std::string> uris;
  std::vector<fs::path> sources;
  for (auto& [uri, document] : documents_) {
    if (document.log_path == log_path) {
      uris.push_back(uri);
      sources.push_back(document.path);
      // Cleared before the log is opened, so that a missing or unreadable log publishes empty
      // lists instead of old messages.
      document.diagnostics.clear();
    }
  }
  Result<std::optional<platform::RegularFile>> opened = open_log(log_path);
  std::string failure;
  if (!opened) {
    failure = opened.error();
    // Stamped despite the failure, so that later looks do not retry until the log changes.
    log.stamp = log_stamp(log_path);
  } else if (!*opened) {
    log.stamp = std::nullopt;
    for (const std::string& uri : uris) {
      Document& document = documents_.at(uri);
      if (!std::exchange(document.told_no_log, true)) {
        notify("window/logMessage",
               protocol::MessageParams{protocol::MessageType::log,
                                       "errextract: no log for " + document.path.string()});
      }
    }
  } else {
    // Taken as the log was opened, before it is read: a change while it is read is seen at the
    // next look.
    log.stamp = (*opened)->stamp;
    CancellableSource source(*(*opened)->file, cancelled_);
    Result<std::vector<std::vector<Message>>> read = read_log_diagnostics(source, sources);
    // The reader is being destroyed: a partial result is neither published nor reported.
    if (cancelled_) {
      return;
    }
    if (!read) {
      failure = read.error();
    } else {
      // Results are matched by position: sources was filled in the same order as uris.
      for (std::size_t index = 0; index < uris.size(); ++index) {
        documents_.at(uris[index]).diagnostics = std::move((*read)[index]);
      }
    }
  }
  // One warning for each run of failures: fail, fail, success, fail warns twice. Having no log
  // also ends a run.
  if (failure.empty()) {
    log.warned = false;
  } else if (!std::exchange(log.warned, true)) {
    notify("window/showMessage",
           protocol::MessageParams{protocol::MessageType::warning, "errextract: " + failure});
  }
  for (const std::string& uri : uris) {
    publish(uri, documents_.at(uri));
  }
}

void LogReader::publish(const std::string& uri, Document& document) {
  // The compiler saw the file as saved; the text the client sent is the fallback.
  const Result<std::string> saved = platform::read_regular_file(document.path, largest_document);
  const std::string& text = saved ? *saved : document.text;
  publish_diagnostics(protocol::PublishDiagnosticsParams{
      uri, protocol_diagnostics(document.diagnostics, document.path.string(), text, encoding_)});
}

void LogReader::notify(std::string method, protocol::MessageParams params) {
  made_.push_back({std::move(method), std::move(params)});
}

void LogReader::publish_diagnostics(protocol::PublishDiagnosticsParams params) {
  made_.push_back({"textDocument/publishDiagnostics", std::move(params)});
}

}  // namespace errextract
