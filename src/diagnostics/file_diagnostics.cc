#include "diagnostics/file_diagnostics.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii_case.h"
#include "diagnostics/chains.h"
#include "diagnostics/compiler_lines.h"
#include "diagnostics/file_identity.h"
#include "diagnostics/unity.h"
#include "log/file_kinds.h"
#include "log/log_format.h"
#include "log/log_lines.h"
#include "log/log_scan.h"
#include "log/parallel_scan.h"
#include "log/read_ahead.h"
#include "log/search/key_search.h"
#include "log/source_path.h"
#include "log/unity_file.h"
#include "platform/platform.h"

namespace errextract {

namespace {

// Hands the lines written to it to a reader. Of a line longer than any message, the first
// `longest_line` bytes are kept.
class LineReaderSink final : public ByteSink {
 public:
  explicit LineReaderSink(MessageReader& reader) : reader_(reader) {}

  Result<void> write(const char* data, std::size_t size) override {
    const std::string_view bytes(data, size);
    // A line and its newline in one write, as most come, is read where it stands.
    if (line_.empty() && size > 0 && bytes.find('\n') == size - 1) {
      reader_.read_line(bytes.substr(0, std::min(size - 1, longest_line)));
      return {};
    }
    for (std::size_t taken = 0; taken < bytes.size();) {
      const std::size_t newline = bytes.find('\n', taken);
      const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
      line_.append(bytes.substr(taken, std::min(end - taken, longest_line - line_.size())));
      if (newline == std::string_view::npos) {
        break;
      }
      reader_.read_line(line_);
      line_.clear();
      taken = newline + 1;
    }
    return {};
  }

 private:
  static constexpr std::size_t longest_line = 64 * 1024;
  MessageReader& reader_;
  std::string line_;
};

// What follows the count in a `more_messages` diagnostic.
constexpr std::string_view more_messages_text = " more messages of this file in the log, not shown";

// Hashes a string and a view of one alike, so that a set of strings is searched with views.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// What one reading knows of one of its sources.
struct Source {
  std::string file;
  std::string key;
  /// The file's name as the log's lines hold it, which any message located in it names.
  std::string name;
  std::unique_ptr<KeySearch> key_search;
  /// Set once the first header with the key has been read: its section is the file's.
  bool has_section = false;
  std::vector<Message> diagnostics;
  /// What `diagnostics` holds while they are the messages located in the file, one of each.
  std::unordered_set<std::string> seen;
  /// Lines that, read alone, gave only messages in `seen`: since `seen` only grows, they always
  /// will, and are not read again.
  std::unordered_set<std::string, TextHash, std::equal_to<>> seen_lines;
  /// How many of its messages were not kept, past `most_messages_per_file`.
  std::size_t more = 0;
  /// While the headers read are the key's own sections, one for each target the source is
  /// compiled for: the next may be another's, whose messages join `diagnostics`.
  bool reading_targets = false;
  /// The tags of the key's sections read, the first section's first.
  std::vector<std::string> tags;
  /// For each of `diagnostics`, once a second target's section was read, the indices in `tags`
  /// of the sections that hold it.
  std::vector<std::vector<std::size_t>> held_by;
  /// The `message_identity` of each of `diagnostics`, once a second target's section was read.
  std::unordered_map<std::string, std::size_t> identities;
};

// Searches a header as it is written to it for the keys of `sources` that have no section yet,
// and marks those it holds.
class HeaderSink final : public ByteSink {
 public:
  explicit HeaderSink(const std::vector<Source*>& sources) : sources_(sources) {
    for (Source* source : sources_) {
      source->key_search->restart();
    }
  }

