#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "handle.h"
#include "lsp_input.h"

#if defined(__linux__)
#include <sys/inotify.h>
#endif

namespace errextract {

// The inotify instance, or -1 where there is none.
struct ClientInput::Watches {
  int notifications = -1;
};

ClientInput::ClientInput() : watches_(std::make_unique<Watches>()) {
#if defined(__linux__)
  watches_->notifications = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
}

ClientInput::~ClientInput() {
  if (watches_->notifications >= 0) {
    close(watches_->notifications);
  }
}

bool ClientInput::watch_directory(const std::filesystem::path& directory) {
#if defined(__linux__)
  // A log is rewritten in place, or renamed over the old one as errextract-record writes it.
  constexpr std::uint32_t events =
      IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
  return watches_->notifications >= 0 &&
         inotify_add_watch(watches_->notifications, directory.c_str(), events) >= 0;
#else
  (void)directory;
  return false;
#endif
}

ClientInput::Wait ClientInput::wait(int milliseconds) {
  pollfd waited[2] = {{STDIN_FILENO, POLLIN, 0}, {watches_->notifications, POLLIN, 0}};
  const nfds_t count = watches_->notifications >= 0 ? 2 : 1;
  for (;;) {
    const int ready = poll(waited, count, milliseconds);
    if (ready > 0) {
      if (waited[0].revents != 0) {
        return Wait::ready;
      }
      // The events themselves do not matter: the logs' stamps tell what changed.
      alignas(8) char events[4096];
      while (::read(watches_->notifications, events, sizeof events) > 0) {
      }
      return Wait::changed;
    }
    if (ready == 0) {
      return Wait::timed_out;
    }
    if (errno != EINTR) {
      return Wait::failed;
    }
  }
}

std::ptrdiff_t ClientInput::read(char* buffer, std::size_t size) {
  return platform::read_some(STDIN_FILENO, buffer, size);
}

bool write_to_client(const char* data, std::size_t size) {
  return platform::write_all(STDOUT_FILENO, data, size);
}

}  // namespace errextract
