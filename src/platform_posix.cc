#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform.h"
#include "recorder_platform.h"
#include "source_path.h"
#include "stream_lines.h"

namespace errextract::platform {

namespace fs = std::filesystem;

namespace {

int descriptor_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char l, char r) {
    return upper_case_ascii_character(l) == upper_case_ascii_character(r);
  });
}

// One read(2), taken again when a signal cut it short.
std::ptrdiff_t read_some(int descriptor, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, size);
    if (count >= 0 || errno != EINTR) {
      return count;
    }
  }
}

// Writes all `size` bytes, in as many write(2) calls as it takes.
bool write_all(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(descriptor, data, size);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

const bool file_names_ignore_case = false;

// "/src/a.c" gives 5 and "a.c" gives 0; a path ending in a slash gives its own length, an empty
// last component.
std::size_t last_component_offset(std::string_view path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string_view::npos ? 0 : separator + 1;
}

std::string log_bytes(std::string_view text) {
  return std::string(text);
}

std::string message_text(const fs::path& path) {
  return path.native();
}

fs::path find_log_file(const fs::path& log_path) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(log_path, error))) {
    return log_path;
  }
  const std::string wanted = log_path.filename().native();
  // Any failure to list the directory leaves the expected path, which then fails to open.
  std::string best;
  for (fs::directory_iterator entry(log_path.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().native();
    if (equal_ignoring_ascii_case(name, wanted) && (best.empty() || name < best)) {
      best = std::move(name);
    }
  }
  return best.empty() ? log_path : log_path.parent_path() / best;
}

std::unique_ptr<ReadableFile> ReadableFile::open(const fs::path& path) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return nullptr;
  }
  return std::unique_ptr<ReadableFile>(new ReadableFile(descriptor));
}

ReadableFile::~ReadableFile() {
  ::close(descriptor_of(handle_));
}

std::ptrdiff_t ReadableFile::read(char* buffer, std::size_t size) {
  return read_some(descriptor_of(handle_), buffer, size);
}

bool ReadableFile::is_standard_output() const {
  struct stat log;
  struct stat output;
  return ::fstat(descriptor_of(handle_), &log) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
         S_ISREG(output.st_mode) && log.st_dev == output.st_dev && log.st_ino == output.st_ino;
}

bool StandardOutput::write(const char* data, std::size_t size) {
  return write_all(STDOUT_FILENO, data, size);
}

// errextract-record's part of the platform layer.

namespace {

std::string error_text(int error) {
  return std::strerror(error);
}

// One of the command's output streams: passed on as it comes, and into the transcript a whole
// line at a time, so that lines of the two streams do not cut into each other there.
class OutputStream {
 public:
  OutputStream(int pipe, int passed_to) : pipe_(pipe), passed_to_(passed_to) {}

  int pipe() const { return pipe_; }

  // Reads what is there; returns false once the stream has ended.
  bool pass_on(ByteSink& transcript) {
    char chunk[StreamLines::piece_size];
    const std::ptrdiff_t count = read_some(pipe_, chunk, sizeof chunk);
    if (count <= 0) {
      lines_.finish(transcript);
      return false;
    }
    const auto size = static_cast<std::size_t>(count);
    // Passing on comes first: the build must look as it does without the recorder.
    write_all(passed_to_, chunk, size);
    lines_.add(std::string_view(chunk, size), transcript);
    return true;
  }

 private:
  int pipe_;
  int passed_to_;
  StreamLines lines_;
};

// 0 when `path` is a regular file that this process may execute; else why not.
int execute_error(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    return errno;
  }
  if (!S_ISREG(status.st_mode)) {
    return EACCES;
  }
  return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

// The file that runs `command`, found as execvp finds it: a name with a slash as it is, else
// the first executable regular file of that name in the directories of PATH. Returns 0, or
// why the command cannot run: EACCES when some file of that name may not be executed,
// ENOENT or the like when there is none. The lookup is made here rather than left to
// posix_spawnp because some spawns (qemu-user's, glibc's before 2.24) cannot report a failed
// exec, only a child that exits with status 127.
int find_command(const std::string& command, std::string& found) {
  if (command.empty()) {
    return ENOENT;
  }
  if (command.find('/') != std::string::npos) {
    found = command;
    return execute_error(command);
  }
  const char* path = std::getenv("PATH");
  std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
  int error = ENOENT;
  for (;;) {
    const std::size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    // An empty entry is the current directory.
    std::string candidate(directory.empty() ? "." : directory);
    candidate += '/';
    candidate += command;
    const int candidate_error = execute_error(candidate);
    if (candidate_error == 0) {
      found = std::move(candidate);
      return 0;
    }
    if (candidate_error == EACCES) {
      error = EACCES;
    }
    if (colon == std::string_view::npos) {
      return error;
    }
    directories.remove_prefix(colon + 1);
  }
}

}  // namespace

