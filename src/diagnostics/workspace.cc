#include "diagnostics/workspace.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/ascii_case.h"
#include "log/fallback_log.h"
#include "log/log_format.h"
#include "platform/regular_file.h"

namespace errextract {

namespace fs = std::filesystem;

namespace {

bool is_log_name(const fs::path& name) {
  const std::string text = name.string();
  return equal_ignoring_ascii_case(std::string_view(text), log_file_name);
}

bool is_hidden(const fs::path& name) {
  return name.native().starts_with('.');
}

// True when `directory` is a directory itself, not a link to one.
bool is_own_directory(const fs::path& directory) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(directory, error)) && !error;
}

// Adds to `found` the fallback logs of the directories within `roots`, which the recorder wrote
// where those directories took no log of this user's, to be read as theirs; at most `most`
// fallback directories are looked at. No link is followed to or in the user's fallback logs.
void add_fallback_logs(const std::vector<fs::path>& roots, std::size_t most, FoundLogs& found) {
  const std::optional<fs::path> logs = fallback_logs_directory();
  if (!logs || !is_own_directory(logs->parent_path()) || !is_own_directory(*logs)) {
    return;
  }
  const auto within_roots = [&](const fs::path& directory) {
    return std::any_of(roots.begin(), roots.end(),
                       [&](const fs::path& root) { return is_within(directory, root); });
  };
  std::error_code error;
  fs::directory_iterator entry(*logs, error);
  for (std::size_t looked = 0; !error && entry != fs::directory_iterator() && looked < most;
       entry.increment(error), ++looked) {
    std::error_code status_error;
    const fs::path log_path = entry->path() / log_file_name;
    if (!fs::is_directory(entry->symlink_status(status_error)) || status_error ||
        !fs::is_regular_file(fs::symlink_status(log_path, status_error)) || status_error) {
      continue;
    }
    const std::optional<fs::path> source = named_source_directory(entry->path());
    if (!source) {
      continue;
    }
    // The roots are real paths; the recorder names a directory as the build did.
    if (within_roots(*source)) {
      found.logs.push_back(log_path);
    } else if (const Result<fs::path> real_source = platform::real_path(*source);
               real_source && within_roots(*real_source)) {
      found.logs.push_back(log_path);
    }
  }
}

// The type of `entry` itself, a link not followed, as far as a walk needs it: a directory, a
// regular file, a link, or `unknown` for anything else; none when it cannot be known. Taken
// from the listing where the host gives it there, as Linux and the BSDs do (the entry's own
// tests, unlike `status`, use what the listing gave): a directory of 50,000 files is then read
// without a `stat` each.
fs::file_type own_type(const fs::directory_entry& entry) {
  std::error_code error;
  if (entry.is_symlink(error)) {
    return fs::file_type::symlink;
  }
  // Not a link: what it leads to is itself.
  const bool directory = !error && entry.is_directory(error);
  const bool regular = !error && !directory && entry.is_regular_file(error);
  if (error) {
    return fs::file_type::none;
  }
  return directory ? fs::file_type::directory
                   : (regular ? fs::file_type::regular : fs::file_type::unknown);
}

}  // namespace

FoundLogs find_logs(const std::vector<fs::path>& roots, std::size_t directory_limit,
                    const std::atomic<bool>& cancelled) {
  FoundLogs found;
  // Depth first, each root in turn: the directories read before a limit are whole subtrees.
  std::vector<fs::path> pending(roots.rbegin(), roots.rend());
  std::size_t read = 0;
  while (!pending.empty() && !cancelled) {
    if (read == directory_limit) {
      found.cut = true;
      break;
    }
    const fs::path directory = std::move(pending.back());
    pending.pop_back();
    ++read;
    std::error_code error;
    fs::directory_iterator entry(directory, error);
    std::vector<fs::path> below;
    bool has_log = false;
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
      const fs::file_type type = own_type(*entry);
      const fs::path name = entry->path().filename();
      if (type == fs::file_type::none) {
        continue;
      }
      if (type == fs::file_type::directory && !is_hidden(name)) {
        below.push_back(entry->path());
      } else if (is_log_name(name)) {
        has_log = true;
      }
    }
    if (has_log) {
      found.logs.push_back(directory / log_file_name);
    }
    std::sort(below.begin(), below.end());
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
  if (!cancelled) {
    add_fallback_logs(roots, directory_limit, found);
  }
  std::sort(found.logs.begin(), found.logs.end());
  found.logs.erase(std::unique(found.logs.begin(), found.logs.end()), found.logs.end());
  return found;
}

std::vector<fs::path> directory_sources(const fs::path& directory) {
  std::vector<fs::path> sources;
  const std::optional<fs::path> logs = fallback_logs_directory();
  const std::optional<fs::path> named =
      logs && directory.parent_path() == *logs ? named_source_directory(directory) : std::nullopt;
  std::error_code error;
  fs::directory_iterator entry(named.value_or(directory), error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const fs::path name = entry->path().filename();
    if (own_type(*entry) == fs::file_type::regular && !is_hidden(name) && !is_log_name(name)) {
      sources.push_back(entry->path());
    }
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

bool is_within(const fs::path& file, const fs::path& root) {
  const auto [root_end, file_at] =
      std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // A root written with a separator at its end has an empty last component.
  return root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty());
}

std::map<std::string, GatheredFile> gather_workspace(const std::vector<const LogFiles*>& logs,
                                                     const std::vector<fs::path>& roots,
                                                     FileIdentities& identities) {
  std::set<std::string> with_own_section;
  for (const LogFiles* log : logs) {
    for (const std::string& file : log->own_sections) {
      with_own_section.insert(identities.canonical_name(file));
    }
  }
  std::map<std::string, GatheredFile> files;
  for (const LogFiles* log : logs) {
    for (const auto& [file, messages] : log->files) {
      const std::string& identity = identities.canonical_name(file);
      if (with_own_section.contains(identity) && !log->own_sections.contains(file)) {
        continue;
      }
      // A link in the workspace to a file outside it leads out of it.
      const std::string& real_path = identities.real_path(file);
      if (std::none_of(roots.begin(), roots.end(),
                       [&](const fs::path& root) { return is_within(real_path, root); })) {
        continue;
      }
      files[identity].push_back(&messages);
    }
  }
  return files;
}

std::vector<Message> gathered_messages(const GatheredFile& file, FileIdentities& identities) {
  std::vector<Message> kept;
  std::unordered_set<std::string> kept_identities;
  for (const std::vector<Message>* entry : file) {
    std::vector<Message> named = *entry;
    identities.name_by_identity(named);
    for (Message& message : named) {
      keep_once(std::move(message), kept, kept_identities);
    }
  }
  return kept;
}

}  // namespace errextract
