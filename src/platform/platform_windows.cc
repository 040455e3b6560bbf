/*
 * Answers the platform questions with Win32 calls: handles, file reads, listings, link checks and
 * standard output. Names stay UTF-16 until `log_bytes` turns them into ANSI bytes, which is how
 * they and the system's error texts reach a message. `ReadableFile::open` wraps a new handle;
 * `read` and `seek` work from the handle's position, while `read_at` names its own offset. Most
 * failures come from the thread's last error, which a later call may overwrite, so it is taken
 * straight after the call that failed. Standard output goes through the C runtime instead and
 * reports `errno`.
 */
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/handle_windows.h"
#include "platform/platform.h"

namespace errextract::platform {

namespace fs = std::filesystem;

// The value is exchanged for `none` before the host is asked to close it, so a second call does
// nothing, even after a close that failed.
Result<void> Handle::close() {
  if (valid() && !CloseHandle(handle_of(std::exchange(value_, none)))) {
    return system_failure();
  }
  return {};
}

std::uint32_t last_error() {
  return GetLastError();
}

// The system allocates the text, so it is copied and then released with `LocalFree`. For a code
// without a message the length is 0 and `text` stays null, which `LocalFree` accepts; the result
// is then the number, as in `error 12345`.
std::string error_text(std::uint32_t error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message =
      length != 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  LocalFree(text);
  // System messages end in a full stop and a line end, which the recorder's own line has.
  while (!message.empty() &&
         std::wstring_view(L" .\r\n").find(message.back()) != std::wstring_view::npos) {
    message.pop_back();
  }
  return log_bytes(message);
}

Result<std::size_t> read_some(std::intptr_t handle, char* buffer, std::size_t size) {
  DWORD count = 0;
  // One call counts in 32 bits, so a larger request is cut to `MAXDWORD` and the caller gets a
  // short read.
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(handle), buffer, wanted, &count, nullptr)) {
    // A pipe whose writer has closed its end fails with this error; it is handed on as a count of
    // 0, the ordinary end of the data.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      return std::size_t{0};
    }
    return system_failure();
  }
  return std::size_t{count};
}

Result<void> write_all(std::intptr_t handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle_of(handle), data, chunk, &written, nullptr)) {
      return system_failure();
    }
    // A success that took nothing would leave `size` as it was and repeat the loop for ever.
    if (written == 0) {
      return Failure{error_text(ERROR_DISK_FULL), ERROR_DISK_FULL};
    }
    data += written;
    size -= written;
  }
  return {};
}

namespace {

// The path by which the host names `file`, every link resolved (`\\?\D:\dir\name`); empty when it
// has none to give.
std::wstring final_path(HANDLE file) {
  // A length that fits leaves out the null. A path of 260 characters does not fit the first 260:
  // the call returns 261, the buffer grows to that, and the next call returns 260, which is less
  // than 261. The loop also covers a path that grows between two calls.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return {};
    }
    // Too small a buffer is told by a length that counts the terminating null too.
    const bool fits = length < path.size();
    path.resize(length);
    if (fits) {
      return path;
    }
  }
}

// Ordinal comparison ignores case by the system's own table, whatever the user's locale.
bool equal_ignoring_case(std::wstring_view left, std::wstring_view right) {
  return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Tells whether `file` is the entry that `path` names, not something reached through a link in the
// last component. The host's path for the file, such as `\\?\D:\dir\name`, is split at its last
// separator: the front must be the directory's path and the rest the name as listed. Links among
// the parent directories do not count against it, since opening the parent follows them. Any check
// that cannot be made gives false.
bool is_own_entry(HANDLE file, const fs::path& path) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  const fs::path parent = path.parent_path();
  // Backup semantics are what let `CreateFileW` open a directory at all; reading attributes is
  // enough access to ask for its path.
  const Handle directory =
      owned(CreateFileW(parent.empty() ? L"." : parent.c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) {
    return false;
  }
  const std::wstring file_path = final_path(file);
  std::wstring directory_path = final_path(handle_of(directory));
  // Wine names every file it opens; a file system that names neither (some network ones) is
  // under no host that follows a link unseen, and the reparse point says all.
  if (file_path.empty() && directory_path.empty()) {
    return true;
  }
  const std::size_t separator = file_path.find_last_of(L'\\');
  // A root keeps its separator (`\\?\D:\`), which the file's path has once.
  while (directory_path.ends_with(L'\\')) {
    // `\\?\D:\` becomes `\\?\D:`, which equals the front of `\\?\D:\name`.
    directory_path.pop_back();
  }
  if (separator == std::wstring::npos || directory_path.empty() ||
      !equal_ignoring_case(std::wstring_view(file_path).substr(0, separator), directory_path)) {
    return false;
  }
  // The name as listed, which a short name or another case spells otherwise: a link named in
  // another case than its target, beside it, is told from the target by its exact name.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  FindClose(search);
  return std::wstring_view(file_path).substr(separator + 1) == found.cFileName;
}

// Marks the open file itself, so a name that has since come to mean another file does no harm to
// that one. The handle must have been opened with DELETE access, and the file goes once its
// handles are closed.
Result<void> delete_by_handle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) ==
      0) {
    return system_failure();
  }
  return {};
}

