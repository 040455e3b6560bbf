#include "record/log_update.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log_format.h"
#include "log/log_lines.h"
#include "log/search/key_search.h"
#include "log/search/keyed_header_search.h"
#include "platform/platform.h"

namespace errextract {

namespace {

// Writes a section, or part of a log, to the sink given; fails when a read or a write did, a
// write with the sink's reason.
using SectionWriter = std::function<Result<void>(ByteSink&)>;

// The failure of memory for a pass's buffers.
Failure unwritten() {
  return Failure{"reading failed"};
}

// The failure of a read from `source` ("the log"), with the reason the source gave.
Failure read_failure(const Result<void>& reading, const char* source) {
  return Failure{std::string("cannot read ") + source + ": " + reading.error(),
                 reading.failure().host_error};
}

// How a pass over `lines`, read from `source`, that ended with `written` went: the write that
// failed, if one did, for the store to tell; else the read that failed, if one did.
Result<void> pass_result(const LogLines& lines, const char* source, Result<void> written) {
  if (!written) {
    return written;
  }
  if (!lines.reading()) {
    return read_failure(lines.reading(), source);
  }
  return {};
}

// Bytes asked of a log or an output per read. Small enough that the buffers come from the heap
// rather than from mappings of their own, which cost a recorder that starts for every compile
// more than the extra reads of a large log do (figures in docs/benchmarks.md).
constexpr std::size_t update_block_size = 32 * 1024;

// Bytes asked of the old log per read, by the survey and by a rewrite, which reads it whole:
// reads of 32 KiB cost a log of 100 MiB 3,200 calls, and 256 KiB an eighth of them (figures in
// docs/benchmarks.md).
constexpr std::size_t old_log_block_size = 256 * 1024;

// A new section up to this size is made in memory once, so that the old one can be compared
// with it as the log is read, and an added one goes out in one write; a larger one is made
// again from the command's output for each use.
constexpr std::size_t held_section_limit = 1024 * 1024;

// What is written into a log, which knows whether what it holds so far ends a line. It gathers
// what it is given into writes of `gathered_size`: a log is made of many small pieces (a header
// line, an empty section), and nobody reads them before they are whole.
class NewLog final : public ByteSink {
 public:
  // `ends_line`: whether what `sink` already holds ends a line, or is empty.
  explicit NewLog(ByteSink& sink, bool ends_line = true) : sink_(sink), ends_line_(ends_line) {
    gathered_.reserve(gathered_size);
  }
  // A whole new log, which may take runs of the old one.
  explicit NewLog(LogSink& sink) : NewLog(static_cast<ByteSink&>(sink)) { copier_ = &sink; }

  // Writes the old log's bytes [begin, end), of a log made with a `LogSink`; `ends_line`: whether
  // they end a line.
  Result<void> copy_old(std::uint64_t begin, std::uint64_t end, bool ends_line) {
    if (begin == end) {
      return {};
    }
    if (Result<void> flushed = flush(); !flushed) {
      return flushed;
    }
    ends_line_ = ends_line;
    size_ += end - begin;
    return copier_->copy_old(begin, end - begin);
  }

  Result<void> write(const char* data, std::size_t size) override {
    if (size == 0) {
      return {};
    }
    ends_line_ = data[size - 1] == '\n';
    size_ += size;
    if (gathered_.size() + size > gathered_size) {
      if (Result<void> flushed = flush(); !flushed) {
        return flushed;
      }
    }
    if (size >= gathered_size) {
      return sink_.write(data, size);
    }
    gathered_.append(data, size);
    return {};
  }

  Result<void> write(std::string_view text) { return write(text.data(), text.size()); }

  // Writes each of `pieces` in turn; fails with the first write that did.
  Result<void> write_each(std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
      if (Result<void> written = write(piece); !written) {
        return written;
      }
    }
    return {};
  }

  // How many bytes the log holds so far, those gathered included: where the next write goes.
  std::uint64_t size() const { return size_; }

