/*
 * Opens regular files without blocking and takes stamps that tell one version of a file from
 * another. An opened file's stamp comes from its descriptor, while stamp_of() asks by path, so
 * comparing the two shows whether the path now leads to a changed or different file.
 */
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

}  // namespace

Result<RegularFile> open_regular_file(const fs::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and a device may never answer.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return failure(path, "cannot open");
  }
  Handle handle(descriptor);
  struct stat status;
  // Examining the descriptor, not the path, ensures that the type and stamp belong to the file
  // actually opened, even if the path is replaced meanwhile.
  if (::fstat(handle.descriptor(), &status) != 0) {
    return failure(path, "cannot examine");
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure{message_text(path) + " is not a regular file"};
  }
  return RegularFile{std::make_unique<ReadableFile>(std::move(handle)), stamp_from(status)};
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
