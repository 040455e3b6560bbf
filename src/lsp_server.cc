#include "lsp_server.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "ascii_case.h"
#include "file_diagnostics.h"
#include "log_format.h"
#include "lsp_input.h"

namespace errextract {

using nlohmann::json;

namespace {

// The protocol's error codes.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int server_not_initialized = -32002;

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// What tells that a log has changed: its time and size, or that it is missing.
std::string log_stamp(const std::filesystem::path& log_path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(log_path, error);
  if (error) {
    return "missing";
  }
  const auto size = std::filesystem::file_size(log_path, error);
  return std::to_string(time.time_since_epoch().count()) + ":" + std::to_string(size);
}

std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The line `number` (from 1) of `text`, without its line end; empty past the end.
std::string_view line_of(std::string_view text, int number) {
  for (int line = 1; line < number; ++line) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      return {};
    }
    text.remove_prefix(newline + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The protocol's character offset of the byte `byte` (from 0) of `line`: UTF-16 code units, or
// bytes.
int character_offset(std::string_view line, std::size_t byte, std::string_view encoding) {
  if (encoding == "utf-8") {
    return static_cast<int>(byte);
  }
  int units = 0;
  for (std::size_t at = 0; at < byte; ++at) {
    const auto c = static_cast<unsigned char>(at < line.size() ? line[at] : ' ');
    // A four-byte sequence is two units; continuation bytes none.
    if ((c & 0xC0) != 0x80) {
      units += c >= 0xF0 ? 2 : 1;
    }
  }
  return units;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The range of a place in `text`: from its column to the end of the word there, or the whole
// line when it has no column.
json range_json(const Location& location, std::string_view text, std::string_view encoding) {
  const std::string_view line = line_of(text, location.line);
  std::size_t start = 0;
  std::size_t end = line.size();
  if (location.column > 0) {
    start = static_cast<std::size_t>(byte_column(line, location.column, location.unit) - 1);
    end = start;
    while (end < line.size() && is_word_byte(line[end])) {
      ++end;
    }
    if (end == start && end < line.size()) {
      ++end;
    }
  }
  const int line_index = location.line > 0 ? location.line - 1 : 0;
  return {{"start", {{"line", line_index}, {"character", character_offset(line, start, encoding)}}},
          {"end", {{"line", line_index}, {"character", character_offset(line, end, encoding)}}}};
}

int severity_number(Severity severity) {
  switch (severity) {
    case Severity::error:
      return 1;
    case Severity::warning:
      return 2;
    case Severity::note:
      break;
  }
  return 3;
}

}  // namespace

std::filesystem::path path_of_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) {
    return {};
  }
  uri.remove_prefix(scheme.size());
  std::string decoded;
  for (std::size_t at = 0; at < uri.size(); ++at) {
    if (uri[at] == '%' && at + 2 < uri.size() && hex_value(uri[at + 1]) >= 0 &&
        hex_value(uri[at + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(uri[at + 1]) * 16 + hex_value(uri[at + 2]));
      at += 2;
    } else {
      decoded += uri[at];
    }
  }
#if defined(_WIN32)
  // file:///C:/dir/file.c
  if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':') {
    decoded.erase(0, 1);
  }
  return std::filesystem::path(std::u8string(decoded.begin(), decoded.end())).lexically_normal();
#else
  return std::filesystem::path(decoded).lexically_normal();
#endif
}

std::string uri_of_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.generic_u8string();
  std::string bytes(text.begin(), text.end());
  if (!bytes.starts_with("/")) {
    bytes.insert(0, "/");
  }
#else
  const std::string bytes = path.string();
#endif
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_word_byte(c) || c == '/' || c == '-' || c == '.' || c == '~' || c == ':') {
      uri += c;
    } else {
      uri += '%';
      uri += digits[byte >> 4];
      uri += digits[byte & 15];
    }
  }
  return uri;
}

