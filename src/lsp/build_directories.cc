#include "lsp/build_directories.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/result.h"
#include "diagnostics/workspace.h"
#include "platform/platform.h"
#include "platform/regular_file.h"

namespace errextract {

namespace fs = std::filesystem;

namespace {

// The longest path that begins every one of `paths` (none empty).
fs::path common_ancestor(const std::set<fs::path>& paths) {
  fs::path ancestor = *paths.begin();
  for (const fs::path& path : paths) {
    fs::path shared;
    for (auto left = ancestor.begin(), right = path.begin();
         left != ancestor.end() && right != path.end() && *left == *right; ++left, ++right) {
      shared /= *left;
    }
    ancestor = std::move(shared);
  }
  return ancestor;
}

// The directories that `compile_commands` names: the one it really lies in (the top of the
// build where it is a link), its entries' `directory` values, relative ones taken from there,
// and their common ancestor where that is the top of a build too (a copy at the root).
Result<std::vector<fs::path>> named_directories(const fs::path& compile_commands) {
  const Result<std::string> text =
      // A stranger's list could send the walk anywhere, to `/` itself.
      platform::read_regular_file(compile_commands, most_compile_commands_bytes,
                                  platform::Owners::own_or_roots);
  if (!text) {
    return text.failure();
  }
  const nlohmann::json entries = nlohmann::json::parse(*text, nullptr, false);
  if (!entries.is_array()) {
    return Failure{platform::message_text(compile_commands) + " is not a list of compiles"};
  }
  const Result<fs::path> real = platform::real_path(compile_commands);
  if (!real) {
    return real.failure();
  }
  std::vector<fs::path> directories = {real->parent_path()};
  std::set<fs::path> distinct;
  for (const nlohmann::json& entry : entries) {
    const auto directory = entry.is_object() ? entry.find("directory") : entry.end();
    if (directory == entry.end() || !directory->is_string()) {
      continue;
    }
    const fs::path named = (real->parent_path() / directory->get<std::string>()).lexically_normal();
    if (distinct.insert(named).second) {
      if (distinct.size() > most_build_directories) {
        break;
      }
      directories.push_back(named);
    }
  }
  if (!distinct.empty()) {
    // Generated sources may lie anywhere in the build, not only where their targets compile;
    // an ancestor that is no build's top is not walked, for it may be the whole disk.
    const fs::path top = common_ancestor(distinct);
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(top / "compile_commands.json", error))) {
      directories.push_back(top);
    }
  }
  return directories;
}

}  // namespace

BuildDirectories find_build_directories(const std::vector<fs::path>& absolute_roots) {
  BuildDirectories found;
  // Compared with the directories by real path, as `gather_workspace` compares files.
  std::vector<fs::path> roots;
  for (const fs::path& root : absolute_roots) {
    if (Result<fs::path> real = platform::real_path(root)) {
      roots.push_back(std::move(*real));
    }
  }
  std::vector<fs::path> named;
  for (const fs::path& root : roots) {
    // `build` may be a link of the user's own to a build elsewhere, which `open_own_file`
    // follows as it follows one at the root.
    for (const fs::path& compile_commands :
         {root / "compile_commands.json", root / "build" / "compile_commands.json"}) {
      std::error_code error;
      if (!fs::exists(fs::symlink_status(compile_commands, error))) {
        continue;
      }
      Result<std::vector<fs::path>> directories = named_directories(compile_commands);
      if (!directories) {
        found.passed_over.push_back(directories.error());
        continue;
      }
      named.insert(named.end(), directories->begin(), directories->end());
    }
  }
  std::vector<fs::path> real;
  for (const fs::path& directory : named) {
    if (Result<fs::path> path = platform::real_path(directory)) {
      real.push_back(std::move(*path));
    }
  }
  std::sort(real.begin(), real.end());
  // Each directory once: none that a root's walk or an enclosing directory's reads already.
  for (const fs::path& directory : real) {
    const auto encloses = [&](const fs::path& outer) { return is_within(directory, outer); };
    if (std::none_of(roots.begin(), roots.end(), encloses) &&
        std::none_of(found.directories.begin(), found.directories.end(), encloses)) {
      found.directories.push_back(directory);
    }
  }
  return found;
}

}  // namespace errextract
