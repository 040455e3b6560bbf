#include "lsp/log_reader.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "diagnostics/file_diagnostics.h"
#include "diagnostics/line_diff.h"
#include "log/source_path.h"
#include "lsp/diagnostics.h"

namespace errextract {

namespace {

namespace fs = std::filesystem;

// Requests that come together, as an editor opening several files sends them, are taken as
// one batch: one reading of their log serves them all. 1 ms would publish an update in 1.7 ms
// rather than 10.9, but under AddressSanitizer an edit right after an open was then published
// where it was before the edit (docs/benchmarks.md, "An update"): 10 ms until that is found.
constexpr auto batch_gathering = std::chrono::milliseconds(10);

// The workspace's publications are handed to the server this many at a time while they are
// made: it sends them while the rest are made, and they never pile up (a whole workspace's
// held at once cost 48 MiB at 50,000 files; docs/benchmarks.md).
constexpr std::size_t publications_per_hand_over = 256;

// A source that ends, as if failed, once `cancelled` is set: a reading of a large log stops at
// its next block.
class CancellableSource final : public RereadableSource {
 public:
  CancellableSource(RereadableSource& source, const std::atomic<bool>& cancelled)
      : source_(source), cancelled_(cancelled) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (cancelled_) {
      return Failure{"cancelled"};
    }
    return source_.read(buffer, size);
  }
  Result<void> rewind() override {
    if (cancelled_) {
      return Failure{"cancelled"};
    }
    return source_.rewind();
  }

 private:
  RereadableSource& source_;
  const std::atomic<bool>& cancelled_;
};

// The cost of a reading from its start: its time, or the processor time of the whole process
// over it where the threads that search a large log made that more.
class ReadingCost {
 public:
  ReadingCost() : start_(std::chrono::steady_clock::now()), processor_start_(std::clock()) {}

  /// The earliest time for the next reading: `LogReader::cost_share` times the cost so far, from
  /// now.
  std::chrono::steady_clock::time_point next_read() const {
    const auto now = std::chrono::steady_clock::now();
    const std::clock_t processor = std::clock();
    std::chrono::steady_clock::duration cost = now - start_;
    if (processor_start_ != static_cast<std::clock_t>(-1) &&
        processor != static_cast<std::clock_t>(-1)) {
      const std::chrono::duration<double> used(static_cast<double>(processor - processor_start_) /
                                               CLOCKS_PER_SEC);
      cost = std::max(cost, std::chrono::duration_cast<std::chrono::steady_clock::duration>(used));
    }
    return now + LogReader::cost_share * cost;
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::clock_t processor_start_;
};

// The stamp of the log that `log_path` names as errextract finds it; nullopt when there is none.
std::optional<platform::FileStamp> log_stamp(const fs::path& log_path) {
  Result<platform::FileStamp> stamp =
      platform::stamp_of(platform::find_log_file(log_path), platform::Links::refuse);
  return stamp ? std::optional(*stamp) : std::nullopt;
}

// The text of `source` that the compiler saw, as near as can be told, for messages of the log
// stamped `log` published as its document opens: the file as saved, unless it was written
// after the log, when the client's text as it opened the document (`opened`) is the nearer, as
// it was read before the file now is. A checkout while the document opens then leaves its
// messages where the build put them.
DocumentText compiled_text(const fs::path& source, const std::string& opened,
                           const std::optional<platform::FileStamp>& log) {
  DocumentText saved = document_text(source, opened);
  // Stamped after it is read, so that a write landing between the two is seen as newer.
  if (saved.own && log) {
    const Result<platform::FileStamp> stamp = platform::stamp_of(source, platform::Links::refuse);
    if (stamp && stamp->modified > log->modified) {
      return DocumentText{opened, true};
    }
  }
  return saved;
}

// `path` made canonical, its links resolved as `FileIdentities` resolves them; as it is when it
// cannot be.
fs::path canonical_or_same(const fs::path& path) {
  Result<fs::path> canonical = platform::real_path(path);
  return canonical ? *canonical : path;
}

// What a file's messages are, in a few bytes: a publication is sent again only when it changes.
std::size_t fingerprint(const std::vector<Message>& messages) {
  std::size_t hash = messages.size();
  const auto mix = [&hash](std::string_view text) {
    hash = hash * 1000003 ^ std::hash<std::string_view>{}(text);
  };
  for (const Message& message : messages) {
    mix(message_identity(message));
    mix(message.code);
    for (const RelatedLocation& related : message.related) {
      mix(related.location.file + ':' + std::to_string(related.location.line) + ':' +
          std::to_string(related.location.column) + ':' + related.text);
    }
  }
  return hash;
}

}  // namespace

LogReader::LogReader(protocol::PositionEncoding encoding, std::function<void()> wake)
    : encoding_(encoding), wake_(std::move(wake)), thread_([this] { run(); }) {}

LogReader::~LogReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    cancelled_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t LogReader::open(std::string uri, fs::path path, std::string text) {
  return post({Request::Kind::open, std::move(uri), std::move(path), std::move(text)});
}

void LogReader::save(std::string uri) {
  post({Request::Kind::save, std::move(uri), {}, {}});
}

void LogReader::close(std::string uri) {
  post({Request::Kind::close, std::move(uri), {}, {}});
}

void LogReader::read_changed() {
  post({Request::Kind::read_changed, {}, {}, {}});
}

void LogReader::read_all() {
  post({Request::Kind::read_all, {}, {}, {}});
}

void LogReader::follow_workspace(std::vector<fs::path> roots, std::size_t directory_limit,
                                 std::vector<fs::path> build_directories) {
  post({Request::Kind::workspace,
        {},
        {},
        {},
        std::move(roots),
        std::move(build_directories),
        directory_limit});
}

std::vector<ReaderNotification> LogReader::take_notifications() {
  const std::lock_guard lock(mutex_);
  return std::exchange(notifications_, {});
}

void LogReader::wait_until_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return requests_.empty() && !busy_ && !put_off_; });
}

