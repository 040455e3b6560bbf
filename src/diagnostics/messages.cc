#include "diagnostics/messages.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/ascii_case.h"
#include "log/log_format.h"
#include "log/search/name_search.h"

namespace errextract {

namespace {

#if defined(_WIN32)
constexpr bool platform_names_ignore_case = true;
#else
constexpr bool platform_names_ignore_case = false;
#endif

// The code point of the UTF-8 sequence at `text[at]` and its length; a byte that begins no
// valid sequence is one character of its own.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80       ? 1
                             : byte >> 5 == 6  ? 2
                             : byte >> 4 == 14 ? 3
                             : byte >> 3 == 30 ? 4
                                               : 0;
  if (length == 0 || at + length > text.size()) {
    return {byte, 1};
  }
  char32_t code = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next >> 6 != 2) {
      return {byte, 1};
    }
    code = code << 6 | (next & 0x3F);
  }
  return {code, length};
}

// The columns that GCC gives a character: 0 for combining marks, 2 for East Asian wide and full
// width ones and emoji, else 1. The main ranges of Unicode's tables, which GCC follows.
int display_width(char32_t code) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range combining[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},  {0x064B, 0x065F},
      {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},  {0x200B, 0x200F},
      {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};
  static constexpr Range wide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  for (const Range& range : combining) {
    if (code >= range.first && code <= range.last) {
      return 0;
    }
  }
  for (const Range& range : wide) {
    if (code >= range.first && code <= range.last) {
      return 2;
    }
  }
  return 1;
}

constexpr int tab_stop = 8;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The number at the front of `text`, which it takes off; nullopt (and `text` untouched) when it
// does not begin with a digit or the number is too large to be a line.
std::optional<int> take_number(std::string_view& text) {
  std::size_t size = 0;
  long value = 0;
  while (size < text.size() && is_digit(text[size]) && value < 100'000'000) {
    value = value * 10 + (text[size++] - '0');
  }
  if (size == 0 || (size < text.size() && is_digit(text[size]))) {
    return std::nullopt;
  }
  text.remove_prefix(size);
  return static_cast<int>(value);
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// A file name in a message holds no ": ", so that a message that quotes another is not read as
// that one.
bool can_be_file_name(std::string_view name) {
  return !name.empty() && name.find(": ") == std::string_view::npos;
}

std::string resolved(std::string_view name, const std::string& directory) {
  std::filesystem::path path{std::string(name)};
  if (!path.is_absolute()) {
    path = std::filesystem::path(directory) / path;
  }
  return path.lexically_normal().string();
}

// What follows the place: "error: TEXT" and the like.
std::optional<Severity> take_severity(std::string_view& text) {
  if (take_prefix(text, "fatal error") || take_prefix(text, "error")) {
    return Severity::error;
  }
  if (take_prefix(text, "warning")) {
    return Severity::warning;
  }
  if (take_prefix(text, "note")) {
    return Severity::note;
  }
  return std::nullopt;
}

// GCC's and Clang's "FILE:LINE:COL: " or "FILE:LINE: ", which it takes off `text`.
std::optional<std::pair<std::string_view, Location>> take_colon_place(std::string_view& text) {
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    const std::string_view file = text.substr(0, colon);
    if (!can_be_file_name(file)) {
      return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    Location location;
    const std::optional<int> line = take_number(rest);
    if (!line || !take_prefix(rest, ":")) {
      continue;
    }
    location.line = *line;
    std::string_view after_line = rest;
    if (const std::optional<int> column = take_number(rest); column && take_prefix(rest, ":")) {
      location.column = *column;
    } else {
      rest = after_line;
    }
    location.unit = ColumnUnit::display;
    text = rest;
    return std::pair{file, location};
  }
  return std::nullopt;
}

// "FILE(LINE:COL) : " (the log's own), "FILE(LINE,COL): " (MSVC's) or "FILE(LINE): ", which it
// takes off `text`.
std::optional<std::pair<std::string_view, Location>> take_parenthesized_place(
    std::string_view& text) {
  for (std::size_t open = text.find('('); open != std::string_view::npos;
       open = text.find('(', open + 1)) {
    const std::string_view file = text.substr(0, open);
    if (!can_be_file_name(file)) {
      return std::nullopt;
    }
    std::string_view rest = text.substr(open + 1);
    Location location;
    const std::optional<int> line = take_number(rest);
    if (!line) {
      continue;
    }
    location.line = *line;
    location.unit = ColumnUnit::bytes;
    if (!rest.empty() && (rest[0] == ':' || rest[0] == ',')) {
      location.unit = rest[0] == ',' ? ColumnUnit::characters : ColumnUnit::bytes;
      rest.remove_prefix(1);
      const std::optional<int> column = take_number(rest);
      if (!column) {
        continue;
      }
      location.column = *column;
    }
    if (!take_prefix(rest, ")")) {
      continue;
    }
    take_prefix(rest, " ");
    if (!take_prefix(rest, ": ") && !take_prefix(rest, ":")) {
      continue;
    }
    text = rest;
    return std::pair{file, location};
  }
  return std::nullopt;
}

// The code that ends GCC's and Clang's messages, " [-Wunused-variable]", which it takes off.
std::string take_option_code(std::string_view& text) {
  if (!text.ends_with("]")) {
    return {};
  }
  const std::size_t open = text.rfind(" [-W");
  if (open == std::string_view::npos) {
    return {};
  }
  std::string code(text.substr(open + 2, text.size() - open - 3));
  text = text.substr(0, open);
  return code;
}

// The code that begins MSVC's and the log's own messages, "C2065: ", which it takes off.
std::string take_leading_code(std::string_view& text) {
  std::size_t size = 0;
  bool has_digit = false;
  while (size < text.size() &&
         (is_digit(text[size]) || ((text[size] | 0x20) >= 'a' && (text[size] | 0x20) <= 'z'))) {
    has_digit |= is_digit(text[size++]);
  }
  if (size == 0 || !has_digit || size >= text.size() || text[size] != ':') {
    return {};
  }
  std::string code(text.substr(0, size));
  text.remove_prefix(size + 1);
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  return code;
}

// The place of an include line, "FILE:LINE[:COL]" and the ',' or ':' that ends it.
std::optional<std::pair<std::string_view, Location>> parse_include_place(std::string_view text) {
  if (!text.ends_with(':') && !text.ends_with(',')) {
    return std::nullopt;
  }
  text.remove_suffix(1);
  int numbers[2];
  int count = 0;
  for (; count < 2; ++count) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      break;
    }
    std::string_view digits = text.substr(colon + 1);
    const std::optional<int> number = take_number(digits);
    if (!number || !digits.empty()) {
      break;
    }
    numbers[count] = *number;
    text = text.substr(0, colon);
  }
  if (count == 0 || !can_be_file_name(text)) {
    return std::nullopt;
  }
  Location location;
  location.line = numbers[count - 1];
  location.column = count == 2 ? numbers[0] : 0;
  location.unit = ColumnUnit::display;
  return std::pair{text, location};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Notes that name the code which asked for what failed: Clang's instantiations, GCC's macro
