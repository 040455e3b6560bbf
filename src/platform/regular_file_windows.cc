#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/handle_windows.h"
#include "platform/regular_file.h"

namespace errextract::platform {

namespace {

namespace fs = std::filesystem;

Failure failure(const fs::path& path, std::string_view what) {
  return {std::string(what) + " " + message_text(path) + ": " + error_text(last_error())};
}

// Opens `path` for nothing but its attributes, or for reading, shared so that a build can
// replace the file while it is read; a link itself rather than its target with
// `Links::refuse`. A directory opens too, so that it can be told from nothing at all.
HANDLE open_file(const fs::path& path, DWORD access, Links links) {
  return CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr);
}

Result<FileStamp> stamp_from(const Handle& file, const fs::path& path) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_of(file), &information)) {
    return failure(path, "cannot examine");
  }
  return FileStamp{
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
      static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
          information.ftLastWriteTime.dwLowDateTime)};
}

}  // namespace

Result<RegularFile> open_regular_file(const fs::path& path, Links links) {
  Handle file = owned(open_file(path, GENERIC_READ, links));
  if (!file.valid()) {
    return failure(path, "cannot open");
  }
  // Only a file on a disk: not a pipe, a console or a device, nor a link left unfollowed, nor
  // with `Links::refuse` one that the host followed all the same.
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle_of(file), &information) ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      (links == Links::refuse && !is_own_entry(handle_of(file), path))) {
    return Failure{message_text(path) + " is not a regular file"};
  }
  Result<FileStamp> stamp = stamp_from(file, path);
  if (!stamp) {
    return Failure{stamp.error()};
  }
  return RegularFile{std::make_unique<ReadableFile>(std::move(file)), *stamp};
}

Result<RegularFile> open_own_file(const fs::path& path) {
  // A directory on the way that is a reparse point (a link, a junction) is one to refuse.
  fs::path way = path.root_path();
  for (const fs::path& name : path.relative_path().parent_path()) {
    way /= name;
    const DWORD attributes = GetFileAttributesW(way.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return failure(path, "cannot open");
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Failure{message_text(path) + " is reached through a link"};
    }
  }
  return open_regular_file(path, Links::refuse);
}

Result<RegularFile> OwnFiles::open(const fs::path& path) {
  // Each directory on the way is examined by its path: there is no handle to keep.
  return open_own_file(path);
}

Result<FileStamp> stamp_of(const fs::path& path, Links links) {
  Handle file = owned(open_file(path, 0, links));
  if (!file.valid()) {
    return failure(path, "cannot examine");
  }
  return stamp_from(file, path);
}

Result<fs::path> real_path(const fs::path& path) {
  // The handle, not the path, tells where a link leads: Wine shows a Unix link as the file it
  // leads to, and names that file's own path here.
  Handle file = owned(open_file(path, 0, Links::follow));
  if (!file.valid()) {
    return Failure{error_text(last_error())};
  }
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFinalPathNameByHandleW(handle_of(file), name.data(), static_cast<DWORD>(name.size()), 0);
    if (size == 0) {
      return Failure{error_text(last_error())};
    }
    if (size < name.size()) {
      name.resize(size);
      break;
    }
    name.resize(size);
  }
  // `\\?\D:\...` as the drive's path; any other (`\\?\unix\...`, outside every drive) whole.
  const std::wstring_view verbatim = LR"(\\?\)";
  if (name.size() >= verbatim.size() + 2 && name.compare(0, verbatim.size(), verbatim) == 0 &&
      name[verbatim.size() + 1] == L':') {
    name.erase(0, verbatim.size());
  }
  return fs::path(name);
}

}  // namespace errextract::platform