std::uint64_t LogReader::carried_out() {
  const std::lock_guard lock(mutex_);
  return carried_out_;
}

std::uint64_t LogReader::post(Request request) {
  std::uint64_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    number = ++posted_;
  }
  changed_.notify_all();
  return number;
}

void LogReader::run() {
  std::unique_lock lock(mutex_);
  // The earliest time of a reading put off for its cost: the thread wakes for it unasked.
  std::optional<std::chrono::steady_clock::time_point> put_off;
  for (;;) {
    const auto asked = [this] { return stopping_ || !requests_.empty(); };
    if (put_off) {
      changed_.wait_until(lock, *put_off, asked);
    } else {
      changed_.wait(lock, asked);
    }
    if (stopping_) {
      return;
    }
    // A moment more for the requests that come with these, until none has come for as long.
    for (std::size_t count = 0; count != requests_.size() && !stopping_;) {
      count = requests_.size();
      changed_.wait_for(lock, batch_gathering);
    }
    std::deque<Request> batch = std::exchange(requests_, {});
    const std::uint64_t batch_end = posted_;
    // A request about an open document may wait for it: the server is woken once it is read.
    const bool opens = std::any_of(batch.begin(), batch.end(), [](const Request& request) {
      return request.kind == Request::Kind::open;
    });
    busy_ = true;
    lock.unlock();
    for (Request& request : batch) {
      carry_out(request);
    }
    if (walk_due_ && !cancelled_) {
      walk_workspace();
    }
    put_off = read_logs();
    if (workspace_changed_ && !cancelled_) {
      publish_workspace();
    }
    // Links may change between rounds: the next resolves its directories afresh.
    identities_ = FileIdentities();
    lock.lock();
    const bool batch_notified = !batch_notifications_.empty() || handed_over_;
    handed_over_ = false;
    for (ReaderNotification& notification : batch_notifications_) {
      notifications_.push_back(std::move(notification));
    }
    batch_notifications_.clear();
    busy_ = false;
    carried_out_ = batch_end;
    put_off_ = put_off.has_value();
    changed_.notify_all();
    if (batch_notified || opens) {
      lock.unlock();
      wake_();
      lock.lock();
    }
  }
}

