#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>

#include "lsp/input.h"
#include "platform/handle.h"
#include "platform/interrupted_posix.h"

#if defined(__linux__)
#include <sys/inotify.h>
#endif

namespace errextract {

// The inotify instance (none where there is none) and its watches, and the pipe that `wake`
// writes to.
struct ClientInput::Watches {
  platform::Handle notifications;
  std::map<std::filesystem::path, int> watches;
  platform::Handle wake_reader;
  platform::Handle wake_writer;
};

ClientInput::ClientInput() : watches_(std::make_unique<Watches>()) {
  // A client that quits may close its end of the output before the last reply is written: the
  // write then fails, and the server ends as the protocol says, rather than by the signal.
  ::signal(SIGPIPE, SIG_IGN);
#if defined(__linux__)
  watches_->notifications = platform::Handle(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
#endif
  int ends[2];
  if (::pipe(ends) == 0) {
    watches_->wake_reader = platform::Handle(ends[0]);
    watches_->wake_writer = platform::Handle(ends[1]);
    for (const int end : ends) {
      ::fcntl(end, F_SETFD, FD_CLOEXEC);
      ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
  }
}

ClientInput::~ClientInput() = default;

bool ClientInput::watch_directories(const std::set<std::filesystem::path>& directories) {
#if defined(__linux__)
  if (!watches_->notifications.valid()) {
    return directories.empty();
  }
  const int notifications = watches_->notifications.descriptor();
  std::map<std::filesystem::path, int>& watches = watches_->watches;
  for (auto watch = watches.begin(); watch != watches.end();) {
    if (directories.contains(watch->first)) {
      ++watch;
    } else {
      inotify_rm_watch(notifications, watch->second);
      watch = watches.erase(watch);
    }
  }
  // A log is rewritten in place, or renamed over the old one as errextract-record writes it;
  // each write of an append is left to the close that ends it. A link is never watched through.
  constexpr std::uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW;
  bool all = true;
  for (const std::filesystem::path& directory : directories) {
    if (watches.contains(directory)) {
      continue;
    }
    const int watch = inotify_add_watch(notifications, directory.c_str(), events);
    if (watch >= 0) {
      watches.emplace(directory, watch);
    } else {
      all = false;
    }
  }
  return all;
#else
  return directories.empty();
#endif
}

void ClientInput::wake() {
  const char byte = 0;
  // A full pipe already holds a wake-up.
  if (::write(watches_->wake_writer.descriptor(), &byte, 1) < 0) {
    return;
  }
}

Result<ClientInput::Wait> ClientInput::wait(int milliseconds) {
  pollfd waited[3] = {{STDIN_FILENO, POLLIN, 0},
                      {watches_->wake_reader.descriptor(), POLLIN, 0},
                      {watches_->notifications.descriptor(), POLLIN, 0}};
  const nfds_t count = watches_->notifications.valid() ? 3 : 2;
  const int ready =
      platform::retried_when_interrupted([&] { return poll(waited, count, milliseconds); });
  if (ready > 0) {
    if (waited[0].revents != 0) {
      return Wait::ready;
    }
    if (waited[1].revents != 0) {
      char bytes[64];
      while (::read(watches_->wake_reader.descriptor(), bytes, sizeof bytes) > 0) {
      }
      return Wait::woken;
    }
#if defined(__linux__)
    // What changed does not matter, the logs' stamps tell; a watch that the kernel dropped
    // (its directory deleted) is added again by the next `watch_directories`.
    alignas(inotify_event) char events[4096];
    for (ssize_t got;
         (got = ::read(watches_->notifications.descriptor(), events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_IGNORED) != 0) {
          std::erase_if(watches_->watches,
                        [event](const auto& watch) { return watch.second == event->wd; });
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
#endif
    return Wait::changed;
  }
  if (ready == 0) {
    return Wait::timed_out;
  }
  return Failure{"cannot wait for standard input: " + platform::error_text(errno)};
}

Result<std::size_t> ClientInput::read(char* buffer, std::size_t size) {
  return platform::read_some(STDIN_FILENO, buffer, size);
}

Result<void> write_to_client(const char* data, std::size_t size) {
  return platform::write_all(STDOUT_FILENO, data, size);
}

}  // namespace errextract
