#include "lsp/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/fallback_log.h"
#include "lsp/log_reader.h"
#include "lsp/protocol.h"
#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;
using protocol::json;

// A client of the server in-process: what it sends goes in through `receive`, what the server
// sends comes out in `sent`.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override { start_server(); }
  // The server goes before its directory.
  void TearDown() override { server_.reset(); }

  void start_server() {
    server_ = std::make_unique<LanguageServer>(
        [this](const json& message) { sent_.push_back(message); }, [] {});
  }

  void write(const std::string& name, const std::string& text) {
    fs::create_directories((directory_ / name).parent_path());
    std::ofstream(directory_ / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const { return (directory_ / name).string(); }
  std::string uri(const std::string& name) const { return "file://" + path(name); }

  void send(const json& message) { server_->receive(message.dump()); }
  void request(int id, const std::string& method, const json& params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  }
  void notify(const std::string& method, const json& params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  void initialize(bool utf8 = false) {
    json encodings = utf8 ? json{"utf-8", "utf-16"} : json{"utf-16"};
    request(0, "initialize", {{"capabilities", {{"general", {{"positionEncodings", encodings}}}}}});
    notify("initialized");
    take();
  }
  // Opened with `text`, or as an editor opens a file: with the text it holds on disk.
  void open_document(const std::string& document_uri,
                     const std::optional<std::string>& text = std::nullopt) {
    notify("textDocument/didOpen", {{"textDocument",
                                     {{"uri", document_uri},
                                      {"languageId", "c"},
                                      {"version", 1},
                                      {"text", text ? *text : on_disk(document_uri)}}}});
  }
  // What the file of `document_uri` holds; empty when it cannot be read.
  static std::string on_disk(const std::string& document_uri) {
    const std::string prefix = "file://";
    if (!document_uri.starts_with(prefix)) {
      return "";
    }
    std::ifstream file(document_uri.substr(prefix.size()), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // What the server has sent once every log reading asked for is done.
  std::vector<json> take() {
    server_->settle();
    return std::exchange(sent_, {});
  }
  // The diagnostics last published for `document_uri` in `messages`; null when none were.
  static json published(const std::vector<json>& messages, const std::string& document_uri) {
    json found;
    for (const json& message : messages) {
      if (message.value("method", "") == "textDocument/publishDiagnostics" &&
          message["params"]["uri"] == document_uri) {
        found = message["params"]["diagnostics"];
      }
    }
    return found;
  }
  static std::vector<json> of_method(const std::vector<json>& messages, const std::string& method) {
    std::vector<json> found;
    for (const json& message : messages) {
      if (message.value("method", "") == method) {
        found.push_back(message["params"]);
      }
    }
    return found;
  }

  const ScratchDirectory scratch_{"errextract-server"};
  const fs::path directory_ = scratch_.path();
  std::vector<json> sent_;
  std::unique_ptr<LanguageServer> server_;
};

json range(int line, int start, int end) {
  return {{"start", {{"line", line}, {"character", start}}},
          {"end", {{"line", line}, {"character", end}}}};
}

// A character outside the Basic Multilingual Plane before the column: two UTF-16 units, four
// bytes, two of GCC's display columns.
TEST_F(ServerTest, PublishesTheDiagnosticsInEitherEncoding) {
  write("a.c", "int f(void) {\n\xf0\x9f\x98\x80 y = x;\n}\n");
  write("n.c", "n\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\n"
        "a.c:2:8: error: 'x' undeclared [-Wfoo]\n"
        "a.c:2:8: note: each undeclared identifier is reported once\n"
        "====> errextract-record /N.C\n"
        "n.c:1:1: note: a note alone\n");
  struct Case {
    bool utf8;
    int column;
  };
  for (const Case c : {Case{false, 7}, Case{true, 9}}) {
    SCOPED_TRACE(c.utf8 ? "utf-8" : "utf-16");
    start_server();
    initialize(c.utf8);
    open_document(uri("a.c"));
    open_document(uri("n.c"));
    const std::vector<json> sent = take();
    const json expected = {
        {{"range", range(1, c.column, c.column + 1)},
         {"severity", 1},
         {"source", "errextract"},
         {"code", "-Wfoo"},
         {"message", "'x' undeclared"},
         {"relatedInformation",
          {{{"location", {{"uri", uri("a.c")}, {"range", range(1, c.column, c.column + 1)}}},
            {"message", "each undeclared identifier is reported once"}}}}}};
    EXPECT_EQ(published(sent, uri("a.c")), expected);
    EXPECT_EQ(published(sent, uri("n.c")), json({{{"range", range(0, 0, 1)},
                                                  {"severity", 3},
                                                  {"source", "errextract"},
                                                  {"message", "a note alone"}}}));
  }
}

// A header with no section of its own gets each message located in it once, however many
// sections hold it, but none from the section of a source since deleted; closing a document
// clears what was published for it.
TEST_F(ServerTest, HeadersGetTheirMessagesOnceAndClosingClears) {
  write("h.h", "static int unused;\n");
  write("b.c", "#include \"h.h\"\n");
  write("c.c", "#include \"h.h\"\n");
  write("PROJECT.LOG",
        "====> errextract-record /B.C\n"
        "In file included from b.c:1:\n"
        "h.h:1:12: warning: 'unused' defined but not used\n"
        "====> errextract-record /GONE.C\n"
        "In file included from gone.c:1:\n"
        "h.h:1:1: error: from a deleted source\n"
        "====> errextract-record /C.C\n"
        "In file included from c.c:1:\n"
        "h.h:1:12: warning: 'unused' defined but not used\n"
        "c.c:4:1: error: not the header's\n");
  initialize();
  open_document(uri("h.h"));
  const json header = published(take(), uri("h.h"));
  ASSERT_EQ(header.size(), 1u) << header;
  EXPECT_EQ(header[0]["range"], range(0, 11, 17));
  EXPECT_EQ(header[0]["relatedInformation"][0]["location"]["uri"], uri("b.c"));
  notify("textDocument/didClose", {{"textDocument", {{"uri", uri("h.h")}}}});
  EXPECT_EQ(published(take(), uri("h.h")), json::array());
}

// The path of a document's URI, decoded, on the local host; any other URI is left alone with a
// line in the client's log.
TEST_F(ServerTest, DocumentsAreTheFilesTheirUrisName) {
  write("PROJECT.LOG",
        "====> errextract-record /MY FILE.C\n"
        "my file.c:1:1: error: spaced\n"
        "====> errextract-record /LOCAL.C\n"
        "local.c:1:1: error: local\n");
  initialize();
  open_document("file://" + path("my%20file.c"), "x\n");
  open_document("file://localhost" + path("local.c"), "x\n");
  for (const std::string& elsewhere :
       {std::string("file:local.c"), std::string("file://otherhost") + path("local.c"),
        std::string("untitled:Untitled-1"), std::string("file://") + path("bad%2.c")}) {
    open_document(elsewhere, "x\n");
  }
  const std::vector<json> sent = take();
  const json spaced = published(sent, "file://" + path("my%20file.c"));
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0]["message"], "spaced");
  EXPECT_EQ(published(sent, "file://localhost" + path("local.c")).size(), 1u);
  EXPECT_EQ(of_method(sent, "textDocument/publishDiagnostics").size(), 2u);
  EXPECT_EQ(of_method(sent, "window/logMessage").size(), 4u);
}

// What each file: URI names, or why it names nothing of ours; and the URI a path is published
// under, which reads back as the same path.
TEST(FileUris, NameAbsoluteLocalPathsOnly) {
  struct Case {
    std::string uri;
    std::string path;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"file:///dir/a.c", "/dir/a.c"},
      {"FILE://LocalHost/dir/a.c", "/dir/a.c"},
      {"file:///dir/my%20file.c", "/dir/my file.c"},
      {"file:///dir/%c3%A9.c", "/dir/\xc3\xa9.c"},
      {"file:///dir/../b.c", "/b.c"},
      {"file:///dir/a.c?line=3", ""},
      {"file:///dir/a.c#L3", ""},
      {"file:///dir/a%00.c", ""},
      {"file:///dir/a.c%2", ""},
      {"file:///dir/a.c%g0", ""},
      {"file://otherhost/dir/a.c", ""},
      {"file:dir/a.c", ""},
      {"untitled:Untitled-1", ""},
  };
  for (const Case& c : cases) {
    const Result<fs::path> path = protocol::path_of_uri(c.uri);
    if (c.path.empty()) {
      EXPECT_FALSE(path) << c.uri;
    } else {
      ASSERT_TRUE(path) << c.uri << ": " << path.error();
      EXPECT_EQ(path->string(), c.path) << c.uri;
    }
  }
  // Every byte above ASCII in two hex digits of its own, the high one first.
  const std::string named = "/d\xc3\xa9j\xe0 vu/\x7f\xff.c";
  const std::string uri = protocol::uri_of_path(named);
  EXPECT_EQ(uri, "file:///d%C3%A9j%E0%20vu/%7F%FF.c");
  ASSERT_TRUE(protocol::path_of_uri(uri));
  EXPECT_EQ(protocol::path_of_uri(uri)->string(), named);
}

// The lifecycle's rules, each answered with its error, and the server answering on after it.
TEST_F(ServerTest, LifecycleErrors) {
  request(1, "shutdown");
  const std::vector<json> before = take();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["error"]["code"], -32002);
  initialize();
  request(2, "initialize");
  request(3, "no/such/method");
  request(4, "shutdown");
  request(5, "shutdown");
  request(6, "no/such/method");
  const std::vector<json> sent = take();
  ASSERT_EQ(sent.size(), 5u);
  const int codes[] = {-32600, -32601, 0, -32600, -32600};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].dump());
    if (codes[i] == 0) {
      EXPECT_TRUE(sent[i].contains("result"));
    } else {
      EXPECT_EQ(sent[i]["error"]["code"], codes[i]);
    }
  }
  // A notification after shutdown is passed over: a document opened then gets nothing.
  write("PROJECT.LOG", "====> errextract-record /A.C\na.c:1:1: error: e\n");
  open_document(uri("a.c"), "x\n");
  EXPECT_EQ(take(), std::vector<json>());
  EXPECT_FALSE(server_->has_exited());
  notify("exit");
  EXPECT_TRUE(server_->has_exited());
  EXPECT_EQ(server_->exit_status(), 0);
}