json diagnostics_json(const std::vector<Message>& diagnostics, std::string_view text,
                      std::string_view encoding) {
  json all = json::array();
  for (const Message& message : diagnostics) {
    json diagnostic = {{"range", range_json(message.location, text, encoding)},
                       {"severity", severity_number(message.severity)},
                       {"source", "errextract"},
                       {"message", message.text}};
    if (!message.code.empty()) {
      diagnostic["code"] = message.code;
    }
    json related = json::array();
    for (const RelatedLocation& place : message.related) {
      // Places in other files keep the compiler's column, for want of their text.
      const bool here = same_file(place.location.file, message.location.file);
      Location location = place.location;
      if (!here) {
        location.unit = ColumnUnit::bytes;
      }
      related.push_back(
          {{"location",
            {{"uri", uri_of_path(std::filesystem::path(place.location.file))},
             {"range", range_json(location, here ? text : std::string_view(), encoding)}}},
           {"message", place.text}});
    }
    if (!related.empty()) {
      diagnostic["relatedInformation"] = std::move(related);
    }
    all.push_back(std::move(diagnostic));
  }
  return all;
}

LanguageServer::LanguageServer(std::function<void(const json&)> send) : send_(std::move(send)) {}

void LanguageServer::receive(std::string_view body) {
  json message;
  try {
    message = json::parse(body);
  } catch (const json::parse_error& error) {
    reply_error(nullptr, parse_error, error.what());
    return;
  }
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    // Replies to the server's own requests have no method.
    if (message.is_object() && (message.contains("result") || message.contains("error"))) {
      return;
    }
    reply_error(message.is_object() && message.contains("id") ? message["id"] : json(nullptr),
                invalid_request, "not a request or notification");
    return;
  }
  try {
    handle(message);
  } catch (const json::exception& error) {
    if (message.contains("id")) {
      reply_error(message["id"], invalid_request, error.what());
    }
  }
}

void LanguageServer::handle(const json& message) {
  const std::string method = message["method"];
  const bool is_request = message.contains("id");
  const json id = is_request ? message["id"] : json(nullptr);
  const json params = message.value("params", json::object());
  if (method == "exit") {
    exited_ = true;
    return;
  }
  if (method == "initialize") {
    const json capabilities = params.value("capabilities", json::object());
    const json encodings =
        capabilities.value("general", json::object()).value("positionEncodings", json::array());
    for (const json& encoding : encodings) {
      if (encoding == "utf-8") {
        position_encoding_ = "utf-8";
      }
    }
    client_watches_ = capabilities.value("workspace", json::object())
                          .value("didChangeWatchedFiles", json::object())
                          .value("dynamicRegistration", false);
    initialized_ = true;
    reply(id, {{"capabilities",
                {{"positionEncoding", position_encoding_},
                 {"textDocumentSync",
                  {{"openClose", true}, {"change", 0}, {"save", {{"includeText", false}}}}}}},
               {"serverInfo", {{"name", "errextract-lsp"}, {"version", "1.0.0"}}}});
    return;
  }
  if (!initialized_) {
    if (is_request) {
      reply_error(id, server_not_initialized, "initialize first");
    }
    return;
  }
  if (method == "initialized") {
    if (client_watches_) {
      json watcher = {{"globPattern", "**/" + std::string(log_file_name)}};
      send_({{"jsonrpc", "2.0"},
             {"id", next_request_id_++},
             {"method", "client/registerCapability"},
             {"params",
              {{"registrations",
                {{{"id", "errextract-logs"},
                  {"method", "workspace/didChangeWatchedFiles"},
                  {"registerOptions", {{"watchers", {watcher}}}}}}}}}});
    }
  } else if (method == "shutdown") {
    shut_down_ = true;
    reply(id, nullptr);
  } else if (method == "textDocument/didOpen") {
    const json& item = params.at("textDocument");
    const std::string uri = item.at("uri");
    Document document{path_of_uri(uri), item.value("text", ""), {}, {}};
    if (!document.path.empty()) {
      publish(uri, documents_[uri] = std::move(document));
    }
  } else if (method == "textDocument/didSave") {
    const std::string uri = params.at("textDocument").at("uri");
    if (const auto found = documents_.find(uri); found != documents_.end()) {
      publish(uri, found->second);
    }
  } else if (method == "textDocument/didClose") {
    const std::string uri = params.at("textDocument").at("uri");
    if (documents_.erase(uri) > 0) {
      notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
    }
  } else if (method == "workspace/didChangeWatchedFiles") {
    for (auto& [uri, document] : documents_) {
      publish(uri, document);
    }
  } else if (is_request) {
    reply_error(id, method_not_found, "unknown method " + method);
  }
}

std::set<std::filesystem::path> LanguageServer::log_directories() const {
  std::set<std::filesystem::path> directories;
  for (const auto& [uri, document] : documents_) {
    if (!document.log_path.empty()) {
      directories.insert(document.log_path.parent_path());
    }
  }
  return directories;
}

