// errextract-lsp            a language server over standard input and output
// errextract-lsp --check FILE
//
// The server publishes each open file's diagnostics from the project log beside it. With
// --check it prints FILE's diagnostics once, as a JSON array, for editors that read them
// without the protocol.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_diagnostics.h"
#include "lsp_input.h"
#include "lsp_server.h"
#include "platform.h"
#include "source_path.h"

namespace {

using namespace errextract;

// The lines of files, each read once, to turn their columns into bytes.
class FileLines {
 public:
  // `location` with its column in bytes, when its file can be read.
  Location in_bytes(Location location) {
    auto [known, added] = files_.try_emplace(location.file);
    if (added) {
      std::ifstream file(std::filesystem::path(location.file), std::ios::binary);
      for (std::string line; std::getline(file, line);) {
        known->second.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
      }
    }
    const std::vector<std::string>& lines = known->second;
    if (location.line >= 1 && static_cast<std::size_t>(location.line) <= lines.size()) {
      location.column = byte_column(lines[location.line - 1], location.column, location.unit);
      location.unit = ColumnUnit::bytes;
    }
    return location;
  }

 private:
  std::map<std::string, std::vector<std::string>> files_;
};

// The diagnostics of `argument` as a JSON array: file, line, column in bytes (0 when none),
// severity, text, code, and the related places with their kinds.
int check(const std::filesystem::path& argument) {
  const std::optional<std::filesystem::path> source = absolute_path(argument);
  std::vector<Message> diagnostics;
  std::filesystem::path log_path;
  // errextract's line for a log that is missing or cannot be read, on standard output, so
  // that an editor showing the output shows it.
  if (!source || read_file_diagnostics(*source, &diagnostics, &log_path) != LogReading::read) {
    const std::string text = "Cannot access log file: " + platform::message_text(log_path) + "\n";
    write_to_client(text.data(), text.size());
    return 1;
  }
  FileLines files;
  const auto place = [&files](const Location& location) {
    const Location bytes = files.in_bytes(location);
    return nlohmann::json{{"file", bytes.file}, {"line", bytes.line}, {"column", bytes.column}};
  };
  nlohmann::json all = nlohmann::json::array();
  for (const Message& message : diagnostics) {
    nlohmann::json related = nlohmann::json::array();
    for (const RelatedLocation& link : message.related) {
      nlohmann::json entry = place(link.location);
      entry["kind"] = link_kind_name(link.kind);
      entry["text"] = link.text;
      related.push_back(std::move(entry));
    }
    nlohmann::json entry = place(message.location);
    entry["severity"] = severity_name(message.severity);
    entry["text"] = message.text;
    entry["code"] = message.code;
    entry["related"] = std::move(related);
    all.push_back(std::move(entry));
  }
  const std::string text =
      all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return write_to_client(text.data(), text.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    if (argc == 3 && std::string_view(argv[1]) == "--check") {
      return check(argv[2]);
    }
    if (argc != 1) {
      std::fprintf(stderr, "usage: errextract-lsp [--check FILE]\n");
      return 2;
    }
    return serve();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "errextract-lsp: %s\n", error.what());
    return 1;
  }
}