  // Ends the last line, when it lacks its newline, so that what follows begins a line.
  Result<void> end_line() { return ends_line_ ? Result<void>() : write("\n"); }

  // Hands on what has been gathered.
  Result<void> flush() {
    Result<void> written =
        gathered_.empty() ? Result<void>() : sink_.write(gathered_.data(), gathered_.size());
    gathered_.clear();
    return written;
  }

 private:
  static constexpr std::size_t gathered_size = 64 * 1024;

  ByteSink& sink_;
  LogSink* copier_ = nullptr;
  bool ends_line_;
  std::uint64_t size_ = 0;
  std::string gathered_;
};

// Keeps what is written, up to a limit; past it, keeps nothing more and fails.
class LimitedStringSink final : public ByteSink {
 public:
  explicit LimitedStringSink(std::size_t limit) : limit_(limit) {}

  Result<void> write(const char* data, std::size_t size) override {
    if (size > limit_ - text.size()) {
      return Failure{"the section is too large to hold"};
    }
    text.append(data, size);
    return {};
  }

  std::string text;

 private:
  std::size_t limit_;
};

// Compares what is written to it, a new section whose header line it passes over, with the old
// section at the position of `lines`, pulling as many bytes of it as each write brings, so that
// a section of any size is compared while both stream.
class SectionComparison final : public ByteSink {
 public:
  explicit SectionComparison(LogLines& lines) : lines_(lines) {}

  Result<void> write(const char* data, std::size_t size) override {
    std::string_view bytes(data, size);
    if (!past_header_) {
      const std::size_t newline = bytes.find('\n');
      if (newline == std::string_view::npos) {
        return {};
      }
      past_header_ = true;
      bytes.remove_prefix(newline + 1);
    }
    char old[4096];
    while (equal_ && !bytes.empty()) {
      const std::size_t count = lines_.read_section(old, std::min(bytes.size(), sizeof old));
      equal_ = count > 0 && std::memcmp(old, bytes.data(), count) == 0;
      bytes.remove_prefix(count);
    }
    return {};
  }

  /// True when the new section was written whole and the old one holds exactly its bytes.
  bool equal() {
    char old;
    return equal_ && past_header_ && lines_.read_section(&old, 1) == 0 && lines_.reading();
  }

 private:
  LogLines& lines_;
  bool past_header_ = false;
  bool equal_ = true;
};

// The name a section's header gives after the prefix: its key, and its tag if it has one.
std::string section_name(std::string_view section_key, std::string_view tag) {
  std::string name(section_key);
  if (!tag.empty()) {
    name += recorded_tag_separator;
    name += tag;
  }
  return name;
}

Result<void> write_section(NewLog& log, std::string_view section_name, std::string_view first_line,
                           RereadableSource& output) {
  constexpr const char* source = "the output kept";
  if (const Result<void> rewound = output.rewind(); !rewound) {
    return read_failure(rewound, source);
  }
  Result<LogLines> allocated_lines = LogLines::make(output, update_block_size);
  if (!allocated_lines) {
    return unwritten();
  }
  LogLines& lines = *allocated_lines;
  Result<void> written = log.end_line();
  if (written) {
    written = log.write_each({recorded_header_prefix, section_name, "\n"});
  }
  if (written && !lines.at_end() && !first_line.empty()) {
    written = log.write_each({first_line, "\n"});
  }
  while (written && !lines.at_end()) {
    written = lines.at_header() ? log.write(" ") : Result<void>();
    if (written) {
      written = lines.copy_line(&log);
    }
  }
  if (written) {
    written = log.end_line();
  }
  return pass_result(lines, source, std::move(written));
}

// The old log's bytes as they are read, counted, so that a pass over it knows where it stands.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(ByteSource& source) : source_(source) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    Result<std::size_t> count = source_.read(buffer, size);
    if (count && *count > 0) {
      read_so_far += *count;
      ends_line = buffer[*count - 1] == '\n';
    }
    return count;
  }

  std::uint64_t read_so_far = 0;
  // Whether what has been read is empty or ends a line.
  bool ends_line = true;

 private:
  ByteSource& source_;
};

