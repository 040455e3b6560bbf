#include "lsp/log_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/file_diagnostics.h"
#include "diagnostics/line_diff.h"
#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

// A reader of its own over a directory of its own.
class LogReaderTest : public testing::Test {
 protected:
  void TearDown() override { reader_.reset(); }

  // What the reader made, once it is idle.
  std::vector<ReaderNotification> taken() {
    reader_->wait_until_idle();
    return reader_->take_notifications();
  }
  static std::vector<ReaderNotification> of_method(const std::vector<ReaderNotification>& all,
                                                   const std::string& method) {
    std::vector<ReaderNotification> found;
    for (const ReaderNotification& notification : all) {
      if (notification.method == method) {
        found.push_back(notification);
      }
    }
    return found;
  }
  static std::size_t publications(const std::vector<ReaderNotification>& all) {
    return of_method(all, "textDocument/publishDiagnostics").size();
  }
  static std::string text_of(const ReaderNotification& notification) {
    return std::get<protocol::MessageParams>(notification.params).message;
  }

  ScratchDirectory scratch_;
  const fs::path& directory_ = scratch_.path();
  std::unique_ptr<LogReader> reader_ =
      std::make_unique<LogReader>(protocol::PositionEncoding::utf16, [] {});
};

// A log that costs much to read, changed more often than that allows: its changes are read
// together once twenty times its cost has passed.
TEST_F(LogReaderTest, ALogIsReadAgainNoSoonerThanItsCostAllows) {
  std::ofstream(directory_ / "a.c") << "int a;\n";
  // Holes, as a stranger plants them: reading them is what costs.
  const fs::path log = directory_ / "PROJECT.LOG";
  std::ofstream(log) << "====> errextract-record /A.C\na.c:1:5: error: e\n";
  fs::resize_file(log, 128 << 20);
  // The reading's cost as the reader weighs it, its time or the processor's, or a little more.
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t processor_start = std::clock();
  reader_->open("file://" + (directory_ / "a.c").string(), directory_ / "a.c", "int a;\n");
  ASSERT_EQ(publications(taken()), 1u);
  const auto cost = std::max<std::chrono::steady_clock::duration>(
      std::chrono::steady_clock::now() - start,
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
          static_cast<double>(std::clock() - processor_start) / CLOCKS_PER_SEC)));
  // Changes over four times that cost, each looked at apart: room for several readings at one
  // cost each, and for none at twenty.
  const auto first = fs::last_write_time(log);
  for (int change = 1; change <= 8; ++change) {
    fs::last_write_time(log, first + std::chrono::seconds(change));
    reader_->read_changed();
    std::this_thread::sleep_for(
        std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(15), cost / 2));
  }
  EXPECT_EQ(publications(taken()), 1u) << "one reading for all the changes, once it is due";
}