  Result<void> write(const char* data, std::size_t size) override {
    // The newline that ends the header comes last, alone at the end of a write.
    if (size > 0 && data[size - 1] == '\n') {
      --size;
    }
    text_.append(data, std::min(size, longest_recorded_header -
                                          std::min(longest_recorded_header, text_.size())));
    for (Source* source : sources_) {
      if (!source->has_section && !matched(source) &&
          source->key_search->found_in(data, data + size)) {
        matches_.push_back(source);
      }
    }
    return {};
  }

  bool matched(const Source* source) const {
    return std::find(matches_.begin(), matches_.end(), source) != matches_.end();
  }
  const std::vector<Source*>& matches() const { return matches_; }

  /// The key of the header, when it is a recorded one, without its tag.
  std::optional<std::string_view> key() const {
    return text_.size() < longest_recorded_header ? recorded_key(text_) : std::nullopt;
  }

  /// The tag of the header, when it is a recorded one (see `recorded_tag`).
  std::optional<std::string_view> tag() const {
    return text_.size() < longest_recorded_header ? recorded_tag(text_) : std::nullopt;
  }

  /// True when the header is a recorded one whose source `presence` (if any) says is gone.
  bool is_of_a_source_gone(SourcePresence* presence) const {
    const std::optional<std::string_view> key =
        text_.size() < longest_recorded_header ? recorded_key(text_) : std::nullopt;
    return presence != nullptr && key && !presence->has_source(*key);
  }