void LanguageServer::look_at_logs() {
  if (!watches_logs()) {
    return;
  }
  for (auto& [uri, document] : documents_) {
    if (log_stamp(document.log_path) != document.log_stamp) {
      publish(uri, document);
    }
  }
}

void LanguageServer::publish(const std::string& uri, Document& document) {
  const bool first = document.log_path.empty();
  // Taken before the read, so that a change while it reads is seen at the next look; the
  // first time, the log's path is known only after it.
  const std::string stamp_before_read = first ? std::string() : log_stamp(document.log_path);
  std::vector<Message> diagnostics;
  std::filesystem::path log_path;
  const LogReading reading = read_file_diagnostics(document.path, &diagnostics, &log_path);
  document.log_stamp = log_path == document.log_path ? stamp_before_read : log_stamp(log_path);
  document.log_path = log_path;
  if (reading == LogReading::failed) {
    if (unreadable_logs_.insert(log_path).second) {
      notify("window/showMessage",
             {{"type", 2}, {"message", "errextract: cannot read " + log_path.string()}});
    }
  } else {
    unreadable_logs_.erase(log_path);
  }
  if (reading == LogReading::no_log && first) {
    notify("window/logMessage",
           {{"type", 4}, {"message", "errextract: no log for " + document.path.string()}});
  }
  // The compiler saw the file as saved; the text the client sent is the fallback.
  const std::optional<std::string> saved = file_text(document.path);
  notify("textDocument/publishDiagnostics",
         {{"uri", uri},
          {"diagnostics",
           diagnostics_json(diagnostics, saved ? *saved : document.text, position_encoding_)}});
}

void LanguageServer::reply(const json& id, json result) {
  send_({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void LanguageServer::reply_error(const json& id, int code, const std::string& text) {
  send_({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
}

void LanguageServer::notify(const std::string& method, json params) {
  send_({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

int serve() {
  bool output_failed = false;
  LanguageServer server([&](const json& message) {
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    output_failed = output_failed || !write_to_client(frame.data(), frame.size());
  });
  ClientInput input;
  std::string received;
  char block[64 * 1024];
  // The directories watched, and whether every one could be: where one could not, its logs
  // are looked at every half second; where all are watched, every few seconds all the same,
  // for file systems whose changes the host does not report (NFS).
  std::set<std::filesystem::path> watched;
  bool all_watched = true;
  while (!server.has_exited() && !output_failed) {
    for (const std::filesystem::path& directory : server.log_directories()) {
      if (watched.insert(directory).second && !input.watch_directory(directory)) {
        all_watched = false;
      }
    }
    const int look_interval_ms = all_watched ? 5000 : 500;
    const ClientInput::Wait wait = input.wait(server.watches_logs() ? look_interval_ms : -1);
    if (wait == ClientInput::Wait::timed_out || wait == ClientInput::Wait::changed) {
      server.look_at_logs();
      continue;
    }
    const std::ptrdiff_t got =
        wait == ClientInput::Wait::failed ? -1 : input.read(block, sizeof block);
    if (got <= 0) {
      return 1;
    }
    received.append(block, static_cast<std::size_t>(got));
    // Every whole message received: headers, a blank line, then Content-Length bytes.
    for (;;) {
      const std::size_t headers_end = received.find("\r\n\r\n");
      if (headers_end == std::string::npos) {
        break;
      }
      std::size_t length = std::string::npos;
      std::istringstream headers(received.substr(0, headers_end));
      for (std::string header; std::getline(headers, header);) {
        constexpr std::string_view name = "content-length:";
        if (header.size() > name.size() &&
            equal_ignoring_ascii_case(std::string_view(header).substr(0, name.size()), name)) {
          length = std::strtoul(header.c_str() + name.size(), nullptr, 10);
        }
      }
      if (length == std::string::npos) {
        // A frame without its length cannot be skipped exactly; what follows its headers is
        // taken as the next frame.
        received.erase(0, headers_end + 4);
        server.receive("");
        continue;
      }
      if (received.size() < headers_end + 4 + length) {
        break;
      }
      const std::string body = received.substr(headers_end + 4, length);
      received.erase(0, headers_end + 4 + length);
      server.receive(body);
      if (server.has_exited()) {
        break;
      }
    }
  }
  return output_failed ? 1 : server.exit_status();
}

}  // namespace errextract
