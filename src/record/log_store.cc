// What both hosts' logs share: the files of the log's directory, which tell a section whose
// source is gone.
#include <utility>

#include "log/source_path.h"
#include "record/log_files.h"

namespace errextract::platform {

bool LogFile::has_source(std::string_view section_key) {
  if (!std::exchange(looked_for_sources_, true)) {
    if (Result<std::set<std::string, std::less<>>> keys = directory_keys(path_.parent_path())) {
      source_keys_ = std::move(*keys);
    }
  }
  // A directory not read to its end tells nothing: every section stays.
  return !source_keys_ || source_keys_->contains(section_key);
}

}  // namespace errextract::platform
