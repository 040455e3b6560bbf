#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/handle.h"
#include "platform/interrupted_posix.h"
#include "platform/regular_file.h"

namespace errextract::platform {

namespace {

namespace fs = std::filesystem;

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
  return retried_when_interrupted([&] { return ::openat(directory, name, flags); });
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
  return RegularFile{std::make_unique<ReadableFile>(std::move(handle)), stamp_from(status),
                     status.st_uid != 0 && status.st_uid != ::geteuid()};
}

// Where the link `name` in `directory` leads, when it is a link of this user's own or of
// root's; a stranger's link, or anything else, is refused. The link is opened itself, so that
// the owner examined is that of the target read.
Result<std::string> trusted_link_target(int directory, const fs::path& name) {
#ifdef O_PATH
  const Handle link(open_at(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!link.valid() || ::fstat(link.descriptor(), &status) != 0 || !S_ISLNK(status.st_mode) ||
      (status.st_uid != 0 && status.st_uid != ::geteuid())) {
    return Failure{"not a link of this user's"};
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(link.descriptor(), "", target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
    return Failure{"cannot read the link"};
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
#else
  static_cast<void>(directory);
  static_cast<void>(name);
  return Failure{"links are not followed on this host"};
#endif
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

namespace {

// What `path` names, each name on its way opened from the directory before it with
// `directory_flags`, and the last one with `last_flags` (which hold O_NOFOLLOW): see
// `open_own_file`.
Result<Handle> open_own(const fs::path& path, int last_flags) {
  // Each name on the way is opened from the directory before it, none through a link that a
  // stranger may have made, so that no link can be put in one's place between a test and the
  // open. A link of this user's own or of root's (a home directory moved to another disk, a
  // tree linked into place) is what the user meant, and is followed: nobody else can make one.
  // The names still to open, the next one last.
  const fs::path relative = path.relative_path();
  std::vector<fs::path> names(relative.begin(), relative.end());
  std::reverse(names.begin(), names.end());
  Handle directory;
  if (path.has_root_directory()) {
    directory = Handle(open_at(AT_FDCWD, "/", directory_flags));
    if (!directory.valid()) {
      return failure(path, "cannot open");
    }
  }
  const auto at = [&] { return directory.valid() ? directory.descriptor() : AT_FDCWD; };
  // As the system's own resolution bounds links followed, against a loop.
  int links_left = 40;
  while (!names.empty()) {
    const fs::path name = std::move(names.back());
    names.pop_back();
    if (name.empty()) {
      continue;  // the empty name a trailing separator leaves
    }
    const bool last = names.empty();
    int descriptor = open_at(at(), name.c_str(), last ? last_flags : directory_flags);
    if (descriptor >= 0) {
      if (last) {
        return Handle(descriptor);
      }
      directory = Handle(descriptor);
      continue;
    }
    const Failure refused = failure(path, "cannot open");
    if (errno != ELOOP && errno != ENOTDIR) {
      return refused;
    }
    Result<std::string> target = trusted_link_target(at(), name);
    if (!target || links_left-- == 0) {
      return refused;
    }
    const fs::path link_path(*target);
    if (link_path.has_root_directory()) {
      directory = Handle(open_at(AT_FDCWD, "/", directory_flags));
      if (!directory.valid()) {
        return refused;
      }
    }
    const fs::path link_relative = link_path.relative_path();
    for (auto part = link_relative.end(); part != link_relative.begin();) {
      names.push_back(*--part);
    }
  }
  return Failure{message_text(path) + " names no file"};
}

}  // namespace

Result<RegularFile> open_own_file(const fs::path& path) {
  Result<Handle> opened = open_own(path, file_flags | O_NOFOLLOW);
  if (!opened) {
    return opened.failure();
  }
  return regular_file(std::move(*opened), path);
}

Result<RegularFile> OwnFiles::open(const fs::path& path) {
  const fs::path name = path.filename();
  if (!path.has_root_directory() || name.empty()) {
    return open_own_file(path);
  }
  if (!directory_.valid() || path.parent_path() != directory_path_) {
    directory_ = Handle();
    directory_path_.clear();
    Result<Handle> directory = open_own(path.parent_path(), directory_flags);
    if (!directory) {
      return open_own_file(path);
    }
    directory_ = std::move(*directory);
    directory_path_ = path.parent_path();
  }
  // The directory was opened as `open_own_file` would open it on the way: only the last name
  // is left, never followed.
  const int descriptor = open_at(directory_.descriptor(), name.c_str(), file_flags | O_NOFOLLOW);
  if (descriptor < 0) {
    return open_own_file(path);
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

Result<fs::path> real_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) {
    return Failure{error.message()};
  }
  return resolved;
}

}  // namespace errextract::platform
