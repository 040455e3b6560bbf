/*
 * Converts between the language server protocol's JSON and C++ structs, and between `file:` URIs
 * and paths. `parse_message` turns a body into a json value; the `from_json` overloads then check
 * types and ranges as they copy values out, and report trouble as a `Result`. They pass a
 * `JsonPath` down, longer by one step for each field or element, so that a failure names the place
 * that is wrong. `ObjectReader` keeps the first failure, but what was read before it stays in the
 * target, so a caller must look at the result before using the struct. In the other direction,
 * nlohmann finds the `to_json` overloads by itself when a struct is put in a json value, and
 * `message_text` writes the whole.
 */
#include "lsp/protocol.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/ascii_case.h"

namespace errextract::protocol {

namespace {

// Gives -1 for anything but a hex digit, which `path_of_uri` tests before it does arithmetic with
// the value. Both cases are taken: 'c' and 'C' give 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Bytes that `uri_of_path` writes as they are. '/' and ':' are among them so that separators and a
// drive's colon stay readable; '%' must not be, or a file named "a%20b" would be decoded as "a b".
bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '-' || c == '.' || c == '~' || c == ':';
}

Failure expected(const JsonPath& path, std::string_view what) {
  return Failure{path.text() + ": expected " + std::string(what)};
}

// The values that parameters are made of.
Result<void> from_json(const json& in, const JsonPath& path, std::string& out) {
  if (!in.is_string()) {
    return expected(path, "a string");
  }
  out = in.get<std::string>();
  return {};
}

Result<void> from_json(const json& in, const JsonPath& path, bool& out) {
  if (!in.is_boolean()) {
    return expected(path, "true or false");
  }
  out = in.get<bool>();
  return {};
}

// The value of `in` when it is an integer from 0, in whichever of nlohmann's kinds: a parsed
// one is unsigned, one made in C++ from an int is not. A float (1.5e300) never is one.
std::optional<std::uint64_t> natural_number(const json& in) {
  // Asked first because `is_number_integer` also holds for unsigned values: one above the largest
  // int64_t, read as signed, would come out negative and be refused.
  if (in.is_number_unsigned()) {
    return in.get<std::uint64_t>();
  }
  if (in.is_number_integer() && in.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(in.get<std::int64_t>());
  }
  return std::nullopt;
}

// Positions: the protocol's unsigned integers, here within an int, so that nothing made from
// one needs more than 64 bits.
Result<void> from_json(const json& in, const JsonPath& path, int& out) {
  constexpr int largest = std::numeric_limits<int>::max();
  const std::optional<std::uint64_t> number = natural_number(in);
  // Compared as 64-bit values before the cast, so that 2147483648 is refused instead of wrapping
  // to a negative int. A negative number or a float has already become nullopt.
  if (!number || *number > static_cast<std::uint64_t>(largest)) {
    return expected(path, "an integer from 0 to " + std::to_string(largest));
  }
  out = static_cast<int>(*number);
  return {};
}

// Counts: the protocol's unsigned integers.
Result<void> from_json(const json& in, const JsonPath& path, std::size_t& out) {
  const std::optional<std::uint64_t> number = natural_number(in);
  // The second test matters only where size_t is narrower than 64 bits; there it keeps the cast
  // below from dropping the high bits.
  if (!number || *number > std::numeric_limits<std::size_t>::max()) {
    return expected(path, "an integer from 0");
  }
  out = static_cast<std::size_t>(*number);
  return {};
}

template <typename T>
Result<void> from_json(const json& in, const JsonPath& path, std::vector<T>& out) {
  if (!in.is_array()) {
    return expected(path, "an array");
  }
  // Cleared so that the elements replace what the caller's vector held. This comes after the type
  // check, so a value that is no array leaves the vector untouched.
  out.clear();
  for (std::size_t index = 0; index < in.size(); ++index) {
    T value{};
    // The first bad element ends the reading, and its index goes into the path, as in
    // `contentChanges[2].text`. `out` then holds the elements before it.
    if (Result<void> read = from_json(in[index], path.element(index), value); !read) {
      return read;
    }
    out.push_back(std::move(value));
  }
  return {};
}

template <typename T>
Result<void> from_json(const json& in, const JsonPath& path, std::optional<T>& out) {
  // Read into a value of its own, so that `out` is set only by a complete reading. Null is not
  // handled here: `map_optional` passes over a null field before this is called, which leaves the
  // optional as it was.
  T value{};
  if (Result<void> read = from_json(in, path, value); !read) {
    return read;
  }
  out = std::move(value);
  return {};
}

// Reads the fields of the object `in`, found at `path`, as clangd's ObjectMapper does: each
// `map` reads one field, and does nothing once a read failed, so that a from_json is one
// expression whose result is the first failure, with its path.
class ObjectReader {
 public:
  // A value that is no object is a failure from the start, so the `map` calls that follow do
  // nothing and the chain still ends in "expected an object".
  ObjectReader(const json& in, JsonPath path) : in_(in), path_(std::move(path)) {
    if (!in_.is_object()) {
      result_ = expected(path_, "an object");
    }
  }

