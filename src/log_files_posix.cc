#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "log_files.h"
#include "platform.h"

namespace errextract::platform {

namespace fs = std::filesystem;

namespace {

// The lock file, in the log's directory.
constexpr const char* lock_name = ".errextract-record.lock";
// How a replacement's name begins, beside the log; mkostemp ends it, so that no file another user
// made there can stand in its way. The name alone was used by earlier versions.
constexpr std::string_view replacement_prefix = ".errextract-record.new";
// A scratch file that must have a name for a moment, where O_TMPFILE is not supported.
constexpr const char* scratch_template = ".errextract-record-output.XXXXXX";

int open_retried(const char* path, int flags, mode_t mode = 0) {
  int descriptor;
  do {
    descriptor = ::open(path, flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// What a signal that ends the process must undo first. Written before the handlers can run and
// read only by them.
volatile std::sig_atomic_t undo_kind = 0;  // 0: nothing, 1: remove undo_path, 2: cut back
std::atomic<const char*> undo_path = nullptr;
std::atomic<int> undo_descriptor = -1;
std::atomic<off_t> undo_size = 0;
static_assert(std::atomic<const char*>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free);

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void undo_and_end(int signal_number) {
  if (undo_kind == 1) {
    ::unlink(undo_path.load());
  } else if (undo_kind == 2) {
    static_cast<void>(::ftruncate(undo_descriptor.load(), undo_size.load()));
  }
  // Blocked while this runs, the signal ends the process as it returns.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// While this lives, SIGINT, SIGTERM and SIGHUP undo the write in progress and then end the
// process as they would have; a signal that the build ignores stays ignored.
class UndoOnInterrupt {
 public:
  UndoOnInterrupt() {
    struct sigaction undo {};
    undo.sa_handler = undo_and_end;
    sigemptyset(&undo.sa_mask);
    for (const int signal_number : ending_signals) {
      sigaddset(&undo.sa_mask, signal_number);
    }
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
      ::sigaction(ending_signals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) {
        ::sigaction(ending_signals[i], &undo, nullptr);
      }
    }
  }
  ~UndoOnInterrupt() {
    undo_kind = 0;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
      ::sigaction(ending_signals[i], &saved_[i], nullptr);
    }
  }
  UndoOnInterrupt(const UndoOnInterrupt&) = delete;
  UndoOnInterrupt& operator=(const UndoOnInterrupt&) = delete;

  void remove(const char* path) {
    undo_path = path;
    undo_kind = 1;
  }
  void cut_back(int descriptor, off_t size) {
    undo_descriptor = descriptor;
    undo_size = size;
    undo_kind = 2;
  }
  // The write is whole: nothing to undo any more.
  void done() { undo_kind = 0; }

 private:
  struct sigaction saved_[std::size(ending_signals)];
};

}  // namespace

std::vector<fs::path> ScratchFile::places() const {
  std::vector<fs::path> places;
  if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && *temporary != '\0') {
    places.emplace_back(temporary);
  }
  for (const fs::path& place : {fs::path("/tmp"), last_resort_}) {
    if (std::find(places.begin(), places.end(), place) == places.end()) {
      places.push_back(place);
    }
  }
  return places;
}

Result<Handle> ScratchFile::make_in(const fs::path& directory) {
  Handle file(open_retried(directory.c_str(), O_TMPFILE | O_RDWR, 0600));
  if (!file.valid()) {
    // Some file systems (overlayfs of older kernels, FUSE, ZFS) have no O_TMPFILE: a file
    // with a name, removed as soon as it is open, is as good.
    std::string name = (directory / scratch_template).native();
    file = Handle(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid() || ::unlink(name.c_str()) != 0) {
      return system_failure();
    }
  }
  return file;
}

bool ScratchFile::rewind() {
  return ::lseek(handle_.descriptor(), 0, SEEK_SET) == 0;
}

Failure ScratchFile::write_failure() const {
  // A write that returns 0 sets no errno; only a full disk does that to a regular file.
  const std::uint32_t error = last_error_ != 0 ? last_error_ : ENOSPC;
  return Failure{error_text(error), error};
}

namespace {

// `mode` with read and write for each class of users that may write, and nothing for the others:
// a user who may read the lock file could take a read lock on it and hold every writer.
mode_t writers_only(mode_t mode) {
  return 0600 | ((mode & 0020) != 0 ? 0060 : 0) | ((mode & 0002) != 0 ? 0006 : 0);
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Removes `name` from `directory` when it is a replacement this user left: a regular file of
// this user's, with a replacement's name.
void remove_leftover(const fs::path& directory, std::string_view name) {
  if (!name.starts_with(replacement_prefix) || name.find('/') != std::string_view::npos) {
    return;
  }
  const fs::path path = directory / std::string(name);
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_uid == ::geteuid()) {
    ::unlink(path.c_str());
  }
}

}  // namespace

Result<void> DirectoryLock::take(const fs::path& directory, std::chrono::milliseconds longest,
                                 const Waiting& waiting) {
  const fs::path path = directory / lock_name;
  Handle file(open_retried(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                           writers_only(0666 & ~current_umask())));
  if (!file.valid()) {
    return Failure{"cannot open " + path.native() + ": " +
                       (errno == ELOOP ? std::string("a symbolic link") : error_text(errno)),
                   static_cast<std::uint32_t>(errno)};
  }
  struct stat status;
  if (::fstat(file.descriptor(), &status) != 0) {
    return system_failure();
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure{path.native() + " is not a regular file"};
  }
  if (status.st_uid == ::geteuid() && (status.st_mode & 0777) != writers_only(status.st_mode)) {
    ::fchmod(file.descriptor(), writers_only(status.st_mode));
  }
  // A POSIX record lock, whose holder the system names; this process opens the file once, so
  // no other descriptor's close can let it go.
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(1);
  bool told = false;
  while (::fcntl(file.descriptor(), F_SETLK, &request) != 0) {
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
      return Failure{"cannot lock " + path.native() + ": " + error_text(errno),
                     static_cast<std::uint32_t>(errno)};
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!told && waited >= std::chrono::seconds(2)) {
      told = true;
      struct flock holder = request;
      std::string message = "waiting for the lock on " + directory.native();
      if (::fcntl(file.descriptor(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK &&
          holder.l_pid > 0) {
        message += " (held by process " + std::to_string(holder.l_pid) + ")";
      }
      waiting(message);
    }
    if (waited >= longest) {
      return Failure{
          "the lock on " + directory.native() + " was held for more than " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(longest).count()) + " s"};
    }
    const timespec sleep{0, std::chrono::nanoseconds(pause).count()};
    ::nanosleep(&sleep, nullptr);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  directory_ = directory;
  handle_ = std::move(file);
  // What a holder killed while it made a replacement left: the name it noted, and the one
  // name that earlier versions used.
  char noted[256];
  const ssize_t size = ::pread(handle_.descriptor(), noted, sizeof noted, 0);
  if (size > 0) {
    remove_leftover(directory_, std::string_view(noted, static_cast<std::size_t>(size)));
    forget_replacement();
  }
  remove_leftover(directory_, replacement_prefix);
  return {};
}

void DirectoryLock::note_replacement(const fs::path& name) {
  const std::string& text = name.native();
  // Nothing is lost when it cannot be noted but the removal of what a kill would leave.
  if (::pwrite(handle_.descriptor(), text.data(), text.size(), 0) ==
      static_cast<ssize_t>(text.size())) {
    static_cast<void>(::ftruncate(handle_.descriptor(), static_cast<off_t>(text.size())));
  }
}

void DirectoryLock::forget_replacement() {
  static_cast<void>(::ftruncate(handle_.descriptor(), 0));
}

struct LogFile::Identity {
  dev_t device;
  ino_t inode;
  mode_t mode;
  uid_t owner;
  nlink_t links;
};

LogFile::LogFile(fs::path path, DirectoryLock& lock) : path_(std::move(path)), lock_(lock) {}

LogFile::~LogFile() = default;

Result<std::unique_ptr<ByteSource>> LogFile::read() {
  // Not blocking, so that a FIFO in the log's place cannot hold the build.
  Handle file(open_retried(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT && identity_ == nullptr) {
      return std::unique_ptr<ByteSource>();
    }
    return errno == ELOOP ? Failure{"not a regular file"} : system_failure();
  }
  struct stat status;
  if (::fstat(file.descriptor(), &status) != 0) {
    return system_failure();
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure{"not a regular file"};
  }
  if (identity_ == nullptr) {
    identity_ = std::make_unique<Identity>(
        Identity{status.st_dev, status.st_ino, status.st_mode, status.st_uid, status.st_nlink});
  } else if (identity_->device != status.st_dev || identity_->inode != status.st_ino) {
    return Failure{"replaced by another file while it was read"};
  }
  return std::unique_ptr<ByteSource>(std::make_unique<ReadableFile>(std::move(file)));
}

bool LogFile::can_append() {
  return identity_ != nullptr && (identity_->mode & 07777 & ~0666) == 0 &&
         identity_->owner == ::geteuid() && identity_->links == 1;
}

Result<void> LogFile::append(const LogWriter& write) {
  Handle file(open_retried(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK));
  struct stat status;
  if (!file.valid() || ::fstat(file.descriptor(), &status) != 0) {
    return system_failure();
  }
  if (identity_ == nullptr || status.st_dev != identity_->device ||
      status.st_ino != identity_->inode) {
    return Failure{"replaced by another file while it was read"};
  }
  UndoOnInterrupt undo;
  undo.cut_back(file.descriptor(), status.st_size);
  HandleSink sink(file);
  if (const Result<void> written = write(sink); !written) {
    // Nothing more can be done for the log when even this fails: the failure says why.
    static_cast<void>(::ftruncate(file.descriptor(), status.st_size));
    return sink.failure ? *sink.failure : written.failure();
  }
  undo.done();
  return file.close();
}

Result<void> LogFile::replace(const LogWriter& write) {
  std::string replacement = (path_.parent_path() / replacement_prefix).native() + ".XXXXXX";
  Handle file(::mkostemp(replacement.data(), O_CLOEXEC));
  if (!file.valid()) {
    return Failure{"cannot make a file beside the log: " + error_text(errno),
                   static_cast<std::uint32_t>(errno)};
  }
  lock_.note_replacement(fs::path(replacement).filename());
  UndoOnInterrupt undo;
  undo.remove(replacement.c_str());
  const mode_t mode = identity_ != nullptr ? identity_->mode & 0666 : 0666 & ~current_umask();
  HandleSink sink(file);
  Result<void> done = write(sink);
  if (!done) {
    done = sink.failure ? *sink.failure : done.failure();
  } else if (::fchmod(file.descriptor(), mode) != 0) {
    done = system_failure();
  } else if (done = file.close(); done && ::rename(replacement.c_str(), path_.c_str()) != 0) {
    // A full disk may show only when the data is flushed at close.
    done = system_failure();
  }
  if (!done) {
    ::unlink(replacement.c_str());
  } else {
    undo.done();
  }
  lock_.forget_replacement();
  return done;
}

}  // namespace errextract::platform
