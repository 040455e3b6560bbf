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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_diagnostics.h"
#include "lsp_input.h"
#include "lsp_server.h"
#include "source_path.h"

namespace {

using namespace errextract;

// The diagnostics of `argument` with byte columns: file, line, column (0 when none), severity,
// text, code, and the related places.
int check(const std::filesystem::path& argument) {
  const std::optional<std::filesystem::path> source = absolute_path(argument);
  std::vector<Message> diagnostics;
  std::filesystem::path log_path;
  if (!source || read_file_diagnostics(*source, &diagnostics, &log_path) == LogReading::failed) {
    std::fprintf(stderr, "errextract-lsp: cannot read the log for %s\n", argument.string().c_str());
    return 1;
  }
  nlohmann::json all = nlohmann::json::array();
  const auto place = [](const Location& location) {
    return nlohmann::json{{"file", location.file},
                          {"line", location.line},
                          {"column", location.column},
                          {"unit", static_cast<int>(location.unit)}};
  };
  // Columns in the file itself become bytes, for editors that place them so.
  std::vector<std::string> lines;
  {
    std::ifstream file(*source, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
      lines.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    }
  }
  for (Message& message : diagnostics) {
    Location& location = message.location;
    if (location.line >= 1 && static_cast<std::size_t>(location.line) <= lines.size()) {
      location.column = byte_column(lines[location.line - 1], location.column, location.unit);
      location.unit = ColumnUnit::bytes;
    }
  }
  for (const Message& message : diagnostics) {
    nlohmann::json related = nlohmann::json::array();
    for (const RelatedLocation& link : message.related) {
      nlohmann::json entry = place(link.location);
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