// A run of the old log's bytes, [begin, end).
struct Run {
  std::uint64_t begin;
  std::uint64_t end;
};

// One of the key's sections that a rewrite keeps, another target's.
struct TargetSection {
  std::string tag;
  // Its header line, as the log holds it.
  std::string header;
  Run run;
  // Whether its bytes end a line: only the log's last section may not.
  bool ends_line;
};

// How many sections of other targets one key keeps, those of the first tags: more than a
// project builds of one source, and few enough that a planted log of millions costs little.
constexpr std::size_t most_target_sections = 256;

// What the old log holds that decides an update.
struct Survey {
  // Some header of the log contains the key.
  bool key_in_a_header = false;
  // The first header that contains the key is its recorded one, and the section holds exactly
  // the new section's bytes.
  bool unchanged = false;
  // The log is empty or ends a line.
  bool ends_line = true;
  // The key's sections of other targets, which a rewrite keeps, in the order of their tags.
  std::vector<TargetSection> targets;
  // How many bytes were read: the log's size where the key is in no header.
  std::uint64_t read = 0;
};

// The places a new log's recorded headers begin at, in the order of the log, as text kept for
// the next update: a line of each, its offset, a blank and the header line without its newline;
// then `end` and the offset that every header before it is listed up to. It lists no more than
// `most_places_size` bytes: a log of more headers has the first listed.
class PlaceList {
 public:
  // Lists the header `line` that begins at `offset`, after every header before it.
  void add(std::uint64_t offset, std::string_view line) {
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
    }
    if (ended_ || !fits(line.size())) {
      end(offset);
      return;
    }
    text_.append(std::to_string(offset)).append(" ").append(line).append("\n");
  }

  // Whether a line of `size` bytes may still be listed.
  bool fits(std::size_t size) const { return text_.size() + size + 48 <= most_places_size; }

  // Every header before `offset` is listed, and none after it.
  void end(std::uint64_t offset) {
    if (!ended_) {
      text_.append("end ").append(std::to_string(offset)).append("\n");
      ended_ = true;
    }
  }

  const std::string& text() const { return text_; }

 private:
  // A log of 2,000 sources lists its headers, tags and all, in about 110 KiB.
  static constexpr std::size_t most_places_size = 1024 * 1024;

  std::string text_;
  bool ended_ = false;
};

// A header of the old log and where it begins.
struct KeptHeader {
  std::uint64_t offset;
  std::string line;
};

// A header that `places` (see `PlaceList`) list.
struct ListedHeader {
  std::uint64_t offset;
  std::string_view line;
};

// The first recorded header of `section_key` and `tag` that `places` list, when they are whole
// and every header they list before it that contains the key is one of the key's own: the
// section the survey would compare first. Nullopt otherwise, or when `places` hold anything else.
std::optional<ListedHeader> listed_header(std::string_view places, std::string_view section_key,
                                          std::string_view tag) {
  std::optional<ListedHeader> found;
  bool others_before = false;
  std::uint64_t last = 0;
  bool first = true;
  while (!places.empty()) {
    const std::size_t newline = places.find('\n');
    if (newline == std::string_view::npos) {
      return std::nullopt;
    }
    std::string_view line = places.substr(0, newline);
    places.remove_prefix(newline + 1);
    const bool is_end = line.starts_with("end ");
    if (is_end) {
      line.remove_prefix(4);
    }
    std::uint64_t offset;
    const auto [number_end, error] =
        std::from_chars(line.data(), line.data() + line.size(), offset);
    if (error != std::errc() || (!first && offset <= last)) {
      return std::nullopt;
    }
    first = false;
    last = offset;
    line.remove_prefix(static_cast<std::size_t>(number_end - line.data()));
    if (is_end) {
      return places.empty() && line.empty() && found && found->offset < offset ? found
                                                                               : std::nullopt;
    }
    if (!line.starts_with(' ')) {
      return std::nullopt;
    }
    line.remove_prefix(1);
    if (found || others_before || line.find(section_key) == std::string_view::npos) {
      continue;
    }
    if (recorded_key(line) != section_key) {
      others_before = true;
    } else if (recorded_tag(line) == tag) {
      found = ListedHeader{offset, line};
    }
  }
  return std::nullopt;
}

