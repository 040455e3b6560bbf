#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform.h"

namespace errextract::platform {

namespace {

char lower_case_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(
      left, right, [](char l, char r) { return lower_case_ascii(l) == lower_case_ascii(r); });
}

}  // namespace

const bool file_names_ignore_case = false;

std::optional<std::string> absolute_path(const std::string& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    return std::nullopt;
  }
  return absolute.lexically_normal().string();
}

std::size_t last_component_offset(std::string_view path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string_view::npos ? 0 : separator + 1;
}

std::string find_log_file(const std::string& log_path) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(fs::symlink_status(log_path, error))) {
    return log_path;
  }
  const std::size_t name_offset = last_component_offset(log_path);
  const std::string_view wanted = std::string_view(log_path).substr(name_offset);
  const std::string directory = log_path.substr(0, name_offset);
  // Any failure to list the directory leaves the expected path, which then fails to open.
  std::string best;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (equal_ignoring_ascii_case(name, wanted) && (best.empty() || name < best)) {
      best = std::move(name);
    }
  }
  return best.empty() ? log_path : directory + best;
}

}  // namespace errextract::platform