 private:
  const std::vector<Source*>& sources_;
  std::vector<Source*> matches_;
  std::string text_;
};

// True for a header's name, which has no section of its own in a log.
bool is_header_name(std::string_view name) {
  return file_kind_of_name(name) == FileKind::header;
}

// The messages of the section whose header `lines` just passed, read through `to_reader` into
// `reader` up to the next header or the log's end and named by identity; and as the reader
// counted them, the messages passed over and what those kept hold.
struct SectionMessages {
  std::vector<Message> messages;
  std::size_t passed_over = 0;
  std::size_t bytes_kept = 0;
};

SectionMessages read_section(LogLines& lines, LineReaderSink& to_reader, MessageReader& reader,
                             FileIdentities& identities) {
  while (!lines.at_end() && !lines.at_header()) {
    static_cast<void>(lines.write_line(to_reader));  // the reader never refuses
  }
  SectionMessages section;
  section.passed_over = reader.passed_over();
  section.bytes_kept = reader.bytes_kept();
  section.messages = reader.take_messages();
  identities.name_by_identity(section.messages);
  return section;
}

// `section` is the own section of each of `owners`, the sources whose keys its header holds.
void give_own_section(const std::vector<Source*>& owners, const SectionMessages& section,
                      const HeaderSink& header) {
  for (Source* source : owners) {
    source->has_section = true;
    source->diagnostics = diagnostics_for_file(section.messages, source->file);
    source->more = section.passed_over;
    // The key's other targets' sections follow its first, when it is the key's own.
    source->reading_targets = header.key() == source->key;
    if (source->reading_targets) {
      source->tags.emplace_back(*header.tag());
    }
  }
}

// Of `sources`, those whose key's sections for other targets go on with `header`; the others'
// are over.
std::vector<Source*> target_sections_of(const std::vector<Source*>& sources,
                                        const HeaderSink& header) {
  std::vector<Source*> continued;
  for (Source* source : sources) {
    if (source->reading_targets && header.key() == source->key) {
      continued.push_back(source);
    } else {
      source->reading_targets = false;
    }
  }
  return continued;
}

// Adds to the diagnostics of each of `sources` those of `section`, another target's, that its
// sections so far did not hold, and notes which targets hold each.
void add_target_section(const std::vector<Source*>& sources, const SectionMessages& section,
                        std::string_view tag) {
  for (Source* source : sources) {
    if (source->held_by.empty()) {
      for (std::size_t index = 0; index < source->diagnostics.size(); ++index) {
        source->identities.emplace(message_identity(source->diagnostics[index]), index);
      }
      source->held_by.assign(source->diagnostics.size(), {0});
    }
    const std::size_t target = source->tags.size();
    source->tags.emplace_back(tag);
    source->more = std::max(source->more, section.passed_over);
    for (Message& message : diagnostics_for_file(section.messages, source->file)) {
      const auto [place, added] =
          source->identities.emplace(message_identity(message), source->diagnostics.size());
      if (!added) {
        std::vector<std::size_t>& held_by = source->held_by[place->second];
        if (held_by.back() != target) {
          held_by.push_back(target);
        }
      } else if (source->diagnostics.size() < most_messages_per_file) {
        source->diagnostics.push_back(std::move(message));
        source->held_by.push_back({target});
      } else {
        source->identities.erase(place);
        ++source->more;
      }
    }
  }
}

// Where the sections of `source`'s targets differ, each message that only some of them hold
// says which, as a place of its own, where an editor shows its notes.
void name_targets(Source& source) {
  for (std::size_t index = 0; index < source.held_by.size(); ++index) {
    const std::vector<std::size_t>& held_by = source.held_by[index];
    if (held_by.size() == source.tags.size()) {
      continue;
    }
    std::string text = held_by.size() == 1 ? "only in target " : "only in targets ";
    for (const std::size_t target : held_by) {
      text += (target == held_by.front() ? "" : ", ") + source.tags[target];
    }
    Message& message = source.diagnostics[index];
    message.related.push_back({message.location, LinkKind::note, std::move(text)});
  }
}

// False when reading `section`, held whole, cannot add a message to any of `headers`: each
// message located in one of them is on a line that names it where a place begins, and each such
// line, read alone by `line_reader`, gives a message already kept (or none). Read alone, a note
// is a message of its own: that covers both what it may be in the section.
bool may_add_messages(std::string_view section, const std::vector<Source*>& headers,
                      MessageReader& line_reader) {
  for (Source* source : headers) {
    for (const std::string_view line : place_lines(section, source->name)) {
      if (source->seen_lines.find(line) != source->seen_lines.end()) {
        continue;
      }
      line_reader.read_line(line);
      for (const Message& message : line_reader.take_messages()) {
        if (!source->seen.contains(message_identity(message))) {
          return true;
        }
      }
      source->seen_lines.emplace(line);
    }
  }
  return false;
}

// One pass over `log`: for each of `keyed`, the first section whose header holds its key, its
// own; for each of `located` that has no section (yet), the messages located in it from every
// section, each once. Only the sections that are someone's own, or that may add a message to
// one of `located`, are read into messages; the pass stops early once every source has a
// section of its own.
Result<void> read_pass(ByteSource& log, const std::vector<Source*>& keyed,
                       const std::vector<Source*>& located, const std::string& directory,
                       SourcePresence* presence, FileIdentities& identities) {
  Result<LogLines> allocated_lines = LogLines::make(log, default_block_size);
  if (!allocated_lines) {
    return allocated_lines.failure();
  }
  LogLines& lines = *allocated_lines;
  MessageReader reader(directory);
  reader.keep_at_most(most_messages_per_file, most_bytes_per_file);
  MessageReader line_reader(directory);
  LineReaderSink lines_to_reader(reader);
  std::vector<Source*> without_section;
  const auto all_have_sections = [&] {
    return std::all_of(keyed.begin(), keyed.end(),
                       [](const Source* s) { return s->has_section && !s->reading_targets; }) &&
           std::all_of(located.begin(), located.end(),
                       [](const Source* s) { return s->has_section; });
  };
  while (!all_have_sections() && lines.skip_to_header()) {
    HeaderSink header(keyed);
    static_cast<void>(lines.write_line(header));  // the header sink never refuses
    const std::vector<Source*> targets = target_sections_of(keyed, header);
    without_section.clear();
    for (Source* source : located) {
      if (!source->has_section && !header.matched(source)) {
        without_section.push_back(source);
      }
    }
    if (header.matches().empty() && targets.empty()) {
      // A section of a source since renamed or deleted says nothing of the files that remain.
      // Asked first where most sections are of sources gone, else last, of the few sections
      // that may add a message: a few names looked up, not a directory listed.
      const bool ask_first = presence != nullptr && presence->mostly_gone();
      if (without_section.empty() || (ask_first && header.is_of_a_source_gone(presence))) {
        continue;
      }
      const std::optional<std::string_view> section = lines.peek_section();
      if (section && !may_add_messages(*section, without_section, line_reader)) {
        lines.pass_over(section->size());
        continue;
      }
      if (!ask_first && header.is_of_a_source_gone(presence)) {
        continue;
      }
    }
    const SectionMessages section = read_section(lines, lines_to_reader, reader, identities);
    give_own_section(header.matches(), section, header);
    add_target_section(targets, section, header.tag().value_or(""));
    for (Source* source : without_section) {
      for (const Message& message : section.messages) {
        if (!same_file(message.location.file, source->file)) {
          continue;
        }
        if (keep_once(message, source->diagnostics, source->seen, most_messages_per_file) ==
            Keeping::past_limit) {
          ++source->more;
        }
      }
    }
  }
  if (!lines.reading()) {
    return Failure{"cannot read the log to its end: " + lines.reading().error(),
                   lines.reading().failure().host_error};
  }
  return {};
}

}  // namespace

Message more_messages(const std::string& file, std::size_t count) {
  Message message;
  message.location = {file, 1, 0, ColumnUnit::bytes};
  message.severity = Severity::warning;
  message.text = std::to_string(count).append(more_messages_text);
  return message;
}

std::optional<std::size_t> messages_not_kept(const Message& message) {
  const std::string_view text = message.text;
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || text.substr(end - text.data()) != more_messages_text ||
      message.location.line != 1 || message.location.column != 0) {
    return std::nullopt;
  }
  return count;
}

