#include "log/fallback_log.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/ascii_case.h"
#include "log/log_format.h"
#include "platform/platform.h"
#include "platform/regular_file.h"

namespace errextract {

namespace fs = std::filesystem;

namespace {

// How much of a directory's last component its fallback directory's name shows, so that a user
// who lists the directories can tell them apart.
constexpr std::size_t most_name_bytes = 32;
// A naming file holds one path; a longer file is no naming file.
constexpr std::size_t most_naming_bytes = 64 * 1024;

// The path's text as its naming file holds it: the bytes themselves on POSIX hosts, UTF-8 on
// Windows, whose paths any code page could lose characters of.
std::string path_text(const fs::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

std::uint64_t hash_of(std::string_view bytes) {
  // 64-bit FNV-1a: a hash of the path alone, the same in every version and on every host.
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  }
  return hash;
}

std::string comparable(std::string text) {
  return platform::file_names_ignore_case ? upper_case_ascii(std::string_view(text)) : text;
}

}  // namespace

std::optional<fs::path> fallback_logs_directory() {
#if defined(_WIN32)
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local != nullptr && fs::path(local).is_absolute()) {
    return fs::path(local) / "errextract" / "logs";
  }
  return std::nullopt;
#else
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return fs::path(state) / "errextract" / "logs";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local" / "state" / "errextract" / "logs";
  }
  return std::nullopt;
#endif
}

std::string fallback_directory_name(const fs::path& source_directory) {
  std::string name;
  for (const char c : path_text(source_directory.filename())) {
    if (name.size() == most_name_bytes) {
      break;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && !name.empty());
    name += plain ? c : '_';
  }
  const std::uint64_t hash = hash_of(comparable(fallback_naming_text(source_directory)));
  constexpr std::string_view digits = "0123456789abcdef";
  name += '-';
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += digits[(hash >> shift) & 0xf];
  }
  return name;
}

std::string fallback_naming_text(const fs::path& source_directory) {
  return path_text(source_directory);
}

bool names_source_directory(const std::string& named, const fs::path& source_directory) {
  return comparable(named) == comparable(fallback_naming_text(source_directory));
}

std::optional<FallbackLog> fallback_log_of(const fs::path& source_directory) {
  const std::optional<fs::path> logs = fallback_logs_directory();
  if (!logs) {
    return std::nullopt;
  }
  return FallbackLog{*logs / fallback_directory_name(source_directory) / log_file_name,
                     source_directory};
}

std::optional<fs::path> existing_fallback_directory(const fs::path& source_directory) {
  const std::optional<FallbackLog> log = fallback_log_of(source_directory);
  std::error_code error;
  if (!log || !fs::is_directory(fs::symlink_status(log->log_path.parent_path(), error)) || error) {
    return std::nullopt;
  }
  return log->log_path.parent_path();
}

std::optional<fs::path> named_source_directory(const fs::path& directory) {
  const Result<std::string> named = platform::read_regular_file(
      directory / fallback_naming_file, most_naming_bytes, platform::Owners::own_or_roots);
  if (!named || named->empty()) {
    return std::nullopt;
  }
#if defined(_WIN32)
  const fs::path source(std::u8string(named->begin(), named->end()));
#else
  const fs::path source(*named);
#endif
  if (!source.is_absolute() || source != source.lexically_normal() ||
      fallback_directory_name(source) != directory.filename()) {
    return std::nullopt;
  }
  return source;
}

}  // namespace errextract