// A document opened while a batch reads a large log is carried out after it, and counted as
// carried out only once its publication is among the notifications, which is what the server
// takes them by. The pause puts the open well within the large reading; the checks hold
// whenever it lands.
TEST_F(LogReaderTest, AnOpenDuringAReadingIsCarriedOutAfterIt) {
  for (const std::string name : {"large", "small"}) {
    fs::create_directories(directory_ / name);
    std::ofstream(directory_ / name / "a.c") << "int a;\n";
    std::ofstream(directory_ / name / "PROJECT.LOG")
        << "====> errextract-record /A.C\na.c:1:5: error: in " << name << "\n";
  }
  fs::resize_file(directory_ / "large" / "PROJECT.LOG", 256 << 20);
  const std::string large = "file://" + (directory_ / "large" / "a.c").string();
  const std::string small = "file://" + (directory_ / "small" / "a.c").string();
  reader_->open(large, directory_ / "large" / "a.c", "int a;\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t opened = reader_->open(small, directory_ / "small" / "a.c", "int a;\n");
  // As the server delivers: counted first, then taken. A request never carried out would
  // leave the count short for ever: a minute stands for that.
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (reader_->carried_out() < opened) {
    ASSERT_LT(std::chrono::steady_clock::now(), given_up) << "never carried out";
    std::this_thread::yield();
  }
  std::vector<std::string> uris;
  for (const ReaderNotification& notification : reader_->take_notifications()) {
    if (const auto* published = std::get_if<DocumentDiagnostics>(&notification.params)) {
      uris.push_back(published->uri);
    }
  }
  EXPECT_EQ(uris, (std::vector<std::string>{large, small}));
}

// A workspace of more files than one hand-over holds: every file is published once, in order,
// handed over in parts while the rest are made (each part wakes the server); a change is
// published again for the files it changed only, a file that lost its messages once, empty,
// and nothing when nothing changed.
TEST_F(LogReaderTest, AWorkspaceIsHandedOverInPartsEachFileOncePerChange) {
  std::atomic<int> wakes = 0;
  reader_ = std::make_unique<LogReader>(protocol::PositionEncoding::utf16, [&wakes] { ++wakes; });
  constexpr int files = 600;
  const auto name = [](int number) {
    char text[16];
    std::snprintf(text, sizeof text, "a%04d.c", number);
    return std::string(text);
  };
  const auto write_log = [&](int changed, int gone) {
    std::ofstream log(directory_ / "PROJECT.LOG");
    for (int number = 0; number < files; ++number) {
      std::string key = name(number);
      std::transform(key.begin(), key.end(), key.begin(), ::toupper);
      if (number != gone) {
        log << "====> errextract-record /" << key << "\n"
            << name(number) << ":1:5: error: e " << (number == changed ? "changed" : "") << "\n";
      }
    }
  };
  std::vector<std::string> uris;
  for (int number = 0; number < files; ++number) {
    std::ofstream(directory_ / name(number)) << "int a;\n";
    uris.push_back("file://" + (directory_ / name(number)).string());
  }
  write_log(-1, -1);
  const auto published = [](const std::vector<ReaderNotification>& all) {
    std::vector<std::pair<std::string, std::size_t>> each;
    for (const ReaderNotification& notification : all) {
      if (const auto* diagnostics = std::get_if<DocumentDiagnostics>(&notification.params)) {
        each.emplace_back(diagnostics->uri, diagnostics->diagnostics.size());
      }
    }
    return each;
  };
  reader_->follow_workspace({directory_}, 100);
  std::vector<std::pair<std::string, std::size_t>> expected;
  for (const std::string& uri : uris) {
    expected.emplace_back(uri, 1);
  }
  EXPECT_EQ(published(taken()), expected);
  EXPECT_GE(wakes, 3) << "handed over in parts of at most 256, and at the batch's end";
  write_log(300, files - 1);
  fs::last_write_time(directory_ / "PROJECT.LOG",
                      fs::last_write_time(directory_ / "PROJECT.LOG") + std::chrono::seconds(1));
  reader_->read_changed();
  EXPECT_EQ(published(taken()), (std::vector<std::pair<std::string, std::size_t>>{
                                    {uris[300], 1}, {uris[files - 1], 0}}));
  reader_->read_all();
  EXPECT_EQ(published(taken()).size(), 0u) << "nothing changed";
  reader_.reset();
}

// A header that the logs of many directories name gets no more messages than one log gives it.
TEST_F(LogReaderTest, AHeaderOfManyLogsKeepsAFilesLimit) {
  std::ofstream(directory_ / "h.h") << "int h;\n";
  for (const std::string name : {"a", "b"}) {
    fs::create_directories(directory_ / name);
    std::ofstream(directory_ / name / (name + ".c")) << "#include \"../h.h\"\n";
    std::ofstream log(directory_ / name / "PROJECT.LOG");
    log << "====> errextract-record /" << static_cast<char>(name[0] - 'a' + 'A') << ".C\n";
    for (std::size_t number = 0; number < most_messages_per_file; ++number) {
      log << "../h.h:1:1: error: " << name << " " << number << "\n";
    }
  }
  reader_->follow_workspace({directory_}, 100);
  std::size_t kept = 0;
  for (const ReaderNotification& notification : taken()) {
    const auto* published = std::get_if<DocumentDiagnostics>(&notification.params);
    if (published != nullptr && published->uri == "file://" + (directory_ / "h.h").string()) {
      kept = published->diagnostics.size();
    }
  }
  EXPECT_EQ(kept, most_messages_per_file + 1);
}

// Logs planted as FIFOs, in many directories of the workspace: one warning for all of them,
// their names in the server's log, and nothing again for those already told of.
TEST_F(LogReaderTest, OneWarningForTheWorkspacesUnreadableLogs) {
  constexpr int planted = 2000;
  std::vector<std::string> names;
  for (int number = 0; number < planted; ++number) {
    const fs::path log =
        directory_ / std::to_string(number) / (number % 2 == 0 ? "PROJECT.LOG" : "project.log");
    fs::create_directories(log.parent_path());
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    names.push_back(log.string());
  }
  reader_->follow_workspace({directory_}, 10 * planted);
  const std::vector<ReaderNotification> all = taken();
  const std::vector<ReaderNotification> warnings = of_method(all, "window/showMessage");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(text_of(warnings[0]).rfind("errextract: 2000 logs in the workspace cannot be read", 0),
            0u)
      << text_of(warnings[0]);
  const std::vector<ReaderNotification> logged = of_method(all, "window/logMessage");
  ASSERT_EQ(logged.size(), 1u);
  const std::string named = text_of(logged[0]);
  for (const std::string& name : names) {
    EXPECT_NE(named.find(name + " is not a regular file"), std::string::npos) << name;
  }
  reader_->read_all();
  EXPECT_EQ(taken().size(), 0u) << "told once";
}

// Saving reads a log changed since, for a document alone and for one of the workspace, with no
// look at the logs; a missing log is told of once however often it is looked for.
TEST_F(LogReaderTest, ASaveReadsTheChangedLogAndNoLogIsToldOnce) {
  fs::create_directories(directory_ / "alone");
  fs::create_directories(directory_ / "tree");
  for (const std::string place : {"alone", "tree"}) {
    std::ofstream(directory_ / place / "a.c") << "int a;\n";
  }
  std::ofstream(directory_ / "tree" / "PROJECT.LOG") << "====> errextract-record /A.C\n";
  reader_->follow_workspace({directory_ / "tree"}, 100);
  const std::string alone = "file://" + (directory_ / "alone" / "a.c").string();
  const std::string tree = "file://" + (directory_ / "tree" / "a.c").string();
  reader_->open(alone, directory_ / "alone" / "a.c", "int a;\n");
  reader_->open(tree, directory_ / "tree" / "a.c", "int a;\n");
  const std::vector<ReaderNotification> opened = taken();
  ASSERT_EQ(of_method(opened, "window/logMessage").size(), 1u);
  EXPECT_EQ(text_of(of_method(opened, "window/logMessage")[0]),
            "errextract: no log for " + (directory_ / "alone" / "a.c").string());
  reader_->read_all();
  reader_->read_changed();
  EXPECT_EQ(of_method(taken(), "window/logMessage").size(), 0u) << "told once";

  for (const std::string place : {"alone", "tree"}) {
    std::ofstream(directory_ / place / "PROJECT.LOG")
        << "====> errextract-record /A.C\na.c:1:5: error: saved in " << place << "\n";
  }
  reader_->save(alone);
  reader_->save(tree);
  std::vector<std::string> messages;
  for (const ReaderNotification& notification : taken()) {
    if (const auto* published = std::get_if<DocumentDiagnostics>(&notification.params)) {
      for (const DiagnosticWithFixes& diagnostic : published->diagnostics) {
        messages.push_back(published->uri + ": " + diagnostic.message);
      }
    }
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages,
            (std::vector<std::string>{alone + ": saved in alone", tree + ": saved in tree"}));
}

// A workspace log rebuilt with only a note moved is published again: the place of each related line
// is part of what a publication shows.
TEST_F(LogReaderTest, ANoteMovedAloneIsPublishedAgain) {
  std::ofstream(directory_ / "a.c") << "int a;\n";
  std::ofstream(directory_ / "t.h") << "int t;\nint u;\n";
  const fs::path log = directory_ / "PROJECT.LOG";
  std::ofstream(log) << "====> errextract-record /A.C\na.c:1:5: error: e\nt.h:1:5: note: here\n";
  reader_->follow_workspace({directory_}, 100);
  ASSERT_EQ(publications(taken()), 1u);
  std::ofstream(log) << "====> errextract-record /A.C\na.c:1:5: error: e\nt.h:2:5: note: here\n";
  fs::last_write_time(log, fs::last_write_time(log) + std::chrono::seconds(1));
  reader_->read_changed();
  EXPECT_EQ(publications(taken()), 1u);
  reader_->read_all();
  EXPECT_EQ(publications(taken()), 0u) << "nothing changed";
}

// A log that can no longer be read (a FIFO planted in its place) takes its files' diagnostics
// with it and is warned of, once; read again, it gives them back, and a second failure is
// warned of again. For a document alone and for a file of the workspace.
TEST_F(LogReaderTest, AnUnreadableLogTakesItsDiagnosticsAndIsWarnedOfEachTime) {
  const fs::path log = directory_ / "PROJECT.LOG";
  const auto readable = [&] {
    fs::remove(log);
    std::ofstream(log) << "====> errextract-record /A.C\na.c:1:5: error: e\n";
  };
  const auto unreadable = [&] {
    fs::remove(log);
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  };
  std::ofstream(directory_ / "a.c") << "int a;\n";
  const std::string uri = "file://" + (directory_ / "a.c").string();
  for (const bool workspace : {false, true}) {
    SCOPED_TRACE(workspace ? "in the workspace" : "alone");
    reader_ = std::make_unique<LogReader>(protocol::PositionEncoding::utf16, [] {});
    readable();
    if (workspace) {
      reader_->follow_workspace({directory_}, 100);
    } else {
      reader_->open(uri, directory_ / "a.c", "int a;\n");
    }
    // The diagnostics that a.c is published with, or -1 when it is not; the warnings.
    const auto look = [&](int& published, std::size_t& warnings) {
      published = -1;
      const std::vector<ReaderNotification> all = taken();
      for (const ReaderNotification& notification : all) {
        const auto* diagnostics = std::get_if<DocumentDiagnostics>(&notification.params);
        if (diagnostics != nullptr && diagnostics->uri == uri) {
          published = static_cast<int>(diagnostics->diagnostics.size());
        }
      }
      warnings = of_method(all, "window/showMessage").size();
    };
    int published = 0;
    std::size_t warnings = 0;
    look(published, warnings);
    EXPECT_EQ(published, 1);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      unreadable();
      reader_->read_changed();
      look(published, warnings);
      EXPECT_EQ(published, 0);
      EXPECT_EQ(warnings, 1u);
      reader_->read_all();
      look(published, warnings);
      EXPECT_EQ(warnings, 0u) << "told once";
      readable();
      reader_->read_changed();
      look(published, warnings);
      EXPECT_EQ(published, 1);
      EXPECT_EQ(warnings, 0u);
    }
  }
}

