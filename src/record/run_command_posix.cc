#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/handle.h"
#include "platform/interrupted_posix.h"
#include "record/run_command.h"
#include "record/stream_lines.h"

namespace errextract::platform {

namespace {

// The failure of the host's error number `error`, in the host's words.
Failure host_failure(int error) {
  return Failure{error_text(static_cast<std::uint32_t>(error)), static_cast<std::uint32_t>(error)};
}

// Succeeds when `path` is a regular file that this process may execute; else says why not.
Result<void> may_execute(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    return system_failure();
  }
  if (!S_ISREG(status.st_mode)) {
    return host_failure(EACCES);
  }
  if (::access(path.c_str(), X_OK) != 0) {
    return system_failure();
  }
  return {};
}

// The file that runs `command`, found as execvp finds it: a name with a slash as it is, else
// the first executable regular file of that name in the directories of PATH. Returns 0, or
// why the command cannot run: EACCES when some file of that name may not be executed,
// ENOENT or the like when there is none. The lookup is made here rather than left to
// posix_spawnp because some spawns (qemu-user's, glibc's before 2.24) cannot report a failed
// exec, only a child that exits with status 127.
Result<std::string> find_command(const std::string& command) {
  if (command.empty()) {
    return host_failure(ENOENT);
  }
  if (command.find('/') != std::string::npos) {
    if (const Result<void> runnable = may_execute(command); !runnable) {
      return runnable.failure();
    }
    return command;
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
    const Result<void> runnable = may_execute(candidate);
    if (runnable) {
      return candidate;
    }
    if (runnable.failure().host_error == EACCES) {
      error = EACCES;
    }
    if (colon == std::string_view::npos) {
      return host_failure(error);
    }
    directories.remove_prefix(colon + 1);
  }
}

// Where one of the command's output streams goes: the end this process reads, and the end the
// command writes, which this process closes once the command has it.
struct Channel {
  Handle read;
  Handle write;
  bool terminal = false;
};

// A pipe, both ends closed on exec.
Result<Channel> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return system_failure();
  }
  return Channel{Handle(ends[0]), Handle(ends[1])};
}

// A pseudo-terminal of the size of `terminal`, this process's own, that passes bytes as they
// are written (no CR LF translation). Opened with O_NOCTTY, by a command that starts no
// session, it is nobody's controlling terminal, so Ctrl-C still comes from the real one.
Result<Channel> open_terminal(int terminal) {
  Handle controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128];
  if (!controller.valid() || ::grantpt(controller.descriptor()) != 0 ||
      ::unlockpt(controller.descriptor()) != 0 ||
      ::ptsname_r(controller.descriptor(), name, sizeof name) != 0) {
    return system_failure();
  }
  Handle device(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings;
  if (!device.valid() || ::tcgetattr(device.descriptor(), &settings) != 0) {
    return system_failure();
  }
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
  if (::tcsetattr(device.descriptor(), TCSANOW, &settings) != 0) {
    return system_failure();
  }
  // A terminal whose size cannot be had or given keeps the default size: only a command that
  // lays its output out by the width sees the difference.
  if (winsize size; ::ioctl(terminal, TIOCGWINSZ, &size) == 0) {
    static_cast<void>(::ioctl(device.descriptor(), TIOCSWINSZ, &size));
  }
  return Channel{std::move(controller), std::move(device), true};
}

// A pipe, or a pseudo-terminal when `passed_to` is a terminal.
Result<Channel> open_channel(int passed_to) {
  if (::isatty(passed_to)) {
    if (Result<Channel> terminal = open_terminal(passed_to)) {
      return terminal;
    }
  }
  return open_pipe();
}

// One of the command's output streams: passed on as it comes, and into the transcript.
class OutputStream {
 public:
  OutputStream(Channel& channel, int passed_to)
      : from_(std::move(channel.read)), terminal_(channel.terminal), passed_to_(passed_to) {}

  int descriptor() const { return from_.descriptor(); }

  // Reads once what is there; returns false once the stream has ended. A pseudo-terminal ends
  // with EIO when the last writer has closed it; a stream read after the command's end with
  // EAGAIN, when it has nothing more for now.
  bool pass_on(ByteSink& transcript) {
    char chunk[StreamLines::piece_size];
    const Result<std::size_t> count = from_.read_some(chunk, sizeof chunk);
    if (!count || *count == 0) {
      return false;
    }
    const std::size_t size = *count;
    // Passing on comes first: the build must look as it does without the recorder. A stream of
    // the build's that refuses its writes gets no more; the command's is read on all the same.
    passing_on_ = passing_on_ && write_all(passed_to_, chunk, size);
    recording_ = recording_ && lines_.add(std::string_view(chunk, size), transcript);
    return true;
  }

