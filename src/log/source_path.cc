#include "log/source_path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

#include "base/ascii_case.h"
#include "log/log_format.h"
#include "platform/platform.h"

namespace errextract {

Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  if (path.empty()) {
    return Failure{"an empty path names no file"};
  }
  // The host's own rules would take its prefix for a directory of the current drive.
  if (platform::is_verbatim_path(path)) {
    return path;
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    return Failure{"cannot make " + platform::message_text(path) + " absolute: " + error.message(),
                   static_cast<std::uint32_t>(error.value())};
  }
  std::filesystem::path normal = absolute.lexically_normal();
  // A path that begins with "//" and has no root name (POSIX hosts; on Windows "//server" is
  // one) names the root directory, like "/", on the hosts the program runs on.
  constexpr auto slash = static_cast<platform::PathChar>('/');
  const platform::PathString& text = normal.native();
  if (normal.root_name().empty() && text.size() >= 2 && text[0] == slash && text[1] == slash) {
    const std::size_t slashes = std::min(text.find_first_not_of(slash), text.size());
    normal = text.substr(slashes - 1);
  }
  return normal;
}

Result<SourcePaths> source_paths(const std::filesystem::path& argument) {
  Result<std::filesystem::path> absolute = absolute_path(argument);
  if (!absolute) {
    return absolute.failure();
  }
  // Removing "/a/b/.." lexically leaves "/a/", but the path names the directory /a, whose last
  // component is "a", and whose log is in "/"; a separator typed at the end still means an
  // empty last component.
  const std::filesystem::path typed_name = argument.filename();
  if ((typed_name == "." || typed_name == "..") && !absolute->has_filename() &&
      *absolute != absolute->root_path()) {
    absolute = absolute->parent_path();
  }
  using PathView = std::basic_string_view<platform::PathChar>;
  const platform::PathString& path = absolute->native();
  const platform::PathString upper = upper_case_ascii(PathView(path));
  const std::size_t name_offset = platform::last_component_offset(upper);
  const platform::PathString& directory = platform::file_names_ignore_case ? upper : path;
  std::filesystem::path log_path = directory.substr(0, name_offset);
  log_path += log_file_name;
  return SourcePaths{
      .section_key = platform::log_bytes(PathView(upper).substr(name_offset)),
      .log_path = std::move(log_path),
  };
}

std::uint64_t DirectoryKeys::hash_of(std::string_view key) {
  // Eight bytes at a time, each word mixed by a multiply and a shift, then a finalizer that
  // spreads every bit over the low ones the slot is taken from: keys are short names.
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = key.size() * multiplier;
  std::size_t offset = 0;
  for (; offset + 8 <= key.size(); offset += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data() + offset, 8);
    hash = (hash ^ word) * multiplier;
    hash ^= hash >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, key.data() + offset, key.size() - offset);
  hash = (hash ^ tail) * 0xBF58476D1CE4E5B9u;
  hash ^= hash >> 31;
  hash *= 0x94D049BB133111EBu;
  return hash ^ (hash >> 32);
}

Result<DirectoryKeys> DirectoryKeys::read(const std::filesystem::path& directory, KeyHash hash) {
  DirectoryKeys keys(hash);
  std::vector<Slot> entries;
  bool too_many = false;
  // Generic, so that only the branch for the host's characters is compiled.
  const Result<void> listed = platform::for_each_entry_name(directory, [&](const auto name) {
    const std::size_t offset = keys.bytes_.size();
    // The key `source_paths` gives the entry: its name upper-cased, as the log's bytes. Where
    // those are the host's own, upper-cased in place, with no string of its own.
    if constexpr (std::is_same_v<typename decltype(name)::value_type, char>) {
      keys.bytes_.append(name);
      std::ranges::transform(keys.bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                             keys.bytes_.end(),
                             keys.bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                             upper_case_ascii_character<char>);
    } else {
      keys.bytes_ += platform::log_bytes(upper_case_ascii(name));
    }
    // Offsets of 32 bits keep a slot to 16 bytes: 4 GiB of names is past any real directory.
    if (keys.bytes_.size() > std::numeric_limits<std::uint32_t>::max()) {
      too_many = true;
      keys.bytes_.resize(offset);
      return;
    }
    const std::size_t size = keys.bytes_.size() - offset;
    entries.push_back({hash(std::string_view(keys.bytes_).substr(offset)),
                       static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
  });
  if (!listed || too_many) {
    return Failure{"cannot read the directory " + platform::message_text(directory) + ": " +
                       (too_many ? std::string("more than 4 GiB of names") : listed.error()),
                   listed.failure().host_error};
  }
  std::size_t capacity = 1;
  while (capacity * 3 < entries.size() * 4 + 1) {
    capacity *= 2;
  }
  keys.slots_.resize(capacity);
  for (const Slot& entry : entries) {
    std::size_t index = entry.hash & (capacity - 1);
    while (keys.slots_[index].size != 0) {
      index = (index + 1) & (capacity - 1);
    }
    keys.slots_[index] = entry;
  }
  return keys;
}

bool DirectoryKeys::contains(std::string_view key) const {
  const std::uint64_t wanted = hash_(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = wanted & mask; slots_[index].size != 0; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    // Two keys may share a hash: a hit is the key's own only when the bytes are the same.
    if (slot.hash == wanted && std::string_view(bytes_).substr(slot.offset, slot.size) == key) {
      return true;
    }
  }
  return false;
}

namespace {

// A lookup by name costs about what a listing costs for four entries (a microsecond against a
// quarter): past this many, the listing of any directory large enough to matter is cheaper.
constexpr std::size_t most_names_looked_up = 1024;

// True when the entry named `key` in lower case is in `directory`, of any kind: its key is
// `key`. False when it is not, or cannot be looked up.
bool has_lower_case_entry(const std::filesystem::path& directory, std::string_view key) {
  if (key.empty() || key == "." || key == ".." ||
      key.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return false;
  }
  std::string name(key);
  std::ranges::transform(name, name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (upper_case_ascii(std::string_view(name)) != key) {
    return false;
  }
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(directory / name, error));
}

}  // namespace

bool SourcePresence::has_source(std::string_view key) {
  ++asked_;
  // Where the log's bytes are the host's names, a key's own name can be looked up.
  if constexpr (std::is_same_v<platform::PathChar, char>) {
    if (!listed_ && looked_up_ < most_names_looked_up) {
      ++looked_up_;
      if (has_lower_case_entry(directory_, key)) {
        return true;
      }
    }
  }
  if (!std::exchange(listed_, true)) {
    if (Result<DirectoryKeys> keys = DirectoryKeys::read(directory_, hash_)) {
      keys_ = std::move(*keys);
    }
  }
  const bool present = !keys_ || keys_->contains(key);
  gone_ += present ? 0 : 1;
  return present;
}

}  // namespace errextract
