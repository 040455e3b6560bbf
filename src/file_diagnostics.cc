#include "file_diagnostics.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>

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

bool same_message(const Message& a, const Message& b) {
  return std::tie(a.location.line, a.location.column, a.severity, a.text) ==
         std::tie(b.location.line, b.location.column, b.severity, b.text);
}

}  // namespace

LogReading read_file_diagnostics(const std::filesystem::path& source,
                                 std::vector<Message>* diagnostics,
                                 std::filesystem::path* log_path) {
  diagnostics->clear();
  const std::optional<SourcePaths> paths = source_paths(source);
  if (!paths) {
    return LogReading::no_log;
  }
  *log_path = platform::find_log_file(paths->log_path);
  const std::unique_ptr<platform::ReadableFile> log = platform::ReadableFile::open(*log_path);
  if (!log) {
    std::error_code error;
    return std::filesystem::exists(*log_path, error) ? LogReading::failed : LogReading::no_log;
  }
  // Messages name their files absolute, with a drive on Windows, and relative names are taken
  // against the source's own directory, which is the log's in the source's own case (the log's
  // path is upper-cased on Windows).
  const std::filesystem::path absolute = absolute_path(source).value_or(source);
  const std::string file = absolute.string();
  const std::string directory = absolute.parent_path().string();
  MessageReader reader(directory);
  LineReaderSink lines_to_reader(reader);
  switch (scan_log(*log, paths->section_key, lines_to_reader)) {
    case ScanOutcome::finished:
      *diagnostics = diagnostics_for_file(reader.take_messages(), file);
      return LogReading::read;
    case ScanOutcome::no_section:
      break;
    case ScanOutcome::read_failed:
    case ScanOutcome::out_of_memory:
    case ScanOutcome::write_failed:
      return LogReading::failed;
  }
  // No section of its own: what every section says of the file, a section at a time.
  const std::unique_ptr<platform::ReadableFile> again = platform::ReadableFile::open(*log_path);
  if (!again) {
    return LogReading::failed;
  }
  LineBuffer lines(*again, default_block_size);
  if (!lines.has_storage()) {
    return LogReading::failed;
  }
  while (lines.skip_to_header()) {
    lines.copy_line(nullptr);
    while (!lines.at_end() && !lines.at_header()) {
      lines.write_line(lines_to_reader);
    }
    for (const Message& message : reader.take_messages()) {
      if (!same_file(message.location.file, file)) {
        continue;
      }
      bool known = false;
      for (const Message& kept : *diagnostics) {
        known = known || same_message(kept, message);
      }
      if (!known) {
        diagnostics->push_back(message);
      }
    }
  }
  return lines.read_failed() ? LogReading::failed : LogReading::read;
}

}  // namespace errextract