  /// The field `name`, which must be there.
  template <typename T>
  ObjectReader& map(const char* name, T& out) {
    // `result_` is overwritten only when `field` gives a value, which it does only while no read
    // has failed. That is what keeps the first failure through the rest of a chain.
    if (const json* found = field(name, true)) {
      result_ = from_json(*found, path_.field(name), out);
    }
    return *this;
  }

  /// The field `name` where it is there and not null; `out` is left as it is otherwise.
  template <typename T>
  ObjectReader& map_optional(const char* name, T& out) {
    if (const json* found = field(name, false)) {
      result_ = from_json(*found, path_.field(name), out);
    }
    return *this;
  }

  /// The object that the field `name` holds, which must be there, its fields read by
  /// `read(ObjectReader&)`.
  template <typename Read>
  ObjectReader& map_object(const char* name, Read read) {
    if (const json* found = field(name, true)) {
      result_ = read_object(*found, path_.field(name), read);
    }
    return *this;
  }

  /// The same where the field is there and not null.
  template <typename Read>
  ObjectReader& map_optional_object(const char* name, Read read) {
    if (const json* found = field(name, false)) {
      result_ = read_object(*found, path_.field(name), read);
    }
    return *this;
  }

  // Implicit, so that a `from_json` can return a whole chain of `map` calls. The result is copied
  // out, which matters because the reader is often a temporary that ends with the expression.
  operator Result<void>() const { return result_; }

 private:
  // The field `name` to read, if any: none after a failure, nor where an optional one is
  // absent or null; a failure where a field that must be there is not.
  const json* field(const char* name, bool required) {
    if (!result_) {
      return nullptr;
    }
    const auto found = in_.find(name);
    // A null counts as absent only for an optional field. A required one that is null is handed
    // on, and the reading of its type then says what was expected there.
    if (found == in_.end() || (!required && found->is_null())) {
      if (required) {
        result_ = Failure{path_.field(name).text() + ": missing"};
      }
      return nullptr;
    }
    // Points into `in_`, which the reader holds by reference: the json value must outlive the
    // reader.
    return &*found;
  }

  template <typename Read>
  static Result<void> read_object(const json& in, const JsonPath& path, Read& read) {
    ObjectReader reader(in, path);
    // `read` runs only on an object, so a callback may take its being called as proof that the
    // object is there; `pulls_diagnostics` is set that way. Failures inside it need no return
    // value, since they stay in `reader`.
    if (reader.result_) {
      read(reader);
    }
    return reader;
  }

  const json& in_;
  const JsonPath path_;
  Result<void> result_;
};

// Reads `uri` from the object of `textDocument`.
auto document_uri(std::string& uri) {
  // Holds a reference to `uri`, so the returned function must not outlive it. A missing or
  // mistyped `uri` is left in `document`, from which `map_object` takes the failure.
  return [&uri](ObjectReader& document) { document.map("uri", uri); };
}

// An element of initialize's `workspaceFolders`.
struct WorkspaceFolder {
  std::string uri;
};
Result<void> from_json(const json& in, const JsonPath& path, WorkspaceFolder& folder) {
  return ObjectReader(in, path).map("uri", folder.uri);
}

// An element of workspace/diagnostic's `previousResultIds`.
struct PreviousResultId {
  std::string uri;
  std::string value;
};
Result<void> from_json(const json& in, const JsonPath& path, PreviousResultId& previous) {
  return ObjectReader(in, path).map("uri", previous.uri).map("value", previous.value);
}

}  // namespace

JsonPath JsonPath::field(std::string_view name) const {
  return JsonPath(text_ + "." + std::string(name));
}

JsonPath JsonPath::element(std::size_t index) const {
  return JsonPath(text_ + "[" + std::to_string(index) + "]");
}