void LogReader::carry_out(Request& request) {
  switch (request.kind) {
    case Request::Kind::open: {
      const Result<SourcePaths> paths = source_paths(request.path);
      if (!paths) {
        return;
      }
      const fs::path canonical = canonical_or_same(request.path);
      const bool in_workspace =
          std::any_of(roots_.begin(), roots_.end(),
                      [&](const fs::path& root) { return is_within(canonical, root); });
      Document& document = documents_[request.uri] = {
          std::move(request.path), std::move(request.text), paths->log_path, false, in_workspace};
      if (in_workspace) {
        // Published under its own URI from now on, even when what it holds was published before.
        if (const auto published = workspace_published_.find(request.uri);
            published != workspace_published_.end()) {
          document.published_unopened = published->second;
          workspace_published_.erase(published);
        }
        workspace_changed_ = true;
        logs_.try_emplace(log_key(document));
      } else {
        Log& log = logs_[log_key(document)];
        log.to_read = true;
        log.at_once = true;
      }
      return;
    }
    case Request::Kind::save:
      // What is shown follows the client's text from the base; only a new log changes it.
      if (const auto found = documents_.find(request.uri); found != documents_.end()) {
        Log& log = logs_[log_key(found->second)];
        log.to_read = log.to_read || log_stamp(found->second.log_path) != log.stamp;
      }
      return;
    case Request::Kind::close:
      if (const auto found = documents_.find(request.uri); found != documents_.end()) {
        const LogKey key = log_key(found->second);
        documents_.erase(found);
        if (key.first == Wanted::every_file) {
          // The build's diagnostics stay, under the file's own name.
          workspace_changed_ = true;
          return;
        }
        publish_diagnostics(DocumentDiagnostics{request.uri, {}});
        bool used = false;
        for (const auto& [uri, document] : documents_) {
          used = used || log_key(document) == key;
        }
        if (!used) {
          logs_.erase(key);
        }
      }
      return;
    case Request::Kind::read_changed:
      for (auto& [key, log] : logs_) {
        log.to_read = log.to_read || log_stamp(key.second) != log.stamp;
      }
      walk_due_ = walk_due_ || (!roots_.empty() && std::chrono::steady_clock::now() >= next_walk_);
      return;
    case Request::Kind::read_all:
      for (auto& [key, log] : logs_) {
        log.to_read = true;
      }
      walk_due_ = !roots_.empty();
      return;
    case Request::Kind::workspace:
      roots_.clear();
      for (const fs::path& root : request.roots) {
        roots_.push_back(canonical_or_same(root));
      }
      walked_ = roots_;
      for (const fs::path& directory : request.build_directories) {
        walked_.push_back(canonical_or_same(directory));
      }
      directory_limit_ = request.directory_limit;
      walk_due_ = !roots_.empty();
      return;
  }
}

LogReader::LogKey LogReader::log_key(const Document& document) {
  return {document.in_workspace ? Wanted::every_file : Wanted::documents, document.log_path};
}

std::optional<std::chrono::steady_clock::time_point> LogReader::read_logs() {
  std::optional<std::chrono::steady_clock::time_point> put_off;
  const auto is_due = [&put_off](bool at_once, std::chrono::steady_clock::time_point next_read) {
    if (at_once || std::chrono::steady_clock::now() >= next_read) {
      return true;
    }
    put_off = std::min(put_off.value_or(next_read), next_read);
    return false;
  };
  for (auto& [key, log] : logs_) {
    if (log.to_read && !cancelled_ && is_due(log.at_once, log.next_read)) {
      read_log(key, log);
    }
  }
  warn_of_unreadable_logs();
  return put_off;
}

