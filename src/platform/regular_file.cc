#include "platform/regular_file.h"

#include <algorithm>
#include <memory>
#include <new>

namespace errextract::platform {

Result<void> ReadableFile::copy_by_reads(const Handle& to, std::uint64_t offset,
                                         std::uint64_t size) const {
  // Writes of 1 MiB leave a file that reads fastest, and copy 100 MiB as fast as any (figures
  // in docs/benchmarks.md).
  constexpr std::size_t block_size = 1024 * 1024;
  const std::unique_ptr<char[]> block(new (std::nothrow) char[block_size]);
  if (block == nullptr) {
    return Failure{"out of memory"};
  }
  while (size > 0) {
    const Result<std::size_t> count = read_at(
        block.get(), static_cast<std::size_t>(std::min<std::uint64_t>(size, block_size)), offset);
    if (!count) {
      return count.failure();
    }
    if (*count == 0) {
      return Failure{"the file ended before the bytes to copy"};
    }
    if (Result<void> written = to.write_all(block.get(), *count); !written) {
      return written;
    }
    offset += *count;
    size -= *count;
  }
  return {};
}

namespace {

// The whole of `opened`, the file that `path` names, as `read_regular_file` reads it.
Result<std::string> read_whole(Result<RegularFile> opened, const std::filesystem::path& path,
                               std::size_t most, Owners owners) {
  if (!opened) {
    return Failure{opened.error()};
  }
  if (owners == Owners::own_or_roots && opened->of_a_stranger) {
    return Failure{message_text(path) + " is neither this user's nor root's"};
  }
  const Failure too_large{message_text(path) + " is too large to read"};
  if (opened->stamp.size > most) {
    return too_large;
  }
  std::string text(static_cast<std::size_t>(opened->stamp.size), '\0');
  std::size_t size = 0;
  // A file that grows while it is read is read to `most` bytes, and one byte more to tell.
  for (;;) {
    if (size == text.size()) {
      if (size > most) {
        return too_large;
      }
      text.resize(std::min(most + 1, std::max<std::size_t>(size * 2, 4096)));
    }
    const Result<std::size_t> got = opened->file->read(text.data() + size, text.size() - size);
    if (!got) {
      return Failure{"cannot read " + message_text(path) + ": " + got.error(),
                     got.failure().host_error};
    }
    if (*got == 0) {
      break;
    }
    size += *got;
  }
  text.resize(size);
  return text;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t most,
                                      Owners owners) {
  return read_whole(open_own_file(path), path, most, owners);
}

Result<std::string> read_regular_file(OwnFiles& files, const std::filesystem::path& path,
                                      std::size_t most) {
  return read_whole(files.open(path), path, most, Owners::anyone);
}

}  // namespace errextract::platform