// expansions, MSVC's "see reference to ... being compiled".
LinkKind note_kind(std::string_view text) {
  if ((text.starts_with("in instantiation of") && text.ends_with("requested here")) ||
      text.starts_with("in expansion of macro") ||
      (text.starts_with("see reference to") && contains(text, "being compiled"))) {
    return LinkKind::instantiation;
  }
  return LinkKind::note;
}

// Clang's count at the end of its output: "2 errors generated.", "1 warning and 1 error
// generated."
bool is_clang_count(std::string_view line) {
  if (!line.ends_with(" generated.")) {
    return false;
  }
  std::string_view rest = line;
  return take_number(rest).has_value() &&
         (rest.starts_with(" error") || rest.starts_with(" warning"));
}

// GCC's lines of one function or instantiation: "FILE: In function 'int main()':".
bool is_gcc_scope_line(std::string_view line) {
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos || !line.ends_with(":")) {
    return false;
  }
  const std::string_view rest = line.substr(colon + 2);
  return rest.starts_with("In ") || rest.starts_with("At global scope");
}

// A byte of an identifier: the compilers take UTF-8 letters in names too.
bool is_name_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
         byte >= 0x80;
}

bool all_of_text(std::string_view text, bool (*test)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool is_punctuation(char c) {
  return c != ' ' && !is_name_byte(c);
}

bool is_mark(char c) {
  return c == '~' || c == '^';
}

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

// A marks line: blanks, '~' and '^', one at least of those.
bool is_marks_line(std::string_view text) {
  return text.find_first_not_of(" ~^") == std::string_view::npos &&
         text.find_first_of("~^") != std::string_view::npos;
}

// The display column (from 1) at which byte `at` of `text`, a line without tabs, begins.
int display_column_of_byte(std::string_view text, std::size_t at) {
  int column = 1;
  for (std::size_t i = 0; i < at && i < text.size();) {
    const auto [code, length] = decode(text, i);
    column += display_width(code);
    i += length;
  }
  return column + static_cast<int>(at > text.size() ? at - text.size() : 0);
}

// GCC's gutter: "   12 | code" (a quote), "      | ~~^~" (a line under one) and
// "  +++ |+code" (a line to insert). What is after the bar, and the bar's column.
struct GutterLine {
  enum class Kind { quote, under, inserted } kind;
  int line = 0;
  std::size_t bar = 0;
  std::string_view text;
};

std::optional<GutterLine> parse_gutter(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == 0 || at == std::string_view::npos) {
    return std::nullopt;
  }
  GutterLine gutter{GutterLine::Kind::under, 0, 0, {}};
  std::string_view rest = line.substr(at);
  if (take_prefix(rest, "+++ |+")) {
    gutter.kind = GutterLine::Kind::inserted;
    gutter.bar = line.size() - rest.size() - 2;
    gutter.text = rest;
    return gutter;
  }
  if (is_digit(rest.front())) {
    const std::optional<int> number = take_number(rest);
    if (!number || !take_prefix(rest, " ")) {
      return std::nullopt;
    }
    gutter.kind = GutterLine::Kind::quote;
    gutter.line = *number;
  }
  if (!rest.starts_with('|')) {
    return std::nullopt;
  }
  gutter.bar = line.size() - rest.size();
  rest.remove_prefix(1);
  if (!rest.empty() && !take_prefix(rest, " ")) {
    return std::nullopt;
  }
  gutter.text = rest;
  return gutter;
}

