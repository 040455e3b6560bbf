/*
 * Splits a source file's absolute path at its last component: the upper-cased tail becomes the
 * section key, the head locates the log.
 */
#include "source_path.h"

#include <algorithm>

#include "platform.h"

namespace errextract {

std::string upper_case_ascii(std::string_view text) {
  std::string upper(text);
  std::ranges::transform(upper, upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return upper;
}

std::optional<SourcePaths> source_paths(const std::string& argument) {
  const std::optional<std::string> absolute = platform::absolute_path(argument);
  if (!absolute) {
    return std::nullopt;
  }
  const std::string upper = upper_case_ascii(*absolute);
  const std::size_t name_offset = platform::last_component_offset(upper);
  // The offset found in `upper` fits both strings, since upper-casing keeps the length. Where case
  // matters, "/src/a.c" gives "A.C" and "/src/PROJECT.LOG".
  const std::string& directory_source = platform::file_names_ignore_case ? upper : *absolute;
  return SourcePaths{
      .section_key = upper.substr(name_offset),
      .log_path = directory_source.substr(0, name_offset) + std::string(log_file_name),
  };
}

}  // namespace errextract
