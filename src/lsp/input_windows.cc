#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lsp/input.h"
#include "platform/handle_windows.h"

namespace errextract {

namespace {

// A directory's change notification, closed as such when destroyed.
class ChangeNotification {
 public:
  explicit ChangeNotification(HANDLE handle) : handle_(handle) {}
  ~ChangeNotification() { FindCloseChangeNotification(handle_); }
  ChangeNotification(const ChangeNotification&) = delete;
  ChangeNotification& operator=(const ChangeNotification&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

// Standard input is read by a thread of its own, since a pipe cannot be waited on (and under
// Wine cannot even be peeked at): its bytes wait in `bytes` until taken, and `has_bytes` is
// set while there are some or the input has ended, so that it can be waited on with the
// directories' change notifications.
struct ClientInput::Watches {
  std::map<std::filesystem::path, ChangeNotification> notifications;
  // Set by `wake`.
  platform::Handle woken = platform::new_event(false);
  platform::Handle reader;
  platform::Handle has_bytes = platform::new_event(true);
  // Set when `bytes` has been taken, for the reader to read on.
  platform::Handle taken = platform::new_event(false);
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
    SetEvent(platform::handle_of(watches.has_bytes));
    LeaveCriticalSection(&watches.lock);
    if (ended ||
        WaitForSingleObject(platform::handle_of(watches.taken), INFINITE) != WAIT_OBJECT_0) {
      return 0;
    }
  }
}

}  // namespace

ClientInput::ClientInput() : watches_(std::make_unique<Watches>()) {
  InitializeCriticalSection(&watches_->lock);
  // Without its events the reader could not hand its bytes on: the first wait fails instead.
  if (watches_->woken.valid() && watches_->has_bytes.valid() && watches_->taken.valid()) {
    watches_->reader =
        platform::owned(CreateThread(nullptr, 0, read_standard_input, watches_.get(), 0, nullptr));
  }
}

// The reader may still be blocked in its read: the process ends it as it exits, and the state
// it uses, its events included, is left to it.
ClientInput::~ClientInput() {
  watches_->notifications.clear();
  if (watches_->reader.valid()) {
    static_cast<void>(watches_->reader.release());
    static_cast<void>(watches_->has_bytes.release());
    static_cast<void>(watches_->taken.release());
    watches_.release();
  }
}

bool ClientInput::watch_directories(const std::set<std::filesystem::path>& directories) {
  std::map<std::filesystem::path, ChangeNotification>& notifications = watches_->notifications;
  std::erase_if(notifications,
                [&directories](const auto& watch) { return !directories.contains(watch.first); });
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
      notifications.try_emplace(directory, notification);
    }
  }
  return all;
}

void ClientInput::wake() {
  SetEvent(platform::handle_of(watches_->woken));
}

Result<ClientInput::Wait> ClientInput::wait(int milliseconds) {
  if (!watches_->reader.valid()) {
    return Failure{"cannot read standard input: no thread or event to read it with"};
  }
  std::vector<HANDLE> handles{platform::handle_of(watches_->has_bytes),
                              platform::handle_of(watches_->woken)};
  for (const auto& [directory, notification] : watches_->notifications) {
    handles.push_back(notification.get());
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
        return watch.second.get() == notification;
      });
    }
    return Wait::changed;
  }
  if (signalled == WAIT_TIMEOUT) {
    return Wait::timed_out;
  }
  return Failure{"cannot wait for standard input: " + platform::error_text(GetLastError())};
}

Result<std::size_t> ClientInput::read(char* buffer, std::size_t size) {
  if (WaitForSingleObject(platform::handle_of(watches_->has_bytes), INFINITE) != WAIT_OBJECT_0) {
    return platform::system_failure();
  }
  EnterCriticalSection(&watches_->lock);
  const std::size_t taken = std::min(size, watches_->bytes.size());
  watches_->bytes.copy(buffer, taken);
  watches_->bytes.erase(0, taken);
  const bool failed = taken == 0 && watches_->failed;
  if (watches_->bytes.empty() && !watches_->ended) {
    ResetEvent(platform::handle_of(watches_->has_bytes));
    SetEvent(platform::handle_of(watches_->taken));
  }
  LeaveCriticalSection(&watches_->lock);
  if (failed) {
    return Failure{"cannot read standard input"};
  }
  return taken;
}

Result<void> write_to_client(const char* data, std::size_t size) {
  return platform::write_all(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)), data,
                             size);
}

}  // namespace errextract
