#include "diagnostics/file_identity.h"

#include <filesystem>
#include <system_error>

namespace errextract {

namespace fs = std::filesystem;

const std::string& FileIdentities::canonical_name(const std::string& file) {
  const auto [known, added] = files_.try_emplace(file);
  if (added) {
    const fs::path path(file);
    const std::string directory = path.parent_path().string();
    auto [resolved, new_directory] = directories_.try_emplace(directory, directory);
    if (new_directory) {
      std::error_code error;
      const fs::path canonical = fs::canonical(directory, error);
      if (!error) {
        resolved->second = canonical.string();
      }
    }
    known->second = (fs::path(resolved->second) / path.filename()).string();
  }
  return known->second;
}

const std::string& FileIdentities::real_path(const std::string& file) {
  const auto [known, added] = real_paths_.try_emplace(file);
  if (added) {
    known->second = canonical_name(file);
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(known->second, error))) {
      const fs::path target = fs::canonical(known->second, error);
      if (!error) {
        known->second = target.string();
      }
    }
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
