// From the path of a source file to what the program needs of it: the key that picks the
// file's section of the log, and where that log is.
#ifndef ERREXTRACT_LOG_SOURCE_PATH_H_
#define ERREXTRACT_LOG_SOURCE_PATH_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace errextract {

/// What a source path tells the program.
struct SourcePaths {
  /// The last component of the upper-cased absolute path, as the log's bytes: "HELLO.C" for
  /// ".../hello.c", and empty when the argument ends in a separator.
  std::string section_key;
  /// The absolute path up to and including its last separator, followed by `log_file_name`.
  std::filesystem::path log_path;
};

/// The absolute form of `path`: a relative path is resolved against the current directory (on
/// Windows, a drive-relative one such as D:hello.c against its drive's, and '/' becomes '\'),
/// and "." and ".." components are removed lexically, without following links. The named file
/// is never opened or tested and need not exist. Fails when `path` is empty or cannot be made
/// absolute (for instance, the current directory has been removed), saying why.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

/// The section key and log path for the source file at `argument`, which may be relative to
/// the current directory. An argument whose last component is "." or ".." names that
/// directory itself: its name is the key, and the log is in its parent. Works on the path's
/// text alone: nothing is opened or tested. Fails as `absolute_path` does.
Result<SourcePaths> source_paths(const std::filesystem::path& argument);

/// The section keys of a directory's entries (each entry's name as `source_paths` makes a key
/// of it, whatever kind of file it is), those its log may hold sections for. Held as a table
/// of 64-bit hashes with the keys' bytes beside it, one block for all, so that a directory of
/// many entries costs little more than its listing.
class DirectoryKeys {
 public:
  /// A hash of a key's bytes.
  using KeyHash = std::uint64_t (*)(std::string_view key);

  /// The hash the keys are held by.
  static std::uint64_t hash_of(std::string_view key);

  /// The keys of the entries of `directory`, hashed with `hash` (another than `hash_of` only
  /// to test what keys of the same hash do). Fails when the directory cannot be read to its
  /// end, or holds more than 4 GiB of names.
  static Result<DirectoryKeys> read(const std::filesystem::path& directory, KeyHash hash = hash_of);

  /// True when `key` is the key of an entry, byte for byte.
  bool contains(std::string_view key) const;

 private:
  /// One key: the hash, and where its bytes are in `bytes_`. A slot of size 0 holds none, as
  /// an entry's name is never empty.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };

  explicit DirectoryKeys(KeyHash hash) : hash_(hash) {}

  KeyHash hash_;
  std::string bytes_;
  /// Open addressing, probed one slot after another; a power of two long, at most three
  /// quarters full (8 MiB for 349,452 keys, a few slots probed a lookup).
  std::vector<Slot> slots_;
};

/// Whether the source of a log's section is there, as the keys of the log directory's entries
/// tell. The first few keys asked for are looked up by name, as most sources' names are their
/// keys in lower case; the directory is listed once a name is not found so (it may be spelt
/// in another case) or once more are asked for than a listing costs, and never for a reading
/// that does not ask (a file whose section is found, as an open document's is).
class SourcePresence {
 public:
  explicit SourcePresence(std::filesystem::path directory,
                          DirectoryKeys::KeyHash hash = DirectoryKeys::hash_of)
      : directory_(std::move(directory)), hash_(hash) {}

  /// False when `key` is no entry's key: its section is of a source gone. True otherwise, and
  /// for every key when the directory cannot be read to its end, which tells nothing of which
  /// sources are gone.
  bool has_source(std::string_view key);

  /// True when more than half the keys asked for were gone (the directory listed, then): asking
  /// costs a lookup in memory, and mostly spares a look at the section's lines.
  bool mostly_gone() const { return gone_ * 2 > asked_; }

  /// True once the directory is listed.
  bool listed() const { return listed_; }

 private:
  std::filesystem::path directory_;
  DirectoryKeys::KeyHash hash_;
  std::size_t looked_up_ = 0;
  std::size_t asked_ = 0;
  std::size_t gone_ = 0;
  bool listed_ = false;
  std::optional<DirectoryKeys> keys_;
};

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SOURCE_PATH_H_