// Reads `old_log` far enough to fill `survey`, comparing the key's own section, its target's,
// with the one that `write_new_section` writes, header line and all. One pass, at the speed of
// the extractor's search: only the headers whose lines may hold the key are looked at, and the
// reading stops at the target's own section when it is unchanged, else at the first header that
// contains the key but is none of the key's, which ends the key's sections.
Result<void> survey_log(ByteSource& old_log, std::string_view section_key, std::string_view tag,
                        const SectionWriter& write_new_section, Survey& survey) {
  CountingSource counted(old_log);
  Result<LogLines> allocated_lines = LogLines::make(counted, old_log_block_size);
  Result<KeySearch> allocated_search = KeySearch::make(section_key);
  if (!allocated_lines || !allocated_search) {
    return unwritten();
  }
  LogLines& lines = *allocated_lines;
  KeySearch& search = *allocated_search;
  KeyedHeaderSearch headers(search);
  const auto position = [&] { return counted.read_so_far - lines.bytes_ahead(); };
  std::string header;
  while (lines.skip_to_header_with(headers)) {
    const std::uint64_t begin = position();
    bool contains;
    bool own = false;
    if (lines.read_short_line(header, longest_recorded_header)) {
      contains = header.find(section_key) != std::string::npos;
      own = recorded_key(header) == section_key;
    } else {
      contains = lines.line_contains(search);
    }
    if (!contains) {
      continue;
    }
    survey.key_in_a_header = true;
    if (!own) {
      break;
    }
    const std::string_view its_tag = *recorded_tag(header);
    if (its_tag == tag) {
      // What follows each header's own line end, whatever it is: an old header may end in
      // CR LF (a log saved on Windows), the new one ends in a newline.
      SectionComparison comparison(lines);
      survey.unchanged = write_new_section(comparison) && comparison.equal();
      if (survey.unchanged) {
        break;
      }
      static_cast<void>(lines.copy_to_header(nullptr));  // nothing is written, so nothing fails
      continue;
    }
    static_cast<void>(lines.copy_to_header(nullptr));
    // A section without a tag, of a target not known, goes with the new one.
    if (its_tag.empty()) {
      continue;
    }
    TargetSection section{
        std::string(its_tag), header, {begin, position()}, !lines.at_end() || counted.ends_line};
    std::vector<TargetSection>& targets = survey.targets;
    const auto place = std::ranges::upper_bound(targets, section.tag, {}, &TargetSection::tag);
    // Two sections of one tag, which no recorder writes: the first is kept.
    if (place != targets.begin() && (place - 1)->tag == section.tag) {
      continue;
    }
    targets.insert(place, std::move(section));
    if (targets.size() > most_target_sections) {
      targets.pop_back();
    }
  }
  // Read only where the key is in no header, when the section may be added at the end.
  survey.ends_line = counted.ends_line;
  survey.read = counted.read_so_far;
  return pass_result(lines, "the log", {});
}

// The log read once more from its start, for a log that was there when first read: gone since,
// it is a failure.
Result<std::unique_ptr<ByteSource>> read_again(LogStore& store) {
  Result<std::unique_ptr<ByteSource>> again = store.read();
  if (again && *again == nullptr) {
    return Failure{"cannot read the log: it is gone"};
  }
  return again;
}