// The text of a parseable fix-it line's string, `"..."` at the front of `text`, which it takes
// off: the compilers escape '\\', '"', newlines and tabs, and write other bytes that do not
// print as three octal digits.
std::optional<std::string> take_escaped_string(std::string_view& text) {
  if (!take_prefix(text, "\"")) {
    return std::nullopt;
  }
  std::string value;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      text.remove_prefix(at + 1);
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++at == text.size()) {
      break;
    }
    const char escaped = text[at];
    if (escaped == 'n') {
      value += '\n';
    } else if (escaped == 't') {
      value += '\t';
    } else if (escaped >= '0' && escaped <= '7') {
      int code = 0;
      const std::size_t first = at;
      for (; at < text.size() && at < first + 3 && text[at] >= '0' && text[at] <= '7'; ++at) {
        code = code * 8 + (text[at] - '0');
      }
      --at;
      value += static_cast<char>(code & 0xFF);
    } else {
      value += escaped;
    }
  }
  return std::nullopt;
}

// `fix-it:"FILE":{LINE:COLUMN-LINE:COLUMN}:"TEXT"`: the edit, its file as the line names it.
std::optional<Edit> parse_fix_it(std::string_view line) {
  std::string_view rest = line;
  if (!take_prefix(rest, "fix-it:")) {
    return std::nullopt;
  }
  Edit edit;
  std::optional<std::string> file = take_escaped_string(rest);
  if (!file || file->empty() || !take_prefix(rest, ":{")) {
    return std::nullopt;
  }
  int* const numbers[] = {&edit.line, &edit.column, &edit.end_line, &edit.end_column};
  constexpr std::string_view separators[] = {":", "-", ":", "}:"};
  for (int i = 0; i < 4; ++i) {
    const std::optional<int> number = take_number(rest);
    if (!number || *number < 1 || !take_prefix(rest, separators[i])) {
      return std::nullopt;
    }
    *numbers[i] = *number;
  }
  std::optional<std::string> text = take_escaped_string(rest);
  if (!text || !rest.empty() || edit.end_line < edit.line ||
      (edit.end_line == edit.line && edit.end_column < edit.column)) {
    return std::nullopt;
  }
  edit.file = std::move(*file);
  edit.unit = ColumnUnit::bytes;
  edit.text = std::move(*text);
  return edit;
}

}  // namespace

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::error:
      return "error";
    case Severity::warning:
      return "warning";
    case Severity::note:
      break;
  }
  return "note";
}

std::string_view link_kind_name(LinkKind kind) {
  switch (kind) {
    case LinkKind::include:
      return "include";
    case LinkKind::instantiation:
      return "instantiation";
    case LinkKind::note:
      return "note";
    case LinkKind::origin:
      break;
  }
  return "origin";
}

MessageReader::MessageReader(std::string log_directory)
    : log_directory_(std::move(log_directory)), directory_(log_directory_) {}