namespace {

// Reads a body that failed to parse again, for what is wrong with it: nlohmann's own words,
// which a parse without exceptions does not keep.
class ParseFailure final : public json::json_sax_t {
 public:
  // The values themselves are of no interest here: true only tells the parser to go on to the next
  // token, until it meets the error.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(json::number_integer_t) override { return true; }
  bool number_unsigned(json::number_unsigned_t) override { return true; }
  bool number_float(json::number_float_t, const json::string_t&) override { return true; }
  bool string(json::string_t&) override { return true; }
  bool binary(json::binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(json::string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Called by the parser where the text stops being JSON. Its message is kept as a string because
  // the exception lives only for the call; false ends the parse there.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    what_ = error.what();
    return false;
  }

  /// The first error found, or a word for it where none was told.
  std::string what() const { return what_.empty() ? "not JSON" : what_; }

 private:
  std::string what_;
};

}  // namespace

Result<json> parse_message(std::string_view body) {
  // Whatever lies deeper than the limit is dropped as it is read, and the whole refused.
  bool too_deep = false;
  const json::parser_callback_t limit = [&too_deep](int depth, json::parse_event_t event, json&) {
    if (depth > deepest_nesting &&
        (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)) {
      too_deep = true;
      return false;
    }
    return true;
  };
  json message = json::parse(body, limit, /*allow_exceptions=*/false);
  // Tested before `is_discarded`, since a message with parts dropped is incomplete even where the
  // parse succeeded. Returning false from the callback drops a value but does not stop the parse,
  // so the flag is the only sign of it.
  if (too_deep) {
    return Failure{"nested deeper than " + std::to_string(deepest_nesting) + " levels"};
  }
  if (message.is_discarded()) {
    ParseFailure failure;
    // The body is parsed a second time only on this failing path, so a good message costs one
    // parse. The returned bool is ignored because the failure is already known.
    json::sax_parse(body, &failure);
    return Failure{failure.what()};
  }
  return message;
}

std::string message_text(const json& message) {
  // Compact, on one line, with non-ASCII characters left as UTF-8. The `replace` handler puts
  // U+FFFD for bytes that are not valid UTF-8, such as may come from a source or a log; the
  // default handler would throw on them.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

void to_json(json& out, const Position& position) {
  // Each inner pair begins with a string, so nlohmann makes an object of the list rather than an
  // array of arrays. The other `to_json` overloads rely on the same rule.
  out = {{"line", position.line}, {"character", position.character}};
}

Result<void> from_json(const json& in, const JsonPath& path, Position& position) {
  return ObjectReader(in, path).map("line", position.line).map("character", position.character);
}

void to_json(json& out, const Range& range) {
  out = {{"start", range.start}, {"end", range.end}};
}

Result<void> from_json(const json& in, const JsonPath& path, Range& range) {
  Result<void> read = ObjectReader(in, path).map("start", range.start).map("end", range.end);
  // The order is compared only once both ends were read, so that an earlier failure is the one
  // reported. An empty range, its end equal to its start, is accepted.
  if (read && range.end < range.start) {
    return Failure{path.field("end").text() + ": expected a position not before the start"};
  }
  return read;
}

void to_json(json& out, const Location& location) {
  out = {{"uri", location.uri}, {"range", location.range}};
}

void to_json(json& out, const DiagnosticRelatedInformation& information) {
  out = {{"location", information.location}, {"message", information.message}};
}

void to_json(json& out, const Diagnostic& diagnostic) {
  out = {{"range", diagnostic.range},
         {"severity", static_cast<int>(diagnostic.severity)},
         {"source", "errextract"},
         {"message", diagnostic.message}};
  // An empty code or an empty list is left out, as the protocol makes both fields optional.
  if (!diagnostic.code.empty()) {
    out["code"] = diagnostic.code;
  }
  if (!diagnostic.related_information.empty()) {
    out["relatedInformation"] = diagnostic.related_information;
  }
}

void to_json(json& out, const TextEdit& edit) {
  out = {{"range", edit.range}, {"newText", edit.new_text}};
}

// Takes any value without looking at it, so a method without parameters never fails for what a
// client sends along.
Result<void> from_json(const json&, const JsonPath&, NoParams&) {
  return {};
}

Result<void> from_json(const json& in, const JsonPath& path, CodeActionParams& params) {
  return ObjectReader(in, path)
      .map_object("textDocument", document_uri(params.uri))
      .map("range", params.range)
      .map_object("context",
                  [&](ObjectReader& context) { context.map_optional("only", params.only); });
}

void to_json(json& out, const CodeAction& action) {
  out = {{"title", action.title},
         {"kind", "quickfix"},
         {"diagnostics", json::array({action.diagnostic})},
         {"isPreferred", action.is_preferred},
         {"edit", {{"changes", {{action.uri, action.edits}}}}}};
}

void to_json(json& out, const MessageParams& params) {
  out = {{"type", static_cast<int>(params.type)}, {"message", params.message}};
}

// Most of what a client can say here is optional, and a field that is absent or null keeps the
// default that `params` came with. A field that is there with the wrong type is still a failure.
Result<void> from_json(const json& in, const JsonPath& path, InitializeParams& params) {
  std::vector<std::string> encodings;
  std::optional<std::vector<WorkspaceFolder>> folders;
  ObjectReader initialize(in, path);
  initialize
      .map_optional_object(
          "capabilities",
          [&](ObjectReader& capabilities) {
            capabilities
                .map_optional_object("general",
                                     [&](ObjectReader& general) {
                                       general.map_optional("positionEncodings", encodings);
                                     })
                .map_optional_object(
                    "workspace",
                    [&](ObjectReader& workspace) {
                      workspace
                          .map_optional_object("didChangeWatchedFiles",
                                               [&](ObjectReader& watched) {
                                                 watched.map_optional("dynamicRegistration",
                                                                      params.watches_files);
                                               })
                          .map_optional_object("diagnostics", [&](ObjectReader& diagnostics) {
                            diagnostics.map_optional("refreshSupport",
                                                     params.refreshes_diagnostics);
                          });
                    })
                .map_optional_object("textDocument", [&](ObjectReader& text_document) {
                  text_document.map_optional_object(
                      "diagnostic", [&](ObjectReader&) { params.pulls_diagnostics = true; });
                });
          })
      .map_optional_object("clientInfo",
                           [&](ObjectReader& client) { client.map("name", params.client_name); })
      .map_optional("workspaceFolders", folders);
  // Without `positionEncodings` the list is empty and this is false; the protocol's default is
  // then UTF-16.
  params.offers_utf8 = std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end();
  // An empty `workspaceFolders` array still counts as given, so it yields no folders and `rootUri`
  // is not consulted. Null or an absent field leads to `rootUri`.
  if (folders) {
    for (WorkspaceFolder& folder : *folders) {
      params.workspace_folders.push_back(std::move(folder.uri));
    }
  } else {
    // rootUri only counts, and is only read, without workspaceFolders.
    std::optional<std::string> root;
    initialize.map_optional("rootUri", root);
    if (root) {
      params.workspace_folders.push_back(std::move(*root));
    }
  }
  // The options are the server's own: any value, of which only an object's fields count.
  const auto options = in.find("initializationOptions");
  // The kind is tested here because `map_optional_object` would fail the whole initialize for a
  // string or an array. Within an object, a `directoryLimit` that is no natural number is still a
  // failure.
  if (options != in.end() && options->is_object()) {
    initialize.map_optional_object("initializationOptions", [&](ObjectReader& given) {
      given.map_optional("directoryLimit", params.directory_limit);
    });
  }
  return initialize;
}

Result<void> from_json(const json& in, const JsonPath& path, TextDocumentItem& item) {
  return ObjectReader(in, path).map("uri", item.uri).map_optional("text", item.text);
}

Result<void> from_json(const json& in, const JsonPath& path, DidOpenTextDocumentParams& params) {
  return ObjectReader(in, path).map("textDocument", params.text_document);
}

Result<void> from_json(const json& in, const JsonPath& path, TextDocumentParams& params) {
  return ObjectReader(in, path).map_object("textDocument", document_uri(params.uri));
}

Result<void> from_json(const json& in, const JsonPath& path,
                       TextDocumentContentChangeEvent& change) {
  // In the protocol, a change without a range replaces the whole document with `text`, so absence
  // must stay distinguishable from an empty range.
  return ObjectReader(in, path).map_optional("range", change.range).map("text", change.text);
}

Result<void> from_json(const json& in, const JsonPath& path, DidChangeTextDocumentParams& params) {
  return ObjectReader(in, path)
      .map_object("textDocument", document_uri(params.uri))
      .map("contentChanges", params.content_changes);
}

Result<void> from_json(const json& in, const JsonPath& path, DocumentDiagnosticParams& params) {
  return ObjectReader(in, path)
      .map_object("textDocument", document_uri(params.uri))
      .map_optional("previousResultId", params.previous_result_id);
}

Result<void> from_json(const json& in, const JsonPath& path, WorkspaceDiagnosticParams& params) {
  std::vector<PreviousResultId> previous;
  Result<void> read = ObjectReader(in, path).map("previousResultIds", previous);
  // Turns the list into a lookup by URI; where a URI comes twice, the later result id wins. After
  // a failure the loop still moves over the entries read before it, and the failure is returned
  // all the same.
  for (PreviousResultId& result : previous) {
    params.previous_result_ids[std::move(result.uri)] = std::move(result.value);
  }
  return read;
}

void to_json(json& out, const DocumentDiagnosticReport& report) {
  out = {{"kind", report.unchanged ? "unchanged" : "full"}, {"resultId", report.result_id}};
  // An unchanged report stands for the items the client already holds under this result id, so
  // none are sent.
  if (!report.unchanged) {
    out["items"] = report.items;
  }
  // The URI is set for a report within a workspace's answer, where the protocol also requires a
  // version; null says that none is known.
  if (!report.uri.empty()) {
    out["uri"] = report.uri;
    out["version"] = nullptr;
  }
}

Result<std::filesystem::path> path_of_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file:";
  if (uri.size() < scheme.size() || !equal_ignoring_ascii_case(uri.substr(0, 5), scheme)) {
    return Failure{"not a file: URI"};
  }
  std::string_view rest = uri.substr(scheme.size());
  // file:///path, or file://HOST/path where only the local host is ours.
  if (!rest.starts_with("//")) {
    return Failure{"not an absolute file: URI"};
  }
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos ||
      (!host.empty() && !equal_ignoring_ascii_case(host, std::string_view("localhost")))) {
    return Failure{"a file: URI of another host"};
  }
  rest.remove_prefix(slash);
  // Looked for before decoding, so that a file name may still hold these characters when escaped,
  // as %3F and %23.
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return Failure{"a file: URI with a query or a fragment"};
  }
  std::string decoded;
  for (std::size_t at = 0; at < rest.size(); ++at) {
    if (rest[at] != '%') {
      decoded += rest[at];
      continue;
    }
    // Both digits must lie within the text: "%4" at the end is refused. For "%2F", 2 * 16 + 15
    // gives 47, which is '/', so an escaped slash separates directories like a plain one.
    if (at + 2 >= rest.size() || hex_value(rest[at + 1]) < 0 || hex_value(rest[at + 2]) < 0) {
      return Failure{"a file: URI with a bad escape"};
    }
    decoded += static_cast<char>(hex_value(rest[at + 1]) * 16 + hex_value(rest[at + 2]));
    at += 2;
  }
  // Must follow the decoding, as %00 becomes a NUL only there. System calls would end the path at
  // it and reach another file than the one named.
  if (decoded.find('\0') != std::string::npos) {
    return Failure{"a file: URI with a NUL"};
  }