// How many runs of other tools' sections a rewrite keeps the places of, 16 bytes each; a log
// that has more, its sections mixed with recorded ones, has them found again by a pass of
// their own.
constexpr std::size_t most_other_runs = 4096;

Result<void> write_other_sections(ByteSource& old_log, NewLog& log);

// The new log, from `old_log` read from its start: the lines before the first header and the
// recorded sections, but those whose key is among `dropped` and those whose source is gone, with
// `write_new_section`, the new one, and the key's `targets`, the sections of other tags kept,
// together in the order of their tags, before the first recorded header that contains its key;
// then every other section. The log is read once, for its headers, and
// what is kept goes on in runs of its bytes copied by their place, which a host copies without
// the bytes passing through here. The recorded headers written go into `places`, which other
// tools' sections, written last, end.
Result<void> write_new_log(ByteSource& old_log, LogStore& store, std::string_view section_key,
                           std::string_view tag, const SectionWriter& write_new_section,
                           const std::vector<TargetSection>& targets,
                           const std::vector<std::string>& dropped, NewLog& log,
                           PlaceList& places) {
  CountingSource counted(old_log);
  Result<LogLines> allocated_lines = LogLines::make(counted, old_log_block_size);
  if (!allocated_lines) {
    return unwritten();
  }
  LogLines& lines = *allocated_lines;
  const auto position = [&] { return counted.read_so_far - lines.bytes_ahead(); };
  // Whether the bytes up to the position end a line: only the log's end may not.
  const auto ends_line = [&] { return !lines.at_end() || counted.ends_line; };
  static_cast<void>(lines.copy_to_header(nullptr));  // nothing is written, so nothing fails
  // The recorded sections kept that are not written yet, the lines before the first header
  // first; and where they end a line.
  Run kept{0, position()};
  bool kept_ends_line = ends_line();
  // The headers of the kept sections not written yet, by their places in the old log, as many
  // as the list may still take; past that, where the first left out begins.
  std::vector<KeptHeader> kept_headers;
  std::size_t kept_headers_size = 0;
  std::optional<std::uint64_t> kept_headers_cut;
  const auto copy_kept = [&]() -> Result<void> {
    Result<void> copied = kept.begin == 0 ? Result<void>() : log.end_line();
    // Where the run goes in the new log.
    const std::uint64_t at = log.size();
    for (const KeptHeader& kept_header : kept_headers) {
      places.add(at + (kept_header.offset - kept.begin), kept_header.line);
    }
    if (kept_headers_cut) {
      places.end(at + (*kept_headers_cut - kept.begin));
    }
    kept_headers.clear();
    kept_headers_size = 0;
    kept_headers_cut.reset();
    if (copied) {
      copied = log.copy_old(kept.begin, kept.end, kept_ends_line);
    }
    kept.begin = kept.end;
    return copied;
  };
  std::vector<Run> others;
  bool others_listed = true;
  bool written = false;
  const std::string new_header =
      std::string(recorded_header_prefix) + section_name(section_key, tag);
  const auto write_new = [&]() -> Result<void> {
    written = true;
    Result<void> done = copy_kept();
    bool new_written = false;
    for (const TargetSection& target : targets) {
      if (done && !new_written && target.tag > tag) {
        new_written = true;
        done = log.end_line();
        places.add(log.size(), new_header);
        if (done) {
          done = write_new_section(log);
        }
      }
      if (done) {
        done = log.end_line();
      }
      places.add(log.size(), target.header);
      if (done) {
        done = log.copy_old(target.run.begin, target.run.end, target.ends_line);
      }
    }
    if (done && !new_written) {
      done = log.end_line();
      places.add(log.size(), new_header);
      if (done) {
        done = write_new_section(log);
      }
    }
    return done;
  };
  std::string header;
  while (!lines.at_end()) {
    const std::uint64_t begin = position();
    std::optional<std::string_view> key;
    if (lines.read_short_line(header, longest_recorded_header)) {
      key = recorded_key(header);
    } else {
      // Too long to be recorded: another tool's section.
      static_cast<void>(lines.copy_line(nullptr));
    }
    // Where a tag holds the key (a key of digits alone), its header is one that contains it too.
    if (key && write_new_section && !written &&
        recorded_name(header)->find(section_key) != std::string_view::npos) {
      if (Result<void> new_written = write_new(); !new_written) {
        return new_written;
      }
    }
    // A section whose source is gone goes with the rewrite.
    const bool drops = key && ((write_new_section && *key == section_key) ||
                               std::find(dropped.begin(), dropped.end(), *key) != dropped.end() ||
                               !store.has_source(*key));
    static_cast<void>(lines.copy_to_header(nullptr));
    const Run section{begin, position()};
    if (!key) {
      if (!others.empty() && others.back().end == section.begin) {
        others.back().end = section.end;
      } else if (others.size() < most_other_runs) {
        others.push_back(section);
      } else {
        others_listed = false;
      }
    } else if (!drops) {
      if (kept.end != section.begin) {
        if (Result<void> copied = copy_kept(); !copied) {
          return copied;
        }
        kept = section;
      }
      if (!kept_headers_cut && !places.fits(kept_headers_size + header.size())) {
        kept_headers_cut = section.begin;
      }
      if (!kept_headers_cut) {
        kept_headers_size += header.size() + 24;
        kept_headers.push_back({section.begin, std::move(header)});
      }
      kept.end = section.end;
      kept_ends_line = ends_line();
    }
  }
  if (!lines.reading()) {
    return read_failure(lines.reading(), "the log");
  }
  Result<void> done = copy_kept();
  if (done && write_new_section && !written) {
    done = write_new();
  }
  if (!done) {
    return done;
  }
  places.end(log.size());
  if (!others_listed) {
    Result<std::unique_ptr<ByteSource>> again = read_again(store);
    if (!again) {
      return again.failure();
    }
    return write_other_sections(**again, log);
  }
  for (const Run& run : others) {
    if (done = log.end_line(); done) {
      done = log.copy_old(run.begin, run.end, true);
    }
    if (!done) {
      return done;
    }
  }
  return {};
}