void MessageReader::read_line(std::string_view line) {
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  const bool after_includes = std::exchange(reading_includes_, false);
  if (!full_) {
    bytes_kept_ += line.size();
  }
  if (read_drawing_line(line)) {
    return;
  }
  std::string_view rest = line;
  if (take_prefix(rest, entering_directory_prefix) && rest.ends_with(entering_directory_suffix)) {
    rest.remove_suffix(entering_directory_suffix.size());
    directory_ = resolved(rest, log_directory_);
    return;
  }
  // "In file included from FILE:LINE[:COL][,:]", then "                 from FILE:LINE,".
  rest = line;
  const bool starts_includes = take_prefix(rest, "In file included from ");
  if (!starts_includes) {
    while (rest.starts_with(' ')) {
      rest.remove_prefix(1);
    }
  }
  if (starts_includes ||
      (after_includes && rest.size() < line.size() && take_prefix(rest, "from "))) {
    if (const auto found = parse_include_place(rest)) {
      // Clang writes one "In file included from" line for each step, GCC one for all.
      if (starts_includes && !after_includes) {
        includes_.clear();
        included_file_.clear();
      }
      reading_includes_ = true;
      RelatedLocation include{found->second, LinkKind::include, "included from here"};
      include.location.file = resolve(found->first);
      if (includes_.size() < most_chain) {
        includes_.push_back(std::move(include));
      }
      return;
    }
  }
  // A compiler never indents a place: an indented line is quoted source ("   12 | code"), a
  // caret line ("      |   ^~~~", "   ^~~~") or a fix-it, which most lines are, and is passed
  // over before any place is looked for.
  if (!starts_includes && (line.starts_with(' ') || line.starts_with('\t'))) {
    return;
  }
  if (is_clang_count(line)) {
    seen_clang_ = true;
    return;
  }
  if (line == "compilation terminated." || is_gcc_scope_line(line)) {
    seen_gcc_ = true;
    if (contains(line, ": In instantiation of ")) {
      context_.clear();
    }
    return;
  }
  rest = line;
  auto place = take_parenthesized_place(rest);
  const bool parenthesized = place.has_value();
  if (!parenthesized) {
    rest = line;
    place = take_colon_place(rest);
    if (!place || !take_prefix(rest, " ")) {
      return;
    }
    // GCC's instantiation chain: "FILE:LINE:COL:   required from here".
    if (rest.starts_with("  ")) {
      while (rest.starts_with(' ')) {
        rest.remove_prefix(1);
      }
      if (rest.starts_with("required ") || rest.starts_with("recursively required ") ||
          rest.starts_with("in ")) {
        seen_gcc_ = true;
        RelatedLocation link{place->second, LinkKind::instantiation, std::string(rest)};
        link.location.file = resolve(place->first);
        if (context_.size() < most_chain) {
          context_.push_back(std::move(link));
        }
      }
      return;
    }
  }
  const std::optional<Severity> severity = take_severity(rest);
  if (!severity) {
    return;
  }
  // The log's own form and MSVC's put the code after the type, a space before it.
  if (parenthesized ? !take_prefix(rest, ": ") && !take_prefix(rest, " ")
                    : !take_prefix(rest, ": ")) {
    if (!(parenthesized && take_prefix(rest, ":"))) {
      return;
    }
  }
  Location location = place->second;
  location.file = resolve(place->first);
  std::string code = parenthesized ? take_leading_code(rest) : take_option_code(rest);
  if (*severity == Severity::note) {
    const LinkKind kind = note_kind(rest);
    if (contains(rest, "requested here") || rest.starts_with("expanded from macro")) {
      seen_clang_ = true;
    } else if (rest.starts_with("in expansion of macro")) {
      seen_gcc_ = true;
    }
    full_ = full_ || bytes_kept_ >= most_bytes_;
    // The note of a message dropped, or of one that holds all it may, goes with its drawing; a
    // note alone is a message, and counted as one.
    if ((full_ && (passed_over_ > 0 || !messages_.empty())) ||
        (!messages_.empty() && messages_.back().related.size() >= most_related)) {
      end_drawing();
      return;
    }
    if (!messages_.empty()) {
      // A note has no code of its own in the chain: it stays in its text, where it was.
      std::string text(rest);
      if (!code.empty()) {
        text = parenthesized ? code + ": " + text : text + " [" + code + "]";
      }
      add_note({std::move(location), kind, std::move(text)});
      return;
    }
  }
  add_message({std::move(location), *severity, std::string(rest), std::move(code), {}, {}, {}});
}

const std::string& MessageReader::resolve(std::string_view name) {
  if (resolved_in_ != directory_ || resolved_names_.size() >= most_resolved_names) {
    resolved_names_.clear();
    resolved_in_ = directory_;
  }
  auto found = resolved_names_.find(name);
  if (found == resolved_names_.end()) {
    found = resolved_names_.emplace(std::string(name), resolved(name, directory_)).first;
  }
  return found->second;
}