TEST_F(ServerTest, ExitWithoutShutdownFails) {
  initialize();
  notify("exit");
  EXPECT_TRUE(server_->has_exited());
  EXPECT_EQ(server_->exit_status(), 1);
}

// Bodies a client should not send, or another user could make it send: each gets one error
// reply (none for a notification, which is told of in the client's log once the server is
// initialized), and the server answers the next request.
TEST_F(ServerTest, HostileBodiesAreAnswered) {
  const std::string deep_id = R"({"jsonrpc":"2.0","method":"shutdown","id":)" +
                              std::string(50'000, '[') + std::string(50'000, ']') + "}";
  const std::string deep_params =
      R"({"jsonrpc":"2.0","id":1,"method":"shutdown","params":)" + std::string(200'000, '{') + "}";
  struct Case {
    const char* name;
    std::string body;
    // Before initialize and after; 0 for a notification.
    int code_before;
    int code_after;
  };
  // The message's object holds the arrays: as deep as is taken, and a level deeper.
  const auto id_nested = [](int depth) {
    return R"({"jsonrpc":"2.0","method":"shutdown","id":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  const Case cases[] = {
      {"an id nested deep", deep_id, -32700, -32700},
      {"an id nested as deep as is taken", id_nested(protocol::deepest_nesting), -32600, -32600},
      {"an id nested a level deeper", id_nested(protocol::deepest_nesting + 1), -32700, -32700},
      {"params nested deep", deep_params, -32700, -32700},
      {"a number out of range", R"({"jsonrpc":"2.0","id":1,"method":"x","params":1e400})", -32700,
       -32700},
      {"no JSON", "{\"jsonrpc\":", -32700, -32700},
      {"an empty body", "", -32700, -32700},
      {"an array", "[1,2]", -32600, -32600},
      {"an id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"shutdown"})", -32600,
       -32600},
      {"a method that is a number", R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, -32600},
      {"params that are a number", R"({"jsonrpc":"2.0","id":1,"method":"shutdown","params":5})",
       -32600, -32600},
      {"a didOpen without its document", R"({"jsonrpc":"2.0","method":"textDocument/didOpen"})", 0,
       0},
      {"a didOpen with a number for its URI",
       R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":7}}})",
       0, 0},
      {"a didSave of nothing", R"({"jsonrpc":"2.0","method":"textDocument/didSave","params":{}})",
       0, 0},
      {"an initialize with bad capabilities",
       R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"capabilities":[]}})", -32602,
       -32600},
      {"a code action of nothing",
       R"({"jsonrpc":"2.0","id":9,"method":"textDocument/codeAction","params":{}})", -32002,
       -32602},
  };
  for (const bool initialized : {false, true}) {
    if (initialized) {
      initialize();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (initialized ? ", initialized" : ""));
      const int code = initialized ? c.code_after : c.code_before;
      server_->receive(c.body);
      request(100, "no/such/method");
      const std::vector<json> sent = take();
      ASSERT_EQ(sent.size(), code == 0 && !initialized ? 1u : 2u);
      if (code != 0) {
        EXPECT_EQ(sent[0]["error"]["code"], code) << sent[0];
      } else if (initialized) {
        EXPECT_EQ(sent[0]["method"], "window/logMessage") << sent[0];
        const std::string method = json::parse(c.body)["method"];
        EXPECT_TRUE(sent[0]["params"]["message"].get<std::string>().starts_with(
            "errextract: " + method + " ignored: params"))
            << sent[0];
      }
      EXPECT_EQ(sent.back()["id"], 100);
    }
  }
}

// A body that is not JSON is answered with what is wrong with it, where it is.
TEST_F(ServerTest, AParseErrorSaysWhatIsWrong) {
  const struct {
    std::string body;
    std::string said;
  } cases[] = {
      {"{\"jsonrpc\":", "parse error at line 1, column 12"},
      {R"({"id":1,"params":1e400})", "number overflow parsing '1e400'"},
      {R"({"id":1} x)", "parse error at line 1, column 10"},
      {"{\"a\":" + std::string(2000, '[') + " x", "nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    server_->receive(c.body);
    const std::vector<json> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["error"]["code"], -32700);
    EXPECT_NE(sent[0]["error"]["message"].get<std::string>().find(c.said), std::string::npos)
        << sent[0];
  }
}

// Files that another user may plant in a shared tree: a log or a document that is a FIFO, a
// device as a document, a column far past the end of its line. Nothing waits, nothing fills.
TEST_F(ServerTest, PlantedFilesAreNeverWaitedOn) {
  fs::create_directories(directory_ / "fifo");
  ASSERT_EQ(mkfifo(path("fifo/PROJECT.LOG").c_str(), 0600), 0);
  write("doc/PROJECT.LOG",
        "====> errextract-record /PIPE.C\n"
        "pipe.c:1:3: error: in a pipe\n"
        "pipe.c:2:999999999: error: far away\n");
  ASSERT_EQ(mkfifo(path("doc/pipe.c").c_str(), 0600), 0);
  initialize();
  open_document(uri("fifo/a.c"), "x\n");
  open_document(uri("doc/pipe.c"), "abcdef\nxyz\n");
  open_document("file:///dev/zero", "zero\n");
  const std::vector<json> sent = take();
  EXPECT_EQ(published(sent, uri("fifo/a.c")), json::array());
  const std::vector<json> warnings = of_method(sent, "window/showMessage");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0]["message"].get<std::string>().find(path("fifo/PROJECT.LOG")),
            std::string::npos);
  // The client's text counts, since the file's own cannot be read.
  const json piped = published(sent, uri("doc/pipe.c"));
  ASSERT_EQ(piped.size(), 2u);
  EXPECT_EQ(piped[0]["range"], range(0, 2, 6));
  EXPECT_EQ(piped[1]["range"], range(1, 3, 3));
  EXPECT_EQ(published(sent, "file:///dev/zero"), json::array());
}

// A log of another case that appears, the exact name that then appears beside it, and a log
// replaced by one of the same size and time: each is followed.
TEST_F(ServerTest, LogsAreFollowedAsErrextractWouldReadThem) {
  write("a.c", "first\nsecond\nthird\n");
  initialize();
  open_document(uri("a.c"));
  EXPECT_EQ(published(take(), uri("a.c")), json::array());

  const auto log_with_line = [](int line) {
    return "====> errextract-record /A.C\na.c:" + std::to_string(line) + ":1: error: e\n";
  };
  const auto published_line = [&]() {
    server_->look_at_logs();
    const json diagnostics = published(take(), uri("a.c"));
    return diagnostics.is_array() && diagnostics.size() == 1
               ? diagnostics[0]["range"]["start"]["line"].get<int>() + 1
               : 0;
  };
  write("project.log", log_with_line(1));
  EXPECT_EQ(published_line(), 1);
  write("PROJECT.LOG", log_with_line(2));
  EXPECT_EQ(published_line(), 2);
  // Nothing changed: nothing published.
  EXPECT_EQ(published_line(), 0);
  // Same size, same time, another file renamed over it.
  const fs::file_time_type time = fs::last_write_time(directory_ / "PROJECT.LOG");
  write("PROJECT.LOG.new", log_with_line(3));
  fs::last_write_time(directory_ / "PROJECT.LOG.new", time);
  fs::rename(directory_ / "PROJECT.LOG.new", directory_ / "PROJECT.LOG");
  EXPECT_EQ(published_line(), 3);
}

