#include "diagnostics/messages.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "diagnostics/compiler_lines.h"
#include "diagnostics/display_width.h"
#include "diagnostics/drawings.h"
#include "log/log_format.h"

namespace errextract {

namespace {

std::string resolved(std::string_view name, const std::string& directory) {
  std::filesystem::path path{std::string(name)};
  if (!path.is_absolute()) {
    path = std::filesystem::path(directory) / path;
  }
  return path.lexically_normal().string();
}

}  // namespace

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
    if (const std::optional<std::pair<int, int>> run = caret_run(marks, drawing_.place)) {
      quote.mark_start = run->first;
      quote.mark_end = run->second;
    }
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

std::vector<Message> read_messages(const std::vector<std::string>& lines,
                                   const std::string& log_directory) {
  MessageReader reader(log_directory);
  for (const std::string& line : lines) {
    reader.read_line(line);
  }
  return reader.take_messages();
}

void MessageReader::read_fix_line(std::string_view fixes) {
  std::optional<std::vector<Edit>> edits = errextract::read_fix_line(
      messages_.back().quotes.back(), drawing_.marks, fixes, drawing_.place.file);
  if (!edits) {
    drawing_.unreadable = true;
    return;
  }
  for (Edit& edit : *edits) {
    drawing_.drawn.push_back(std::move(edit));
  }
}

}  // namespace errextract
