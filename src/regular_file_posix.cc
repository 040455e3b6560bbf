#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "handle.h"
#include "regular_file.h"

namespace errextract::platform {

namespace {

namespace fs = std::filesystem;

// The time is joined into nanoseconds, so 2 s and 5 ns become 2000000005 and two writes within one
// second can still differ.
FileStamp stamp_from(const struct stat& status) {
  return {
      static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
      static_cast<std::uint64_t>(status.st_size),
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

Failure failure(const fs::path& path, std::string_view what) {
  return {std::string(what) + " " + message_text(path) + ": " + error_text(last_error())};
}

// O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and a device may never answer.
constexpr int file_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A directory opened only to open what is in it: O_PATH needs no right to read it, as a home
// directory of mode 711 allows.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// `name` opened with `flags` in the directory `directory` (AT_FDCWD: the current one).
int open_at(int directory, const char* name, int flags) {
  int descriptor;
  do {
    descriptor = ::openat(directory, name, flags);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// The regular file open as `handle`, which `path` names.
Result<RegularFile> regular_file(Handle handle, const fs::path& path) {
  struct stat status;
  if (::fstat(handle.descriptor(), &status) != 0) {
    return failure(path, "cannot examine");
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure{message_text(path) + " is not a regular file"};
  }
  return RegularFile{std::make_unique<ReadableFile>(std::move(handle)), stamp_from(status)};
}

}  // namespace

Result<RegularFile> open_regular_file(const fs::path& path, Links links) {
  const int descriptor =
      open_at(AT_FDCWD, path.c_str(), file_flags | (links == Links::refuse ? O_NOFOLLOW : 0));
  if (descriptor < 0) {
    return failure(path, "cannot open");
  }
  return regular_file(Handle(descriptor), path);
}

Result<RegularFile> open_own_file(const fs::path& path) {
  // Each directory on the way is opened from the one before it, none through a link, so that
  // no link can be put in one's place between a test and the open.
  Handle directory;
  if (path.has_root_directory()) {
    directory = Handle(open_at(AT_FDCWD, "/", directory_flags));
    if (!directory.valid()) {
      return failure(path, "cannot open");
    }
  }
  const fs::path way = path.relative_path().parent_path();
  const auto at = [&] { return directory.valid() ? directory.descriptor() : AT_FDCWD; };
  for (const fs::path& name : way) {
    Handle next(open_at(at(), name.c_str(), directory_flags));
    if (!next.valid()) {
      return failure(path, "cannot open");
    }
    directory = std::move(next);
  }
  const int descriptor = open_at(at(), path.filename().c_str(), file_flags | O_NOFOLLOW);
  if (descriptor < 0) {
    return failure(path, "cannot open");
  }
  return regular_file(Handle(descriptor), path);
}

Result<FileStamp> stamp_of(const fs::path& path, Links links) {
  struct stat status;
  const int examined =
      links == Links::refuse ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
  if (examined != 0) {
    return failure(path, "cannot examine");
  }
  return stamp_from(status);
}

}  // namespace errextract::platform