// Whether a recorded header of `log` has one of `keys` for its key.
Result<bool> holds_recorded_key(ByteSource& log, const std::vector<std::string>& keys) {
  Result<LogLines> allocated_lines = LogLines::make(log, update_block_size);
  if (!allocated_lines) {
    return unwritten();
  }
  LogLines& lines = *allocated_lines;
  static_cast<void>(lines.copy_to_header(nullptr));  // nothing is written, so nothing fails
  std::string header;
  bool found = false;
  while (!found && !lines.at_end()) {
    if (lines.read_short_line(header, longest_recorded_header)) {
      const std::optional<std::string_view> key = recorded_key(header);
      found = key && std::find(keys.begin(), keys.end(), *key) != keys.end();
    } else {
      static_cast<void>(lines.copy_line(nullptr));
    }
    static_cast<void>(lines.copy_to_header(nullptr));
  }
  if (!lines.reading()) {
    return read_failure(lines.reading(), "the log");
  }
  return found;
}

// Every section that errextract-record did not write, as it stands.
Result<void> write_other_sections(ByteSource& old_log, NewLog& log) {
  constexpr const char* source = "the log";
  Result<LogLines> allocated_lines = LogLines::make(old_log, update_block_size);
  if (!allocated_lines) {
    return unwritten();
  }
  LogLines& lines = *allocated_lines;
  static_cast<void>(lines.copy_to_header(nullptr));  // nothing is written, so nothing fails
  std::string header;
  while (!lines.at_end()) {
    const bool short_header = lines.read_short_line(header, longest_recorded_header);
    const bool recorded = short_header && recorded_key(header).has_value();
    Result<void> copied = recorded ? Result<void>() : log.end_line();
    if (copied && !recorded) {
      copied = short_header ? log.write(header) : lines.copy_line(&log);
    }
    if (copied) {
      copied = lines.copy_to_header(recorded ? nullptr : &log);
    }
    if (!copied) {
      return copied;
    }
  }
  return pass_result(lines, source, {});
}

