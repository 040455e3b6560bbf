#include "log/source_path.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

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

Result<std::set<std::string, std::less<>>> directory_keys(const std::filesystem::path& directory) {
  std::set<std::string, std::less<>> keys;
  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (const Result<SourcePaths> paths = source_paths(entry->path())) {
      keys.insert(paths->section_key);
    }
  }
  if (error) {
    return Failure{
        "cannot read the directory " + platform::message_text(directory) + ": " + error.message(),
        static_cast<std::uint32_t>(error.value())};
  }
  return keys;
}

}  // namespace errextract