CommandResult run_command(const std::vector<PathString>& arguments, ByteSink& transcript) {
  std::string program;
  if (const int error = find_command(arguments.front(), program); error != 0) {
    return {CommandResult::End::not_started, error, error_text(error)};
  }
  int output_pipe[2];
  int error_pipe[2];
  if (::pipe2(output_pipe, O_CLOEXEC) != 0) {
    return {CommandResult::End::not_started, errno, error_text(errno)};
  }
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(output_pipe[0]);
    ::close(output_pipe[1]);
    return {CommandResult::End::not_started, error, error_text(error)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error_pipe[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t child;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output_pipe[1]);
  ::close(error_pipe[1]);
  if (spawned != 0) {
    ::close(output_pipe[0]);
    ::close(error_pipe[0]);
    return {CommandResult::End::not_started, spawned, error_text(spawned)};
  }
  OutputStream streams[] = {{output_pipe[0], STDOUT_FILENO}, {error_pipe[0], STDERR_FILENO}};
  bool open[] = {true, true};
  while (open[0] || open[1]) {
    pollfd polled[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (open[i]) {
        polled[count++] = {streams[i].pipe(), POLLIN, 0};
      }
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (nfds_t p = 0; p < count; ++p) {
      if (polled[p].revents != 0) {
        const int i = polled[p].fd == streams[0].pipe() ? 0 : 1;
        open[i] = streams[i].pass_on(transcript);
      }
    }
  }
  ::close(output_pipe[0]);
  ::close(error_pipe[0]);
  int status;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return {CommandResult::End::exited, 1, error_text(errno)};
    }
  }
  if (WIFSIGNALED(status)) {
    return {CommandResult::End::killed, WTERMSIG(status), {}};
  }
  return {CommandResult::End::exited, WEXITSTATUS(status), {}};
}

void end_as_killed_by(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

std::unique_ptr<ScratchFile> ScratchFile::create(std::string& reason) {
  std::error_code error;
  const fs::path directory = fs::temp_directory_path(error);
  const int descriptor =
      ::open((error ? fs::path("/tmp") : directory).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    reason = error_text(errno);
    return nullptr;
  }
  return std::unique_ptr<ScratchFile>(new ScratchFile(descriptor));
}

ScratchFile::~ScratchFile() {
  ::close(descriptor_of(handle_));
}

bool ScratchFile::write(const char* data, std::size_t size) {
  return write_all(descriptor_of(handle_), data, size);
}

std::ptrdiff_t ScratchFile::read(char* buffer, std::size_t size) {
  return read_some(descriptor_of(handle_), buffer, size);
}

bool ScratchFile::rewind() {
  return ::lseek(descriptor_of(handle_), 0, SEEK_SET) == 0;
}

std::unique_ptr<DirectoryLock> DirectoryLock::take(const fs::path& directory, std::string& reason) {
  // The directory itself is locked, so that no lock file is ever left behind.
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    reason = error_text(errno);
    return nullptr;
  }
  while (::flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR) {
      reason = error_text(errno);
      ::close(descriptor);
      return nullptr;
    }
  }
  return std::unique_ptr<DirectoryLock>(new DirectoryLock(descriptor));
}

DirectoryLock::~DirectoryLock() {
  ::close(descriptor_of(handle_));
}

std::unique_ptr<ReadableFile> open_log_to_update(const fs::path& path) {
  return ReadableFile::open(path);
}

const bool open_files_block_replacement = false;

std::unique_ptr<ReplacementFile> ReplacementFile::create(const fs::path& directory,
                                                         std::string& reason) {
  std::string name = (directory / ".errextract-record.XXXXXX").native();
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    reason = error_text(errno);
    return nullptr;
  }
  return std::unique_ptr<ReplacementFile>(new ReplacementFile(descriptor, name));
}

ReplacementFile::~ReplacementFile() {
  if (handle_ >= 0) {
    ::close(descriptor_of(handle_));
  }
  if (!committed_) {
    ::unlink(path_.c_str());
  }
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  if (!write_all(descriptor_of(handle_), data, size)) {
    reason_ = error_text(errno);
    return false;
  }
  return true;
}

bool ReplacementFile::commit(const fs::path& target) {
  struct stat old;
  mode_t mode;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // A full disk may show only when the data is flushed at close.
  if (::fchmod(descriptor_of(handle_), mode) != 0 ||
      ::close(descriptor_of(std::exchange(handle_, -1))) != 0 ||
      ::rename(path_.c_str(), target.c_str()) != 0) {
    reason_ = error_text(errno);
    return false;
  }
  committed_ = true;
  return true;
}

struct SignalsHeld::Saved {
  sigset_t mask;
};

SignalsHeld::SignalsHeld() : saved_(std::make_unique<Saved>()) {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&held, signal_number);
  }
  ::sigprocmask(SIG_BLOCK, &held, &saved_->mask);
}

SignalsHeld::~SignalsHeld() {
  ::sigprocmask(SIG_SETMASK, &saved_->mask, nullptr);
}

}  // namespace errextract::platform