// The diagnostics shown follow the client's text from the one the log was read against: a line
// added above moves them, an edit of a diagnostic's line hides it and its undo brings it back,
// typing is published once per interval, a log read while edits are not saved is placed in the
// edited text, a save publishes again and moves nothing, and a file changed on disk while open (its
// new text sent as a change) followed by a build shows that build's messages at their lines.
TEST_F(ServerTest, DiagnosticsFollowTheText) {
  write("a.c", "one\ntwo\nthree\nfour\n");
  const auto log = [](const std::string& text) {
    return "====> errextract-record /A.C\na.c:2:1: error: " + text + "\na.c:4:1: error: " + text +
           "\n";
  };
  write("PROJECT.LOG", log("first"));
  initialize();
  open_document(uri("a.c"));
  ASSERT_EQ(published(take(), uri("a.c")).size(), 2u);
  const auto changes = [&](const json& content_changes) {
    notify("textDocument/didChange", {{"textDocument", {{"uri", uri("a.c")}, {"version", 2}}},
                                      {"contentChanges", content_changes}});
  };
  const auto change = [&](const json& range_changed, const std::string& text) {
    changes({{{"range", range_changed}, {"text", text}}});
  };
  const auto lines_of = [](const json& diagnostics) {
    std::string lines;
    for (const json& diagnostic : diagnostics) {
      lines += std::to_string(diagnostic["range"]["start"]["line"].get<int>() + 1) + " ";
    }
    return lines;
  };
  const auto lines_published = [&]() {
    // Typing is published once its interval is over, not before.
    EXPECT_TRUE(server_->until_edits_publish().has_value());
    // Past its moment by a few milliseconds, none is left to wait: never a negative wait, which
    // the poll would take as no limit.
    std::this_thread::sleep_for(LanguageServer::edit_publish_interval +
                                std::chrono::milliseconds(5));
    EXPECT_EQ(server_->until_edits_publish(), std::chrono::milliseconds(0));
    server_->publish_edited();
    const std::string lines = lines_of(published(take(), uri("a.c")));
    EXPECT_FALSE(server_->until_edits_publish().has_value());
    return lines;
  };
  change(range(0, 0, 0), "zero\n");
  EXPECT_EQ(published(sent_, uri("a.c")), json()) << "published at once while typing";
  EXPECT_EQ(lines_published(), "3 5 ");
  change(range(2, 1, 2), "W");
  EXPECT_EQ(lines_published(), "5 ");
  // Undone, the line reads as the compiler saw it again: its diagnostic is back.
  change(range(2, 1, 2), "w");
  EXPECT_EQ(lines_published(), "3 5 ");
  change(range(2, 1, 2), "W");
  EXPECT_EQ(lines_published(), "5 ");
  // A build of the saved text, while the line added on top is not saved: placed in the text.
  write("PROJECT.LOG", log("second"));
  server_->look_at_logs();
  const json rebuilt = published(take(), uri("a.c"));
  ASSERT_EQ(rebuilt.size(), 1u) << rebuilt;
  EXPECT_EQ(rebuilt[0]["range"]["start"]["line"], 4);
  EXPECT_EQ(rebuilt[0]["message"], "second");
  // Saved: published again, and nothing shown moves.
  write("a.c", "zero\none\ntWo\nthree\nfour\n");
  notify("textDocument/didSave", {{"textDocument", {{"uri", uri("a.c")}}}});
  EXPECT_EQ(published(take(), uri("a.c")), rebuilt);
  // A build after the save is of the text the edits made.
  write("PROJECT.LOG", "====> errextract-record /A.C\na.c:5:1: error: third\n");
  server_->look_at_logs();
  const json after_save = published(take(), uri("a.c"));
  ASSERT_EQ(after_save.size(), 1u) << after_save;
  EXPECT_EQ(after_save[0]["range"]["start"]["line"], 4);
  // Changed on disk while open: the client sends the new text as a change, unsaved, and the
  // build of it is shown where it says.
  write("a.c", "new\nlines\non top\nzero\none\ntWo\nthree\n");
  changes({{{"text", "new\nlines\non top\nzero\none\ntWo\nthree\n"}}});
  EXPECT_EQ(lines_published(), "") << "the old build's line is gone";
  write("PROJECT.LOG",
        "====> errextract-record /A.C\na.c:1:1: error: fourth\n"
        "a.c:7:1: error: fourth\n");
  server_->look_at_logs();
  EXPECT_EQ(lines_of(published(take(), uri("a.c"))), "1 7 ");
  // Several changes in one notification (several cursors), each applied to the text the one
  // before made.
  changes({{{"range", range(0, 0, 0)}, {"text", "a\n"}},
           {{"range", range(1, 1, 1)}, {"text", "x"}},
           {{"range", range(7, 0, 0)}, {"text", "b\n"}}});
  EXPECT_EQ(lines_published(), "9 ");
}

// An open document of the workspace follows its edits from the file the log was read with too:
// a build read while a line added on top is not saved is shown below it.
TEST_F(ServerTest, TheWorkspacesOpenDocumentsFollowTheText) {
  write("a.c", "int a;\nint b;\n");
  write("PROJECT.LOG", "====> errextract-record /A.C\na.c:2:5: error: first\n");
  request(0, "initialize", {{"rootUri", uri("")}, {"capabilities", json::object()}});
  notify("initialized");
  take();
  open_document(uri("a.c"));
  take();
  notify("textDocument/didChange",
         {{"textDocument", {{"uri", uri("a.c")}, {"version", 2}}},
          {"contentChanges", {{{"range", range(0, 0, 0)}, {"text", "x\n"}}}}});
  write("PROJECT.LOG", "====> errextract-record /A.C\na.c:1:5: error: second\n");
  notify("workspace/didChangeWatchedFiles", {{"changes", json::array()}});
  const json rebuilt = published(take(), uri("a.c"));
  ASSERT_EQ(rebuilt.size(), 1u) << rebuilt;
  EXPECT_EQ(rebuilt[0]["message"], "second");
  EXPECT_EQ(rebuilt[0]["range"]["start"]["line"], 1);
}

// The workspace's diagnostics of a file, published before its open's reading is done, stay
// shown through an edit or a save that comes first: nothing is published until the reading,
// which places them in the edited text.
TEST_F(ServerTest, AnEditBeforeTheOpensReadingKeepsTheWorkspaces) {
  write("a.c", "int a;\nint b;\n");
  write("PROJECT.LOG", "====> errextract-record /A.C\na.c:2:5: error: first\n");
  request(0, "initialize", {{"rootUri", uri("")}, {"capabilities", json::object()}});
  notify("initialized");
  ASSERT_EQ(published(take(), uri("a.c")).size(), 1u);
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "saved" : "edited");
    open_document(uri("a.c"));
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri("a.c")}, {"version", 2}}},
            {"contentChanges", {{{"range", range(0, 0, 0)}, {"text", "x\n"}}}}});
    if (saved) {
      notify("textDocument/didSave", {{"textDocument", {{"uri", uri("a.c")}}}});
    }
    EXPECT_EQ(published(sent_, uri("a.c")), json()) << "nothing before the reading";
    const json read = published(take(), uri("a.c"));
    ASSERT_EQ(read.size(), 1u) << read;
    EXPECT_EQ(read[0]["range"]["start"]["line"], 2);
    notify("textDocument/didClose", {{"textDocument", {{"uri", uri("a.c")}}}});
    take();
  }
}

// A change's positions are counted in the encoding agreed on: in UTF-16, the two units of a
// character outside the Basic Multilingual Plane are taken away whole, and its line no longer
// reads as the compiler saw it.
TEST_F(ServerTest, ChangesAreCountedInTheEncoding) {
  write("a.c", "\xF0\x9F\x98\x80 x;\n");
  write("PROJECT.LOG", "====> errextract-record /A.C\na.c:1:6: error: x\n");
  initialize();
  open_document(uri("a.c"));
  ASSERT_EQ(published(take(), uri("a.c")).size(), 1u);
  const auto change = [&](const json& range_changed, const std::string& text) {
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri("a.c")}, {"version", 2}}},
            {"contentChanges", {{{"range", range_changed}, {"text", text}}}}});
    std::this_thread::sleep_for(LanguageServer::edit_publish_interval +
                                std::chrono::milliseconds(5));
    server_->publish_edited();
    return published(take(), uri("a.c")).size();
  };
  EXPECT_EQ(change(range(0, 0, 2), ""), 0u);
  EXPECT_EQ(change(range(0, 0, 0), "\xF0\x9F\x98\x80"), 1u);
}