const bool file_names_ignore_case = true;

// `\\?\` counts only in backslashes, the one spelling for which Windows skips its path rules; the
// device prefix counts in forward slashes too.
bool is_verbatim_path(const fs::path& path) {
  const std::wstring_view text(path.native());
  return text.starts_with(LR"(\\?\)") || text.starts_with(LR"(\\.\)") || text.starts_with(L"//./");
}

// Both separators count: `C:\dir/a.cc` gives 7.
std::size_t last_component_offset(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? 0 : separator + 1;
}

std::string log_bytes(std::wstring_view text) {
  // `WideCharToMultiByte` treats a length of 0 as an error, so empty text is answered first.
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  // The first call only measures and the second converts. The length is passed explicitly, so no
  // terminating null is counted. A character that the code page lacks comes out as its nearest
  // match or the default character.
  std::string bytes(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, text.data(), size,
                                                                 nullptr, 0, nullptr, nullptr)),
                    '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), size, bytes.data(), static_cast<int>(bytes.size()),
                      nullptr, nullptr);
  return bytes;
}

std::string message_text(const fs::path& path) {
  return log_bytes(path.native());
}

fs::path find_log_file(const fs::path& log_path) {
  return log_path;
}

Result<std::unique_ptr<ReadableFile>> ReadableFile::open(const fs::path& path) {
  // Shared for writing and deleting too, so that a build can replace the log while it is read.
  Handle file = owned(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // Taken before `message_text`, whose conversion may set another last error.
    const Failure cause = system_failure();
    return Failure{"cannot open " + message_text(path) + ": " + cause.reason, cause.host_error};
  }
  return std::make_unique<ReadableFile>(std::move(file));
}

Result<std::size_t> ReadableFile::read(char* buffer, std::size_t size) {
  return handle_.read_some(buffer, size);
}

Result<void> ReadableFile::rewind() {
  return seek(0);
}

std::optional<std::uint64_t> ReadableFile::regular_size() const {
  LARGE_INTEGER size;
  // Pipes and consoles are not of the disk type and so have no size to give.
  if (GetFileType(handle_of(handle_)) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle_of(handle_), &size)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> ReadableFile::read_at(char* buffer, std::size_t size,
                                          std::uint64_t offset) const {
  OVERLAPPED at{};
  // The offset travels in two halves: 0x100000005 goes as low 5 and high 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(handle_), buffer, wanted, &count, &at)) {
    // With an offset given, a read at or past the end fails with this error instead of succeeding
    // with a count of 0.
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return system_failure();
  }
  return std::size_t{count};
}

// No copy by the host is tried here: the blocks go through `read_at` and are written to `to`.
Result<void> ReadableFile::copy_to(const Handle& to, std::uint64_t offset,
                                   std::uint64_t size) const {
  return copy_by_reads(to, offset, size);
}

Result<void> ReadableFile::seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(handle_of(handle_), to, nullptr, FILE_BEGIN) == 0) {
    return system_failure();
  }
  return {};
}

bool ReadableFile::is_standard_output() const {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION log_file;
  BY_HANDLE_FILE_INFORMATION output_file;
  // The output handle is null when the process has none. The tests run in order, so the two
  // records are compared only after both calls have filled them; volume serial and file index
  // together identify the file.
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         GetFileType(output) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle_of(handle_), &log_file) &&
         GetFileInformationByHandle(output, &output_file) &&
         log_file.dwVolumeSerialNumber == output_file.dwVolumeSerialNumber &&
         log_file.nFileIndexHigh == output_file.nFileIndexHigh &&
         log_file.nFileIndexLow == output_file.nFileIndexLow;
}

Result<void> for_each_entry_name(const fs::path& directory,
                                 const std::function<void(std::wstring_view)>& take) {
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    // The name is a view into a temporary path that ends with this statement, so `take` must copy
    // what it keeps.
    take(entry->path().filename().native());
  }
  // A failure part way ends the loop too, after earlier names have already been handed to `take`.
  if (error) {
    return Failure{error.message(), static_cast<std::uint32_t>(error.value())};
  }
  return {};
}

Result<void> StandardOutput::write(const char* data, std::size_t size) {
  // Through the C runtime's descriptor, whose text mode turns each newline into CR LF.
  while (size > 0) {
    const unsigned int chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    // The count is of the bytes taken from `data`, without the CRs added, so it can advance the
    // pointer directly. It is an `int`, hence chunks of at most `INT_MAX`.
    const int count = _write(1, data, chunk);
    if (count <= 0) {
      const int error = errno;
      return Failure{std::strerror(error), static_cast<std::uint32_t>(error)};
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return {};
}

}  // namespace errextract::platform
