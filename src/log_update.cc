#include "log_update.h"

#include <optional>
#include <string>

#include "line_buffer.h"
#include "log_format.h"
#include "log_scan.h"

namespace errextract {

namespace {

// Recorded headers are short: a key is one file name.
constexpr std::size_t longest_recorded_header = 4096;

// The new log, which knows whether what it holds so far ends a line. It gathers what it is
// given into writes of `gathered_size`: the log is made of many small pieces (a header line,
// an empty section), and nobody reads it before it is whole.
class NewLog final : public ByteSink {
 public:
  explicit NewLog(ByteSink& sink) : sink_(sink) { gathered_.reserve(gathered_size); }

  bool write(const char* data, std::size_t size) override {
    if (size == 0) {
      return true;
    }
    ends_line_ = data[size - 1] == '\n';
    if (gathered_.size() + size > gathered_size && !flush()) {
      return false;
    }
    if (size >= gathered_size) {
      return sink_.write(data, size);
    }
    gathered_.append(data, size);
    return true;
  }

  bool write(std::string_view text) { return write(text.data(), text.size()); }

  // Ends the last line, when it lacks its newline, so that what follows begins a line.
  bool end_line() { return ends_line_ || write("\n"); }

  // Hands on what has been gathered.
  bool flush() {
    const bool written = sink_.write(gathered_.data(), gathered_.size());
    gathered_.clear();
    return written;
  }

 private:
  static constexpr std::size_t gathered_size = 64 * 1024;

  ByteSink& sink_;
  bool ends_line_ = true;
  std::string gathered_;
};

// The key of a recorded header, `line` with its line end; nullopt for any other header.
std::optional<std::string_view> recorded_key(std::string_view line) {
  if (!line.starts_with(recorded_header_prefix)) {
    return std::nullopt;
  }
  line.remove_prefix(recorded_header_prefix.size());
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The order of recorded sections: shorter keys first, then by bytes.
bool comes_before(std::string_view left, std::string_view right) {
  return left.size() != right.size() ? left.size() < right.size() : left < right;
}

bool write_section(NewLog& log, std::string_view section_key, std::string_view first_line,
                   ByteSource& output) {
  LineBuffer lines(output, default_block_size);
  if (!lines.has_storage() || !log.end_line() || !log.write(recorded_header_prefix) ||
      !log.write(section_key) || !log.write("\n")) {
    return false;
  }
  if (!lines.at_end() && !first_line.empty() && !(log.write(first_line) && log.write("\n"))) {
    return false;
  }
  while (!lines.at_end()) {
    if ((lines.at_header() && !log.write(" ")) || !lines.copy_line(&log)) {
      return false;
    }
  }
  return !lines.read_failed() && log.end_line();
}

// The lines before the first header, the recorded sections with the new one in its place.
bool write_recorded_sections(ByteSource& old_log, std::string_view section_key,
                             std::string_view first_line, ByteSource& output, NewLog& log) {
  LineBuffer lines(old_log, default_block_size);
  if (!lines.has_storage() || !lines.copy_to_header(&log)) {
    return false;
  }
  bool written = false;
  std::string header;
  while (!lines.at_end()) {
    if (!lines.read_short_line(header, longest_recorded_header)) {
      // Too long to be recorded: another tool's section, for the second pass.
      if (!lines.copy_line(nullptr) || !lines.copy_to_header(nullptr)) {
        return false;
      }
      continue;
    }
    const std::optional<std::string_view> key = recorded_key(header);
    if (!key) {
      if (!lines.copy_to_header(nullptr)) {
        return false;
      }
      continue;
    }
    if (!written && !comes_before(*key, section_key)) {
      if (!write_section(log, section_key, first_line, output)) {
        return false;
      }
      written = true;
    }
    const bool replaced = *key == section_key;
    if (!replaced && !(log.end_line() && log.write(header))) {
      return false;
    }
    if (!lines.copy_to_header(replaced ? nullptr : &log)) {
      return false;
    }
  }
  return !lines.read_failed() && (written || write_section(log, section_key, first_line, output));
}

// Every section that errextract-record did not write, as it stands.
bool write_other_sections(ByteSource& old_log, NewLog& log) {
  LineBuffer lines(old_log, default_block_size);
  if (!lines.has_storage() || !lines.copy_to_header(nullptr)) {
    return false;
  }
  std::string header;
  while (!lines.at_end()) {
    const bool short_header = lines.read_short_line(header, longest_recorded_header);
    const bool recorded = short_header && recorded_key(header).has_value();
    if (!recorded &&
        !(log.end_line() && (short_header ? log.write(header) : lines.copy_line(&log)))) {
      return false;
    }
    if (!lines.copy_to_header(recorded ? nullptr : &log)) {
      return false;
    }
  }
  return !lines.read_failed();
}

}  // namespace

bool update_log(ByteSource& old_log, ByteSource& old_log_again, std::string_view section_key,
                std::string_view first_line, ByteSource& output, ByteSink& new_log) {
  NewLog log(new_log);
  return write_recorded_sections(old_log, section_key, first_line, output, log) &&
         write_other_sections(old_log_again, log) && log.flush();
}

}  // namespace errextract