// A source rewritten after its build (a checkout) while its document opens: its messages are
// placed in the text the client opened, which is older than the file now saved, and not in the
// new text; a source saved before its build is what the compiler saw, unsaved edits or not. A
// file of the workspace published before it opened is placed in the text opened, whatever the
// file holds now, as the server places a publication that has no text of its own.
TEST_F(LogReaderTest, AMessagePlacedInTheTextTheCompilerSaw) {
  const fs::path log = directory_ / "PROJECT.LOG";
  const fs::path source = directory_ / "a.c";
  const std::string uri = "file://" + source.string();
  const std::string built = "int a;\nint b = c;\n";
  const std::string checked_out = "// checked out\n" + built;
  const std::string unsaved = "int a;\n// unsaved\nint b = c;\n";
  for (const bool workspace : {false, true}) {
    for (const bool rewritten : {false, true}) {
      SCOPED_TRACE(std::string(workspace ? "in the workspace" : "alone") +
                   (rewritten ? ", rewritten after the build" : ", saved before it"));
      reader_ = std::make_unique<LogReader>(protocol::PositionEncoding::utf16, [] {});
      std::ofstream(source) << (rewritten ? built : checked_out);
      std::ofstream(log) << "====> errextract-record /A.C\na.c:2:9: error: c\n";
      const auto log_written = fs::last_write_time(log);
      fs::last_write_time(source, log_written - std::chrono::seconds(1));
      if (workspace) {
        reader_->follow_workspace({directory_}, 100);
        ASSERT_EQ(publications(taken()), 1u);
      }
      if (rewritten) {
        std::ofstream(source) << checked_out;
        fs::last_write_time(source, log_written + std::chrono::seconds(1));
      }
      const std::string opened = rewritten ? built : unsaved;
      reader_->open(uri, source, opened);
      std::vector<std::vector<std::uint64_t>> bases;
      for (const ReaderNotification& notification : taken()) {
        if (const auto* published = std::get_if<DocumentDiagnostics>(&notification.params)) {
          bases.push_back(published->base);
        }
      }
      EXPECT_EQ(bases, std::vector<std::vector<std::uint64_t>>{
                           line_hashes(workspace || rewritten ? opened : checked_out)});
    }
  }
  // Past the open, the text opened is older than any build since: a log read again is placed in
  // the file as saved, even one saved after it.
  reader_ = std::make_unique<LogReader>(protocol::PositionEncoding::utf16, [] {});
  std::ofstream(source) << built;
  reader_->open(uri, source, built);
  ASSERT_EQ(publications(taken()), 1u);
  std::ofstream(log) << "====> errextract-record /A.C\na.c:3:9: error: c\n";
  const auto rebuilt = fs::last_write_time(log) + std::chrono::seconds(2);
  fs::last_write_time(log, rebuilt);
  std::ofstream(source) << checked_out;
  fs::last_write_time(source, rebuilt + std::chrono::seconds(1));
  reader_->read_changed();
  const std::vector<ReaderNotification> again = taken();
  ASSERT_EQ(publications(again), 1u);
  EXPECT_EQ(std::get<DocumentDiagnostics>(again.back().params).base, line_hashes(checked_out));
}

