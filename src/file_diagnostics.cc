#include "file_diagnostics.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "key_search.h"
#include "line_buffer.h"
#include "log_format.h"
#include "log_scan.h"
#include "platform.h"
#include "source_path.h"

namespace errextract {

namespace {

// Hands the lines written to it to a reader. Of a line longer than any message, the first
// `longest_line` bytes are kept.
class LineReaderSink final : public ByteSink {
 public:
  explicit LineReaderSink(MessageReader& reader) : reader_(reader) {}

  bool write(const char* data, std::size_t size) override {
    const std::string_view bytes(data, size);
    // A line and its newline in one write, as most come, is read where it stands.
    if (line_.empty() && size > 0 && bytes.find('\n') == size - 1) {
      reader_.read_line(bytes.substr(0, std::min(size - 1, longest_line)));
      return true;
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
    return true;
  }

 private:
  static constexpr std::size_t longest_line = 64 * 1024;
  MessageReader& reader_;
  std::string line_;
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
};

// Searches a header as it is written to it for the keys of the sources that have no section
// yet, and marks those it holds.
class HeaderSink final : public ByteSink {
 public:
  explicit HeaderSink(std::vector<Source>& sources) : sources_(sources) {
    for (Source& source : sources_) {
      source.key_search->restart();
    }
  }

  bool write(const char* data, std::size_t size) override {
    // The newline that ends the header comes last, alone at the end of a write.
    if (size > 0 && data[size - 1] == '\n') {
      --size;
    }
    for (std::size_t index = 0; index < sources_.size(); ++index) {
      Source& source = sources_[index];
      if (!source.has_section && !matched(index) &&
          source.key_search->found_in(data, data + size)) {
        matches_.push_back(index);
      }
    }
    return true;
  }

  bool matched(std::size_t index) const {
    return std::find(matches_.begin(), matches_.end(), index) != matches_.end();
  }
  const std::vector<std::size_t>& matches() const { return matches_; }

 private:
  std::vector<Source>& sources_;
  std::vector<std::size_t> matches_;
};

// What makes two messages located in one file the same message.
std::string identity_of(const Message& message) {
  std::string identity = std::to_string(message.location.line) + ':' +
                         std::to_string(message.location.column) + ':' +
                         std::string(severity_name(message.severity)) + ':';
  identity += message.text;
  return identity;
}

}  // namespace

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

Result<std::vector<std::vector<Message>>> read_log_diagnostics(
    RereadableSource& log, const std::vector<std::filesystem::path>& sources) {
  std::vector<Source> known;
  for (const std::filesystem::path& path : sources) {
    Source source;
    source.file = path.string();
    const std::optional<SourcePaths> paths = source_paths(path);
    source.key = paths ? paths->section_key : std::string();
    source.name = platform::log_bytes(path.filename().native());
    known.push_back(std::move(source));
  }
  for (Source& source : known) {
    source.key_search = std::make_unique<KeySearch>(source.key);
    if (!source.key_search->has_table()) {
      return Failure{"out of memory"};
    }
  }
  // Relative names are taken against the sources' own directory, the log's.
  MessageReader reader(sources.empty() ? std::string() : sources.front().parent_path().string());
  LineReaderSink lines_to_reader(reader);
  {
    // First the sections of their own, by the headers alone, as errextract finds them.
    LineBuffer lines(log, default_block_size);
    if (!lines.has_storage()) {
      return Failure{"out of memory"};
    }
    for (std::size_t left = known.size(); left > 0 && lines.skip_to_header();) {
      HeaderSink header(known);
      lines.write_line(header);
      if (header.matches().empty()) {
        continue;
      }
      while (!lines.at_end() && !lines.at_header()) {
        lines.write_line(lines_to_reader);
      }
      const std::vector<Message> messages = reader.take_messages();
      left -= header.matches().size();
      for (const std::size_t index : header.matches()) {
        known[index].has_section = true;
        known[index].diagnostics = diagnostics_for_file(messages, known[index].file);
      }
    }
    if (lines.read_failed()) {
      return Failure{"cannot read the log to its end"};
    }
  }
  std::vector<Source*> headers;
  for (Source& source : known) {
    if (!source.has_section) {
      headers.push_back(&source);
    }
  }
  if (!headers.empty()) {
    // Then, for the files without one, the messages located in them in any section: only the
    // sections that may hold one are read into messages.
    if (!log.rewind()) {
      return Failure{"cannot read the log again from its start"};
    }
    LineBuffer lines(log, default_block_size);
    if (!lines.has_storage()) {
      return Failure{"out of memory"};
    }
    while (lines.skip_to_header()) {
      lines.copy_line(nullptr);
      const std::optional<std::string_view> section = lines.peek_section();
      if (section && std::none_of(headers.begin(), headers.end(), [&section](const Source* source) {
            return may_hold_message_in(*section, source->name);
          })) {
        continue;
      }
      while (!lines.at_end() && !lines.at_header()) {
        lines.write_line(lines_to_reader);
      }
      for (const Message& message : reader.take_messages()) {
        for (Source* source : headers) {
          if (same_file(message.location.file, source->file) &&
              source->seen.insert(identity_of(message)).second) {
            source->diagnostics.push_back(message);
          }
        }
      }
    }
    if (lines.read_failed()) {
      return Failure{"cannot read the log to its end"};
    }
  }
  std::vector<std::vector<Message>> diagnostics;
  for (Source& source : known) {
    diagnostics.push_back(std::move(source.diagnostics));
  }
  return diagnostics;
}

}  // namespace errextract
