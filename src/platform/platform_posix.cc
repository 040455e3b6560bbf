#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/ascii_case.h"
#include "platform/handle.h"
#include "platform/interrupted_posix.h"
#include "platform/platform.h"

namespace errextract::platform {

namespace fs = std::filesystem;

Result<void> Handle::close() {
  // Linux frees the descriptor even when close reports EINTR, so it is never taken again.
  if (valid() && ::close(static_cast<int>(std::exchange(value_, none))) != 0 && errno != EINTR) {
    return system_failure();
  }
  return {};
}

std::uint32_t last_error() {
  return static_cast<std::uint32_t>(errno);
}

std::string error_text(std::uint32_t error) {
  return std::strerror(static_cast<int>(error));
}

Result<std::size_t> read_some(std::intptr_t handle, char* buffer, std::size_t size) {
  const ssize_t count =
      retried_when_interrupted([&] { return ::read(static_cast<int>(handle), buffer, size); });
  if (count < 0) {
    return system_failure();
  }
  return static_cast<std::size_t>(count);
}

Result<void> write_all(std::intptr_t handle, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count =
        retried_when_interrupted([&] { return ::write(static_cast<int>(handle), data, size); });
    if (count < 0) {
      return system_failure();
    }
    if (count == 0) {
      // A write that takes nothing sets no errno; only a full disk does that.
      return Failure{error_text(ENOSPC), ENOSPC};
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return {};
}

const bool file_names_ignore_case = false;

bool is_verbatim_path(const fs::path&) {
  return false;
}

std::size_t last_component_offset(std::string_view path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string_view::npos ? 0 : separator + 1;
}

std::string log_bytes(std::string_view text) {
  return std::string(text);
}

std::string message_text(const fs::path& path) {
  return path.native();
}

fs::path find_log_file(const fs::path& log_path) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(log_path, error))) {
    return log_path;
  }
  const std::string wanted = log_path.filename().native();
  // Any failure to list the directory leaves the expected path, which then fails to open.
  std::string best;
  for (fs::directory_iterator entry(log_path.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().native();
    if (equal_ignoring_ascii_case<char>(name, wanted) && (best.empty() || name < best)) {
      best = std::move(name);
    }
  }
  return best.empty() ? log_path : log_path.parent_path() / best;
}

Result<void> for_each_entry_name(const fs::path& directory,
                                 const std::function<void(std::string_view)>& take) {
  // readdir hands out the names as the kernel gives them, where a directory_iterator builds a
  // path of each: half the time of listing a large directory.
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    return system_failure();
  }
  Result<void> listed;
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        listed = system_failure();
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      take(name);
    }
  }
  ::closedir(listing);
  return listed;
}

Result<std::unique_ptr<ReadableFile>> ReadableFile::open(const fs::path& path) {
  const int descriptor =
      retried_when_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (descriptor < 0) {
    const Failure cause = system_failure();
    return Failure{"cannot open " + message_text(path) + ": " + cause.reason, cause.host_error};
  }
  return std::make_unique<ReadableFile>(Handle(descriptor));
}

Result<std::size_t> ReadableFile::read(char* buffer, std::size_t size) {
  return handle_.read_some(buffer, size);
}

Result<void> ReadableFile::rewind() {
  return seek(0);
}

std::optional<std::uint64_t> ReadableFile::regular_size() const {
  struct stat status;
  if (::fstat(handle_.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

Result<std::size_t> ReadableFile::read_at(char* buffer, std::size_t size,
                                          std::uint64_t offset) const {
  const ssize_t count = retried_when_interrupted(
      [&] { return ::pread(handle_.descriptor(), buffer, size, static_cast<off_t>(offset)); });
  if (count < 0) {
    return system_failure();
  }
  return static_cast<std::size_t>(count);
}

Result<void> ReadableFile::seek(std::uint64_t offset) {
  if (::lseek(handle_.descriptor(), static_cast<off_t>(offset), SEEK_SET) !=
      static_cast<off_t>(offset)) {
    return system_failure();
  }
  return {};
}

namespace {

#if defined(__linux__)
// The kernel's copy where the file system does it on its own side (NFS, SMB, Ceph: the server
// copies, and the bytes make no trip), refused elsewhere: on a local disk it goes page by page,
// and a rewrite of 100 MiB on ext4 took 82 to 110 ms by it against 75 ms by reads and writes of
// 1 MiB (figures in docs/benchmarks.md).
ssize_t host_copy(int from, off_t* from_offset, int to, off_t* to_offset, std::size_t size,
                  unsigned flags) {
  static constexpr long copying_file_systems[] = {0x6969,                         // NFS
                                                  static_cast<long>(0xFE534D42),  // SMB2
                                                  static_cast<long>(0xFF534D42),  // CIFS
                                                  0x00C36400};                    // Ceph
  struct statfs file_system;
  if (::fstatfs(to, &file_system) != 0 ||
      std::find(std::begin(copying_file_systems), std::end(copying_file_systems),
                static_cast<long>(file_system.f_type)) == std::end(copying_file_systems)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::copy_file_range(from, from_offset, to, to_offset, size, flags);
}
#else
ssize_t host_copy(int, off_t*, int, off_t*, std::size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}
#endif

// The failures of a copy in the kernel that say it cannot copy between these two files (other
// file systems, a kernel without it, a file it cannot take, one open to append), not that
// their bytes cannot be read or written.
bool copy_refused(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
         error == EBADF;
}

}  // namespace

KernelCopy kernel_copy = host_copy;

Result<void> ReadableFile::copy_to(const Handle& to, std::uint64_t offset,
                                   std::uint64_t size) const {
  auto from = static_cast<off_t>(offset);
  while (size > 0) {
    // Within what one call may be asked on every kernel.
    const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30));
    const ssize_t count = retried_when_interrupted([&] {
      return kernel_copy(handle_.descriptor(), &from, to.descriptor(), nullptr, asked, 0);
    });
    if (count < 0 && !copy_refused(errno)) {
      return system_failure();
    }
    // Refused, or the file ended: reads and writes do the rest, and tell an end.
    if (count <= 0) {
      break;
    }
    size -= static_cast<std::uint64_t>(count);
  }
  return copy_by_reads(to, static_cast<std::uint64_t>(from), size);
}

bool ReadableFile::is_standard_output() const {
  struct stat log;
  struct stat output;
  return ::fstat(handle_.descriptor(), &log) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
         S_ISREG(output.st_mode) && log.st_dev == output.st_dev && log.st_ino == output.st_ino;
}

Result<void> StandardOutput::write(const char* data, std::size_t size) {
  return write_all(STDOUT_FILENO, data, size);
}

}  // namespace errextract::platform