void LogReader::read_log(const LogKey& key, Log& log) {
  const auto& [wanted, log_path] = key;
  const ReadingCost cost;
  log.to_read = false;
  log.at_once = false;
  log.files = LogFiles();
  // The open documents that it is read for, by their URIs, and their files, each once.
  std::vector<std::string> uris;
  std::vector<fs::path> sources;
  if (wanted == Wanted::documents) {
    for (const auto& [uri, document] : documents_) {
      if (log_key(document) == key) {
        uris.push_back(uri);
        if (std::find(sources.begin(), sources.end(), document.path) == sources.end()) {
          sources.push_back(document.path);
        }
      }
    }
  } else {
    workspace_changed_ = true;
  }
  Result<std::optional<platform::RegularFile>> opened = open_log(log_path);
  std::string failure;
  if (!opened) {
    failure = opened.error();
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
    Result<LogFiles> read = LogFiles();
    if (wanted == Wanted::every_file) {
      read = read_every_file_diagnostics(source, directory_sources(log_path.parent_path()),
                                         identities_);
    } else if (Result<std::vector<std::vector<Message>>> each =
                   read_log_diagnostics(source, sources, (*opened)->file.get())) {
      for (std::size_t index = 0; index < sources.size(); ++index) {
        read->files.emplace(sources[index].string(), std::move((*each)[index]));
      }
    } else {
      read = each.failure();
    }
    if (cancelled_) {
      return;
    }
    if (read) {
      log.files = std::move(*read);
    } else {
      failure = read.error();
    }
  }
  log.next_read = cost.next_read();
  // The workspace's failures are told together, at the end of the round.
  if (failure.empty()) {
    log.warned = false;
  } else if (!std::exchange(log.warned, true)) {
    if (wanted == Wanted::every_file) {
      unreadable_.push_back(failure);
    } else {
      notify("window/showMessage",
             protocol::MessageParams{protocol::MessageType::warning, "errextract: " + failure});
    }
  }
  FileLines other_files;
  for (const std::string& uri : uris) {
    Document& document = documents_.at(uri);
    const auto found = log.files.files.find(document.path.string());
    publish(uri, placed_text(document, std::nullopt), document,
            found != log.files.files.end() ? found->second : std::vector<Message>(), other_files);
  }
}

void LogReader::walk_workspace() {
  walk_due_ = false;
  const auto start = std::chrono::steady_clock::now();
  const FoundLogs found = find_logs(walked_, directory_limit_, cancelled_);
  const auto cost = std::chrono::steady_clock::now() - start;
  // A walk that costs much is made less often, so that it never takes more than a twentieth of
  // the time.
  next_walk_ = std::chrono::steady_clock::now() +
               std::max<std::chrono::steady_clock::duration>(walk_interval, cost_share * cost);
  if (found.cut && !std::exchange(told_walk_cut_, true)) {
    notify("window/showMessage",
           protocol::MessageParams{
               protocol::MessageType::warning,
               "errextract: the workspace has more than " + std::to_string(directory_limit_) +
                   " directories: logs were looked for in the first " +
                   std::to_string(directory_limit_) + " only (initializationOptions." +
                   "directoryLimit raises it)"});
  }
  for (const fs::path& log_path : found.logs) {
    logs_.try_emplace({Wanted::every_file, log_path});
  }
  // A log gone with its directory goes, and its files' diagnostics with it; a document's stays.
  std::erase_if(logs_, [&](const auto& entry) {
    const auto& [wanted, log_path] = entry.first;
    if (wanted != Wanted::every_file) {
      return false;
    }
    const bool kept = std::binary_search(found.logs.begin(), found.logs.end(), log_path) ||
                      std::any_of(documents_.begin(), documents_.end(), [&](const auto& document) {
                        return log_key(document.second) == entry.first;
                      });
    workspace_changed_ = workspace_changed_ || !kept;
    return !kept;
  });
}

void LogReader::warn_of_unreadable_logs() {
  if (unreadable_.empty()) {
    return;
  }
  std::string names = "errextract: logs that cannot be read:";
  for (const std::string& failure : unreadable_) {
    names += "\n  " + failure;
  }
  notify("window/logMessage", protocol::MessageParams{protocol::MessageType::log, names});
  // One warning for all, however many a stranger planted.
  const std::string warning =
      unreadable_.size() == 1
          ? "errextract: " + unreadable_.front()
          : "errextract: " + std::to_string(unreadable_.size()) +
                " logs in the workspace cannot be read (the server's log names them), such as: " +
                unreadable_.front();
  notify("window/showMessage", protocol::MessageParams{protocol::MessageType::warning, warning});
  unreadable_.clear();
}