void keep_first_messages(std::vector<Message>& messages, const std::string& file) {
  if (messages.size() <= most_messages_per_file + 1) {
    return;
  }
  std::size_t more = 0;
  for (std::size_t index = most_messages_per_file; index < messages.size(); ++index) {
    more += messages_not_kept(messages[index]).value_or(1);
  }
  messages.resize(most_messages_per_file);
  messages.push_back(more_messages(file, more));
}

Result<std::optional<platform::RegularFile>> open_log(const std::filesystem::path& log_path) {
  const std::filesystem::path found = platform::find_log_file(log_path);
  Result<platform::RegularFile> opened =
      platform::open_regular_file(found, platform::Links::refuse);
  if (opened) {
    return std::optional(std::move(*opened));
  }
  if (!platform::stamp_of(found, platform::Links::refuse)) {
    return std::optional<platform::RegularFile>();
  }
  return Failure{opened.error()};
}

namespace {

// What a reading knows of each of `sources` before it starts, each named by identity, as the
// messages it reads will be.
Result<std::vector<Source>> known_sources(const std::vector<std::filesystem::path>& sources,
                                          FileIdentities& identities) {
  std::vector<Source> known;
  for (const std::filesystem::path& path : sources) {
    Source source;
    source.file = identities.canonical_name(path.string());
    const Result<SourcePaths> paths = source_paths(path);
    source.key = paths ? paths->section_key : std::string();
    source.name = platform::log_bytes(path.filename().native());
    known.push_back(std::move(source));
  }
  for (Source& source : known) {
    Result<KeySearch> key_search = KeySearch::make(source.key);
    if (!key_search) {
      return key_search.failure();
    }
    source.key_search = std::make_unique<KeySearch>(std::move(*key_search));
  }
  return known;
}

// The sources that `unit` compiled at once when it is a unity build's file, named by identity:
// those its own text includes, read only when its section's `messages` name other sources, and
// those its section's chains of includes show it included.
std::vector<std::string> unity_sources_of(const std::vector<Message>& messages,
                                          const std::string& unit, FileIdentities& identities) {
  std::vector<std::string> sources = sources_included_by(messages, unit);
  if (!names_other_sources(messages, unit)) {
    return sources;
  }
  if (const std::optional<std::vector<std::filesystem::path>> included = read_unity_sources(unit)) {
    for (const std::filesystem::path& source : *included) {
      const std::string& named = identities.canonical_name(source.string());
      if (std::find(sources.begin(), sources.end(), named) == sources.end()) {
        sources.push_back(named);
      }
    }
  }
  return sources;
}

}  // namespace

