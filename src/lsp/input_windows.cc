#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lsp/input.h"
#include "platform/handle_windows.h"

namespace errextract {

namespace {

// What a directory's watch is told of, in words that ReadDirectoryChangesW takes: an entry
// added, removed or renamed, and a file written or grown.
constexpr DWORD watched_changes =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

// One directory's watch: its handle, opened without following a reparse point, and the read of
// its changes under way. The read's completion runs on the thread that waits, in its alertable
// wait, so none of this is shared with another thread. It stays where it is until that
// completion has run, cancelled or not, since the system writes into it until then.
struct DirectoryWatch {
  platform::Handle directory;
  OVERLAPPED overlapped{};
  // The changes themselves are never read: the logs' stamps tell what changed.
  alignas(DWORD) char changes[4096];
  bool* changed = nullptr;
  // True from the read's start to its completion.
  bool reading = false;
  // True once the directory can no longer be watched (it was deleted, say).
  bool lost = false;
  // True once the watch is let go: its completion starts no other read.
  bool ending = false;
};

}  // namespace

// Standard input is read by a thread of its own, since a pipe cannot be waited on (and under
// Wine cannot even be peeked at): its bytes wait in `bytes` until taken, and `has_bytes` is
// set while there are some or the input has ended, so that it can be waited on with the
// directories' change notifications.
struct ClientInput::Watches {
  std::map<std::filesystem::path, std::unique_ptr<DirectoryWatch>> directories;
  // Set by a watch's completion; taken by the wait that reports it.
  bool changed = false;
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

void CALLBACK change_read(DWORD error, DWORD size, OVERLAPPED* overlapped);

// Starts the read of `watch`'s next changes; false when it cannot be, and the directory is then
// not watched.
bool read_changes(DirectoryWatch& watch) {
  watch.overlapped = OVERLAPPED{};
  watch.overlapped.hEvent = &watch;
  watch.reading = ReadDirectoryChangesW(platform::handle_of(watch.directory), watch.changes,
                                        sizeof watch.changes, FALSE, watched_changes, nullptr,
                                        &watch.overlapped, change_read) != FALSE;
  return watch.reading;
}

// A read's completion: a change (or more than the buffer held, which is still one), or the end
// of the watch, cancelled or lost with its directory.
void CALLBACK change_read(DWORD error, DWORD, OVERLAPPED* overlapped) {
  // A completion routine is given no argument of its own: the event, which it does not use,
  // carries the watch.
  auto& watch = *static_cast<DirectoryWatch*>(overlapped->hEvent);
  watch.reading = false;
  if (watch.ending || error == ERROR_OPERATION_ABORTED) {
    return;
  }
  *watch.changed = true;
  watch.lost = error != ERROR_SUCCESS || !read_changes(watch);
}

// `directory` opened to be watched: a directory itself, never through a link or junction, which
// could make a stranger's directory look like one of the workspace's. Null when it cannot be.
std::unique_ptr<DirectoryWatch> open_watch(const std::filesystem::path& directory, bool& changed) {
  platform::Handle handle = platform::owned(CreateFileW(
      directory.c_str(), FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!handle.valid() || !GetFileInformationByHandle(platform::handle_of(handle), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      !platform::is_own_entry(platform::handle_of(handle), directory)) {
    return nullptr;
  }
  auto watch = std::make_unique<DirectoryWatch>();
  watch->directory = std::move(handle);
  watch->changed = &changed;
  if (!read_changes(*watch)) {
    return nullptr;
  }
  return watch;
}

// Ends `watch`'s read and waits for its completion, after which nothing writes into it. A read
// that completed before it could be cancelled has its completion queued all the same.
void end_watch(DirectoryWatch& watch) {
  watch.ending = true;
  if (watch.reading) {
    CancelIoEx(platform::handle_of(watch.directory), &watch.overlapped);
  }
  while (watch.reading) {
    SleepEx(INFINITE, TRUE);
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
  for (auto& [directory, watch] : watches_->directories) {
    end_watch(*watch);
  }
  watches_->directories.clear();
  if (watches_->reader.valid()) {
    static_cast<void>(watches_->reader.release());
    static_cast<void>(watches_->has_bytes.release());
    static_cast<void>(watches_->taken.release());
    watches_.release();
  }
}

bool ClientInput::watch_directories(const std::set<std::filesystem::path>& directories) {
  std::map<std::filesystem::path, std::unique_ptr<DirectoryWatch>>& watches = watches_->directories;
  std::erase_if(watches, [&directories](auto& watch) {
    const bool ends = watch.second->lost || !directories.contains(watch.first);
    if (ends) {
      end_watch(*watch.second);
    }
    return ends;
  });
  bool all = true;
  for (const std::filesystem::path& directory : directories) {
    if (watches.contains(directory)) {
      continue;
    }
    std::unique_ptr<DirectoryWatch> watch = open_watch(directory, watches_->changed);
    if (watch) {
      watches.emplace(directory, std::move(watch));
    } else {
      all = false;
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
  const HANDLE handles[] = {platform::handle_of(watches_->has_bytes),
                            platform::handle_of(watches_->woken)};
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
  for (;;) {
    if (std::exchange(watches_->changed, false)) {
      return Wait::changed;
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD left =
        milliseconds < 0 ? INFINITE : static_cast<DWORD>(until > now ? until - now : 0);
    // Alertable, so that the watches' completions run here, between two waits.
    const DWORD signalled = WaitForMultipleObjectsEx(2, handles, FALSE, left, TRUE);
    if (signalled == WAIT_OBJECT_0) {
      return Wait::ready;
    }
    if (signalled == WAIT_OBJECT_0 + 1) {
      return Wait::woken;
    }
    if (signalled == WAIT_TIMEOUT) {
      return std::exchange(watches_->changed, false) ? Wait::changed : Wait::timed_out;
    }
    if (signalled != WAIT_IO_COMPLETION) {
      return Failure{"cannot wait for standard input: " + platform::error_text(GetLastError())};
    }
  }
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