// The compiler's fixes are code actions of their diagnostics: one fix preferred, alternatives
// not; none for a kind not asked for, none once an edit touches a line the fix changes, and none
// where the file no longer reads as the compiler quoted it, whose diagnostic then spans the word
// at its column rather than the marked run.
TEST_F(ServerTest, CompilersFixesAreCodeActions) {
  write("a.c",
        "int f(int *p) { return *p; }\nint g(int a, int b) {\n  if (a = b) return 1;\n"
        "  return f(0) + (int)strlen(\"x\");\n}\n");
  write("b.c", "int h(int a) { return a < b + 1; }\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\n"
        "a.c:3:9: warning: using the result of an assignment as a condition [-Wparentheses]\n"
        "  if (a = b) return 1;\n"
        "      ~~^~~\n"
        "a.c:3:9: note: place parentheses around the assignment to silence this warning\n"
        "  if (a = b) return 1;\n"
        "        ^\n"
        "      (    )\n"
        "a.c:3:9: note: use '==' to turn this assignment into an equality comparison\n"
        "  if (a = b) return 1;\n"
        "        ^\n"
        "        ==\n"
        "a.c:4:22: warning: implicit declaration of function 'strlen'\n"
        "    4 |   return f(0) + (int)strlen(\"x\");\n"
        "      |                      ^~~~~~\n"
        "a.c:1:1: note: include '<string.h>' or provide a declaration of 'strlen'\n"
        "  +++ |+#include <string.h>\n"
        "    1 | int f(int *p) { return *p; }\n"
        "====> errextract-record /B.C\n"
        "b.c:1:27: error: 'b' undeclared; did you mean 'a'?\n"
        "    1 | int h(int a) { return a < bb + 1; }\n"
        "      |                           ^~\n"
        "      |                           a\n");
  initialize();
  open_document(uri("a.c"));
  open_document(uri("b.c"));
  const std::vector<json> sent = take();
  const json diagnostics = published(sent, uri("a.c"));
  ASSERT_EQ(diagnostics.size(), 2u) << diagnostics;
  EXPECT_EQ(diagnostics[0]["range"], range(2, 6, 11));
  EXPECT_EQ(diagnostics[1]["range"], range(3, 21, 27));
  const json stale = published(sent, uri("b.c"));
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0]["range"], range(0, 26, 27));
  int id = 10;
  const auto actions = [&](const std::string& name, const json& diagnostic,
                           const json& only = json()) {
    json context = {{"diagnostics", {diagnostic}}};
    if (!only.is_null()) {
      context["only"] = only;
    }
    request(++id, "textDocument/codeAction",
            {{"textDocument", {{"uri", uri(name)}}},
             {"range", diagnostic["range"]},
             {"context", context}});
    const std::vector<json> answers = take();
    EXPECT_EQ(answers.size(), 1u);
    return answers.at(0).at("result");
  };
  const auto insertion = [](int line, int character, const std::string& text) {
    return json{{"range", range(line, character, character)}, {"newText", text}};
  };
  EXPECT_EQ(actions("a.c", diagnostics[1]),
            json({{{"title", "Insert '#include <string.h>'"},
                   {"kind", "quickfix"},
                   {"diagnostics", {diagnostics[1]}},
                   {"isPreferred", true},
                   {"edit",
                    {{"changes", {{uri("a.c"), {insertion(0, 0, "#include <string.h>\n")}}}}}}}}));
  const json alternatives = actions("a.c", diagnostics[0]);
  ASSERT_EQ(alternatives.size(), 2u) << alternatives;
  EXPECT_EQ(alternatives[0]["title"], "Insert '(' and ')'");
  EXPECT_EQ(alternatives[0]["edit"]["changes"][uri("a.c")],
            json({insertion(2, 6, "("), insertion(2, 11, ")")}));
  EXPECT_EQ(alternatives[1]["title"], "Replace with '=='");
  EXPECT_FALSE(alternatives[0]["isPreferred"]);
  EXPECT_FALSE(alternatives[1]["isPreferred"]);
  EXPECT_EQ(actions("a.c", diagnostics[1], {"refactor"}), json::array());
  EXPECT_EQ(actions("b.c", stale[0]), json::array());
  const auto change = [&](const json& range_changed, const std::string& text) {
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri("a.c")}, {"version", 2}}},
            {"contentChanges", {{{"range", range_changed}, {"text", text}}}}});
  };
  // The first line edited: an insertion before it edits no line, and stays; the fixes of an
  // edited line go, its diagnostic with them.
  change(range(0, 0, 0), "static ");
  EXPECT_EQ(actions("a.c", diagnostics[1]).size(), 1u);
  change(range(2, 2, 2), " ");
  EXPECT_EQ(actions("a.c", diagnostics[0]), json::array());
  change(range(2, 2, 3), "");
  EXPECT_EQ(actions("a.c", diagnostics[0]).size(), 2u) << "undone, the line has its fixes back";
  // Applied, the include is not offered again, though typing is not published yet; applied
  // twice, neither; undone, it is.
  change(range(0, 0, 0), "#include <string.h>\n");
  json moved = diagnostics[1];
  moved["range"] = range(4, 21, 27);
  EXPECT_EQ(actions("a.c", moved), json::array());
  change(range(0, 0, 0), "#include <string.h>\n");
  moved["range"] = range(5, 21, 27);
  EXPECT_EQ(actions("a.c", moved), json::array());
  change({{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 0}}}},
         "");
  EXPECT_EQ(actions("a.c", diagnostics[1]).size(), 1u);
}

// With a workspace, every file that the logs under it name is published without being opened:
// sources from their sections, a header of another directory from the messages located in it.
// Not published: a file outside the workspace, a section whose source is gone, logs behind a
// link or in a dot-directory. A log made in a new directory is found; a file no longer named is
// cleared; closing a document leaves its diagnostics.
TEST_F(ServerTest, TheWholeWorkspaceIsPublished) {
  write("src/a.c", "#include \"h.h\"\nint a;\n");
  write("include/h.h", "int h;\n");
  write("src/PROJECT.LOG",
        "====> errextract-record /A.C\n"
        "In file included from a.c:1:\n"
        "../include/h.h:1:5: error: in the header\n"
        "a.c:2:5: error: in the source\n"
        "/usr/include/stdio.h:1:1: warning: a system header's\n"
        "====> errextract-record /GONE.C\n"
        "gone.c:1:1: error: a deleted source's\n");
  write(".git/PROJECT.LOG", "====> errextract-record /X.C\nx.c:1:1: error: hidden\n");
  write(".git/x.c", "x\n");
  const fs::path elsewhere = directory_.string() + "-elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "PROJECT.LOG")
      << "====> errextract-record /L.C\nl.c:1:1: error: linked\n";
  std::ofstream(elsewhere / "l.c") << "l\n";
  fs::create_directory_symlink(elsewhere, directory_ / "link");
  request(0, "initialize", {{"rootUri", uri("")}, {"capabilities", json::object()}});
  notify("initialized");
  std::vector<json> sent = take();
  fs::remove_all(elsewhere);
  std::vector<std::string> uris;
  for (const json& params : of_method(sent, "textDocument/publishDiagnostics")) {
    uris.push_back(params["uri"]);
  }
  EXPECT_EQ(uris, (std::vector<std::string>{uri("include/h.h"), uri("src/a.c")}));
  const json header = published(sent, uri("include/h.h"));
  ASSERT_EQ(header.size(), 1u) << header;
  EXPECT_EQ(header[0]["message"], "in the header");
  EXPECT_EQ(header[0]["relatedInformation"][0]["location"]["uri"], uri("src/a.c"));
  const json source = published(sent, uri("src/a.c"));
  ASSERT_EQ(source.size(), 2u) << source;
  EXPECT_EQ(source[1]["message"], "in the source");

  // Closing a document keeps what the build says of it.
  open_document(uri("src/a.c"));
  EXPECT_EQ(published(take(), uri("src/a.c")), source);
  notify("textDocument/didClose", {{"textDocument", {{"uri", uri("src/a.c")}}}});
  EXPECT_EQ(published(take(), uri("src/a.c")), json());

  // A first build in a new directory, found by the next walk; a rebuilt log that no longer
  // names the header clears it.
  write("new/n.c", "n\n");
  write("new/PROJECT.LOG", "====> errextract-record /N.C\nn.c:1:1: error: new\n");
  write("src/PROJECT.LOG", "====> errextract-record /A.C\na.c:2:5: error: in the source\n");
  std::this_thread::sleep_for(LogReader::walk_interval);
  server_->look_at_logs();
  sent = take();
  ASSERT_EQ(published(sent, uri("new/n.c")).size(), 1u);
  EXPECT_EQ(published(sent, uri("include/h.h")), json::array());
  EXPECT_EQ(published(sent, uri("src/a.c")).size(), 1u) << "the header's error gone from it too";
  // Nothing changed: nothing published.
  std::this_thread::sleep_for(LogReader::walk_interval);
  server_->look_at_logs();
  EXPECT_EQ(of_method(take(), "textDocument/publishDiagnostics").size(), 0u);
}

