#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "handle.h"
#include "lsp_input.h"

namespace errextract {

// Standard input is read by a thread of its own, since a pipe cannot be waited on (and under
// Wine cannot even be peeked at): its bytes wait in `bytes` until taken, and `has_bytes` is
// set while there are some or the input has ended, so that it can be waited on with the
// directories' change notifications.
struct ClientInput::Watches {
  std::map<std::filesystem::path, HANDLE> notifications;
  // Set by `wake`.
  HANDLE woken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE reader = nullptr;
  HANDLE has_bytes = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Set when `bytes` has been taken, for the reader to read on.
  HANDLE taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CRITICAL_SECTION lock;
  std::string bytes;
  bool ended = false;
  bool failed = false;
};

namespace {

DWORD WINAPI read_standard_input(void* argument) {
  auto& watches = *static_cast<ClientInput::Watches*>(argument);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    char block[64 * 1024];
    DWORD got = 0;
    const bool read = ReadFile(input, block, sizeof block, &got, nullptr);
    EnterCriticalSection(&watches.lock);
    watches.bytes.append(block, got);
    watches.ended = !read || got == 0;
    watches.failed = !read && GetLastError() != ERROR_BROKEN_PIPE;
    const bool ended = watches.ended;
    SetEvent(watches.has_bytes);
    LeaveCriticalSection(&watches.lock);
    if (ended) {
      return 0;
    }
    WaitForSingleObject(watches.taken, INFINITE);
  }
}

}  // namespace

ClientInput::ClientInput() : watches_(std::make_unique<Watches>()) {
  InitializeCriticalSection(&watches_->lock);
  watches_->reader = CreateThread(nullptr, 0, read_standard_input, watches_.get(), 0, nullptr);
}

// The reader may still be blocked in its read: the process ends it as it exits, and the state
// it uses is left to it.
ClientInput::~ClientInput() {
  for (const auto& [directory, notification] : watches_->notifications) {
    FindCloseChangeNotification(notification);
  }
  CloseHandle(watches_->woken);
  if (watches_->reader != nullptr) {
    CloseHandle(watches_->reader);
    watches_.release();
  }
}

bool ClientInput::watch_directories(const std::set<std::filesystem::path>& directories) {
  std::map<std::filesystem::path, HANDLE>& notifications = watches_->notifications;
  for (auto watch = notifications.begin(); watch != notifications.end();) {
    if (directories.contains(watch->first)) {
      ++watch;
    } else {
      FindCloseChangeNotification(watch->second);
      watch = notifications.erase(watch);
    }
  }
  bool all = true;
  for (const std::filesystem::path& directory : directories) {
    // WaitForMultipleObjects takes at most 64 handles, two of which are the input's and the
    // wake-up's.
    if (notifications.contains(directory)) {
      continue;
    }
    const HANDLE notification =
        notifications.size() + 2 >= MAXIMUM_WAIT_OBJECTS
            ? INVALID_HANDLE_VALUE
            : FindFirstChangeNotificationW(directory.c_str(), FALSE,
                                           FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                               FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (notification == INVALID_HANDLE_VALUE) {
      all = false;
    } else {
      notifications.emplace(directory, notification);
    }
  }
  return all;
}

void ClientInput::wake() {
  SetEvent(watches_->woken);
}

ClientInput::Wait ClientInput::wait(int milliseconds) {
  if (watches_->reader == nullptr) {
    return Wait::failed;
  }
  std::vector<HANDLE> handles{watches_->has_bytes, watches_->woken};
  for (const auto& [directory, notification] : watches_->notifications) {
    handles.push_back(notification);
  }
  const DWORD signalled =
      WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                             milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
  if (signalled == WAIT_OBJECT_0) {
    return Wait::ready;
  }
  if (signalled == WAIT_OBJECT_0 + 1) {
    return Wait::woken;
  }
  if (signalled > WAIT_OBJECT_0 + 1 && signalled < WAIT_OBJECT_0 + handles.size()) {
    // A directory that is gone can no longer be waited on: it is watched again once it is back.
    const HANDLE notification = handles[signalled - WAIT_OBJECT_0];
    if (!FindNextChangeNotification(notification)) {
      std::erase_if(watches_->notifications, [notification](const auto& watch) {
        if (watch.second != notification) {
          return false;
        }
        FindCloseChangeNotification(notification);
        return true;
      });
    }
    return Wait::changed;
  }
  return signalled == WAIT_TIMEOUT ? Wait::timed_out : Wait::failed;
}

std::ptrdiff_t ClientInput::read(char* buffer, std::size_t size) {
  WaitForSingleObject(watches_->has_bytes, INFINITE);
  EnterCriticalSection(&watches_->lock);
  const std::size_t taken = std::min(size, watches_->bytes.size());
  watches_->bytes.copy(buffer, taken);
  watches_->bytes.erase(0, taken);
  const bool failed = taken == 0 && watches_->failed;
  if (watches_->bytes.empty() && !watches_->ended) {
    ResetEvent(watches_->has_bytes);
    SetEvent(watches_->taken);
  }
  LeaveCriticalSection(&watches_->lock);
  return failed ? -1 : static_cast<std::ptrdiff_t>(taken);
}

bool write_to_client(const char* data, std::size_t size) {
  return platform::write_all(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)), data,
                             size);
}

}  // namespace errextract