void MessageReader::add_note(RelatedLocation note) {
  end_drawing();
  start_drawing(note.location, true);
  bytes_kept_ += sizeof note + note.location.file.size();
  messages_.back().related.push_back(std::move(note));
  context_.clear();
  // Includes named for a note are the note's; the compiler names them again for the next
  // message.
  if (included_file_.empty()) {
    includes_.clear();
  }
}

void MessageReader::add_message(Message message) {
  full_ = full_ || messages_.size() >= most_messages_ || bytes_kept_ >= most_bytes_;
  if (full_) {
    end_drawing();
    context_.clear();
    ++passed_over_;
    return;
  }
  // GCC and Clang name the includes once for the messages that follow in the same file.
  if (included_file_.empty() && !includes_.empty()) {
    included_file_ = message.location.file;
  }
  if (!includes_.empty() && same_file(included_file_, message.location.file)) {
    message.related = includes_;
  } else {
    includes_.clear();
    included_file_.clear();
  }
  // The instantiations come after the includes, innermost first, as GCC lists them.
  for (RelatedLocation& link : context_) {
    message.related.push_back(std::move(link));
  }
  bytes_kept_ += sizeof message + message.location.file.size();
  for (const RelatedLocation& link : message.related) {
    bytes_kept_ += sizeof link + link.location.file.size() + link.text.size();
  }
  context_.clear();
  end_drawing();
  start_drawing(message.location, false);
  messages_.push_back(std::move(message));
}

void MessageReader::keep_at_most(std::size_t messages, std::size_t bytes) {
  most_messages_ = messages;
  most_bytes_ = bytes;
}

void MessageReader::start_drawing(const Location& place, bool of_note) {
  drawing_ = Drawing();
  drawing_.active = true;
  drawing_.of_note = of_note;
  drawing_.place = place;
}

void MessageReader::end_drawing() {
  if (!drawing_.active) {
    return;
  }
  std::vector<Edit> edits = !drawing_.parseable.empty() ? std::move(drawing_.parseable)
                            : drawing_.unreadable       ? std::vector<Edit>()
                                                        : std::move(drawing_.drawn);
  if (!edits.empty() && !messages_.empty() && messages_.back().fixes.size() < most_fixes) {
    Message& message = messages_.back();
    message.fixes.push_back({std::move(edits), drawing_.of_note && !message.related.empty()
                                                   ? message.related.back().text
                                                   : std::string()});
  }
  drawing_ = Drawing();
}

