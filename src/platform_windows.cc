#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform.h"

namespace errextract::platform {

namespace {

// Paths arrive in the ANSI code page, as the command line gives them and as the C runtime
// opens files; std::filesystem works in UTF-16.
std::wstring widen(const std::string& text) {
  const int size = static_cast<int>(text.size());
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string narrow(const std::wstring& wide) {
  const int size = static_cast<int>(wide.size());
  std::string text(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), size,
                                                                nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), static_cast<int>(text.size()),
                      nullptr, nullptr);
  return text;
}

}  // namespace

const bool file_names_ignore_case = true;

std::optional<std::string> absolute_path(const std::string& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  // A drive-relative path such as D:hello.c resolves against the current directory of its
  // drive; '/' counts as a separator and becomes '\'.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(widen(path), error);
  if (error) {
    return std::nullopt;
  }
  return narrow(absolute.lexically_normal().native());
}

std::size_t last_component_offset(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

std::string find_log_file(const std::string& log_path) {
  return log_path;
}

}  // namespace errextract::platform