  // Passes on what the stream holds once the command has ended, and the last line. A pipe has
  // all the command wrote by then; a pseudo-terminal hands its bytes on a moment later, so it
  // is waited on until `deadline`, fixed from the command's end. Neither is read past it,
  // however long a process that the command left behind goes on writing.
  void drain(ByteSink& transcript, std::chrono::steady_clock::time_point deadline) {
    const int flags = ::fcntl(from_.descriptor(), F_GETFL);
    if (flags >= 0 && ::fcntl(from_.descriptor(), F_SETFL, flags | O_NONBLOCK) == 0) {
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          break;
        }
        pollfd polled = {from_.descriptor(), POLLIN, 0};
        if (::poll(&polled, 1, terminal_ ? static_cast<int>(left.count()) : 0) <= 0 ||
            !pass_on(transcript)) {
          break;
        }
      }
    }
    if (recording_) {
      // The transcript's last write: what it refuses is lost with it, as a refused add is.
      static_cast<void>(lines_.finish(transcript));
    }
  }

 private:
  Handle from_;
  bool terminal_;
  int passed_to_;
  StreamLines lines_;
  /// False once the build's stream, or the transcript, has refused a write.
  bool passing_on_ = true;
  bool recording_ = true;
};

// The write end of the pipe that tells of the command's end, for the SIGCHLD handler.
volatile std::sig_atomic_t end_descriptor = -1;

extern "C" void tell_of_end(int) {
  const int saved = errno;
  const char byte = 0;
  static_cast<void>(::write(end_descriptor, &byte, 1));
  errno = saved;
}

// While this lives, SIGCHLD writes a byte to a pipe, so that one poll waits for the command's
// end beside its streams: they may stay open in processes it left behind. The command starts
// with SIGCHLD's default action, as exec gives every handled signal.
class EndPipe {
 public:
  Result<void> open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      return system_failure();
    }
    read_ = Handle(ends[0]);
    write_ = Handle(ends[1]);
    end_descriptor = write_.descriptor();
    struct sigaction tell {};
    tell.sa_handler = tell_of_end;
    tell.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&tell.sa_mask);
    if (::sigaction(SIGCHLD, &tell, &saved_) != 0) {
      return system_failure();
    }
    installed_ = true;
    return {};
  }
  ~EndPipe() {
    if (installed_) {
      ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    end_descriptor = -1;
  }

  int descriptor() const { return read_.descriptor(); }
  // Takes what the handler wrote.
  void clear() const {
    char bytes[64];
    for (Result<std::size_t> count = read_.read_some(bytes, sizeof bytes); count && *count > 0;
         count = read_.read_some(bytes, sizeof bytes)) {
    }
  }

 private:
  Handle read_;
  Handle write_;
  struct sigaction saved_ {};
  bool installed_ = false;
};

// While this lives, SIGINT and SIGQUIT, which Ctrl-C and Ctrl-\\ send the whole foreground
// group, are the command's alone, as system() leaves them: the recorder waits for it to end, and
// ends as it did. The command gets them as this process had them.
class InterruptsToTheCommand {
 public:
  InterruptsToTheCommand() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&to_default_);
    for (std::size_t i = 0; i < std::size(signals_); ++i) {
      if (::sigaction(signals_[i], &ignore, &saved_[i]) == 0 && saved_[i].sa_handler != SIG_IGN) {
        sigaddset(&to_default_, signals_[i]);
      }
    }
  }
  ~InterruptsToTheCommand() {
    for (std::size_t i = 0; i < std::size(signals_); ++i) {
      ::sigaction(signals_[i], &saved_[i], nullptr);
    }
  }
  InterruptsToTheCommand(const InterruptsToTheCommand&) = delete;
  InterruptsToTheCommand& operator=(const InterruptsToTheCommand&) = delete;

  /// The signals the command must get back as they were.
  const sigset_t& to_default() const { return to_default_; }

 private:
  static constexpr int signals_[] = {SIGINT, SIGQUIT};
  struct sigaction saved_[std::size(signals_)]{};
  sigset_t to_default_;
};