bool MessageReader::read_drawing_line(std::string_view line) {
  using Expect = Drawing::Expect;
  if (!drawing_.active || messages_.empty()) {
    return false;
  }
  std::vector<Quote>& quotes = messages_.back().quotes;
  const auto add_quote = [&](int number, std::string_view text) {
    if (!drawing_.inserted_lines.empty()) {
      // GCC draws the lines to insert before the line that they go before.
      drawing_.drawn.push_back({drawing_.place.file, number, 1, number, 1, ColumnUnit::display,
                                std::move(drawing_.inserted_lines)});
      drawing_.inserted_lines.clear();
    }
    quotes.push_back({drawing_.place.file, number, std::string(without_trailing_blanks(text))});
    drawing_.marks.clear();
  };
  const auto take_marks = [&](std::string_view marks) {
    Quote& quote = quotes.back();
    drawing_.marks = std::string(marks);
    if (quote.line != drawing_.place.line || !same_file(quote.file, drawing_.place.file)) {
      return;
    }
    // GCC's caret is at the message's display column; Clang draws one caret.
    std::size_t caret = marks.find('^');
    const auto at_column = static_cast<std::size_t>(std::max(drawing_.place.column - 1, 0));
    if (drawing_.place.unit == ColumnUnit::display && at_column < marks.size() &&
        marks[at_column] == '^') {
      caret = at_column;
    }
    if (caret == std::string_view::npos) {
      return;
    }
    std::size_t start = caret;
    std::size_t end = caret + 1;
    while (start > 0 && is_mark(marks[start - 1])) {
      --start;
    }
    while (end < marks.size() && is_mark(marks[end])) {
      ++end;
    }
    quote.mark_start = static_cast<int>(start) + 1;
    quote.mark_end = static_cast<int>(end) + 1;
  };
  if (const std::optional<GutterLine> gutter = parse_gutter(line);
      gutter && (drawing_.expect == Expect::quote || drawing_.expect == Expect::bare_marks ||
                 gutter->bar == drawing_.bar)) {
    drawing_.bar = gutter->bar;
    switch (gutter->kind) {
      case GutterLine::Kind::quote:
        // A drawing of more lines than any compiler's is passed over past the limit.
        if (quotes.size() >= most_quotes) {
          drawing_.expect = Expect::rest;
          return true;
        }
        add_quote(gutter->line, gutter->text);
        drawing_.expect = Expect::marks;
        return true;
      case GutterLine::Kind::inserted:
        drawing_.inserted_lines += std::string(gutter->text) + '\n';
        drawing_.expect = Expect::rest;
        return true;
      case GutterLine::Kind::under:
        break;
    }
    if (quotes.empty() || drawing_.expect == Expect::rest || drawing_.expect == Expect::quote ||
        drawing_.expect == Expect::bare_marks) {
      drawing_.expect = Expect::rest;
      return true;
    }
    if (drawing_.expect == Expect::marks && is_marks_line(gutter->text)) {
      take_marks(gutter->text);
      drawing_.expect = Expect::fixes;
      return true;
    }
    // GCC's labels hang from their ranges on lines of bars; a fix-it line is text.
    if (gutter->text.find_first_not_of(" |") != std::string_view::npos) {
      read_fix_line(gutter->text);
    }
    drawing_.expect = Expect::rest;
    return true;
  }
  if (drawing_.expect == Expect::bare_marks && is_marks_line(line) &&
      line.find('^') != std::string_view::npos && quotes.size() < most_quotes) {
    add_quote(drawing_.place.line, drawing_.candidate);
    take_marks(line);
    drawing_.expect = Expect::fixes;
    return true;
  }
  if (drawing_.expect == Expect::fixes && drawing_.bar == 0 && line.starts_with(' ') &&
      line.find_first_not_of(' ') != std::string_view::npos) {
    read_fix_line(line);
    drawing_.expect = Expect::rest;
    return true;
  }
  if (std::optional<Edit> edit = parse_fix_it(line)) {
    edit->file = resolve(edit->file);
    drawing_.parseable.push_back(std::move(*edit));
    drawing_.expect = Expect::rest;
    return true;
  }
  if (drawing_.expect == Expect::quote && drawing_.place.column > 0) {
    drawing_.candidate = std::string(line);
    drawing_.expect = Expect::bare_marks;
    return false;
  }
  end_drawing();
  return false;
}

void MessageReader::read_fix_line(std::string_view fixes) {
  const Quote& quote = messages_.back().quotes.back();
  const std::string_view text = quote.text;
  const std::string_view marks = drawing_.marks;
  const auto byte_at = [&](int column) {
    return static_cast<std::size_t>(byte_column(text, column, ColumnUnit::display) - 1);
  };
  const auto edit = [&](int column, int end_column, std::string_view replacement) {
    drawing_.drawn.push_back({drawing_.place.file, quote.line, column, quote.line, end_column,
                              ColumnUnit::display, std::string(replacement)});
  };
  // Each run of text stands at the column that it changes: a run of '-' under text deletes it
  // (GCC), any other run is inserted there or replaces what is there, as the line reads.
  for (std::size_t at = fixes.find_first_not_of(' '); at != std::string_view::npos;
       at = fixes.find_first_not_of(' ', at)) {
    // One blank between two runs may be two hints or one hint's own blank ("unsigned int"):
    // the drawing does not say which.
    if (at >= 2 && fixes[at - 1] == ' ' && fixes[at - 2] != ' ') {
      drawing_.unreadable = true;
      return;
    }
    const std::size_t end = std::min(fixes.find(' ', at), fixes.size());
    const std::string_view hint = fixes.substr(at, end - at);
    const int column = static_cast<int>(at) + 1;
    const std::size_t start = byte_at(column);
    at = end;
    if (start > text.size()) {
      // Past the line's end and not just after it: not a place of this line.
      drawing_.unreadable = true;
      return;
    }
    if (start == text.size() || text[start] == ' ') {
      edit(column, column, hint);
      continue;
    }
    if (hint.find_first_not_of('-') == std::string_view::npos) {
      const std::size_t deleted_end = byte_at(column + static_cast<int>(hint.size()));
      if (deleted_end > text.size()) {
        drawing_.unreadable = true;
        return;
      }
      edit(column, column + static_cast<int>(hint.size()), "");
      continue;
    }
    // What a replacement would replace: the marked run from here, else the name or the one
    // character here.
    const bool marked = static_cast<std::size_t>(column - 1) < marks.size() &&
                        is_mark(marks[static_cast<std::size_t>(column - 1)]);
    std::size_t replaced_end = start + 1;
    if (marked) {
      std::size_t mark_end = static_cast<std::size_t>(column - 1);
      while (mark_end < marks.size() && is_mark(marks[mark_end])) {
        ++mark_end;
      }
      replaced_end = std::min(byte_at(static_cast<int>(mark_end) + 1), text.size());
    } else if (is_name_byte(text[start])) {
      while (replaced_end < text.size() && is_name_byte(text[replaced_end])) {
        ++replaced_end;
      }
    }
    const std::string_view replaced = text.substr(start, replaced_end - start);
    const bool replaces =
        replaced != hint &&
        ((all_of_text(hint, is_name_byte) && all_of_text(replaced, is_name_byte)) ||
         (all_of_text(hint, is_punctuation) && all_of_text(replaced, is_punctuation)) ||
         (hint.size() > replaced.size() && hint.ends_with(replaced)));
    // An insertion that would run into a name on either side would make one name of two.
    const bool inserts =
        !(start > 0 && is_name_byte(text[start - 1]) && is_name_byte(hint.front())) &&
        !(is_name_byte(hint.back()) && is_name_byte(text[start]));
    if (replaces && (marked || !inserts)) {
      edit(column, display_column_of_byte(text, replaced_end), hint);
    } else if (inserts) {
      edit(column, column, hint);
    } else {
      drawing_.unreadable = true;
      return;
    }
  }
}

