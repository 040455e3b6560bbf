#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/interrupted_posix.h"
#include "platform/platform.h"
#include "record/log_store.h"

namespace errextract::platform {

namespace fs = std::filesystem;

namespace {

// The lock file, in the log's directory.
constexpr const char* lock_name = ".errextract-record.lock";
// How a replacement's name begins, beside the log; random characters end it, so that no file
// another user made there can stand in its way. The name alone was used by earlier versions.
constexpr std::string_view replacement_prefix = ".errextract-record.new";
// What the lock file holds: on its first line the name of the replacement its holder is about
// to make, or is making; on a second, after this, the process of another user's that a recorder
// found holding the lock and passed over.
constexpr std::string_view passed_over_note = "passed over ";
// How much of the lock file is read for those: a replacement's name is 30 bytes.
constexpr std::size_t lock_notes_size = 256;
// How long a holder of another user's is waited for: it may hold the lock for ever, and a
// build must not wait a minute per compile for it; a build's own holders take far less.
constexpr std::chrono::seconds other_users_wait(2);
// A log that a rewrite would copy whole is copied only up to this size: the copy takes as much
// room again on the tree's file system, where a build's log is a few MiB (100,000 messages).
constexpr off_t largest_copied_log = 64 * 1024 * 1024;
// A scratch file that must have a name for a moment, where O_TMPFILE is not supported.
// The places of the log's headers that the last update left (see `LogFile::kept_places`).
constexpr const char* places_name = ".errextract-record.places";

// The largest places file read: the update lists at most 1 MiB of places, and a stamp.
constexpr off_t largest_places = 1024 * 1024 + 256;

constexpr const char* scratch_template = ".errextract-record-output.XXXXXX";

int open_retried(const char* path, int flags, mode_t mode = 0) {
  return platform::retried_when_interrupted([&] { return ::open(path, flags | O_CLOEXEC, mode); });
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

Result<void> ScratchFile::rewind() {
  if (::lseek(handle_.descriptor(), 0, SEEK_SET) != 0) {
    return system_failure();
  }
  return {};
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

// What the lock file open as `descriptor` holds (see `passed_over_note`).
struct LockNotes {
  std::string replacement;
  // The process passed over, when one is noted.
  std::optional<pid_t> passed_over;
};

LockNotes read_notes(int descriptor) {
  char text[lock_notes_size];
  const ssize_t size = ::pread(descriptor, text, sizeof text, 0);
  const std::string_view notes(text, size > 0 ? static_cast<std::size_t>(size) : 0);
  const std::size_t line_end = std::min(notes.find('\n'), notes.size());
  LockNotes read{std::string(notes.substr(0, line_end)), std::nullopt};
  std::string_view second = notes.substr(std::min(line_end + 1, notes.size()));
  if (second.starts_with(passed_over_note)) {
    second.remove_prefix(passed_over_note.size());
    pid_t process;
    const auto [end, error] =
        std::from_chars(second.data(), second.data() + second.size(), process);
    if (error == std::errc() && end != second.data() && *end == '\n') {
      read.passed_over = process;
    }
  }
  return read;
}

// Notes in the lock file that `process`, of another user's, was passed over, after the name that
// its first line holds, so that a holder killed while it made a replacement is still known.
void note_passed_over(int descriptor, pid_t process) {
  const std::string replacement = read_notes(descriptor).replacement;
  // Appended piece by piece: GCC 12 warns of an overlap, wrongly, in the same sum of strings.
  std::string note = "\n";
  note.append(passed_over_note).append(std::to_string(process)).push_back('\n');
  const auto offset = static_cast<off_t>(replacement.size());
  // Nothing is lost when it cannot be noted but the next recorder's haste.
  if (::pwrite(descriptor, note.data(), note.size(), offset) == static_cast<ssize_t>(note.size())) {
    static_cast<void>(::ftruncate(descriptor, offset + static_cast<off_t>(note.size())));
  }
}

// A wait in whole seconds, for a message.
std::string seconds(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

// The effective user of `process`, as /proc tells; none where it does not (no /proc, or a
// process hidden from this user by the hidepid of /proc).
std::optional<uid_t> process_owner(pid_t process) {
  const Handle status(open_retried(("/proc/" + std::to_string(process) + "/status").c_str(),
                                   O_RDONLY | O_NOFOLLOW));
  char text[4096];
  const Result<std::size_t> size =
      status.valid() ? status.read_some(text, sizeof text) : Result<std::size_t>(Failure{});
  std::string_view fields(text, size ? *size : 0);
  // "Uid:" and the real, effective, saved and file system users, with tabs between.
  const std::size_t line = fields.find("\nUid:\t");
  if (line == std::string_view::npos) {
    return std::nullopt;
  }
  fields.remove_prefix(line + 6);
  fields.remove_prefix(std::min(fields.find('\t') + 1, fields.size()));
  uid_t owner;
  if (std::from_chars(fields.data(), fields.data() + fields.size(), owner).ec != std::errc()) {
    return std::nullopt;
  }
  return owner;
}

// A user's name, for a message.
std::string user_name(uid_t user) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char strings[4096];
  if (::getpwuid_r(user, &entry, strings, sizeof strings, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(user);
}

// Who holds a lock (`holder`, as F_GETLK tells) in a lock file of `lock_owner`'s, when it is not
// this user: the holder's process and its owner. A process that /proc hides from this user, who
// sees their own, is another's; where /proc tells nothing, the lock file's owner stands for the
// holder's. An open file description's lock, which names no process, is no recorder's. None when
// the holder is this user's.
std::optional<std::string> other_users_holder(const struct flock& holder, uid_t lock_owner) {
  const uid_t self = ::geteuid();
  if (holder.l_pid == -1) {
    return "an open file description's lock, which no recorder takes, in a lock file of " +
           user_name(lock_owner);
  }
  const std::string process = "process " + std::to_string(holder.l_pid);
  if (const std::optional<uid_t> owner =
          holder.l_pid > 0 ? process_owner(holder.l_pid) : std::nullopt;
      owner) {
    return *owner == self ? std::nullopt
                          : std::optional<std::string>(process + " of " + user_name(*owner));
  }
  if (holder.l_pid > 0 && process_owner(::getpid())) {
    return process + ", hidden from this user";
  }
  return lock_owner == self
             ? std::nullopt
             : std::optional<std::string>(process + ", of a user unknown, in a lock file of " +
                                          user_name(lock_owner));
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
  const std::chrono::milliseconds other_users_longest =
      std::min<std::chrono::milliseconds>(longest, other_users_wait);
  while (::fcntl(file.descriptor(), F_SETLK, &request) != 0) {
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
      return Failure{"cannot lock " + path.native() + ": " + error_text(errno),
                     static_cast<std::uint32_t>(errno)};
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    struct flock holder = request;
    const bool held = ::fcntl(file.descriptor(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    const std::optional<std::string> stranger =
        held ? other_users_holder(holder, status.st_uid) : std::nullopt;
    const bool noted = stranger && read_notes(file.descriptor()).passed_over == holder.l_pid;
    if (stranger && (noted || waited >= other_users_longest)) {
      // A holder that let go since it was judged (one that ended, whose process /proc no
      // longer shows) is passed over by none.
      if (::fcntl(file.descriptor(), F_SETLK, &request) == 0) {
        break;
      }
      const std::string passed_over =
          "the lock on " + directory.native() + " is held by " + *stranger + ": passed over";
      if (noted) {
        return Failure{passed_over + " at once, as an earlier recorder did"};
      }
      note_passed_over(file.descriptor(), holder.l_pid);
      return Failure{passed_over + " after " +
                     seconds(std::chrono::duration_cast<std::chrono::milliseconds>(waited)) + " s"};
    }
    if (!stranger && !told && waited >= std::chrono::seconds(2)) {
      told = true;
      std::string message = "waiting for the lock on " + directory.native();
      if (held && holder.l_pid > 0) {
        message += " (held by process " + std::to_string(holder.l_pid) + ")";
      }
      waiting(message);
    }
    if (waited >= longest) {
      return Failure{"the lock on " + directory.native() + " was held for more than " +
                     seconds(longest) + " s"};
    }
    const timespec sleep{0, std::chrono::nanoseconds(pause).count()};
    ::nanosleep(&sleep, nullptr);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  directory_ = directory;
  handle_ = std::move(file);
  // What a holder killed while it made a replacement left: the name it noted, and the one
  // name that earlier versions used. A holder passed over is no longer one.
  struct stat notes;
  if (::fstat(handle_.descriptor(), &notes) == 0 && notes.st_size > 0) {
    remove_leftover(directory_, read_notes(handle_.descriptor()).replacement);
    forget_replacement();
  }
  remove_leftover(directory_, replacement_prefix);
  return {};
}

DirectoryLock::~DirectoryLock() = default;

Result<void> DirectoryLock::note_replacement(const fs::path& name) {
  const std::string& text = name.native();
  const ssize_t written = ::pwrite(handle_.descriptor(), text.data(), text.size(), 0);
  if (written != static_cast<ssize_t>(text.size())) {
    // A short write sets no errno; only a full disk does that to a regular file.
    return written < 0 ? system_failure() : Failure{error_text(ENOSPC), ENOSPC};
  }
  if (::ftruncate(handle_.descriptor(), static_cast<off_t>(text.size())) != 0) {
    return system_failure();
  }
  return {};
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

  // What is appended leaves the log as safe as a replacement would.
  bool appendable() const {
    return (mode & 07777 & ~0666) == 0 && owner == ::geteuid() && links == 1;
  }
};

namespace {

// Why the file open as `descriptor`, of `status`, is not read as a log: it holds holes, which a
// copy would turn into data (no tool writes a log so), or it is larger than a copy may be and
// cannot be appended to; empty when it may be read. Leaves the file's position at its start.
std::string not_a_log(int descriptor, const struct stat& status, bool appendable) {
  // Where the file system cannot tell holes, the whole file is data.
  const off_t hole = ::lseek(descriptor, 0, SEEK_HOLE);
  ::lseek(descriptor, 0, SEEK_SET);
  const std::string size = std::to_string(status.st_size) + " bytes";
  if (hole >= 0 && hole < status.st_size) {
    return "holds holes (" + size + ", " +
           std::to_string(static_cast<std::uint64_t>(status.st_blocks) * 512) + " allocated)";
  }
  if (!appendable && status.st_size > largest_copied_log) {
    return "cannot be appended to and is larger than a copy may be (" + size + ", at most " +
           std::to_string(largest_copied_log) + ")";
  }
  return {};
}

// A replacement's name: the prefix, and characters of the host's random bytes, which no other
// user can tell in advance; where they cannot be had, of the time and the process.
std::string replacement_name() {
  std::uint64_t bits;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
               0x9e3779b97f4a7c15 ^
           static_cast<std::uint64_t>(::getpid());
  }
  constexpr std::string_view characters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string name = std::string(replacement_prefix) + ".";
  for (int i = 0; i < 6; ++i, bits >>= 6) {
    name += characters[bits % characters.size()];
  }
  return name;
}

}  // namespace

LogFile::LogFile(fs::path path, DirectoryLock& lock, const fs::path& sources_directory)
    : path_(std::move(path)),
      lock_(lock),
      source_presence_(sources_directory.empty() ? path_.parent_path() : sources_directory) {}

LogFile::~LogFile() = default;

Result<std::unique_ptr<ReadableFile>> LogFile::open_log() {
  // Not blocking, so that a FIFO in the log's place cannot hold the build.
  Handle file(open_retried(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT && identity_ == nullptr) {
      return std::unique_ptr<ReadableFile>();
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
    const Identity seen{status.st_dev, status.st_ino, status.st_mode, status.st_uid,
                        status.st_nlink};
    // Taken for none, it is read again, and judged again, by the update's next read.
    if (std::string why = not_a_log(file.descriptor(), status, seen.appendable()); !why.empty()) {
      passed_over_ = std::move(why);
      return std::unique_ptr<ReadableFile>();
    }
    identity_ = std::make_unique<Identity>(seen);
  } else if (identity_->device != status.st_dev || identity_->inode != status.st_ino) {
    return Failure{"replaced by another file while it was read"};
  }
  return std::make_unique<ReadableFile>(std::move(file));
}

namespace {

// What tells one state of the log at `path` from every other: its device, inode, size and times
// of change (the status change's too, which no user may set); nullopt when it is not a regular
// file, or not the one of `device` and `inode` when they are given.
std::optional<std::string> log_stamp(const fs::path& path, const dev_t* device,
                                     const ino_t* inode) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (device != nullptr && (status.st_dev != *device || status.st_ino != *inode))) {
    return std::nullopt;
  }
  std::string stamp;
  for (const auto number :
       {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::uint64_t>(status.st_size),
        static_cast<std::uint64_t>(status.st_mtim.tv_sec),
        static_cast<std::uint64_t>(status.st_mtim.tv_nsec),
        static_cast<std::uint64_t>(status.st_ctim.tv_sec),
        static_cast<std::uint64_t>(status.st_ctim.tv_nsec)}) {
    stamp.append(std::to_string(number)).push_back(' ');
  }
  stamp.back() = '\n';
  return stamp;
}

// Whether the file of `status` may hold places this user trusts: a regular file of this user's,
// of one link, that nobody else may write.
bool trusted_places(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1 &&
         (status.st_mode & 022) == 0;
}

}  // namespace

std::string LogFile::kept_places() {
  if (identity_ == nullptr) {
    return {};
  }
  const std::optional<std::string> stamp = log_stamp(path_, &identity_->device, &identity_->inode);
  // Not blocking, so that a FIFO in its place cannot hold the build.
  const Handle file(open_retried((path_.parent_path() / places_name).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat status;
  if (!stamp || !file.valid() || ::fstat(file.descriptor(), &status) != 0 ||
      !trusted_places(status) || status.st_size > largest_places) {
    return {};
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t count = ::pread(file.descriptor(), text.data() + size, text.size() - size,
                                  static_cast<off_t>(size));
    if (count <= 0) {
      return {};
    }
    size += static_cast<std::size_t>(count);
  }
  if (!text.starts_with(*stamp)) {
    return {};
  }
  return text.substr(stamp->size());
}

void LogFile::keep_places(std::string_view places) {
  const std::optional<std::string> stamp = log_stamp(path_, nullptr, nullptr);
  Handle file(open_retried((path_.parent_path() / places_name).c_str(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  struct stat status;
  if (!file.valid() || ::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || status.st_nlink != 1 ||
      ::ftruncate(file.descriptor(), 0) != 0) {
    return;
  }
  // Places of another log or of none are never left: where they cannot be written whole, they
  // stay empty, which no log's stamp matches.
  if (!stamp || ::fchmod(file.descriptor(), 0600) != 0 ||
      !file.write_all(stamp->data(), stamp->size()) ||
      !file.write_all(places.data(), places.size())) {
    static_cast<void>(::ftruncate(file.descriptor(), 0));
  }
}

bool LogFile::can_append() {
  return identity_ != nullptr && identity_->appendable();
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
    return written;
  }
  undo.done();
  return file.close();
}

Result<void> LogFile::replace(const ReplacementWriter& write) {
  // Its name is noted before it exists, so that a kill at any moment leaves nothing that the
  // next holder does not know of; a name that another file has is given up for the next.
  std::string replacement;
  Handle file;
  for (int attempt = 1; !file.valid(); ++attempt) {
    const std::string name = replacement_name();
    if (const Result<void> noted = lock_.note_replacement(name); !noted) {
      return Failure{"cannot note a replacement in the lock file: " + noted.error(),
                     noted.failure().host_error};
    }
    replacement = (path_.parent_path() / name).native();
    file = Handle(open_retried(replacement.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!file.valid() && (errno != EEXIST || attempt == 100)) {
      const int error = errno;
      lock_.forget_replacement();
      return Failure{"cannot make a file beside the log: " + error_text(error),
                     static_cast<std::uint32_t>(error)};
    }
  }
  UndoOnInterrupt undo;
  undo.remove(replacement.c_str());
  const mode_t mode = identity_ != nullptr ? identity_->mode & 0666 : 0666 & ~current_umask();
  // The old log, which the runs are copied from, is closed before the new one takes its name.
  Result<void> done = write_replacement(file, write);
  if (done && ::fchmod(file.descriptor(), mode) != 0) {
    done = system_failure();
  } else if (done) {
    // A full disk may show only when the data is flushed at close.
    if (done = file.close(); done && ::rename(replacement.c_str(), path_.c_str()) != 0) {
      done = system_failure();
    }
  }
  if (!done) {
    ::unlink(replacement.c_str());
  } else {
    undo.done();
  }
  lock_.forget_replacement();
  return done;
}

bool is_refused_directory(const Failure& failure) {
  return failure.host_error == EACCES || failure.host_error == EPERM || failure.host_error == EROFS;
}

bool is_full_disk(const Failure& failure) {
  return failure.host_error == ENOSPC || failure.host_error == EDQUOT;
}

Result<void> make_fallback_directory(const FallbackLog& log) {
  // STATE/errextract/logs/NAME: the three below the state directory are this program's own.
  const fs::path directory = log.log_path.parent_path();
  const fs::path state = directory.parent_path().parent_path().parent_path();
  std::error_code error;
  fs::create_directories(state, error);
  Handle at(open_retried(state.c_str(), O_RDONLY | O_DIRECTORY));
  if (!at.valid()) {
    return Failure{"cannot open " + state.native() + ": " + error_text(errno),
                   static_cast<std::uint32_t>(errno)};
  }
  fs::path made = state;
  for (const fs::path& component : {directory.parent_path().parent_path().filename(),
                                    directory.parent_path().filename(), directory.filename()}) {
    made /= component;
    if (::mkdirat(at.descriptor(), component.c_str(), 0700) != 0 && errno != EEXIST) {
      return Failure{"cannot make " + made.native() + ": " + error_text(errno),
                     static_cast<std::uint32_t>(errno)};
    }
    Handle next(platform::retried_when_interrupted([&] {
      return ::openat(at.descriptor(), component.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    struct stat status;
    if (!next.valid() || ::fstat(next.descriptor(), &status) != 0) {
      // O_NOFOLLOW with O_DIRECTORY fails a link with one or the other.
      return Failure{made.native() + (errno == ELOOP || errno == ENOTDIR
                                          ? std::string(" is not a directory of its own")
                                          : ": " + error_text(errno))};
    }
    if (status.st_uid != ::geteuid()) {
      return Failure{made.native() + " belongs to another user"};
    }
    if ((status.st_mode & 077) != 0) {
      ::fchmod(next.descriptor(), 0700);
    }
    at = std::move(next);
  }
  return {};
}

Result<bool> make_new_file(const fs::path& path, std::string_view text) {
  Handle file(
      open_retried(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!file.valid()) {
    if (errno == EEXIST) {
      return false;
    }
    return system_failure();
  }
  if (Result<void> written = file.write_all(text.data(), text.size()); !written) {
    ::unlink(path.c_str());
    return written.failure();
  }
  if (Result<void> closed = file.close(); !closed) {
    ::unlink(path.c_str());
    return closed.failure();
  }
  return true;
}

}  // namespace errextract::platform