#if defined(_WIN32)
  // file:///C:/dir/file.c
  if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':') {
    // The drive's colon is tested after decoding, so "/c%3A/dir" loses its leading slash as
    // "/C:/dir" does.
    decoded.erase(0, 1);
  }
  // Going through u8string makes the bytes count as UTF-8, not as the system's narrow encoding.
  std::filesystem::path path(std::u8string(decoded.begin(), decoded.end()));
#else
  std::filesystem::path path(decoded);
#endif
  if (!path.is_absolute()) {
    return Failure{"a file: URI that names no absolute path"};
  }
  // Folds "." and ".." by the text alone, without looking at the disk: "/a/./b/../c" gives "/a/c".
  // Symbolic links are not resolved.
  return path.lexically_normal();
}

std::string uri_of_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.generic_u8string();
  // C:/dir/file.c is file:///C:/dir/file.c.
  std::string bytes(text.starts_with(u8"/") ? 0 : 1, '/');
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size());
#else
  const std::string bytes = path.string();
#endif
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : bytes) {
    // Unsigned, since a char may be negative from 0x80 up and would index outside `digits`. The
    // byte 0xC3 gives 12 and 3, written "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(c)) {
      uri += c;
    } else {
      uri += '%';
      uri += digits[byte >> 4];
      uri += digits[byte & 15];
    }
  }
  return uri;
}

}  // namespace errextract::protocol