// What the server keeps of a file of the workspace that no editor holds open is all that later
// requests ask of it: a code action is made of the diagnostic with a fix, as it was given, and
// one without a fix makes none; a pull is answered with what was given. Once its log names it
// no more, it is given nothing, once, and has no action left. Whether pushed or pulled.
TEST_F(ServerTest, AClosedFilesKeptDiagnosticsAnswerLaterRequests) {
  write("src/a.c", "int f(void) {\n  return (int)strlen(\"x\") + y;\n}\n");
  const std::string with_fix =
      "====> errextract-record /A.C\n"
      "a.c:2:22: warning: implicit declaration of function 'strlen'\n"
      "    2 |   return (int)strlen(\"x\") + y;\n"
      "      |               ^~~~~~\n"
      "a.c:1:1: note: include '<string.h>' or provide a declaration of 'strlen'\n"
      "  +++ |+#include <string.h>\n"
      "    1 | int f(void) {\n"
      "a.c:2:29: error: 'y' undeclared\n";
  write("src/b.c", "int b;\n");
  write("src/PROJECT.LOG", with_fix + "====> errextract-record /B.C\nb.c:1:5: error: in b\n");
  const std::string a = uri("src/a.c");
  for (const bool pulls : {false, true}) {
    start_server();
    json capabilities = json::object();
    if (pulls) {
      capabilities = {{"textDocument", {{"diagnostic", json::object()}}},
                      {"workspace", {{"diagnostics", {{"refreshSupport", true}}}}}};
    }
    request(0, "initialize",
            {{"rootUri", uri("")},
             {"clientInfo", {{"name", "Visual Studio Code"}, {"version", "1.100.0"}}},
             {"capabilities", capabilities}});
    notify("initialized");
    json given = published(take(), a);
    int id = 0;
    const auto pulled = [&](const std::string& document_uri) {
      request(++id, "textDocument/diagnostic", {{"textDocument", {{"uri", document_uri}}}});
      return take().at(0)["result"]["items"];
    };
    if (pulls) {
      EXPECT_TRUE(given.is_null()) << "never pushed to a client that pulls";
      given = pulled(a);
      EXPECT_EQ(pulled(uri("src/b.c"))[0]["message"], "in b");
    }
    ASSERT_EQ(given.size(), 2u) << given;
    EXPECT_EQ(given[0]["range"], range(1, 14, 20)) << pulls;
    EXPECT_EQ(given[1]["message"], "'y' undeclared");
    const auto actions = [&] {
      request(++id, "textDocument/codeAction",
              {{"textDocument", {{"uri", a}}},
               {"range", range(0, 0, 40)},
               {"context", {{"diagnostics", json::array()}}}});
      request(++id, "textDocument/codeAction",
              {{"textDocument", {{"uri", a}}},
               {"range", range(1, 28, 28)},
               {"context", {{"diagnostics", json::array()}}}});
      const std::vector<json> answers = take();
      EXPECT_EQ(answers.size(), 2u);
      return json{answers.at(0).at("result"), answers.at(1).at("result")};
    };
    json expected = json::array();
    expected.push_back(
        {{"title", "Insert '#include <string.h>'"},
         {"kind", "quickfix"},
         {"diagnostics", {given[0]}},
         {"isPreferred", true},
         {"edit",
          {{"changes",
            {{a, {{{"range", range(0, 0, 0)}, {"newText", "#include <string.h>\n"}}}}}}}}});
    EXPECT_EQ(actions(), json({expected, json::array()})) << pulls;

    write("src/PROJECT.LOG", "====> errextract-record /B.C\nb.c:1:5: error: in b\n");
    server_->look_at_logs();
    std::vector<json> sent = take();
    if (pulls) {
      EXPECT_EQ(pulled(a), json::array());
    } else {
      EXPECT_EQ(published(sent, a), json::array());
      std::size_t times = 0;
      for (const json& params : of_method(sent, "textDocument/publishDiagnostics")) {
        times += params["uri"] == a ? 1 : 0;
      }
      EXPECT_EQ(times, 1u);
    }
    EXPECT_EQ(actions(), json({json::array(), json::array()}));
    server_->look_at_logs();
    EXPECT_EQ(published(take(), a), json()) << "cleared once";
    write("src/PROJECT.LOG", with_fix + "====> errextract-record /B.C\nb.c:1:5: error: in b\n");
  }
}

// A walk stops at its limit of directories, and says so once.
TEST_F(ServerTest, TheWorkspaceWalkHasALimit) {
  for (const char* name : {"a/PROJECT.LOG", "b/PROJECT.LOG", "c/PROJECT.LOG"}) {
    write(name, "");
  }
  request(0, "initialize",
          {{"workspaceFolders", {{{"uri", uri("")}, {"name", "w"}}}},
           {"initializationOptions", {{"directoryLimit", 2}}},
           {"capabilities", json::object()}});
  notify("initialized");
  const std::vector<json> warnings = of_method(take(), "window/showMessage");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0]["message"].get<std::string>().find("more than 2 directories"),
            std::string::npos);
  notify("workspace/didChangeWatchedFiles", {{"changes", json::array()}});
  EXPECT_EQ(of_method(take(), "window/showMessage").size(), 0u);
}

// A related place in another file is counted in that file's characters, GCC's tab included,
// where the file can be read; elsewhere it keeps the compiler's column.
TEST_F(ServerTest, RelatedPlacesInOtherFilesAreCountedInTheirCharacters) {
  write("a.c", "int a;\n");
  write("t.h", "\tint x;\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\n"
        "a.c: In function 'f':\n"
        "a.c:1:5: error: e\n"
        "t.h:1:13: note: in a tab-indented line\n"
        "/nonexistent/x.h:1:13: note: in no file\n");
  initialize();
  open_document(uri("a.c"));
  const json diagnostics = published(take(), uri("a.c"));
  ASSERT_EQ(diagnostics.size(), 1u) << diagnostics;
  const json& related = diagnostics[0]["relatedInformation"];
  ASSERT_EQ(related.size(), 2u) << related;
  EXPECT_EQ(related[0]["location"]["range"], range(0, 5, 6));
  EXPECT_EQ(related[1]["location"]["range"], range(0, 12, 12));
}

// A client that pulls whole (VS Code's) gets nothing pushed: it is asked to pull once
// diagnostics change, and a pull that names the result it holds is answered "unchanged".
TEST_F(ServerTest, ClientsThatPullAreAnsweredWithResultIds) {
  write("a.c", "int a;\n");
  write("b.c", "int b;\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\na.c:1:5: error: in a\n"
        "====> errextract-record /B.C\nb.c:1:5: error: in b\n");
  request(0, "initialize",
          {{"rootUri", uri("")},
           {"clientInfo", {{"name", "Visual Studio Code"}, {"version", "1.100.0"}}},
           {"capabilities",
            {{"textDocument", {{"diagnostic", json::object()}}},
             {"workspace", {{"diagnostics", {{"refreshSupport", true}}}}}}}});
  notify("initialized");
  std::vector<json> sent = take();
  EXPECT_EQ(of_method(sent, "textDocument/publishDiagnostics").size(), 0u);
  EXPECT_EQ(of_method(sent, "workspace/diagnostic/refresh").size(), 1u);
  server_->look_at_logs();
  EXPECT_EQ(take(), std::vector<json>()) << "asked once, until the diagnostics change again";

  request(1, "textDocument/diagnostic", {{"textDocument", {{"uri", uri("a.c")}}}});
  json answer = take().at(0)["result"];
  ASSERT_EQ(answer["kind"], "full") << answer;
  ASSERT_EQ(answer["items"].size(), 1u);
  EXPECT_EQ(answer["items"][0]["message"], "in a");
  const json result_id = answer["resultId"];
  request(2, "textDocument/diagnostic",
          {{"textDocument", {{"uri", uri("a.c")}}}, {"previousResultId", result_id}});
  EXPECT_EQ(take().at(0)["result"], json({{"kind", "unchanged"}, {"resultId", result_id}}));

  request(3, "workspace/diagnostic",
          {{"previousResultIds", {{{"uri", uri("a.c")}, {"value", result_id}}}}});
  const json items = take().at(0)["result"]["items"];
  ASSERT_EQ(items.size(), 2u) << items;
  EXPECT_EQ(items[0]["uri"], uri("a.c"));
  EXPECT_EQ(items[0]["kind"], "unchanged");
  // Null, the version of a file no editor holds open, which a client must still be given.
  EXPECT_EQ(items[0].value("version", json("absent")), json()) << items[0];
  EXPECT_EQ(items[1]["uri"], uri("b.c"));
  EXPECT_EQ(items[1]["kind"], "full");
  EXPECT_EQ(items[1]["items"][0]["message"], "in b");

  write("PROJECT.LOG",
        "====> errextract-record /A.C\na.c:1:5: error: a again\n"
        "====> errextract-record /B.C\nb.c:1:5: error: in b\n");
  server_->look_at_logs();
  sent = take();
  EXPECT_EQ(of_method(sent, "workspace/diagnostic/refresh").size(), 1u);
  request(4, "textDocument/diagnostic",
          {{"textDocument", {{"uri", uri("a.c")}}}, {"previousResultId", result_id}});
  answer = take().at(0)["result"];
  EXPECT_EQ(answer["kind"], "full");
  EXPECT_NE(answer["resultId"], result_id);
}

