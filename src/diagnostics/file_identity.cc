#include "diagnostics/file_identity.h"

#include <filesystem>

#include "platform/regular_file.h"

namespace errextract {

namespace fs = std::filesystem;

const std::string& FileIdentities::canonical_name(const std::string& file) {
  const auto [known, added] = files_.try_emplace(file);
  if (added) {
    const fs::path path(file);
    const std::string directory = path.parent_path().string();
    auto [resolved, new_directory] = directories_.try_emplace(directory, directory);
    if (new_directory) {
      if (const Result<fs::path> canonical = platform::real_path(directory); canonical) {
        resolved->second = canonical->string();
      }
    }
    known->second = (fs::path(resolved->second) / path.filename()).string();
  }
  return known->second;
}

const std::string& FileIdentities::real_path(const std::string& file) {
  const auto [known, added] = real_paths_.try_emplace(file);
  if (added) {
    // The host resolves every link, the last name too; where nothing is there, the canonical
    // name is what an edit would make.
    const Result<fs::path> target = platform::real_path(canonical_name(file));
    known->second = target ? target->string() : canonical_name(file);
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
