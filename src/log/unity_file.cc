/*
 * Recognises text made up of quoted includes of sources and turns it into those sources' paths.
 * Each line loses its comments, then its outer blanks; one line of an unaccepted form refuses the
 * whole text. Whether a block comment is open carries over between lines, so they must be taken in
 * order.
 */
#include "log/unity_file.h"

#include <string>

#include "log/file_kinds.h"
#include "platform/regular_file.h"

namespace errextract {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// `line` with its comments taken out, `in_comment` telling whether a block comment is open
// before it and after it.
std::string without_comments(std::string_view line, bool& in_comment) {
  std::string kept;
  for (std::size_t at = 0; at < line.size();) {
    if (in_comment) {
      const std::size_t end = line.find("*/", at);
      if (end == std::string_view::npos) {
        break;
      }
      in_comment = false;
      at = end + 2;
      kept += ' ';
    } else if (line.substr(at).starts_with("/*")) {
      in_comment = true;
      at += 2;
    } else if (line.substr(at).starts_with("//")) {
      break;
    } else {
      kept += line[at++];
    }
  }
  return kept;
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> unity_sources(
    std::string_view text, const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> sources;
  bool in_comment = false;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // Without a newline, `newline + 1` would wrap to 0 and the loop would never end.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const std::string code = without_comments(line, in_comment);
    // `rest` points into `code`, which must therefore outlive it.
    std::string_view rest = without_blanks(code);
    if (rest.empty()) {
      continue;
    }
    if (!rest.starts_with('#')) {
      return std::nullopt;
    }
    rest = without_blanks(rest.substr(1));
    // CMake's UNITY_BUILD_UNIQUE_ID: "#undef ID" and "#define ID unity_HASH" before each source.
    if ((rest.starts_with("define ") || rest.starts_with("undef ")) && !rest.ends_with('\\')) {
      continue;
    }
    if (!rest.starts_with("include")) {
      return std::nullopt;
    }
    rest = without_blanks(rest.substr(7));
    // Three characters at least: a lone quote is both front and back, and `""` names nothing.
    if (rest.size() < 3 || rest.front() != '"' || rest.back() != '"') {
      return std::nullopt;
    }
    const std::string_view name = rest.substr(1, rest.size() - 2);
    // An inner quote means more than one string, as in `"a.cc" "b.cc"`.
    if (name.find('"') != std::string_view::npos || file_kind_of_name(name) != FileKind::source) {
      return std::nullopt;
    }
    std::filesystem::path source{std::string(name)};
    if (!source.is_absolute()) {
      source = directory / source;
    }
    sources.push_back(source.lexically_normal());
  }
  // Empty or comment-only text gets here without a refusal.
  if (sources.empty()) {
    return std::nullopt;
  }
  return sources;
}

std::optional<std::vector<std::filesystem::path>> read_unity_sources(
    const std::filesystem::path& path) {
  const Result<std::string> text = platform::read_regular_file(path, most_unity_file_bytes);
  if (!text) {
    return std::nullopt;
  }
  return unity_sources(*text, path.parent_path());
}

}  // namespace errextract