// Each client as it introduces itself in `initialize` (the fields that decide, from each one's
// own sources: Neovim's make_client_capabilities, eglot's eglot-client-capabilities, VS Code's
// vscode-languageclient 9.0.1) is pushed every file, unless it pulls documents and the
// workspace and pulls both again when asked: then it is offered pulls and never pushed.
TEST_F(ServerTest, EachClientIsPushedToUnlessItPullsWhole) {
  write("a.c", "int a;\n");
  write("b.c", "int b;\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\na.c:1:5: error: in a\n"
        "====> errextract-record /B.C\nb.c:1:5: error: in b\n");
  const json vscode_capabilities = {
      {"general", {{"positionEncodings", {"utf-16"}}}},
      {"workspace",
       {{"diagnostics", {{"refreshSupport", true}}},
        {"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}},
      {"textDocument",
       {{"diagnostic", {{"dynamicRegistration", true}, {"relatedDocumentSupport", false}}},
        {"publishDiagnostics", {{"relatedInformation", true}}}}}};
  struct Case {
    const char* client;
    json client_info;
    json capabilities;
    bool pulls;
  };
  const Case cases[] = {
      {"Neovim 0.7",
       {{"name", "Neovim"}, {"version", "0.7.2"}},
       {{"textDocument", {{"publishDiagnostics", {{"relatedInformation", true}}}}},
        {"workspace", {{"applyEdit", true}}}},
       false},
      // Pulls the documents it opens, no workspace, and is never asked again.
      {"Neovim 0.10",
       {{"name", "Neovim"}, {"version", "0.10.4"}},
       {{"general", {{"positionEncodings", {"utf-16"}}}},
        {"textDocument",
         {{"diagnostic", {{"dynamicRegistration", false}}},
          {"publishDiagnostics", {{"relatedInformation", true}}}}},
        {"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", false}}}}}},
       false},
      // Pulls both, but a refresh pulls only the workspace: its open buffers would go stale.
      {"Neovim 0.12",
       {{"name", "Neovim"}, {"version", "0.12.4"}},
       {{"general", {{"positionEncodings", {"utf-8", "utf-16", "utf-32"}}}},
        {"textDocument",
         {{"diagnostic",
           {{"dynamicRegistration", true},
            {"dataSupport", true},
            {"relatedInformation", true},
            {"relatedDocumentSupport", true}}}}},
        {"workspace",
         {{"diagnostics", {{"refreshSupport", true}}},
          {"didChangeWatchedFiles", {{"dynamicRegistration", false}}}}}},
       false},
      {"eglot 1.9",
       nullptr,
       {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}},
        {"textDocument", {{"publishDiagnostics", {{"relatedInformation", false}}}}}},
       false},
      {"eglot 1.17",
       {{"name", "Eglot"}, {"version", "1.17.30"}},
       {{"general", {{"positionEncodings", {"utf-32", "utf-8", "utf-16"}}}},
        {"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}},
        {"textDocument", {{"publishDiagnostics", {{"relatedInformation", false}}}}}},
       false},
      {"VS Code",
       {{"name", "Visual Studio Code"}, {"version", "1.100.0"}},
       vscode_capabilities,
       true},
      {"code-server", {{"name", "code-server"}, {"version", "1.100.0"}}, vscode_capabilities, true},
      // Nothing says what an unknown client pulls again: it is pushed to.
      {"another client with VS Code's capabilities",
       {{"name", "Other"}},
       vscode_capabilities,
       false},
      // Only a client that refreshes pulls, so the refresh's own check of refreshSupport is
      // equivalent to none: this case, which reads the capability, is the one that decides.
      {"VS Code's name without a refresh",
       {{"name", "Visual Studio Code"}},
       {{"textDocument", {{"diagnostic", json::object()}}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    start_server();
    json params = {{"processId", nullptr}, {"rootUri", uri("")}, {"capabilities", c.capabilities}};
    if (!c.client_info.is_null()) {
      params["clientInfo"] = c.client_info;
    }
    request(0, "initialize", params);
    notify("initialized");
    open_document(uri("a.c"));
    const std::vector<json> sent = take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["result"]["capabilities"].contains("diagnosticProvider"), c.pulls);
    EXPECT_EQ(of_method(sent, "workspace/diagnostic/refresh").empty(), !c.pulls);
    if (c.pulls) {
      EXPECT_EQ(of_method(sent, "textDocument/publishDiagnostics").size(), 0u);
    } else {
      // The open buffer and the file never opened.
      EXPECT_EQ(published(sent, uri("a.c")).size(), 1u);
      EXPECT_EQ(published(sent, uri("b.c")).size(), 1u);
    }
  }
}

// `shutdown` and `exit` take no parameters: absent, null (as Emacs's jsonrpc sends them) or
// empty, the same. `exit` always ends the server, with 0 only after `shutdown`.
TEST_F(ServerTest, ShutdownAndExitTakeParamsAbsentOrNull) {
  struct Case {
    const char* shutdown;  // the params member of shutdown; nullptr for no shutdown
    const char* exit;
    int status;
  };
  const Case cases[] = {
      {"", "", 0},
      {R"(,"params":null)", R"(,"params":null)", 0},
      {R"(,"params":{})", R"(,"params":null)", 0},
      {R"(,"params":null)", "", 0},
      {nullptr, R"(,"params":null)", 1},
      {nullptr, "", 1},
      {nullptr, R"(,"params":5)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shutdown ? c.shutdown : "no shutdown") + " / " + c.exit);
    start_server();
    initialize();
    server_->receive(std::string(R"({"jsonrpc":"2.0","method":"initialized")") + c.exit + "}");
    if (c.shutdown != nullptr) {
      server_->receive(std::string(R"({"jsonrpc":"2.0","id":4,"method":"shutdown")") + c.shutdown +
                       "}");
      const std::vector<json> sent = take();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], json({{"jsonrpc", "2.0"}, {"id", 4}, {"result", nullptr}}));
    }
    EXPECT_FALSE(server_->has_exited());
    server_->receive(std::string(R"({"jsonrpc":"2.0","method":"exit")") + c.exit + "}");
    EXPECT_TRUE(server_->has_exited());
    EXPECT_EQ(server_->exit_status(), c.status);
  }
}

// Parameters of the wrong shape are answered -32602, with the path of the field that is wrong,
// and the server answers on.
TEST_F(ServerTest, WrongParamsNameTheirField) {
  const json document = {{"uri", uri("a.c")}};
  const json good_range = range(0, 0, 0);
  struct Case {
    const char* method;
    json params;
    const char* message;
  };
  const Case cases[] = {
      {"textDocument/codeAction",
       {{"textDocument", {{"uri", 5}}}, {"range", good_range}, {"context", json::object()}},
       "params.textDocument.uri: expected a string"},
      {"textDocument/codeAction",
       {{"textDocument", document}, {"context", json::object()}},
       "params.range: missing"},
      {"textDocument/codeAction",
       {{"textDocument", document}, {"range", nullptr}, {"context", json::object()}},
       "params.range: expected an object"},
      {"textDocument/codeAction",
       {{"textDocument", document},
        {"range", {{"start", {{"line", "1"}, {"character", 0}}}, {"end", good_range["end"]}}},
        {"context", json::object()}},
       "params.range.start.line: expected an integer from 0 to 2147483647"},
      {"textDocument/codeAction",
       {{"textDocument", document},
        {"range", {{"start", {{"line", 0}, {"character", -1}}}, {"end", good_range["end"]}}},
        {"context", json::object()}},
       "params.range.start.character: expected an integer from 0 to 2147483647"},
      {"textDocument/codeAction",
       {{"textDocument", document}, {"range", good_range}, {"context", {{"only", "quickfix"}}}},
       "params.context.only: expected an array"},
      {"textDocument/codeAction",
       {{"textDocument", document},
        {"range", good_range},
        {"context", {{"only", {"quickfix", 1}}}}},
       "params.context.only[1]: expected a string"},
      {"textDocument/codeAction",
       {{"textDocument", "a.c"}, {"range", good_range}, {"context", json::object()}},
       "params.textDocument: expected an object"},
      {"textDocument/diagnostic", json::array(), "params: expected an object"},
      {"textDocument/diagnostic", nullptr, "params: expected an object"},
      {"textDocument/diagnostic",
       {{"textDocument", document}, {"previousResultId", 3}},
       "params.previousResultId: expected a string"},
      {"workspace/diagnostic",
       {{"previousResultIds", {{{"uri", uri("a.c")}, {"value", "1"}}, {{"uri", uri("b.c")}}}}},
       "params.previousResultIds[1].value: missing"},
      {"initialize", {{"capabilities", json::array()}}, "params.capabilities: expected an object"},
      {"initialize",
       {{"capabilities", {{"general", {{"positionEncodings", "utf-8"}}}}}},
       "params.capabilities.general.positionEncodings: expected an array"},
      {"initialize",
       {{"capabilities", {{"workspace", {{"diagnostics", {{"refreshSupport", 1}}}}}}}},
       "params.capabilities.workspace.diagnostics.refreshSupport: expected true or false"},
      {"initialize",
       {{"capabilities", {{"textDocument", {{"diagnostic", true}}}}}},
       "params.capabilities.textDocument.diagnostic: expected an object"},
      {"initialize", {{"clientInfo", {{"version", "1"}}}}, "params.clientInfo.name: missing"},
      {"initialize",
       {{"workspaceFolders", {{{"uri", 1}, {"name", "w"}}}}},
       "params.workspaceFolders[0].uri: expected a string"},
      {"initialize",
       {{"initializationOptions", {{"directoryLimit", -2}}}},
       "params.initializationOptions.directoryLimit: expected an integer from 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    start_server();
    if (std::string_view(c.method) != "initialize") {
      initialize();
    }
    request(7, c.method, c.params);
    const std::vector<json> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["id"], 7);
    EXPECT_EQ(sent[0].value("error", json()), json({{"code", -32602}, {"message", c.message}}));
    if (std::string_view(c.method) == "initialize") {
      initialize();
    }
    request(8, "textDocument/codeAction",
            {{"textDocument", document}, {"range", good_range}, {"context", json::object()}});
    EXPECT_EQ(take().at(0)["result"], json::array());
  }
}