// A log is followed while a document names it: once the last one is closed, what becomes of the
// log is nobody's concern, not even a warning.
TEST_F(LogReaderTest, ALogIsForgottenWithItsLastDocument) {
  const fs::path log = directory_ / "PROJECT.LOG";
  std::ofstream(log) << "====> errextract-record /A.C\na.c:1:5: error: e\n";
  std::ofstream(directory_ / "a.c") << "int a;\n";
  std::ofstream(directory_ / "b.c") << "int b;\n";
  const std::string a = "file://" + (directory_ / "a.c").string();
  const std::string b = "file://" + (directory_ / "b.c").string();
  reader_->open(a, directory_ / "a.c", "int a;\n");
  reader_->open(b, directory_ / "b.c", "int b;\n");
  ASSERT_EQ(publications(taken()), 2u);
  reader_->close(a);
  ASSERT_EQ(publications(taken()), 1u);
  // Still b's: its change is read.
  std::ofstream(log) << "====> errextract-record /B.C\nb.c:1:5: error: e\n";
  fs::last_write_time(log, fs::last_write_time(log) + std::chrono::seconds(1));
  reader_->read_changed();
  EXPECT_EQ(publications(taken()), 1u);
  reader_->close(b);
  ASSERT_EQ(publications(taken()), 1u);
  fs::remove(log);
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  reader_->read_changed();
  EXPECT_EQ(taken().size(), 0u);
}

}  // namespace
}  // namespace errextract
