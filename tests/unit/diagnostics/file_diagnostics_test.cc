#include "diagnostics/file_diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/log_lines.h"
#include "log/parallel_scan.h"
#include "platform/platform.h"
#include "support/scratch_directory.h"
#include "support/string_streams.h"

namespace errextract {
namespace {

// The texts of each source's diagnostics, as read from `log` in reads of `read_size` bytes.
std::vector<std::vector<std::string>> texts_of(const std::string& log,
                                               const std::vector<std::filesystem::path>& sources,
                                               std::size_t read_size) {
  StringSource source(log, read_size);
  Result<std::vector<std::vector<Message>>> read = read_log_diagnostics(source, sources);
  std::vector<std::vector<std::string>> texts;
  if (!read) {
    ADD_FAILURE() << read.error();
    return texts;
  }
  for (const std::vector<Message>& diagnostics : *read) {
    texts.emplace_back();
    for (const Message& message : diagnostics) {
      texts.back().push_back(message.text);
    }
  }
  return texts;
}

// One reading for several files: each source gets the first section with its key, whatever
// else the log holds; a header gets the messages located in it, each once, from every section,
// however long the section or its header, wherever the reads cut it.
TEST(ReadLogDiagnostics, OneReadingForEveryFile) {
  const std::string long_header = "====> " + std::string(300'000, 'x') + " /B.C\n";
  const std::string long_section = std::string(300'000, '.') + "\n";
  const std::string log =
      "b.c:1:1: error: before every section\n"
      "====> errextract-record /A.C\n"
      "a.c:1:1: error: a's own\n"
      "h.h:1:1: warning: from a\n" +
      long_header +
      "In file included from b.c:1:\n"
      "h.h:1:1: warning: from a\n"
      "b.c:2:1: error: b's own\n"
      "====> errextract-record /OTHER.C\n" +
      long_section +
      "h.h:2:1: error: past the look ahead\n"
      "====> errextract-record /A.C\n"
      "a.c:9:1: error: a's second section\n"
      "h.h:3:1: error: in a's second section\n"
      "====> errextract-record /EMPTY.C\n"
      // A note of another file's message here, a message of its own in the next section.
      "====> errextract-record /X.C\n"
      "x.c:1:1: error: foreign\n"
      "h.h:2:1: note: declared here\n"
      "t.cc:5:1: error: in a source without a section\n"
      "====> errextract-record /Y.C\n"
      "h.h:2:1: note: declared here\n"
      "====> errextract-record /Z.C\n"
      "h.h:2:1: note: declared here\n"
      "h.h:1:1: warning: from a\n";
  const std::vector<std::filesystem::path> sources = {"/d/a.c",     "/d/h.h",    "/d/b.c",
                                                      "/d/empty.c", "/d/none.c", "/d/t.cc"};
  const std::vector<std::vector<std::string>> expected = {
      {"a's own"},
      {"from a", "past the look ahead", "in a's second section", "declared here"},
      {"In included file h.h:1: warning: from a", "b's own"},
      {},
      {},
      {"in a source without a section"},
  };
  for (const std::size_t read_size : {std::size_t{3}, std::size_t{4096}, SIZE_MAX}) {
    EXPECT_EQ(texts_of(log, sources, read_size), expected) << "reads of " << read_size;
  }
}

// Once every file has its own section, the rest of the log is left unread.
TEST(ReadLogDiagnostics, StopsOnceEveryFileHasItsSection) {
  std::string log = "====> errextract-record /A.C\na.c:1:1: error: e\n";
  for (int i = 0; i < 100'000; ++i) {
    log += "====> errextract-record /MORE_" + std::to_string(i) + ".C\nmore.c:1:1: error: m\n";
  }
  StringSource source(log);
  ASSERT_TRUE(read_log_diagnostics(source, {"/d/a.c"}));
  EXPECT_LT(source.offset(), log.size() / 2);
}

// Where the sources' directory can be read, a recorded section whose source is not among its
// entries gives nothing to a file that has no section of its own (a header, or a source the
// log holds no section for, looked for again): an entry of any kind and any case keeps its
// section, a header that errextract-record did not write is never of a source gone, whether
// most sections before were of sources gone or not. The same through the threads' search of a
// file.
TEST(ReadLogDiagnostics, SectionsOfSourcesGoneGiveNothing) {
  const ScratchDirectory scratch;
  const std::filesystem::path& root = scratch.path();
  for (const char* name : {"here.c", "Mixed.C", "h.h", "lib.c"}) {
    std::ofstream(root / name).put('x');
  }
  std::filesystem::create_directory(root / "dir.c");
  std::string log;
  for (const char* header :
       {"====> errextract-record /GONE_FIRST.C", "====> errextract-record /GONE_NEXT.C",
        "====> errextract-record /HERE.C", "====> errextract-record /GONE.C",
        "====> errextract-record /MIXED.C", "====> errextract-record /here.c",
        "====> errextract-record /DIR.C", "====> written by hand GONE.C"}) {
    log += std::string(header) + "\nh.h:1:1: error: from " + (header + 6) +
           "\nlib.c:1:1: error: " + (header + 6) + "\n";
  }
  const std::vector<std::string> kept = {
      "from errextract-record /HERE.C", "from errextract-record /MIXED.C",
      "from errextract-record /DIR.C", "from written by hand GONE.C"};
  std::vector<std::string> lib_kept;
  for (const std::string& text : kept) {
    lib_kept.push_back(text.substr(5));
  }
  const std::vector<std::filesystem::path> sources = {root / "h.h", root / "lib.c"};
  EXPECT_EQ(texts_of(log, sources, 7), (std::vector<std::vector<std::string>>{kept, lib_kept}));
  const std::filesystem::path path = root / "PROJECT.LOG";
  std::ofstream(path, std::ios::binary) << log;
  Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path);
  ASSERT_TRUE(opened) << opened.error();
  Result<std::vector<std::vector<Message>>> alone =
      read_log_diagnostics(**opened, {root / "lib.c"}, opened->get());
  ASSERT_TRUE(alone) << alone.error();
  std::vector<std::string> texts;
  for (const Message& message : alone->front()) {
    texts.push_back(message.text);
  }
  EXPECT_EQ(texts, lib_kept);
}

// The look ahead that lets a reading pass over sections that cannot hold a file's messages:
// a section held whole, or none when it is longer than the block.
// A file is known by what it is, not by how a path spells it: a log that names it through a
// link to its directory gives it its messages, and so does one that names its real path when the
// file is asked for through the link; each comes back under the name it was asked by.
TEST(ReadLogDiagnostics, FilesAreKnownByIdentity) {
  const ScratchDirectory scratch;
  const std::filesystem::path& root = scratch.path();
  std::filesystem::create_directories(root / "real" / "app");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  const std::string real = (root / "real" / "app" / "report.c").string();
  const std::string linked = (root / "link" / "app" / "report.c").string();
  for (const auto& [named_in_log, asked] : {std::pair{linked, real}, std::pair{real, linked}}) {
    const std::string log = "====> errextract-record /REPORT.C\n" + named_in_log +
                            ":1:1: error: found\n" + named_in_log + ":2:1: note: here\n";
    StringSource source(log);
    Result<std::vector<std::vector<Message>>> read =
        read_log_diagnostics(source, {std::filesystem::path(asked)});
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ((*read)[0].size(), 1u) << "asked for " << asked;
    const Message& message = (*read)[0][0];
    EXPECT_EQ(message.location.file, asked);
    ASSERT_EQ(message.related.size(), 1u);
    EXPECT_EQ(message.related[0].location.file, asked);
  }
}

// Every file's diagnostics from one log: a unity build's section gives each source it includes
// what a section of its own would (its messages, and a header's at its include line), and a
// header in another directory the messages located in it; a section whose file is not among
// the directory's is not read.
TEST(ReadEveryFileDiagnostics, UnityBuildsAndOtherDirectories) {
  const std::string log =
      "====> errextract-record /UNITY_0_CXX.CXX\n"
      "/src/os.cc: In function 'void f()':\n"
      "/src/os.cc:10:5: error: in the source\n"
      "In file included from /src/os.cc:2,\n"
      "                 from /build/unity_0_cxx.cxx:4:\n"
      "/include/os.h:75:21: error: in the header\n"
      "/src/util.h:3:1: warning: in a header the unity file includes\n"
      "====> errextract-record /GONE.CXX\n"
      "/src/os.cc:1:1: error: from a file gone\n";
  StringSource source(log, 5);
  FileIdentities identities;
  Result<LogFiles> read =
      read_every_file_diagnostics(source, {"/build/unity_0_cxx.cxx"}, identities);
  ASSERT_TRUE(read) << read.error();
  std::map<std::string, std::vector<std::string>> texts;
  for (const auto& [file, messages] : read->files) {
    for (const Message& message : messages) {
      texts[file].push_back(std::to_string(message.location.line) + " " + message.text);
    }
  }
  EXPECT_EQ(texts["/src/os.cc"],
            (std::vector<std::string>{
                "10 in the source", "2 In included file /include/os.h:75: error: in the header"}));
  EXPECT_EQ(texts["/include/os.h"], (std::vector<std::string>{"75 in the header"}));
  EXPECT_EQ(texts["/src/util.h"],
            (std::vector<std::string>{"3 in a header the unity file includes"}));
  EXPECT_EQ(texts.size(), 4u) << "the unity file, and no other";
  EXPECT_EQ(read->own_sections, (std::set<std::string>{"/build/unity_0_cxx.cxx"}));
}

// The logs of several directories read with one `FileIdentities`, as a walk reads them: each
// log's files are its own directory's, a file of the same name elsewhere another, and a
// directory reached through a link named by what it is, as a fresh one would name them.
TEST(ReadEveryFileDiagnostics, LogsSharingIdentitiesKeepEachDirectorysFiles) {
  const ScratchDirectory scratch;
  const std::filesystem::path root = std::filesystem::canonical(scratch.path());
  for (const char* directory : {"a", "b", "inc"}) {
    std::filesystem::create_directories(root / directory);
  }
  std::filesystem::create_directory_symlink(root / "a", root / "link");
  FileIdentities identities;
  std::map<std::string, std::vector<std::string>> texts;
  for (const auto& [directory, name] :
       {std::pair{root / "link", "a"}, std::pair{root / "b", "b"}, std::pair{root / "a", "a"}}) {
    std::ofstream(directory / "f.c") << "int f;\n";
    const std::string log = std::string("====> errextract-record /F.C\nf.c:1:1: error: in ") +
                            name + "\n../inc/h.h:1:1: error: from " + name + "\n";
    StringSource source(log);
    Result<LogFiles> read = read_every_file_diagnostics(source, {directory / "f.c"}, identities);
    ASSERT_TRUE(read) << read.error();
    for (const auto& [file, messages] : read->files) {
      for (const Message& message : messages) {
        texts[file].push_back(message.text);
      }
    }
  }
  EXPECT_EQ(texts, (std::map<std::string, std::vector<std::string>>{
                       {(root / "a" / "f.c").string(), {"in a", "in a"}},
                       {(root / "b" / "f.c").string(), {"in b"}},
                       {(root / "inc" / "h.h").string(), {"from a", "from b", "from a"}}}));
}

// One source compiled for several targets: each reading gives the union of the messages of the
// key's sections, each once, those that only some targets hold saying which; a section of the
// key after another's is none of its targets' (nor one of a file gone); the limit holds.
TEST(ReadLogDiagnostics, TheUnionOfTheTargetsSections) {
  const std::string log =
      "====> errextract-record /MAIN.CC/a.o\n"
      "main.cc:1:1: warning: in every target\n"
      "main.cc:2:1: error: in a and b\n"
      "====> errextract-record /MAIN.CC/b.o\n"
      "main.cc:2:1: error: in a and b\n"
      "main.cc:3:1: warning: only in b\n"
      "main.cc:1:1: warning: in every target\n"
      "main.cc:3:1: warning: only in b\n"
      "====> errextract-record /MAIN.CC/c.o\n"
      "main.cc:1:1: warning: in every target\n"
      "main.cc:4:1: warning: only in c\n"
      "====> errextract-record /UTIL.CC/u.o\n"
      "util.cc:1:1: error: in util\n"
      "====> errextract-record /MAIN.CC/d.o\n"
      "main.cc:5:1: error: after another key's section\n";
  const std::vector<std::string> expected = {
      "1 warning in every target",
      "2 error in a and b (only in targets a.o, b.o)",
      "3 warning only in b (only in target b.o)",
      "4 warning only in c (only in target c.o)",
  };
  const auto summary = [](const std::vector<Message>& messages) {
    std::vector<std::string> lines;
    for (const Message& message : messages) {
      std::string line = std::to_string(message.location.line) + " " +
                         std::string(severity_name(message.severity)) + " " + message.text;
      for (const RelatedLocation& related : message.related) {
        EXPECT_EQ(related.location.line, message.location.line) << line;
        line += " (" + related.text + ")";
      }
      lines.push_back(line);
    }
    return lines;
  };
  for (const std::size_t read_size : {std::size_t{5}, log.size()}) {
    for (const bool with_util : {false, true}) {
      std::vector<std::filesystem::path> sources = {"/d/main.cc"};
      if (with_util) {
        sources.push_back("/d/util.cc");
      }
      StringSource source(log, read_size);
      Result<std::vector<std::vector<Message>>> read = read_log_diagnostics(source, sources);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(summary((*read)[0]), expected) << read_size << " " << with_util;
      StringSource every(log, read_size);
      FileIdentities identities;
      Result<LogFiles> files = read_every_file_diagnostics(every, sources, identities);
      ASSERT_TRUE(files) << files.error();
      EXPECT_EQ(summary(files->files["/d/main.cc"]), expected) << read_size << " " << with_util;
    }
  }
  // Targets whose sections agree name none.
  StringSource agreeing(
      "====> errextract-record /MAIN.CC/a.o\nmain.cc:1:1: error: same\n"
      "====> errextract-record /MAIN.CC/b.o\nmain.cc:1:1: error: same\n");
  Result<std::vector<std::vector<Message>>> agreed = read_log_diagnostics(agreeing, {"/d/main.cc"});
  ASSERT_TRUE(agreed) << agreed.error();
  EXPECT_EQ(summary((*agreed)[0]), (std::vector<std::string>{"1 error same"}));
  // A second target's new messages count against the file's limit.
  std::string many =
      "====> errextract-record /MAIN.CC/a.o\nmain.cc:1:1: error: first\n"
      "====> errextract-record /MAIN.CC/b.o\n";
  for (std::size_t line = 1; line <= most_messages_per_file + 5; ++line) {
    many += "main.cc:" + std::to_string(line) + ":1: error: second\n";
  }
  StringSource limited(many);
  Result<std::vector<std::vector<Message>>> cut = read_log_diagnostics(limited, {"/d/main.cc"});
  ASSERT_TRUE(cut) << cut.error();
  ASSERT_EQ((*cut)[0].size(), most_messages_per_file + 1);
  EXPECT_EQ(messages_not_kept((*cut)[0].back()), 6u);
}

// A log large enough for the threads gives each source, read alone, what one pass over the log
// for all of them gives it, a section found in its part or not at all.
TEST(ReadLogDiagnostics, ALargeLogGivesWhatOnePassGives) {
  std::string log;
  for (int section = 0; log.size() < parallel_scan_threshold + 1024 * 1024; ++section) {
    log += "====> errextract-record /S" + std::to_string(section) + ".C\ns" +
           std::to_string(section) + ".c:1:1: error: section " + std::to_string(section) + "\n" +
           std::string(500, '.') + "\n";
    // Shown in the source only from its own section, at the include line: a reading that missed
    // the section and fell back on the messages located in the file would lose it.
    if (section == 7000) {
      log += "In file included from s7000.c:1:\nh.h:1:1: error: in a header\n";
    }
  }
  const ScratchDirectory scratch;
  const std::filesystem::path path = scratch / "PROJECT.LOG";
  std::ofstream(path, std::ios::binary) << log;
  // The header alone too, whose messages lie in other sections than its own: a search in parts
  // for its section would find none.
  const std::vector<std::filesystem::path> sources = {"/d/s0.c",     "/d/s7000.c", "/d/s14000.c",
                                                      "/d/absent.c", "/d/s1.c",    "/d/h.h"};
  Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path);
  ASSERT_TRUE(opened) << opened.error();
  const std::unique_ptr<platform::ReadableFile> file = std::move(*opened);
  std::vector<std::vector<std::string>> texts;
  for (const std::filesystem::path& source : sources) {
    ASSERT_TRUE(file->rewind());
    Result<std::vector<std::vector<Message>>> parted =
        read_log_diagnostics(*file, {source}, file.get());
    ASSERT_TRUE(parted) << parted.error();
    texts.emplace_back();
    for (const Message& message : parted->front()) {
      texts.back().push_back(message.text);
    }
  }
  EXPECT_EQ(texts, texts_of(log, sources, 4096));
  EXPECT_EQ(texts[2], std::vector<std::string>{"section 14000"});
  EXPECT_EQ(texts[1].size(), 2u);
  EXPECT_EQ(texts[5], std::vector<std::string>{"in a header"});
}

TEST(PeekSection, ShowsASectionHeldWholeAndMovesNothing) {
  struct Case {
    std::string log;
    std::optional<std::string> section;
  };
  const Case cases[] = {
      {"a\nb\n====> next\nc\n", "a\nb"},
      {"====> next\nc\n", ""},
      {"a\nb\n", "a\nb\n"},
      {"", ""},
      {std::string(40, 'x') + "\n====> next\n", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const std::size_t read_size : {std::size_t{3}, SIZE_MAX}) {
      SCOPED_TRACE(c.log + ", reads of " + std::to_string(read_size));
      StringSource log(c.log, read_size);
      Result<LogLines> made = LogLines::make(log, 32);
      ASSERT_TRUE(made);
      LogLines& lines = *made;
      const std::optional<std::string_view> section = lines.peek_section();
      EXPECT_EQ(section ? std::optional<std::string>(*section) : std::nullopt, c.section);
      RecordingSink rest;
      while (!lines.at_end()) {
        ASSERT_TRUE(lines.copy_line(&rest));
      }
      EXPECT_EQ(rest.text(), c.log);
    }
  }
}

// `count` messages of `file`, numbered from `first`, each with a note: a section of a planted
// log.
std::string numbered_messages(const std::string& file, std::size_t first, std::size_t count) {
  std::string lines;
  for (std::size_t number = first; number < first + count; ++number) {
    lines += file + ":1:1: error: message " + std::to_string(number) + "\n" + file +
             ":2:1: note: note of " + std::to_string(number) + "\n";
  }
  return lines;
}

// What one file's diagnostics say, the first and the last two: a message's text and its notes'.
std::vector<std::string> ends_of(const std::vector<Message>& messages) {
  std::vector<std::string> texts;
  for (std::size_t index : {std::size_t{0}, messages.size() - 2, messages.size() - 1}) {
    if (index < messages.size()) {
      std::string text = messages[index].text;
      for (const RelatedLocation& related : messages[index].related) {
        text += " / " + related.text;
      }
      texts.push_back(text);
    }
  }
  return texts;
}

// A planted log of more messages than a file keeps: each file gets the first ones and a last
// diagnostic that says how many more there are, its section's or those located in it, and the
// notes of the messages dropped are dropped with them.
TEST(ReadLogDiagnostics, AFileKeepsAtMostItsLimitOfMessages) {
  constexpr std::size_t most = most_messages_per_file;
  const std::string log = "====> errextract-record /A.C\n" + numbered_messages("a.c", 0, most + 7) +
                          "====> errextract-record /B.C\n" + numbered_messages("h.h", 0, most) +
                          "====> errextract-record /C.C\n" + numbered_messages("h.h", most - 2, 5);
  StringSource source(log);
  Result<std::vector<std::vector<Message>>> read =
      read_log_diagnostics(source, {"/d/a.c", "/d/h.h"});
  ASSERT_TRUE(read) << read.error();
  const std::string last =
      "message " + std::to_string(most - 1) + " / note of " + std::to_string(most - 1);
  EXPECT_EQ((*read)[0].size(), most + 1);
  EXPECT_EQ(ends_of((*read)[0]),
            (std::vector<std::string>{"message 0 / note of 0", last,
                                      "7 more messages of this file in the log, not shown"}));
  EXPECT_EQ((*read)[0].back().location.file, "/d/a.c");
  // Two of the header's in the second section are ones it has; three are more.
  EXPECT_EQ((*read)[1].size(), most + 1);
  EXPECT_EQ(ends_of((*read)[1]),
            (std::vector<std::string>{"message 0 / note of 0", last,
                                      "3 more messages of this file in the log, not shown"}));
  EXPECT_EQ(messages_not_kept((*read)[1].back()), std::optional<std::size_t>(3));
  EXPECT_EQ(messages_not_kept((*read)[1].front()), std::nullopt);
}

// Messages that hold more than a file may: long ones, one of countless notes, one reached
// through countless includes. Each file keeps what fits, and says how many more there are.
TEST(ReadLogDiagnostics, AFileKeepsAtMostItsLimitOfBytes) {
  std::string log = "====> errextract-record /A.C\n";
  constexpr std::size_t long_ones = 400;
  for (std::size_t number = 0; number < long_ones; ++number) {
    log += "a.c:1:1: error: " + std::string(60'000, 'x') + "\n";
  }
  log += "====> errextract-record /B.C\nb.c:1:1: error: of long notes\n";
  for (std::size_t number = 0; number < long_ones; ++number) {
    log += "b.c:2:1: note: " + std::string(60'000, 'x') + "\n";
  }
  log += "====> errextract-record /D.C\nd.c:1:1: error: of countless notes\n";
  for (int number = 0; number < 100'000; ++number) {
    log += "d.c:2:1: note: a note\n";
  }
  log += "====> errextract-record /C.C\nIn file included from h.h:1,\n";
  for (int number = 0; number < 100'000; ++number) {
    log += "                 from c.c:1,\n";
  }
  for (int number = 0; number < 100'000; ++number) {
    log += "h.h:2:1:   required from here\n";
  }
  log += "h.h:1:1: error: deep\n";
  StringSource source(log);
  Result<std::vector<std::vector<Message>>> read =
      read_log_diagnostics(source, {"/d/a.c", "/d/b.c", "/d/h.h", "/d/d.c"});
  ASSERT_TRUE(read) << read.error();
  const std::vector<Message>& long_kept = (*read)[0];
  ASSERT_GE(long_kept.size(), 2u);
  EXPECT_LE((long_kept.size() - 2) * 60'000, most_bytes_per_file);
  EXPECT_EQ(long_kept.size() - 1 + messages_not_kept(long_kept.back()).value_or(0), long_ones);
  ASSERT_EQ((*read)[1].size(), 1u);
  const std::size_t notes = (*read)[1][0].related.size();
  EXPECT_GT(notes, 0u);
  EXPECT_LE(notes * 60'000, most_bytes_per_file);
  ASSERT_EQ((*read)[3].size(), 1u);
  EXPECT_EQ((*read)[3][0].related.size(), 2048u);
  ASSERT_EQ((*read)[2].size(), 1u);
  EXPECT_LE((*read)[2][0].related.size(), 2 * 256u);
}

// Every file's diagnostics from a log of more messages than a log keeps: the sections past the
// limit are counted, not read, and each file still keeps at most its own limit.
TEST(ReadEveryFileDiagnostics, ALogKeepsAtMostItsLimitOfMessages) {
  constexpr std::size_t per_file = most_messages_per_file;
  constexpr std::size_t sections = most_messages_per_log / per_file + 2;
  std::string log;
  std::vector<std::filesystem::path> sources;
  for (std::size_t section = 0; section < sections; ++section) {
    const std::string name = "s" + std::to_string(section) + ".c";
    sources.push_back("/d/" + name);
    log += "====> errextract-record /S" + std::to_string(section) + ".C\n";
    // A note alone, before any message, is a message, counted as one where none is kept.
    if (section == sections - 1) {
      log += name + ":3:1: note: alone\n";
    }
    log += numbered_messages(name, 0, per_file - 1) + "h.h:1:1: warning: in the header " +
           std::to_string(section) + "\n";
  }
  StringSource source(log);
  FileIdentities identities;
  Result<LogFiles> read = read_every_file_diagnostics(source, sources, identities);
  ASSERT_TRUE(read) << read.error();
  std::vector<std::string> counts;
  for (std::size_t section = 0; section < sections; ++section) {
    const std::vector<Message>& messages = read->files["/d/s" + std::to_string(section) + ".c"];
    const std::optional<std::size_t> more =
        messages.empty() ? std::nullopt : messages_not_kept(messages.back());
    counts.push_back(std::to_string(messages.size()) + " " + std::to_string(more.value_or(0)));
  }
  std::vector<std::string> expected(sections - 2, std::to_string(per_file - 1) + " 0");
  expected.push_back("1 " + std::to_string(per_file));
  expected.push_back("1 " + std::to_string(per_file + 1));
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(read->files["/d/h.h"].size(), sections - 2);
}

// Sections of long messages: those past what a log may hold keep what is left of it.
TEST(ReadEveryFileDiagnostics, ALogKeepsAtMostItsLimitOfBytes) {
  constexpr std::size_t per_section = 200;
  static_assert(2 * per_section * 60'000 < most_bytes_per_log &&
                3 * per_section * 60'000 > most_bytes_per_log);
  std::string log;
  for (const char* name : {"A", "B", "C"}) {
    log += std::string("====> errextract-record /") + name + ".C\n";
    for (std::size_t number = 0; number < per_section; ++number) {
      log += std::string(1, static_cast<char>(name[0] - 'A' + 'a')) +
             ".c:1:1: error: " + std::string(60'000, 'x') + "\n";
    }
  }
  // Past the log's limit, a note alone is a message, counted as one.
  log += "====> errextract-record /D.C\nd.c:1:1: note: alone\nd.c:2:1: error: e\n";
  StringSource source(log);
  FileIdentities identities;
  Result<LogFiles> read =
      read_every_file_diagnostics(source, {"/d/a.c", "/d/b.c", "/d/c.c", "/d/d.c"}, identities);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->files["/d/a.c"].size(), per_section);
  EXPECT_EQ(read->files["/d/b.c"].size(), per_section);
  const std::vector<Message>& last = read->files["/d/c.c"];
  ASSERT_GE(last.size(), 2u);
  EXPECT_LT(last.size(), per_section);
  EXPECT_EQ(last.size() - 1 + messages_not_kept(last.back()).value_or(0), per_section);
  ASSERT_EQ(read->files["/d/d.c"].size(), 1u);
  EXPECT_EQ(messages_not_kept(read->files["/d/d.c"].back()), std::optional<std::size_t>(2));
}

// A header named by several sections of one log keeps at most a file's limit of their messages.
TEST(ReadEveryFileDiagnostics, AHeaderKeepsAtMostItsLimitOfMessages) {
  constexpr std::size_t half = most_messages_per_file / 2;
  const std::string log = "====> errextract-record /A.C\n" + numbered_messages("h.h", 0, half + 3) +
                          "====> errextract-record /B.C\n" +
                          numbered_messages("h.h", half + 3, half);
  StringSource source(log);
  FileIdentities identities;
  Result<LogFiles> read = read_every_file_diagnostics(source, {"/d/a.c", "/d/b.c"}, identities);
  ASSERT_TRUE(read) << read.error();
  const std::vector<Message>& header = read->files["/d/h.h"];
  ASSERT_EQ(header.size(), most_messages_per_file + 1);
  EXPECT_EQ(messages_not_kept(header.back()), std::optional<std::size_t>(3));
}

// Messages gathered from several logs are cut as one log's are, the ones not kept summed.
TEST(KeepFirstMessages, CutsToTheLimitAndSumsTheRest) {
  std::vector<Message> messages(most_messages_per_file + 5);
  messages[3].text = "a message";
  messages.push_back(more_messages("/d/h.h", 10));
  keep_first_messages(messages, "/d/h.h");
  ASSERT_EQ(messages.size(), most_messages_per_file + 1);
  EXPECT_EQ(messages[3].text, "a message");
  EXPECT_EQ(messages_not_kept(messages.back()), std::optional<std::size_t>(15));
  EXPECT_EQ(messages.back().location.file, "/d/h.h");
}

TEST(ReadLogDiagnostics, AFailedReadFails) {
  StringSource source("====> errextract-record /A.C\na.c:1:1: error: e\n", SIZE_MAX, true);
  const auto read = read_log_diagnostics(source, {"/d/h.h"});
  ASSERT_FALSE(read);
  // The server warns with this: the log's reason, not only that a read failed.
  EXPECT_EQ(read.error(), "cannot read the log to its end: Input/output error");
}

}  // namespace
}  // namespace errextract
