#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/handle_windows.h"
#include "platform/platform.h"
#include "record/log_store.h"

namespace errextract::platform {

namespace fs = std::filesystem;

namespace {

// The lock's file, and how a replacement's name begins, beside the log: the process and the time
// end it, so that no file another user made there can stand in its way. Only the holder of the
// lock makes one, so whatever else stands there is a leftover.
constexpr const wchar_t* lock_name = L".errextract-record.lock";
constexpr const wchar_t* replacement_prefix = L".errextract-record.new";

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_sharing_error(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt`, which gives a `Result<void>`, until it succeeds, fails otherwise than by
// sharing, or a second has passed: an editor or a virus scanner may hold the log open without
// sharing it for a moment, and after that the build goes on without the update. Fails as the
// last attempt did.
template <typename Attempt>
Result<void> with_sharing_patience(Attempt attempt) {
  constexpr ULONGLONG patience_ms = 1000;
  constexpr DWORD retry_ms = 20;
  const ULONGLONG deadline = GetTickCount64() + patience_ms;
  for (;;) {
    Result<void> attempted = attempt();
    if (attempted || !is_sharing_error(attempted.failure().host_error) ||
        GetTickCount64() >= deadline) {
      return attempted;
    }
    Sleep(retry_ms);
  }
}

// Opens `path` with `access`, sharing everything, never through a link: a reparse point is
// opened itself, and a link that the host follows all the same is refused. Directories open
// too, so that they can be told apart.
Result<Handle> open_file(const fs::path& path, DWORD access) {
  Handle file;
  if (Result<void> opened = with_sharing_patience([&]() -> Result<void> {
        file =
            owned(CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file.valid()) {
          return system_failure();
        }
        return {};
      });
      !opened) {
    return opened.failure();
  }
  if (!is_own_entry(handle_of(file), path)) {
    return Failure{"not a regular file"};
  }
  return file;
}

// Whether `file` is a file on a disk, neither a directory nor a reparse point.
bool is_regular(const Handle& file) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileType(handle_of(file)) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle_of(file), &information) &&
         (information.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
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

Result<Handle> ScratchFile::make_in(const fs::path& directory) {
  // Made with its name, which this process's number begins: CREATE_NEW opens nothing that
  // stands there, a link included. Deleted when the last handle closes, however the process ends.
  const std::wstring stem = L"errextract-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (unsigned attempt = 0;; ++attempt) {
    const fs::path name = directory / (stem + std::to_wstring(attempt) + L".tmp");
    Handle file =
        owned(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file.valid()) {
      return file;
    }
    // Names others took are passed over, a hundred at most.
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
      return Failure{error_text(error), error};
    }
  }
}

Result<void> ScratchFile::rewind() {
  if (SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) == 0) {
    return system_failure();
  }
  return {};
}

namespace {

// The lock's file at `path`, made, or opened when it is there already (held, or left by a holder
// that was killed), never through a link; none, with the host's error the last, when it cannot
// be had. Opened by one process at a time.
Handle open_lock_file(const fs::path& path) {
  constexpr DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
  Handle file = owned(
      CreateFileW(path.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (file.valid() || GetLastError() != ERROR_FILE_EXISTS) {
    return file;
  }
  return owned(CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Deletes `name` from `directory` when it may be a replacement that a holder killed while it made
// it left: a regular file of the directory itself, with a replacement's name.
void remove_leftover(const fs::path& directory, std::wstring_view name) {
  if (!name.starts_with(replacement_prefix) || name.find_first_of(L"\\/:") != name.npos) {
    return;
  }
  const fs::path path = directory / name;
  const Handle file =
      owned(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.valid() && is_regular(file) && is_own_entry(handle_of(file), path)) {
    // One left again is removed by the next holder.
    static_cast<void>(delete_by_handle(handle_of(file)));
  }
}

}  // namespace

Result<void> DirectoryLock::take(const fs::path& directory, std::chrono::milliseconds longest,
                                 const Waiting& waiting) {
  // A file of the directory, opened by one process at a time: the lock belongs to the
  // directory, whatever drive, share or short name leads to it, and goes when its holder ends,
  // however it ends.
  const fs::path path = directory / lock_name;
  const ULONGLONG start = GetTickCount64();
  ULONGLONG refused_since = start;
  bool told = false;
  for (DWORD wait_ms = 1;; wait_ms = std::min<DWORD>(2 * wait_ms, 16)) {
    handle_ = open_lock_file(path);
    if (handle_.valid()) {
      break;
    }
    // Held (a sharing violation), or being deleted by its holder as it ends (access denied, or
    // gone between the two opens, for that moment). Refused at once: a directory in the lock's
    // place; after a second: access denied all along (a directory this user may not make the
    // file in, or a file that another user's recorder left when it was killed, which nobody
    // holds), or a name there that opens nothing (a link to nowhere).
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const ULONGLONG now = GetTickCount64();
    const bool gone = error == ERROR_FILE_NOT_FOUND;
    if (error != ERROR_ACCESS_DENIED && !gone) {
      refused_since = now;
    }
    const bool directory_there =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool refused =
        (error == ERROR_ACCESS_DENIED && directory_there) || now - refused_since >= 1000;
    if (gone && refused) {
      return Failure{"cannot lock " + message_text(directory) + ": " + message_text(path) +
                     " is not a regular file"};
    }
    if ((!is_sharing_error(error) && !gone) || refused) {
      return Failure{"cannot lock " + message_text(directory) + ": " + error_text(error), error};
    }
    const ULONGLONG waited = now - start;
    if (!told && waited >= 2000) {
      told = true;
      waiting("waiting for the lock on " + message_text(directory));
    }
    if (waited >= static_cast<ULONGLONG>(longest.count())) {
      return Failure{"the lock on " + message_text(directory) + " was held for more than " +
                     std::to_string(longest.count() / 1000) + " s"};
    }
    Sleep(wait_ms);
  }
  if (!is_regular(handle_) || !is_own_entry(handle_of(handle_), path)) {
    // Closed, never deleted: what a link leads to is no lock's.
    handle_ = Handle();
    return Failure{"cannot lock " + message_text(directory) + ": " + message_text(path) +
                   " is not a regular file"};
  }
  directory_ = directory;
  // What a holder killed while it made a replacement left: the name it noted, and nothing else.
  wchar_t noted[MAX_PATH];
  DWORD size = 0;
  if (ReadFile(handle_of(handle_), noted, sizeof noted, &size, nullptr) && size > 0) {
    remove_leftover(directory_, std::wstring_view(noted, size / sizeof(wchar_t)));
    forget_replacement();
  }
  return {};
}

DirectoryLock::~DirectoryLock() {
  // A holder that ends as it should deletes the file, by its handle; one that is killed leaves
  // it, with the name of the replacement it was making, for the next holder.
  if (handle_.valid()) {
    // A lock file left stands for no holder: the next one takes it as it is.
    static_cast<void>(delete_by_handle(handle_of(handle_)));
  }
}

Result<void> DirectoryLock::note_replacement(const fs::path& name) {
  const std::wstring& text = name.native();
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD written = 0;
  if (!SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !WriteFile(handle_of(handle_), text.data(), size, &written, nullptr)) {
    return system_failure();
  }
  if (written != size) {
    return Failure{error_text(ERROR_DISK_FULL), ERROR_DISK_FULL};
  }
  if (!SetEndOfFile(handle_of(handle_))) {
    return system_failure();
  }
  return {};
}

void DirectoryLock::forget_replacement() {
  if (SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    SetEndOfFile(handle_of(handle_));
  }
}

struct LogFile::Identity {
  DWORD volume;
  DWORD index_high;
  DWORD index_low;
  DWORD links;
};

LogFile::LogFile(fs::path path, DirectoryLock& lock, const fs::path& sources_directory)
    : path_(std::move(path)),
      lock_(lock),
      source_presence_(sources_directory.empty() ? path_.parent_path() : sources_directory) {}

LogFile::~LogFile() = default;

namespace {

// What `file` is, or why it may not be used as a log.
template <typename Identity>
Result<Identity> regular_identity(const Handle& file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_of(file), &information)) {
    return system_failure();
  }
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
    return Failure{"not a regular file"};
  }
  return Identity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                  information.nFileIndexLow, information.nNumberOfLinks};
}

template <typename Identity>
bool same_file(const Identity& left, const Identity& right) {
  return left.volume == right.volume && left.index_high == right.index_high &&
         left.index_low == right.index_low;
}

}  // namespace

Result<std::unique_ptr<ReadableFile>> LogFile::open_log() {
  Result<Handle> file = open_file(path_, GENERIC_READ);
  if (!file) {
    const std::uint32_t error = file.failure().host_error;
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && !identity_) {
      return std::unique_ptr<ReadableFile>();
    }
    return file.failure();
  }
  const Result<Identity> identity = regular_identity<Identity>(*file);
  if (!identity) {
    return identity.failure();
  }
  if (!identity_) {
    identity_ = std::make_unique<Identity>(*identity);
  } else if (!same_file(*identity, *identity_)) {
    return Failure{"replaced by another file while it was read"};
  }
  return std::make_unique<ReadableFile>(std::move(*file));
}

bool LogFile::can_append() {
  return identity_ != nullptr && identity_->links == 1;
}

Result<void> LogFile::append(const LogWriter& write) {
  Result<Handle> file = open_file(path_, GENERIC_WRITE | GENERIC_READ);
  if (!file) {
    return file.failure();
  }
  const Result<Identity> identity = regular_identity<Identity>(*file);
  if (!identity) {
    return identity.failure();
  }
  if (!same_file(*identity, *identity_)) {
    return Failure{"replaced by another file while it was read"};
  }
  LARGE_INTEGER size;
  if (!SetFilePointerEx(handle_of(*file), LARGE_INTEGER{}, &size, FILE_END)) {
    return system_failure();
  }
  HandleSink sink(*file);
  if (const Result<void> written = write(sink); !written) {
    // Nothing more can be done for the log when even this fails: the failure says why.
    if (SetFilePointerEx(handle_of(*file), size, nullptr, FILE_BEGIN)) {
      SetEndOfFile(handle_of(*file));
    }
    return written;
  }
  return file->close();
}

namespace {

// Renames `file`, opened with DELETE access, to `path`, over the file there: the file itself
// moves, whatever its old name leads to meanwhile.
Result<void> rename_by_handle(HANDLE file, const fs::path& path) {
  const std::wstring& name = path.native();
  // The structure ends in the first character of the name, and the name in a null.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
  if (SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) ==
      0) {
    return system_failure();
  }
  return {};
}

}  // namespace

Result<void> LogFile::replace(const ReplacementWriter& write) {
  const std::wstring name = std::wstring(replacement_prefix) + L"." +
                            std::to_wstring(GetCurrentProcessId()) + L"." +
                            std::to_wstring(GetTickCount64());
  const fs::path replacement = path_.parent_path() / name;
  // Noted before it exists, so that a kill at any moment leaves nothing the next holder does
  // not remove; made only where nothing stands, a link included.
  if (const Result<void> noted = lock_.note_replacement(name); !noted) {
    return Failure{"cannot note a replacement in the lock file: " + noted.error(),
                   noted.failure().host_error};
  }
  Handle file = owned(CreateFileW(replacement.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const Failure failure = system_failure();
    lock_.forget_replacement();
    return failure;
  }
  // Renamed and deleted by its handle, so that nothing put in its name's place meanwhile is.
  // The old log, which the runs are copied from, is closed before the new one takes its name.
  Result<void> done = write_replacement(file, write);
  if (done) {
    done = with_sharing_patience([&] { return rename_by_handle(handle_of(file), path_); });
  }
  if (!done) {
    // A replacement left is noted in the lock: the next holder removes it.
    static_cast<void>(delete_by_handle(handle_of(file)));
  }
  // The replacement's own failure is the one to tell; closing it only lets it go.
  if (const Result<void> closed = file.close(); done && !closed) {
    done = closed;
  }
  lock_.forget_replacement();
  return done;
}

bool is_refused_directory(const Failure& failure) {
  // Access denied is no such failure here: it is also a lock or a log that another process holds,
  // or a lock file a killed recorder of another user's left, which the tree's log outlives.
  return failure.host_error == ERROR_WRITE_PROTECT;
}

bool is_full_disk(const Failure& failure) {
  return failure.host_error == ERROR_DISK_FULL || failure.host_error == ERROR_HANDLE_DISK_FULL;
}

Result<void> make_fallback_directory(const FallbackLog& log) {
  // %LOCALAPPDATA%\errextract\logs\NAME: the three below it are this program's own.
  const fs::path directory = log.log_path.parent_path();
  fs::path made = directory.parent_path().parent_path().parent_path();
  for (const fs::path& component : {directory.parent_path().parent_path().filename(),
                                    directory.parent_path().filename(), directory.filename()}) {
    made /= component;
    if (!CreateDirectoryW(made.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Failure{"cannot make " + made.string() + ": " + error_text(GetLastError()),
                     GetLastError()};
    }
    const DWORD attributes = GetFileAttributesW(made.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Failure{made.string() + " is not a directory of its own"};
    }
  }
  return {};
}

Result<bool> make_new_file(const fs::path& path, std::string_view text) {
  // CREATE_NEW opens nothing that stands there, a link included.
  Handle file = owned(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return false;
    }
    return Failure{error_text(error), error};
  }
  Result<void> done = file.write_all(text.data(), text.size());
  if (done) {
    done = file.close();
  }
  if (!done) {
    file = Handle();
    DeleteFileW(path.c_str());
    return done.failure();
  }
  return true;
}

}  // namespace errextract::platform