// Whether the section at the header that `places` list for the key and tag holds exactly what
// `write_new_section` writes; false whenever that cannot be told, for the survey to tell.
bool unchanged_at_listed_place(LogStore& store, std::string_view places,
                               std::string_view section_key, std::string_view tag,
                               const SectionWriter& write_new_section) {
  const std::optional<ListedHeader> listed = listed_header(places, section_key, tag);
  if (!listed) {
    return false;
  }
  // From the byte before, which ends the line above.
  const std::uint64_t from = listed->offset == 0 ? 0 : listed->offset - 1;
  Result<std::unique_ptr<ByteSource>> read = store.read_from(from);
  if (!read || *read == nullptr) {
    return false;
  }
  ByteSource& log = **read;
  char before = '\n';
  if (listed->offset > 0) {
    const Result<std::size_t> count = log.read(&before, 1);
    if (!count || *count != 1) {
      return false;
    }
  }
  Result<LogLines> allocated_lines = LogLines::make(log, update_block_size);
  if (before != '\n' || !allocated_lines) {
    return false;
  }
  LogLines& lines = *allocated_lines;
  std::string header;
  if (!lines.read_short_line(header, longest_recorded_header)) {
    return false;
  }
  if (header.ends_with('\n')) {
    header.pop_back();
  }
  if (header != listed->line) {
    return false;
  }
  SectionComparison comparison(lines);
  return write_new_section(comparison) && comparison.equal();
}

// The places of `places`, kept for a log of `old_size` bytes, with the header `line` appended at
// `offset`, the log then `new_size` bytes; empty when they did not list the whole old log.
std::string appended_places(std::string_view places, std::uint64_t old_size, std::uint64_t offset,
                            std::string_view line, std::uint64_t new_size) {
  const std::string old_end = "end " + std::to_string(old_size) + "\n";
  if (!places.ends_with(old_end) ||
      (places.size() > old_end.size() && places[places.size() - old_end.size() - 1] != '\n')) {
    return {};
  }
  places.remove_suffix(old_end.size());
  PlaceList appended;
  if (!appended.fits(places.size() + line.size())) {
    return {};
  }
  std::string text(places);
  text.append(std::to_string(offset)).append(" ").append(line).append("\n");
  text.append("end ").append(std::to_string(new_size)).append("\n");
  return text;
}

}  // namespace

std::string section_tag(const std::filesystem::path& target,
                        const std::filesystem::path& log_directory, std::string_view section_key) {
  const std::filesystem::path relative = target.lexically_relative(log_directory);
  const bool under = !relative.empty() && relative.is_relative() && *relative.begin() != "..";
  const std::string path =
      platform::log_bytes((under ? relative : target).generic_string<platform::PathChar>());
  std::string tag;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      constexpr const char* digits = "0123456789abcdef";
      tag += {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
    } else {
      tag += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  // The header, and a carriage return a host may add, within what is read as one.
  if (recorded_header_prefix.size() + section_key.size() + 1 + tag.size() + 1 <
      longest_recorded_header) {
    return tag;
  }
  // FNV-1a: any hash that spreads paths does, and this one is a few lines.
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char c : tag) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  }
  std::string hashed = "hash-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    hashed += "0123456789abcdef"[(hash >> shift) & 0xf];
  }
  return hashed;
}