std::vector<Message> MessageReader::take_messages() {
  end_drawing();
  std::vector<Message> messages = std::move(messages_);
  // Clang counts columns in bytes; GCC in display columns, and is taken when the lines show
  // neither, since its rule also gives bytes on a line of ASCII without tabs.
  if (seen_clang_ && !seen_gcc_) {
    for (Message& message : messages) {
      if (message.location.unit == ColumnUnit::display) {
        message.location.unit = ColumnUnit::bytes;
      }
      for (RelatedLocation& related : message.related) {
        if (related.location.unit == ColumnUnit::display) {
          related.location.unit = ColumnUnit::bytes;
        }
      }
    }
  }
  // The names resolved so far serve the next section too.
  std::map<std::string, std::string, std::less<>> names = std::move(resolved_names_);
  std::string names_directory = std::move(resolved_in_);
  const std::size_t most_messages = most_messages_;
  const std::size_t most_bytes = most_bytes_;
  *this = MessageReader(log_directory_);
  most_messages_ = most_messages;
  most_bytes_ = most_bytes;
  resolved_names_ = std::move(names);
  resolved_in_ = std::move(names_directory);
  return messages;
}

const Quote* own_quote(const Message& message) {
  for (const Quote& quote : message.quotes) {
    if (quote.mark_end > 0 && quote.line == message.location.line &&
        same_file(quote.file, message.location.file)) {
      return &quote;
    }
  }
  return nullptr;
}

std::vector<Message> read_messages(const std::vector<std::string>& lines,
                                   const std::string& log_directory) {
  MessageReader reader(log_directory);
  for (const std::string& line : lines) {
    reader.read_line(line);
  }
  return reader.take_messages();
}

int byte_column(std::string_view line_text, int column, ColumnUnit unit) {
  if (column <= 0 || unit == ColumnUnit::bytes) {
    return column;
  }
  // Walks the line, a character at a time, until the column counted reaches `column`.
  int counted = 1;
  std::size_t at = 0;
  while (at < line_text.size()) {
    const auto [code, length] = decode(line_text, at);
    int width = 1;
    if (unit == ColumnUnit::display) {
      width = code == '\t' ? tab_stop - (counted - 1) % tab_stop : display_width(code);
    }
    if (column < counted + width) {
      return static_cast<int>(at) + 1;
    }
    counted += width;
    at += length;
  }
  return static_cast<int>(line_text.size()) + 1 + (column - counted);
}

bool reads_as_quoted(std::string_view current, std::string_view quoted) {
  std::string expanded;
  int column = 0;
  for (std::size_t at = 0; at < current.size();) {
    const auto [code, length] = decode(current, at);
    if (code == '\t') {
      const int width = tab_stop - column % tab_stop;
      expanded.append(static_cast<std::size_t>(width), ' ');
      column += width;
    } else {
      expanded.append(current.substr(at, length));
      column += display_width(code);
    }
    at += length;
  }
  return without_trailing_blanks(expanded) == quoted;
}

