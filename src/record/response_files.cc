/*
 * Splits response file text into arguments under either of two quoting rules, and replaces each
 * `@FILE` in a command with what the file holds. The expansion walks the command in order and goes
 * depth first: a file's text is read, split, and each piece is fed back through the same step one
 * level deeper, so arguments come out where their `@FILE` stood. One state object carries the
 * result, the remaining byte budget and the first failure through the whole walk. A file that
 * fails adds no arguments, and the walk goes on with the next one.
 */
#include "record/response_files.h"

#include <filesystem>
#include <utility>

#include "base/result.h"
#include "platform/regular_file.h"

namespace errextract {

namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string> split_gnu(std::string_view text) {
  std::vector<std::string> arguments;
  std::string argument;
  // Kept apart from `argument` being empty, so that `""` still yields an empty argument.
  bool in_argument = false;
  char quote = '\0';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\0' && is_white_space(c)) {
      if (std::exchange(in_argument, false)) {
        arguments.push_back(std::move(argument));
        argument.clear();
      }
      continue;
    }
    in_argument = true;
    // A backslash that ends the text has nothing to take and is kept as a character.
    if (c == '\\' && i + 1 < text.size()) {
      argument += text[++i];
    } else if (quote != '\0' && c == quote) {
      quote = '\0';
    } else if (quote == '\0' && (c == '\'' || c == '"')) {
      quote = c;
    } else {
      argument += c;
    }
  }
  // The end of the text closes the last argument, even inside an open quote.
  if (in_argument) {
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::vector<std::string> split_windows(std::string_view text) {
  std::vector<std::string> arguments;
  std::string argument;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!quoted && is_white_space(c)) {
      if (std::exchange(in_argument, false)) {
        arguments.push_back(std::move(argument));
        argument.clear();
      }
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t backslashes = 1;
      while (i + backslashes < text.size() && text[i + backslashes] == '\\') {
        ++backslashes;
      }
      // Leaves `i` on the run's last backslash, so the character after the run is looked at next.
      i += backslashes - 1;
      if (i + 1 < text.size() && text[i + 1] == '"') {
        argument.append(backslashes / 2, '\\');
        // Three backslashes and a quote give one backslash and a literal quote; with two, the
        // quote is left for the next round, where it opens or closes quoting.
        if (backslashes % 2 == 1) {
          argument += '"';
          ++i;
        }
      } else {
        argument.append(backslashes, '\\');
      }
    } else if (c == '"') {
      // `"a""b c"` is the single argument `a"b c`: the pair adds a quote and quoting stays on.
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        argument += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else {
      argument += c;
    }
  }
  if (in_argument) {
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// An argument read from a response file as the host's text for it: its bytes on POSIX hosts,
// UTF-8 read as such on Windows, where clang-cl reads response files in UTF-8.
platform::PathString host_text(const std::string& bytes) {
#if defined(_WIN32)
  return std::filesystem::path(std::u8string(bytes.begin(), bytes.end())).native();
#else
  return bytes;
#endif
}

struct Expansion {
  Quoting quoting;
  std::string& unread;
  std::size_t bytes_left = most_response_bytes;
  std::vector<platform::PathString> arguments;

  void refuse(std::string reason) {
    // Only an empty `unread` is written, so a caller must pass it empty to learn of a failure.
    if (unread.empty()) {
      unread = std::move(reason);
    }
  }

  void add(const platform::PathString& argument, int depth) {
    // A lone `@` names no file and stays an ordinary argument.
    if (argument.size() < 2 || argument.front() != '@') {
      arguments.push_back(argument);
      return;
    }
    const std::filesystem::path path = argument.substr(1);
    // Files named by the command are at depth 0, so depths 0 to 15 are read; this also ends a file
    // that names itself.
    if (depth == most_response_depth) {
      refuse("cannot read response file " + platform::message_text(path) +
             ": response files nest more than " + std::to_string(most_response_depth) + " deep");
      return;
    }
    Result<std::string> text = platform::read_regular_file(path, bytes_left);
    if (!text) {
      refuse("cannot read response file: " + text.error());
      return;
    }
    // The budget is shared by all files of one expansion, not renewed for each.
    bytes_left -= text->size();
    std::string_view contents = *text;
    // An editor's UTF-8 byte order mark, which neither GCC nor clang-cl takes for text.
    if (contents.starts_with("\xEF\xBB\xBF")) {
      contents.remove_prefix(3);
    }
    for (const std::string& inner : split_response_text(contents, quoting)) {
      add(host_text(inner), depth + 1);
    }
  }
};

}  // namespace

std::vector<std::string> split_response_text(std::string_view text, Quoting quoting) {
  return quoting == Quoting::gnu ? split_gnu(text) : split_windows(text);
}

std::vector<platform::PathString> expand_response_files(
    const std::vector<platform::PathString>& command, Quoting quoting, std::string& unread) {
  Expansion expansion{quoting, unread, most_response_bytes, {}};
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i == 0) {
      expansion.arguments.push_back(command[i]);
    } else {
      expansion.add(command[i], 0);
    }
  }
  // A member of a local is not moved implicitly; without the move the vector would be copied.
  return std::move(expansion.arguments);
}

}  // namespace errextract