Result<LogChange> record_section(LogStore& store, std::string_view section_key,
                                 std::string_view first_line, RereadableSource& output,
                                 std::string_view tag) {
  const std::string name = section_name(section_key, tag);
  Result<std::unique_ptr<ByteSource>> first_read = store.read();
  if (!first_read) {
    return first_read.failure();
  }
  std::unique_ptr<ByteSource> old_log = std::move(*first_read);
  std::optional<std::string> held_section;
  {
    LimitedStringSink sink(held_section_limit);
    NewLog section(sink);
    if (write_section(section, name, first_line, output) && section.flush()) {
      held_section = std::move(sink.text);
    }
  }
  const SectionWriter write_new_section = [&](ByteSink& sink) -> Result<void> {
    if (held_section) {
      return sink.write(held_section->data(), held_section->size());
    }
    NewLog section(sink);
    Result<void> written = write_section(section, name, first_line, output);
    if (written) {
      written = section.flush();
    }
    return written;
  };
  Survey survey;
  std::string places;
  if (old_log) {
    places = store.kept_places();
    if (unchanged_at_listed_place(store, places, section_key, tag, write_new_section)) {
      return LogChange::none;
    }
    if (Result<void> surveyed = survey_log(*old_log, section_key, tag, write_new_section, survey);
        !surveyed) {
      return surveyed.failure();
    }
  }
  old_log.reset();
  if (survey.unchanged) {
    return LogChange::none;
  }
  // A new section is added at the end only when it goes out in one write, so that a recorder
  // killed meanwhile leaves it whole or not at all; a larger one comes with a whole new log.
  if (!survey.key_in_a_header && held_section && store.can_append()) {
    std::uint64_t appended_size = 0;
    const Result<void> appended = store.append([&](ByteSink& file) -> Result<void> {
      NewLog log(file, survey.ends_line);
      Result<void> written = log.end_line();
      if (written) {
        written = write_new_section(log);
      }
      if (written) {
        written = log.flush();
      }
      appended_size = log.size();
      return written;
    });
    if (!appended) {
      return appended.failure();
    }
    // Where the places kept listed the whole log, they list the new section too.
    if (const std::string kept = appended_places(
            places, survey.read, survey.read + (survey.ends_line ? 0 : 1),
            std::string(recorded_header_prefix) + name, survey.read + appended_size);
        !kept.empty()) {
      store.keep_places(kept);
    }
    return LogChange::appended;
  }
  PlaceList new_places;
  const Result<void> replaced = store.replace([&](LogSink& file) -> Result<void> {
    NewLog log(file);
    Result<std::unique_ptr<ByteSource>> first = store.read();
    if (!first) {
      return first.failure();
    }
    if (*first == nullptr) {
      new_places.add(0, std::string(recorded_header_prefix) + name);
      Result<void> written = write_new_section(log);
      new_places.end(log.size());
      return written ? log.flush() : written;
    }
    Result<void> written = write_new_log(**first, store, section_key, tag, write_new_section,
                                         survey.targets, {}, log, new_places);
    if (written) {
      written = log.flush();
    }
    return written;
  });
  if (!replaced) {
    return replaced.failure();
  }
  store.keep_places(new_places.text());
  return LogChange::replaced;
}

Result<LogChange> drop_sections(LogStore& store, const std::vector<std::string>& section_keys) {
  Result<std::unique_ptr<ByteSource>> first_read = store.read();
  if (!first_read) {
    return first_read.failure();
  }
  if (*first_read == nullptr) {
    return LogChange::none;
  }
  const Result<bool> holds = holds_recorded_key(**first_read, section_keys);
  first_read->reset();
  if (!holds) {
    return holds.failure();
  }
  if (!*holds) {
    return LogChange::none;
  }
  PlaceList places;
  const Result<void> replaced = store.replace([&](LogSink& file) -> Result<void> {
    NewLog log(file);
    Result<std::unique_ptr<ByteSource>> first = read_again(store);
    if (!first) {
      return first.failure();
    }
    Result<void> written =
        write_new_log(**first, store, {}, {}, SectionWriter(), {}, section_keys, log, places);
    if (written) {
      written = log.flush();
    }
    return written;
  });
  if (!replaced) {
    return replaced.failure();
  }
  store.keep_places(places.text());
  return LogChange::replaced;
}

}  // namespace errextract
