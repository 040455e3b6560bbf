#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "log_files.h"
#include "platform.h"

namespace errextract::platform {

namespace fs = std::filesystem;

namespace {

// The lock's file, and how a replacement's name begins, beside the log: the process and the time
// end it, so that no file another user made there can stand in its way. Only the holder of the
// lock makes one, so whatever else stands there is a leftover.
constexpr const wchar_t* lock_name = L".errextract-record.lock";
constexpr const wchar_t* replacement_prefix = L".errextract-record.new";

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const Handle& handle) {
  return reinterpret_cast<HANDLE>(handle.get());
}

Handle owned(HANDLE handle) {
  return Handle(handle == INVALID_HANDLE_VALUE ? Handle::none
                                               : reinterpret_cast<std::intptr_t>(handle));
}

bool is_sharing_error(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` until it succeeds, fails otherwise than by sharing, or a second has passed:
// an editor or a virus scanner may hold the log open without sharing it for a moment, and
// after that the build goes on without the update. Returns 0, or the last attempt's error.
template <typename Attempt>
DWORD with_sharing_patience(Attempt attempt) {
  constexpr ULONGLONG patience_ms = 1000;
  constexpr DWORD retry_ms = 20;
  const ULONGLONG deadline = GetTickCount64() + patience_ms;
  for (;;) {
    if (attempt()) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (!is_sharing_error(error) || GetTickCount64() >= deadline) {
      return error;
    }
    Sleep(retry_ms);
  }
}

// Opens `path` with `access`, sharing everything, never through a link: a reparse point is
// opened itself. Directories open too, so that they can be told apart.
Handle open_file(const fs::path& path, DWORD access, DWORD* error) {
  Handle file;
  *error = with_sharing_patience([&] {
    file = owned(CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid();
  });
  return file;
}

}  // namespace

std::vector<fs::path> ScratchFile::places() const {
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  std::vector<fs::path> places;
  if (length != 0 && length <= MAX_PATH) {
    places.emplace_back(temporary);
  }
  if (places.empty() || places.front() != last_resort_) {
    places.push_back(last_resort_);
  }
  return places;
}

Handle ScratchFile::make_in(const fs::path& directory, std::uint32_t* error) {
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(directory.c_str(), L"err", 0, name) == 0) {
    *error = GetLastError();
    return Handle();
  }
  // Deleted when the last handle closes, however the process ends.
  Handle file = owned(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.valid()) {
    *error = GetLastError();
    DeleteFileW(name);
  }
  return file;
}

bool ScratchFile::rewind() {
  return SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0;
}

std::string ScratchFile::write_error() const {
  return error_text(last_error_ != 0 ? last_error_ : ERROR_DISK_FULL);
}

bool DirectoryLock::take(const fs::path& directory, std::chrono::milliseconds longest,
                         const Waiting& waiting, std::string* err) {
  // A file of the directory, opened by one process at a time and deleted when closed: the
  // lock belongs to the directory, whatever drive, share or short name leads to it, and goes
  // when its holder ends, however it ends.
  const fs::path path = directory / lock_name;
  const ULONGLONG start = GetTickCount64();
  ULONGLONG denied_since = start;
  bool told = false;
  for (DWORD wait_ms = 1;; wait_ms = std::min<DWORD>(2 * wait_ms, 16)) {
    handle_ =
        owned(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (handle_.valid()) {
      break;
    }
    // Held, or being deleted by the last holder (access denied while it is, then nothing there
    // for a moment); but access refused by a directory in the lock's place is no wait at all,
    // nor, for more than a second, by a directory this user may not make the file in.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const ULONGLONG now = GetTickCount64();
    const bool nothing_there = attributes == INVALID_FILE_ATTRIBUTES;
    if (error != ERROR_ACCESS_DENIED || !nothing_there) {
      denied_since = now;
    }
    const bool refused =
        error == ERROR_ACCESS_DENIED &&
        (nothing_there ? now - denied_since >= 1000 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    if (!is_sharing_error(error) || refused) {
      *err = "cannot lock " + message_text(directory) + ": " + error_text(error);
      return false;
    }
    const ULONGLONG waited = now - start;
    if (!told && waited >= 2000) {
      told = true;
      waiting("waiting for the lock on " + message_text(directory));
    }
    if (waited >= static_cast<ULONGLONG>(longest.count())) {
      *err = "the lock on " + message_text(directory) + " was held for more than " +
             std::to_string(longest.count() / 1000) + " s";
      return false;
    }
    Sleep(wait_ms);
  }
  // What holders killed while they made a replacement left; another user's stays, as it may.
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW((directory / (std::wstring(replacement_prefix) + L"*")).c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((directory / found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return true;
}

// The lock file is gone with its holder, so the replacements are found by their names instead.
void DirectoryLock::note_replacement(const fs::path&) {}

void DirectoryLock::forget_replacement() {}

struct LogFile::Identity {
  DWORD volume;
  DWORD index_high;
  DWORD index_low;
  DWORD links;
};

LogFile::LogFile(fs::path path, DirectoryLock& lock) : path_(std::move(path)), lock_(lock) {}

LogFile::~LogFile() = default;

namespace {

// Why `file` may not be used as a log, or empty when it may; fills `identity`.
template <typename Identity>
std::string check_regular(const Handle& file, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_of(file), &information)) {
    return error_text(GetLastError());
  }
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
    return "not a regular file";
  }
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
              information.nFileIndexLow, information.nNumberOfLinks};
  return {};
}

template <typename Identity>
bool same_file(const Identity& left, const Identity& right) {
  return left.volume == right.volume && left.index_high == right.index_high &&
         left.index_low == right.index_low;
}

}  // namespace

bool LogFile::read(std::unique_ptr<ByteSource>* log, std::string* err) {
  DWORD error;
  Handle file = open_file(path_, GENERIC_READ, &error);
  if (!file.valid()) {
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && !identity_) {
      log->reset();
      return true;
    }
    *err = error_text(error);
    return false;
  }
  Identity identity;
  if (std::string reason = check_regular(file, identity); !reason.empty()) {
    *err = std::move(reason);
    return false;
  }
  if (!identity_) {
    identity_ = std::make_unique<Identity>(identity);
  } else if (!same_file(identity, *identity_)) {
    *err = "replaced by another file while it was read";
    return false;
  }
  *log = std::make_unique<ReadableFile>(std::move(file));
  return true;
}

bool LogFile::can_append() {
  return identity_ != nullptr && identity_->links == 1;
}

bool LogFile::append(const LogWriter& write, std::string* err) {
  DWORD error;
  Handle file = open_file(path_, GENERIC_WRITE | GENERIC_READ, &error);
  if (!file.valid()) {
    *err = error_text(error);
    return false;
  }
  Identity identity;
  if (std::string reason = check_regular(file, identity);
      !reason.empty() || !same_file(identity, *identity_)) {
    *err = reason.empty() ? "replaced by another file while it was read" : reason;
    return false;
  }
  LARGE_INTEGER size;
  if (!SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, &size, FILE_END)) {
    *err = error_text(GetLastError());
    return false;
  }
  HandleSink sink(file);
  if (!write(sink)) {
    SetFilePointerEx(handle_of(file), size, nullptr, FILE_BEGIN);
    SetEndOfFile(handle_of(file));
    *err = sink.error != 0 ? error_text(sink.error) : "";
    return false;
  }
  if (!file.close()) {
    *err = error_text(GetLastError());
    return false;
  }
  return true;
}

bool LogFile::replace(const LogWriter& write, std::string* err) {
  const fs::path replacement = path_.parent_path() / (std::wstring(replacement_prefix) + L"." +
                                                      std::to_wstring(GetCurrentProcessId()) +
                                                      L"." + std::to_wstring(GetTickCount64()));
  Handle file = owned(CreateFileW(replacement.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    *err = error_text(GetLastError());
    return false;
  }
  HandleSink sink(file);
  DWORD error = 0;
  if (!write(sink)) {
    error = sink.error;
  } else if (!file.close()) {
    error = GetLastError();
  } else {
    error = with_sharing_patience([&] {
      return MoveFileExW(replacement.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    });
    if (error == 0) {
      lock_.forget_replacement();
      return true;
    }
  }
  file.close();
  DeleteFileW(replacement.c_str());
  *err = error != 0 ? error_text(error) : "";
  return false;
}

}  // namespace errextract::platform