CommandFailure not_started(int error) {
  CommandFailure failure;
  failure.reason = error_text(static_cast<std::uint32_t>(error));
  failure.host_error = static_cast<std::uint32_t>(error);
  return failure;
}

CommandFailure lost(int error) {
  CommandFailure failure = not_started(error);
  failure.started = true;
  return failure;
}

}  // namespace

Result<CommandEnd, CommandFailure> run_command(const std::vector<PathString>& arguments,
                                               ByteSink& transcript) {
  const Result<std::string> program = find_command(arguments.front());
  if (!program) {
    return not_started(static_cast<int>(program.failure().host_error));
  }
  // Standard output and error that are one file here (a pipe that Ninja reads, a terminal)
  // are one channel for the command too, so that what it writes keeps its order.
  struct stat output_file;
  struct stat errors_file;
  const bool one_channel =
      ::fstat(STDOUT_FILENO, &output_file) == 0 && ::fstat(STDERR_FILENO, &errors_file) == 0 &&
      output_file.st_dev == errors_file.st_dev && output_file.st_ino == errors_file.st_ino;
  Result<Channel> output = open_channel(STDOUT_FILENO);
  if (!output) {
    return not_started(static_cast<int>(output.failure().host_error));
  }
  Result<Channel> errors = one_channel ? Channel{} : open_channel(STDERR_FILENO);
  if (!errors) {
    return not_started(static_cast<int>(errors.failure().host_error));
  }
  EndPipe ended;
  if (const Result<void> opened = ended.open(); !opened) {
    return not_started(static_cast<int>(opened.failure().host_error));
  }
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
    return not_started(error);
  }
  const int errors_write = one_channel ? output->write.descriptor() : errors->write.descriptor();
  int prepared =
      posix_spawn_file_actions_adddup2(&actions, output->write.descriptor(), STDOUT_FILENO);
  if (prepared == 0) {
    prepared = posix_spawn_file_actions_adddup2(&actions, errors_write, STDERR_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  InterruptsToTheCommand interrupts;
  posix_spawnattr_t attributes;
  if (prepared == 0) {
    prepared = posix_spawnattr_init(&attributes);
  }
  if (prepared == 0) {
    prepared = posix_spawnattr_setsigdefault(&attributes, &interrupts.to_default());
    if (prepared == 0) {
      prepared = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    if (prepared != 0) {
      posix_spawnattr_destroy(&attributes);
    }
  }
  pid_t child;
  const int spawned = prepared != 0 ? prepared
                                    : ::posix_spawn(&child, program->c_str(), &actions, &attributes,
                                                    argv.data(), environ);
  if (prepared == 0) {
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Only the command's copies of the write ends may keep its streams open; what closing ours
  // reports is nothing to the command.
  static_cast<void>(output->write.close());
  static_cast<void>(errors->write.close());
  if (spawned != 0) {
    return not_started(spawned);
  }
  std::vector<OutputStream> streams;
  streams.emplace_back(*output, STDOUT_FILENO);
  if (!one_channel) {
    streams.emplace_back(*errors, STDERR_FILENO);
  }
  std::vector<bool> open(streams.size(), true);
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child || (waited < 0 && errno != EINTR)) {
      if (waited < 0) {
        return lost(errno);
      }
      break;
    }
    pollfd polled[3] = {{ended.descriptor(), POLLIN, 0}};
    nfds_t count = 1;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (open[i]) {
        polled[count++] = {streams[i].descriptor(), POLLIN, 0};
      }
    }
    if (::poll(polled, count, -1) < 0 && errno != EINTR) {
      // Nothing to wait with: wait for the command alone.
      const pid_t ended_child =
          platform::retried_when_interrupted([&] { return ::waitpid(child, &status, 0); });
      if (ended_child < 0) {
        return lost(errno);
      }
      break;
    }
    ended.clear();
    for (nfds_t p = 1; p < count; ++p) {
      if (polled[p].revents != 0) {
        const std::size_t i = polled[p].fd == streams[0].descriptor() ? 0 : 1;
        open[i] = streams[i].pass_on(transcript);
      }
    }
  }
  // A pseudo-terminal hands on what was written to it a moment after: it is read for this long
  // after the command's end, and no longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  for (OutputStream& stream : streams) {
    stream.drain(transcript, deadline);
  }
  if (WIFSIGNALED(status)) {
    return CommandEnd{true, WTERMSIG(status), {}};
  }
  return CommandEnd{false, WEXITSTATUS(status), {}};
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

}  // namespace errextract::platform