std::vector<std::string_view> place_lines(std::string_view text, std::string_view file_name) {
  std::vector<std::string_view> lines;
  if (file_name.empty()) {
    return lines;
  }
  const auto find = [&](std::size_t from) {
    if (!platform_names_ignore_case) {
      return find_name(text, file_name, from);
    }
    const auto found =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), file_name.begin(),
                    file_name.end(), [](char a, char b) {
                      return upper_case_ascii_character(a) == upper_case_ascii_character(b);
                    });
    return found == text.end() ? std::string_view::npos
                               : static_cast<std::size_t>(found - text.begin());
  };
  for (std::size_t at = find(0); at != std::string_view::npos; at = find(at + 1)) {
    const std::size_t after = at + file_name.size();
    const bool begins_place =
        at == 0 || text[at - 1] == '\n' || text[at - 1] == '/' || text[at - 1] == '\\';
    if (!begins_place || after >= text.size() || (text[after] != ':' && text[after] != '(')) {
      continue;
    }
    const std::size_t start =
        text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    const std::size_t end = std::min(text.find('\n', after), text.size());
    lines.push_back(text.substr(start, end - start));
    // The rest of this line holds no other place.
    at = end;
    if (at >= text.size()) {
      break;
    }
  }
  return lines;
}

std::string message_identity(const Message& message) {
  std::string identity = std::to_string(message.location.line) + ':' +
                         std::to_string(message.location.column) + ':' +
                         std::string(severity_name(message.severity)) + ':';
  identity += message.text;
  return identity;
}

bool same_file(std::string_view a, std::string_view b) {
#if defined(_WIN32)
  return equal_ignoring_ascii_case(a, b);
#else
  return a == b;
#endif
}

namespace {

// `file` as the diagnostic's text names it: relative to the source's directory when it is in
// it or below, else whole.
std::string name_from(std::string_view file, std::string_view source) {
  const std::string directory = std::filesystem::path(std::string(source)).parent_path().string() +
                                static_cast<char>(std::filesystem::path::preferred_separator);
  if (file.size() > directory.size() && same_file(file.substr(0, directory.size()), directory)) {
    return std::string(file.substr(directory.size()));
  }
  return std::string(file);
}

// The place of `message`'s chain in `source` nearest to it: an instantiation first, else an
// include; null when the chain does not pass through `source`.
const RelatedLocation* place_in(const Message& message, std::string_view source) {
  for (const LinkKind kind : {LinkKind::instantiation, LinkKind::include}) {
    for (const RelatedLocation& related : message.related) {
      if (related.kind == kind && same_file(related.location.file, source)) {
        return &related;
      }
    }
  }
  return nullptr;
}

constexpr std::string_view macro_expansion = "in expansion of macro";

bool is_macro_expansion(const RelatedLocation& link) {
  return link.kind == LinkKind::instantiation && link.text.starts_with(macro_expansion);
}

// The outermost use in `source` of the macros that led to `message`, where the user wrote it:
// GCC's chain goes from the innermost expansion out, so the last one in `source`. Null when no
// macro of the chain was used there.
const RelatedLocation* outermost_expansion_in(const Message& message, std::string_view source) {
  const RelatedLocation* found = nullptr;
  for (const RelatedLocation& related : message.related) {
    if (is_macro_expansion(related) && same_file(related.location.file, source)) {
      found = &related;
    }
  }
  return found;
}

// How a diagnostic placed at `place`, away from its message, begins its text.
std::string place_prefix(const RelatedLocation& place) {
  if (is_macro_expansion(place)) {
    return "In" + place.text.substr(2) + ": ";
  }
  return place.kind == LinkKind::include ? "In included file " : "Required from here: ";
}

}  // namespace

std::vector<Message> diagnostics_for_file(const std::vector<Message>& messages,
                                          std::string_view source) {
  std::vector<Message> diagnostics;
  for (const Message& message : messages) {
    const bool located_here = same_file(message.location.file, source);
    // A message in a macro's definition goes where the macro was used, as Clang puts it.
    const RelatedLocation* expansion = outermost_expansion_in(message, source);
    if (located_here && (expansion == nullptr || message.severity == Severity::note)) {
      diagnostics.push_back(message);
      continue;
    }
    const RelatedLocation* place = expansion != nullptr ? expansion : place_in(message, source);
    if (place == nullptr || message.severity == Severity::note) {
      continue;
    }
    Message diagnostic;
    diagnostic.location = place->location;
    diagnostic.severity = message.severity;
    diagnostic.code = message.code;
    diagnostic.text = place_prefix(*place) + name_from(message.location.file, source) + ":" +
                      std::to_string(message.location.line) + ": " +
                      std::string(severity_name(message.severity)) + ": " + message.text;
    diagnostic.related.push_back({message.location, LinkKind::origin, message.text});
    for (const RelatedLocation& related : message.related) {
      diagnostic.related.push_back(related);
    }
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

}  // namespace errextract
