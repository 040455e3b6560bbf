#include "diagnostics/file_identity.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/regular_file.h"

namespace errextract {

namespace fs = std::filesystem;

namespace {

// True when `path` may be resolved a name at a time from its parent: absolute, with a parent,
// and no "." or ".." in it, which only the host's own resolution takes through links right. On
// Windows the host's resolution also settles a name's case and short forms, so it resolves
// every directory there.
bool resolves_from_parent(const fs::path& path) {
#if defined(_WIN32)
  static_cast<void>(path);
  return false;
#else
  return path.is_absolute() && path.has_relative_path() &&
         std::none_of(path.begin(), path.end(),
                      [](const fs::path& name) { return name == "." || name == ".."; });
#endif
}

// True when `path` names a link, itself not followed.
bool is_link(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// `path` resolved by the host, or as it is where nothing is there.
std::string resolved_or_same(const fs::path& path) {
  const Result<fs::path> resolved = platform::real_path(path);
  return resolved ? resolved->string() : path.string();
}

}  // namespace

const std::string& FileIdentities::canonical_directory(const std::string& directory) {
  const auto [entry, added] = directories_.try_emplace(directory);
  // A reference, which the parent's entry made below leaves in place where an iterator would not.
  std::string& resolved = entry->second;
  if (!added) {
    return resolved;
  }
  const fs::path path(directory);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!resolves_from_parent(path) || fs::is_symlink(status)) {
    resolved = resolved_or_same(path);
  } else if (error) {
    // Nothing there, or not to be looked at: the host could resolve it no better.
    resolved = directory;
  } else {
    // Not a link, and there, so its parent is there too: the parent's canonical form and its
    // name.
    resolved =
        (fs::path(canonical_directory(path.parent_path().string())) / path.filename()).string();
  }
  return resolved;
}

const std::string& FileIdentities::canonical_name(const std::string& file) {
  const auto [known, added] = files_.try_emplace(file);
  if (added) {
    const fs::path path(file);
    known->second =
        (fs::path(canonical_directory(path.parent_path().string())) / path.filename()).string();
  }
  return known->second;
}

const std::string& FileIdentities::real_path(const std::string& file) {
  const auto [known, added] = real_paths_.try_emplace(file);
  if (added) {
    // Within a canonical directory, only a last name that is a link leads elsewhere; where
    // nothing is there, the canonical name is what an edit would make.
    const std::string& canonical = canonical_name(file);
    known->second = resolves_from_parent(canonical) && !is_link(canonical)
                        ? canonical
                        : resolved_or_same(canonical);
  }
  return known->second;
}

void FileIdentities::name_by_identity(std::vector<Message>& messages) {
  for (Message& message : messages) {
    message.location.file = canonical_name(message.location.file);
    for (RelatedLocation& related : message.related) {
      related.location.file = canonical_name(related.location.file);
    }
  }
}

}  // namespace errextract