Result<std::vector<std::vector<Message>>> read_log_diagnostics(
    RereadableSource& log, const std::vector<std::filesystem::path>& sources,
    platform::ReadableFile* file) {
  FileIdentities identities;
  Result<std::vector<Source>> made = known_sources(sources, identities);
  if (!made) {
    return made.failure();
  }
  std::vector<Source>& known = *made;
  // Relative names are taken against the sources' own directory, the log's.
  const std::string directory =
      sources.empty() ? std::string() : sources.front().parent_path().string();
  // Listed only when a section's source is asked for: never once each file's section is found.
  std::optional<SourcePresence> presence;
  if (!sources.empty()) {
    presence.emplace(sources.front().parent_path());
  }
  SourcePresence* const existing = presence ? &*presence : nullptr;
  std::vector<Source*> keyed;
  std::vector<Source*> located;
  for (Source& source : known) {
    keyed.push_back(&source);
    // A header's messages are looked for in the same pass as the sections: it has none.
    if (is_header_name(source.name)) {
      located.push_back(&source);
    }
  }
  // One source only: the threads search the whole file for one key, so several sources are
  // cheaper in the one pass that searches each header for all their keys.
  const std::optional<PartedSearch> parted = file != nullptr && known.size() == 1 && located.empty()
                                                 ? parted_search_for(*file)
                                                 : std::nullopt;
  if (parted) {
    // The section read from its own header, found by the threads; a source whose section is
    // not found is looked for as a header's is, below.
    for (Source& source : known) {
      const Result<std::optional<std::uint64_t>, ScanFailure> header =
          find_section_header(*file, source.key, *parted);
      if (!header) {
        return Failure{header.error()};
      }
      if (!*header) {
        continue;
      }
      if (!file->seek(**header)) {
        return Failure{"cannot read the log from its section"};
      }
      if (Result<void> read = read_pass(log, {&source}, {}, directory, existing, identities);
          !read) {
        return Failure{read.error()};
      }
    }
  } else {
    // A large log read whole (for a header, or several sources): each block's copy beside the
    // searches over the blocks before it.
    const std::unique_ptr<ReadAheadSource> ahead = read_ahead_for(log, file);
    ByteSource& whole = ahead ? static_cast<ByteSource&>(*ahead) : log;
    if (Result<void> read = read_pass(whole, keyed, located, directory, existing, identities);
        !read) {
      return Failure{read.error()};
    }
  }
  // A file presumed to have a section of its own that has none is looked for again.
  located.clear();
  for (Source& source : known) {
    if (!source.has_section && !is_header_name(source.name)) {
      located.push_back(&source);
    }
  }
  if (!located.empty()) {
    if (!log.rewind()) {
      return Failure{"cannot read the log again from its start"};
    }
    if (Result<void> read = read_pass(log, {}, located, directory, existing, identities); !read) {
      return Failure{read.error()};
    }
  }
  std::vector<std::vector<Message>> diagnostics;
  for (std::size_t index = 0; index < known.size(); ++index) {
    // The file itself as its caller named it: where it was reached through a link, the
    // diagnostics go where the caller looks.
    const std::string& identity = known[index].file;
    const std::string named = sources[index].string();
    name_targets(known[index]);
    if (known[index].more > 0) {
      known[index].diagnostics.push_back(more_messages(identity, known[index].more));
    }
    for (Message& message : known[index].diagnostics) {
      if (message.location.file == identity) {
        message.location.file = named;
      }
      for (RelatedLocation& related : message.related) {
        if (related.location.file == identity) {
          related.location.file = named;
        }
      }
    }
    diagnostics.push_back(std::move(known[index].diagnostics));
  }
  return diagnostics;
}