// A code action request is about its range: the server's own diagnostics there and the fixes
// that edit there are its actions, whatever the client's context lists; an insertion counts for
// the characters on either side, so Clang's ';' past a line's end is offered with the cursor on
// the line's last character. Every edit names the document asked about, and only it.
TEST_F(ServerTest, CodeActionsAreThoseOfTheRange) {
  write("a.c",
        "int f(void) {\n  int x = 1\n  return x;\n}\nint g(void) { return (int)strlen(\"\"); }\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\n"
        "a.c:2:12: error: expected ';' at end of declaration\n"
        "  int x = 1\n"
        "           ^\n"
        "           ;\n"
        "a.c:5:27: warning: implicit declaration of function 'strlen'\n"
        "    5 | int g(void) { return (int)strlen(\"\"); }\n"
        "      |                           ^~~~~~\n"
        "a.c:1:1: note: include '<string.h>' or provide a declaration of 'strlen'\n"
        "  +++ |+#include <string.h>\n"
        "    1 | int f(void) {\n");
  initialize();
  open_document(uri("a.c"));
  const json diagnostics = published(take(), uri("a.c"));
  ASSERT_EQ(diagnostics.size(), 2u) << diagnostics;
  const std::string semicolon = "Insert ';'";
  const std::string include = "Insert '#include <string.h>'";
  struct Case {
    const char* name;
    json range;
    json context;
    std::vector<std::string> titles;
  };
  const json empty = {{"diagnostics", json::array()}};
  const Case cases[] = {
      {"the cursor on the line's last character", range(1, 10, 10), empty, {semicolon}},
      {"the cursor past the line's end", range(1, 11, 11), empty, {semicolon}},
      {"the whole line",
       {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 0}}}},
       empty,
       {semicolon}},
      {"the cursor at the line's start", range(1, 0, 0), empty, {}},
      {"the line after", range(2, 2, 2), empty, {}},
      {"the call, its diagnostic", range(4, 28, 28), empty, {include}},
      {"the first line, where the include goes", range(0, 0, 0), empty, {include}},
      {"the call, the context naming the other diagnostic",
       range(4, 28, 28),
       {{"diagnostics", json::array({diagnostics[0]})}},
       {include}},
      {"the call, no diagnostics in the context", range(4, 26, 30), json::object(), {include}},
      {"quick fixes asked for",
       range(1, 10, 10),
       {{"diagnostics", json::array()}, {"only", {"quickfix"}}},
       {semicolon}},
      {"other kinds asked for",
       range(1, 10, 10),
       {{"diagnostics", json::array()}, {"only", {"refactor"}}},
       {}},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    request(++id, "textDocument/codeAction",
            {{"textDocument", {{"uri", uri("a.c")}}}, {"range", c.range}, {"context", c.context}});
    const json actions = take().at(0).at("result");
    std::vector<std::string> titles;
    for (const json& action : actions) {
      titles.push_back(action["title"]);
      EXPECT_EQ(action["edit"].size(), 1u) << action;
      ASSERT_EQ(action["edit"]["changes"].size(), 1u) << action;
      EXPECT_TRUE(action["edit"]["changes"].contains(uri("a.c"))) << action;
    }
    EXPECT_EQ(titles, c.titles) << actions;
    if (!actions.empty() && actions[0]["title"] == semicolon) {
      EXPECT_EQ(actions[0]["edit"]["changes"][uri("a.c")],
                json({{{"range", range(1, 11, 11)}, {"newText", ";"}}}));
      EXPECT_EQ(actions[0]["diagnostics"], json::array({diagnostics[0]}));
    }
  }
}

// A request about a document sent at once after its didOpen, as VS Code asks for its light
// bulb, is answered once the document's diagnostics are in: with their fixes, not with none.
// A request about another document does not wait for it.
TEST_F(ServerTest, ARequestRightAfterTheOpenWaitsForTheDocument) {
  write("a.c", "int f(void) {\n  int x = 1\n  return x;\n}\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\n"
        "a.c:2:12: error: expected ';' at end of declaration\n"
        "  int x = 1\n"
        "           ^\n"
        "           ;\n");
  for (const bool workspace : {false, true}) {
    SCOPED_TRACE(workspace ? "in the workspace" : "no workspace");
    start_server();
    if (workspace) {
      request(0, "initialize", {{"rootUri", uri("")}, {"capabilities", json::object()}});
      notify("initialized");
      take();
    } else {
      initialize();
    }
    open_document(uri("a.c"));
    request(1, "textDocument/codeAction",
            {{"textDocument", {{"uri", uri("a.c")}}},
             {"range", range(1, 10, 10)},
             {"context", {{"diagnostics", json::array()}}}});
    request(2, "textDocument/codeAction",
            {{"textDocument", {{"uri", uri("other.c")}}},
             {"range", range(1, 10, 10)},
             {"context", {{"diagnostics", json::array()}}}});
    // The other document's at once; this one's once its reading is in, within the bound.
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_.back()["id"], 2);
    if (sent_.size() == 1) {
      ASSERT_TRUE(server_->until_answers_due().has_value());
      EXPECT_LE(*server_->until_answers_due(), LanguageServer::longest_wait);
      if (!workspace) {
        // Past its bound by a few milliseconds, undelivered, it has none left to wait: never a
        // negative wait, which the poll would take as no limit.
        std::this_thread::sleep_for(LanguageServer::longest_wait + std::chrono::milliseconds(5));
        EXPECT_EQ(server_->until_answers_due(), std::chrono::milliseconds(0));
      }
    }
    const std::vector<json> sent = take();
    EXPECT_FALSE(server_->until_answers_due().has_value());
    json answer;
    for (const json& message : sent) {
      if (message.contains("id") && message["id"] == 1) {
        answer = message["result"];
      }
    }
    ASSERT_EQ(answer.size(), 1u) << answer;
    EXPECT_EQ(answer[0]["title"], "Insert ';'");
  }
}

}  // namespace
}  // namespace errextract

