#include "lsp_check.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_diagnostics.h"
#include "lsp_diagnostics.h"
#include "lsp_input.h"
#include "lsp_log_reader.h"
#include "lsp_protocol.h"
#include "platform.h"
#include "source_path.h"

namespace errextract {

namespace {

// The text of files, each read once (a regular file of at most `largest_document` bytes, else
// none), to turn their columns into bytes.
class FileTexts {
 public:
  // `location` as the place printed, its column in bytes when its file can be read.
  protocol::CheckPlace place_of(const Location& location) {
    auto [known, added] = files_.try_emplace(location.file);
    if (added) {
      Result<std::string> text =
          platform::read_regular_file(std::filesystem::path(location.file), largest_document);
      if (text) {
        known->second.text = std::move(*text);
        known->second.lines.emplace(known->second.text);
      }
    }
    int column = location.column;
    const File& file = known->second;
    if (file.lines && location.line >= 1 && location.line <= file.lines->count()) {
      column = byte_column(file.lines->line(location.line), location.column, location.unit);
    }
    return {location.file, location.line, column};
  }

 private:
  struct File {
    std::string text;
    std::optional<TextLines> lines;
  };
  std::map<std::string, File> files_;
};

}  // namespace

int check(const std::filesystem::path& argument) {
  const std::optional<std::filesystem::path> source = absolute_path(argument);
  const std::optional<SourcePaths> paths =
      source ? source_paths(*source) : std::optional<SourcePaths>();
  std::optional<std::vector<Message>> diagnostics;
  if (paths) {
    Result<std::optional<platform::RegularFile>> log = open_log(paths->log_path);
    if (log && *log) {
      Result<std::vector<std::vector<Message>>> read =
          read_log_diagnostics(*(*log)->file, {*source});
      if (read) {
        diagnostics = std::move(read->front());
      }
    }
  }
  // errextract's line for a log that is missing or cannot be read, on standard output, so
  // that an editor showing the output shows it.
  if (!diagnostics) {
    const std::string text = "Cannot access log file: " +
                             platform::message_text(paths ? platform::find_log_file(paths->log_path)
                                                          : std::filesystem::path()) +
                             "\n";
    // Its status says the same when the line cannot be written.
    static_cast<void>(write_to_client(text.data(), text.size()));
    return 1;
  }
  FileTexts files;
  std::vector<protocol::CheckDiagnostic> all;
  for (const Message& message : *diagnostics) {
    protocol::CheckDiagnostic diagnostic{files.place_of(message.location),
                                         std::string(severity_name(message.severity)),
                                         message.text,
                                         message.code,
                                         {}};
    for (const RelatedLocation& link : message.related) {
      diagnostic.related.push_back(
          {files.place_of(link.location), std::string(link_kind_name(link.kind)), link.text});
    }
    all.push_back(std::move(diagnostic));
  }
  const std::string text = protocol::message_text(protocol::json(all)) + "\n";
  return write_to_client(text.data(), text.size()) ? 0 : 1;
}

}  // namespace errextract