Result<LogFiles> read_every_file_diagnostics(ByteSource& log,
                                             const std::vector<std::filesystem::path>& sources,
                                             FileIdentities& identities) {
  Result<std::vector<Source>> made = known_sources(sources, identities);
  if (!made) {
    return made.failure();
  }
  std::vector<Source>& known = *made;
  std::vector<Source*> keyed;
  for (Source& source : known) {
    keyed.push_back(&source);
  }
  const std::string directory =
      sources.empty() ? std::string() : sources.front().parent_path().string();
  Result<LogLines> allocated_lines = LogLines::make(log, default_block_size);
  if (!allocated_lines) {
    return allocated_lines.failure();
  }
  LogLines& lines = *allocated_lines;
  MessageReader reader(directory);
  LineReaderSink lines_to_reader(reader);
  std::map<std::string, std::vector<Message>> files;
  std::map<std::string, std::unordered_set<std::string>> seen;
  // How many messages of each file were not kept, past its limit.
  std::map<std::string, std::size_t> more;
  // The messages read from the log's sections so far, and what they hold, against its limits.
  std::size_t read = 0;
  std::size_t bytes_read = 0;
  while (lines.skip_to_header()) {
    HeaderSink header(keyed);
    static_cast<void>(lines.write_line(header));  // the header sink never refuses
    const std::vector<Source*> targets = target_sections_of(keyed, header);
    // A section that is no file's own is an old one, its file gone: the search passes it over.
    if (header.matches().empty() && targets.empty()) {
      continue;
    }
    reader.keep_at_most(std::min(most_messages_per_file, most_messages_per_log - read),
                        std::min(most_bytes_per_file, most_bytes_per_log - bytes_read));
    SectionMessages section = read_section(lines, lines_to_reader, reader, identities);
    bytes_read = std::min(most_bytes_per_log, bytes_read + section.bytes_kept);
    read += section.messages.size();
    const auto keep = [&](const std::string& file, Message message) {
      if (keep_once(std::move(message), files[file], seen[file], most_messages_per_file) ==
          Keeping::past_limit) {
        ++more[file];
      }
    };
    give_own_section(header.matches(), section, header);
    add_target_section(targets, section, header.tag().value_or(""));
    std::vector<Source*> owners = header.matches();
    owners.insert(owners.end(), targets.begin(), targets.end());
    for (Source* source : owners) {
      // A unity build's sources each get the messages of what the user wrote in them.
      for (auto& [included, diagnostics] : unity_diagnostics(
               section.messages, unity_sources_of(section.messages, source->file, identities))) {
        for (Message& diagnostic : diagnostics) {
          keep(included, std::move(diagnostic));
        }
      }
    }
    for (Message& message : section.messages) {
      const std::string file = message.location.file;
      keep(file, std::move(message));
    }
  }
  if (!lines.reading()) {
    return Failure{"cannot read the log to its end: " + lines.reading().error(),
                   lines.reading().failure().host_error};
  }
  for (const auto& [file, count] : more) {
    files[file].push_back(more_messages(file, count));
  }
  LogFiles log_files;
  for (Source& source : known) {
    if (source.has_section) {
      name_targets(source);
      files[source.file] = std::move(source.diagnostics);
      if (source.more > 0) {
        files[source.file].push_back(more_messages(source.file, source.more));
      }
      log_files.own_sections.insert(source.file);
    }
  }
  log_files.files = std::move(files);
  return log_files;
}

}  // namespace errextract