namespace errextract {
namespace {

// A change or a request whose range is no place (a line or character that is negative, a
// float, or past an int; an end before its start) is refused whole by the field's path: a
// request with -32602, a notification with a warning in the client's log. Nothing is made of
// it: no edit waits to be published, and the diagnostics stay where the build put them.
TEST_F(ServerTest, HostileRangesAreRefusedAtTheDoor) {
  write("a.c", "one\ntwo\nthree\nfour\n");
  write("PROJECT.LOG", "====> errextract-record /A.C\na.c:2:1: error: two\na.c:4:1: error: four\n");
  initialize();
  open_document(uri("a.c"));
  const json built = published(take(), uri("a.c"));
  ASSERT_EQ(built.size(), 2u) << built;
  const auto place = [](const json& line, const json& character) {
    return json{{"line", line}, {"character", character}};
  };
  const auto span = [](const json& start, const json& end) {
    return json{{"start", start}, {"end", end}};
  };
  const std::string not_a_position = "expected an integer from 0 to 2147483647";
  struct Case {
    const char* name;
    json range;
    // The field refused, within the range, and why.
    std::string field;
    std::string why;
  };
  const Case cases[] = {
      {"lines -2^31 to 2^31-1",
       span(place(std::numeric_limits<int>::min(), 0), place(std::numeric_limits<int>::max(), 0)),
       "start.line", not_a_position},
      {"a line of 1.5e300", span(place(1.5e300, 0), place(1, 0)), "start.line", not_a_position},
      {"a line of -5", span(place(0, 0), place(-5, 0)), "end.line", not_a_position},
      {"a character of 2^31", span(place(0, 2147483648LL), place(1, 0)), "start.character",
       not_a_position},
      {"an end before its start", span(place(3, 1), place(1, 0)), "end",
       "expected a position not before the start"},
      // Taken in, the lines below it would move by 2^31-1.
      {"an end at 0 after a start at 2^31-1",
       span(place(std::numeric_limits<int>::max(), 0), place(0, 0)), "end",
       "expected a position not before the start"},
      {"lines -5 to -1", span(place(-5, 0), place(-1, 0)), "start.line", not_a_position},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After a change that is right: the notification is refused whole, that one too.
    notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", uri("a.c")}, {"version", 2}}},
         {"contentChanges",
          {{{"range", range(0, 0, 0)}, {"text", "zero\n"}}, {{"range", c.range}, {"text", "x"}}}}});
    std::vector<json> sent = take();
    const std::vector<json> logged = of_method(sent, "window/logMessage");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], json({{"type", 2},
                               {"message",
                                "errextract: textDocument/didChange ignored: "
                                "params.contentChanges[1].range." +
                                    c.field + ": " + c.why}}));
    EXPECT_EQ(of_method(sent, "textDocument/publishDiagnostics").size(), 0u);
    EXPECT_FALSE(server_->until_edits_publish().has_value()) << "an edit was taken in";

    request(
        9, "textDocument/codeAction",
        {{"textDocument", {{"uri", uri("a.c")}}}, {"range", c.range}, {"context", json::object()}});
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("error", json()),
              json({{"code", -32602}, {"message", "params.range." + c.field + ": " + c.why}}));
  }
  // Published again on a save, where the build put them: no refused change moved them.
  notify("textDocument/didSave", {{"textDocument", {{"uri", uri("a.c")}}}});
  EXPECT_EQ(published(take(), uri("a.c")), built);
}

// A log may name any line and column. Those past what the reader takes (2^31, 2^40) make no
// message; the largest it takes, a line 0 and places past the file's lines or a line's end are
// published, never at a negative place nor at one past what the protocol counts.
TEST_F(ServerTest, FarPlacesInALogArePublishedWithinTheProtocol) {
  write("a.c", "one\ntwo\n");
  write("PROJECT.LOG",
        "====> errextract-record /A.C\n"
        "a.c:1099511627776:1099511627776: error: at 2^40\n"
        "a.c:2147483648:2147483648: error: at 2^31\n"
        "a.c:999999999:999999999: error: at the largest line read\n"
        "a.c:1:999999999: error: past the line's end\n"
        "a.c:0:0: error: at line 0\n"
        "In file included from a.c:1:\n"
        "/nonexistent/far.h:999999999:999999999: note: in a file that cannot be read\n");
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf-8" : "utf-16");
    start_server();
    initialize(utf8);
    open_document(uri("a.c"));
    const json diagnostics = published(take(), uri("a.c"));
    ASSERT_TRUE(diagnostics.is_array()) << diagnostics;
    std::vector<json> places;
    for (const json& diagnostic : diagnostics) {
      places.push_back(diagnostic["range"]);
      for (const json& related : diagnostic.value("relatedInformation", json::array())) {
        places.push_back(related["location"]["range"]);
      }
    }
    ASSERT_FALSE(places.empty());
    for (const json& place : places) {
      for (const char* end : {"start", "end"}) {
        for (const char* field : {"line", "character"}) {
          const json& value = place[end][field];
          ASSERT_TRUE(value.is_number_integer()) << place;
          EXPECT_GE(value.get<std::int64_t>(), 0) << place;
          EXPECT_LE(value.get<std::int64_t>(), std::numeric_limits<int>::max()) << place;
        }
      }
    }
    ASSERT_EQ(diagnostics.size(), 3u) << diagnostics;
    EXPECT_EQ(diagnostics[0]["message"], "at the largest line read");
    EXPECT_EQ(diagnostics[0]["range"], range(999'999'998, 0, 0));
    EXPECT_EQ(diagnostics[1]["message"], "past the line's end");
    EXPECT_EQ(diagnostics[1]["range"], range(0, 3, 3));
    EXPECT_EQ(diagnostics[2]["message"], "at line 0");
    EXPECT_EQ(diagnostics[2]["range"], range(0, 0, 0));
    EXPECT_EQ(diagnostics[2]["relatedInformation"][0]["location"]["range"],
              range(999'999'998, 999'999'998, 999'999'998));
  }
}

// The pull results are bounded by what the logs give: a document opened and closed with nothing
// to show leaves none behind (no log, a log that does not name it, or a section without
// messages), however many were opened. A file the build gave diagnostics keeps its report when
// closed, and one whose diagnostics a rebuild took away is reported empty, so that the client
// clears them.
TEST_F(ServerTest, ClosedDocumentsLeaveNoEmptyPullResults) {
  write("src/a.c", "int a;\n");
  write("src/b.c", "int b;\n");
  write("src/clean.c", "int c;\n");
  const std::string a_section = "====> errextract-record /A.C\na.c:1:5: error: in a\n";
  write("src/PROJECT.LOG", a_section +
                               "====> errextract-record /B.C\nb.c:1:5: error: in b\n"
                               "====> errextract-record /CLEAN.C\n");
  request(0, "initialize",
          {{"rootUri", uri("")},
           {"clientInfo", {{"name", "Visual Studio Code"}}},
           {"capabilities",
            {{"textDocument", {{"diagnostic", json::object()}}},
             {"workspace", {{"diagnostics", {{"refreshSupport", true}}}}}}}});
  notify("initialized");
  take();
  const auto workspace_items = [&]() {
    request(100, "workspace/diagnostic", {{"previousResultIds", json::array()}});
    std::map<std::string, json> items;
    for (const json& message : take()) {
      if (message.contains("result") && message["id"] == 100) {
        for (const json& item : message["result"]["items"]) {
          items[item["uri"]] = item;
        }
      }
    }
    return items;
  };
  const auto close = [&](const std::string& document_uri) {
    notify("textDocument/didClose", {{"textDocument", {{"uri", document_uri}}}});
  };
  std::vector<std::string> passing;
  for (int n = 0; n < 40; ++n) {
    // Outside any log's directory, and beside one that does not name them.
    passing.push_back(uri("other/f" + std::to_string(n) + ".c"));
    passing.push_back(uri("src/f" + std::to_string(n) + ".c"));
  }
  passing.push_back(uri("src/clean.c"));
  for (const std::string& document_uri : passing) {
    open_document(document_uri);
  }
  take();
  for (const std::string& document_uri : passing) {
    close(document_uri);
  }
  take();
  std::map<std::string, json> items = workspace_items();
  ASSERT_EQ(items.size(), 2u) << json(items).dump();
  EXPECT_EQ(items[uri("src/a.c")]["items"].size(), 1u);
  EXPECT_EQ(items[uri("src/b.c")]["items"].size(), 1u);

  open_document(uri("src/a.c"));
  take();
  close(uri("src/a.c"));
  take();
  items = workspace_items();
  ASSERT_EQ(items.size(), 2u) << json(items).dump();
  ASSERT_EQ(items[uri("src/a.c")]["items"].size(), 1u) << "the build's report kept";
  EXPECT_EQ(items[uri("src/a.c")]["items"][0]["message"], "in a");

  write("src/PROJECT.LOG", a_section + "====> errextract-record /B.C\n");
  server_->look_at_logs();
  take();
  items = workspace_items();
  ASSERT_EQ(items.size(), 2u) << json(items).dump();
  EXPECT_EQ(items[uri("src/b.c")]["kind"], "full");
  EXPECT_EQ(items[uri("src/b.c")]["items"], json::array()) << "cleared for the client";
}

// An open file's directory is watched, and so is the fallback directory that the recorder made
// for it once there is one, whose log is the directory's; a link in its place is not.
TEST_F(ServerTest, TheFallbackDirectoryOfAnOpenFileIsWatched) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const std::string saved = old_state != nullptr ? old_state : "";
  ::setenv("XDG_STATE_HOME", path("state").c_str(), 1);
  write("src/a.c", "int a;\n");
  initialize();
  open_document(uri("src/a.c"));
  const std::set<fs::path> before = server_->log_directories();
  const fs::path fallback = fallback_log_of(directory_ / "src")->log_path.parent_path();
  fs::create_directories(fallback.parent_path());
  fs::create_directory_symlink(directory_ / "src", fallback);
  const std::set<fs::path> linked = server_->log_directories();
  fs::remove(fallback);
  fs::create_directory(fallback);
  const std::set<fs::path> made = server_->log_directories();
  old_state != nullptr ? ::setenv("XDG_STATE_HOME", saved.c_str(), 1)
                       : ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(before, std::set<fs::path>{directory_ / "src"});
  EXPECT_EQ(linked, std::set<fs::path>{directory_ / "src"});
  EXPECT_EQ(made, (std::set<fs::path>{directory_ / "src", fallback}));
}

}  // namespace
}  // namespace errextract
