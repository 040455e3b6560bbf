#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log_files.h"
#include "platform.h"

namespace errextract::platform {

namespace fs = std::filesystem;

namespace {

// The name a replacement is made under, beside the log. Only the holder of the directory's lock
// makes one, so one name serves: whatever stands there is a leftover.
constexpr const char* replacement_name = ".errextract-record.new";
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
const char* volatile undo_path = nullptr;
volatile int undo_descriptor = -1;
volatile off_t undo_size = 0;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void undo_and_end(int signal_number) {
  if (undo_kind == 1) {
    ::unlink(undo_path);
  } else if (undo_kind == 2) {
    static_cast<void>(::ftruncate(undo_descriptor, undo_size));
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

bool ScratchFile::create(std::string* err) {
  std::vector<fs::path> directories;
  if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && *temporary != '\0') {
    directories.emplace_back(temporary);
  }
  directories.emplace_back("/tmp");
  directories.push_back(last_resort_);
  int error = 0;
  for (const fs::path& directory : directories) {
    int descriptor = open_retried(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (descriptor < 0) {
      // Some file systems (overlayfs of older kernels, FUSE, ZFS) have no O_TMPFILE: a file
      // with a name, removed as soon as it is open, is as good.
      std::string name = (directory / scratch_template).native();
      descriptor = ::mkostemp(name.data(), O_CLOEXEC);
      if (descriptor >= 0) {
        ::unlink(name.c_str());
      }
    }
    if (descriptor >= 0) {
      handle_ = Handle(descriptor);
      return true;
    }
    error = errno;
  }
  *err = error_text(error);
  return false;
}

bool ScratchFile::rewind() {
  return ::lseek(handle_.descriptor(), 0, SEEK_SET) == 0;
}

std::string ScratchFile::write_error() const {
  // A write that returns 0 sets no errno; only a full disk does that to a regular file.
  return error_text(last_error_ != 0 ? last_error_ : ENOSPC);
}

bool DirectoryLock::take(const fs::path& directory, std::string* err) {
  // The directory itself is locked, so that no lock file is ever left behind.
  Handle locked(open_retried(directory.c_str(), O_RDONLY | O_DIRECTORY));
  if (!locked.valid()) {
    *err = error_text(errno);
    return false;
  }
  while (::flock(locked.descriptor(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      *err = error_text(errno);
      return false;
    }
  }
  handle_ = std::move(locked);
  return true;
}

struct LogFile::Identity {
  dev_t device;
  ino_t inode;
  mode_t mode;
  uid_t owner;
  nlink_t links;
};

LogFile::LogFile(fs::path path) : path_(std::move(path)) {}

LogFile::~LogFile() = default;

bool LogFile::read(std::unique_ptr<ByteSource>* log, std::string* err) {
  // Not blocking, so that a FIFO in the log's place cannot hold the build.
  Handle file(open_retried(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT && identity_ == nullptr) {
      log->reset();
      return true;
    }
    *err = errno == ELOOP ? "not a regular file" : error_text(errno);
    return false;
  }
  struct stat status;
  if (::fstat(file.descriptor(), &status) != 0) {
    *err = error_text(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *err = "not a regular file";
    return false;
  }
  if (identity_ == nullptr) {
    identity_ = std::make_unique<Identity>(
        Identity{status.st_dev, status.st_ino, status.st_mode, status.st_uid, status.st_nlink});
  } else if (identity_->device != status.st_dev || identity_->inode != status.st_ino) {
    *err = "replaced by another file while it was read";
    return false;
  }
  *log = std::make_unique<ReadableFile>(std::move(file));
  return true;
}

bool LogFile::can_append() {
  return identity_ != nullptr && (identity_->mode & 07777 & ~0666) == 0 &&
         identity_->owner == ::geteuid() && identity_->links == 1;
}

bool LogFile::append(const LogWriter& write, std::string* err) {
  Handle file(open_retried(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK));
  struct stat status;
  if (!file.valid() || ::fstat(file.descriptor(), &status) != 0) {
    *err = error_text(errno);
    return false;
  }
  if (identity_ == nullptr || status.st_dev != identity_->device ||
      status.st_ino != identity_->inode) {
    *err = "replaced by another file while it was read";
    return false;
  }
  UndoOnInterrupt undo;
  undo.cut_back(file.descriptor(), status.st_size);
  HandleSink sink(file);
  if (!write(sink)) {
    static_cast<void>(::ftruncate(file.descriptor(), status.st_size));
    *err = sink.error != 0 ? error_text(sink.error) : "";
    return false;
  }
  undo.done();
  if (!file.close()) {
    *err = error_text(errno);
    return false;
  }
  return true;
}

bool LogFile::replace(const LogWriter& write, std::string* err) {
  const std::string replacement = (path_.parent_path() / replacement_name).native();
  // Only a recorder that was killed can have left one: the lock is held.
  ::unlink(replacement.c_str());
  Handle file(open_retried(replacement.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!file.valid()) {
    *err = error_text(errno);
    return false;
  }
  UndoOnInterrupt undo;
  undo.remove(replacement.c_str());
  mode_t mode;
  if (identity_ != nullptr) {
    mode = identity_->mode & 0666;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  HandleSink sink(file);
  const bool written = write(sink);
  // A full disk may show only when the data is flushed at close.
  if (!written || ::fchmod(file.descriptor(), mode) != 0 || !file.close() ||
      ::rename(replacement.c_str(), path_.c_str()) != 0) {
    const std::uint32_t error = written ? last_error() : sink.error;
    ::unlink(replacement.c_str());
    *err = error != 0 ? error_text(error) : "";
    return false;
  }
  undo.done();
  return true;
}

}  // namespace errextract::platform
