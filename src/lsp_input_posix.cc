#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "lsp_input.h"

namespace errextract {

ClientInput::Wait ClientInput::wait(int milliseconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int ready = poll(&input, 1, milliseconds);
    if (ready > 0) {
      return Wait::ready;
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
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

bool write_to_client(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace errextract