void LogReader::publish_workspace() {
  workspace_changed_ = false;
  FileIdentities& identities = identities_;
  std::vector<const LogFiles*> logs;
  for (const auto& [key, log] : logs_) {
    if (key.first == Wanted::every_file) {
      logs.push_back(&log.files);
    }
  }
  std::map<std::string, GatheredFile> files = gather_workspace(logs, roots_, identities);
  // An open document is published under its own URI, whatever spelling of its path that is.
  std::map<std::string, std::pair<const std::string, Document>*> open;
  for (auto& document : documents_) {
    if (document.second.in_workspace) {
      open[identities.canonical_name(document.second.path.string())] = &document;
      files.try_emplace(identities.canonical_name(document.second.path.string()));
    }
  }
  std::map<std::string, std::size_t> published;
  FileLines other_files;
  // The files come in the order of their names, a directory's together: each directory is
  // opened once for all of its files.
  platform::OwnFiles own_files;
  for (const auto& [file, entries] : files) {
    // One file's messages at a time, dropped once published: its fingerprint is all that a later
    // publication needs of it.
    std::vector<Message> messages = gathered_messages(entries, identities);
    // A header named in many logs gets no more than a file gets from one.
    keep_first_messages(messages, file);
    const auto document = open.find(file);
    const std::string uri =
        document != open.end() ? document->second->first : protocol::uri_of_path(file);
    const std::size_t print = fingerprint(messages);
    published[uri] = print;
    if (const auto before = workspace_published_.find(uri);
        before != workspace_published_.end() && before->second == print) {
      continue;
    }
    // The compiler saw the file as saved; an open document's text is the fallback. An open
    // document is read by its own path, the one its fixes would edit.
    DocumentText text;
    if (document != open.end()) {
      text = placed_text(document->second->second, print);
    } else if (Result<std::string> saved =
                   platform::read_regular_file(own_files, file, largest_document)) {
      text = DocumentText{std::move(*saved), true};
    }
    // Only an open document has edits to follow from its base.
    publish_diagnostics(DocumentDiagnostics{
        uri, protocol_diagnostics(messages, file, text, encoding_, other_files),
        document != open.end() ? line_hashes(text.text) : std::vector<std::uint64_t>()});
    if (batch_notifications_.size() >= publications_per_hand_over) {
      hand_over();
    }
  }
  for (const auto& [uri, print] : workspace_published_) {
    if (!published.contains(uri)) {
      publish_diagnostics(DocumentDiagnostics{uri, {}});
    }
  }
  workspace_published_ = std::move(published);
}

DocumentText LogReader::placed_text(Document& document, std::optional<std::size_t> print) {
  const std::optional<std::size_t> unopened =
      std::exchange(document.published_unopened, std::nullopt);
  // Past its first publication, the text opened is older than any build since.
  if (std::exchange(document.placed, true)) {
    return document_text(document.path, document.text);
  }
  // The messages it was published with before it opened, again: the text the client opened is
  // nearer their build than the file read again now, which may have been rewritten since, or
  // be half rewritten, its time not yet changed.
  if (unopened && unopened == print) {
    return DocumentText{document.text, document_text(document.path, std::string()).own};
  }
  const auto log = logs_.find(log_key(document));
  return compiled_text(document.path, document.text,
                       log != logs_.end() ? log->second.stamp : std::nullopt);
}

void LogReader::publish(const std::string& uri, const DocumentText& text, const Document& document,
                        const std::vector<Message>& messages, FileLines& other_files) {
  // The text's line hashes go along: the server places the diagnostics in the client's text
  // from them.
  publish_diagnostics(DocumentDiagnostics{
      uri, protocol_diagnostics(messages, document.path.string(), text, encoding_, other_files),
      line_hashes(text.text)});
}

void LogReader::hand_over() {
  {
    const std::lock_guard lock(mutex_);
    for (ReaderNotification& notification : batch_notifications_) {
      notifications_.push_back(std::move(notification));
    }
    handed_over_ = true;
  }
  batch_notifications_.clear();
  wake_();
}

void LogReader::notify(std::string method, protocol::MessageParams params) {
  batch_notifications_.push_back({std::move(method), std::move(params)});
}

void LogReader::publish_diagnostics(DocumentDiagnostics diagnostics) {
  batch_notifications_.push_back({"textDocument/publishDiagnostics", std::move(diagnostics)});
}

}  // namespace errextract
