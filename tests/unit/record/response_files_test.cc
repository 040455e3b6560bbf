/*
 * Checks how the text of a response file is split into arguments under two quoting styles, and how
 * an argument of the form @file gives way to the arguments in that file. The splitting test
 * compares strings alone. The expansion tests write real files into a scratch directory that is
 * the working directory while each test runs, and look at both the resulting command and the
 * message handed back through the last parameter.
 */
#include "record/response_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

TEST(SplitResponseText, AsGccAndMsvcReadThem) {
  struct Case {
    Quoting quoting;
    std::string text;
    std::vector<std::string> expected;
  };
  for (const Case& test : {
           // In the gnu rows a quoted part joins the text touching it, so "c d"e is the single
           // argument c de, and an empty pair of quotes still gives an empty argument. In the
           // windows rows a single quote is an ordinary character, so 'c d' splits at its space.
           Case{Quoting::gnu, " a\tb\n\r\nc  ", {"a", "b", "c"}},
           Case{Quoting::gnu, "'a b' \"c d\"e", {"a b", "c de"}},
           Case{Quoting::gnu, "a\\ b \\'c \"d\\\"e\" 'f\\'g'", {"a b", "'c", "d\"e", "f'g"}},
           Case{Quoting::gnu, "'' \"\" \"a'b\" 'c\"d'", {"", "", "a'b", "c\"d"}},
           // A backslash is an escape to GCC: a Windows path keeps its own only doubled.
           Case{Quoting::gnu, "C:\\dir\\a.c C:\\\\dir\\\\b.c", {"C:dira.c", "C:\\dir\\b.c"}},
           Case{Quoting::gnu, "", {}},
           Case{Quoting::windows,
                "C:\\dir\\a.c \"C:\\Program Files\\b.c\"",
                {"C:\\dir\\a.c", "C:\\Program Files\\b.c"}},
           // 2n backslashes and a quote: n of them and the quote groups; 2n+1: n and a quote.
           Case{Quoting::windows, "a\\\\\"b c\" d\\\"e f\\\\\\\"g", {"a\\b c", "d\"e", "f\\\"g"}},
           Case{Quoting::windows, "\"a\"\"b\" \"\" 'c d'", {"a\"b", "", "'c", "d'"}},
           Case{Quoting::windows, "a\\\\ \\", {"a\\\\", "\\"}},
       }) {
    EXPECT_EQ(split_response_text(test.text, test.quoting), test.expected) << test.text;
  }
}

class ExpandResponseFiles : public ::testing::Test {
 protected:
  // The old directory is read before the change. The destructor body goes back to it before the
  // members are destroyed, so the process has left the scratch directory by the time scratch_
  // goes.
  ExpandResponseFiles() : previous_(fs::current_path()) { fs::current_path(scratch_.path()); }
  ~ExpandResponseFiles() override { fs::current_path(previous_); }

  static void write(const fs::path& path, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a test expands it.
    std::ofstream(path, std::ios::binary) << text;
  }

  ScratchDirectory scratch_;
  fs::path previous_;
};

TEST_F(ExpandResponseFiles, NestedFilesRelativeToTheWorkingDirectory) {
  fs::create_directory("sub");
  write("outer.rsp", "-c 'my file.c' @sub/inner.rsp -o out.o");
  // The inner file names its own include from the working directory, not from sub. The three
  // leading bytes are a UTF-8 byte order mark, which must not end up in front of -DX.
  write("sub/inner.rsp", "\xEF\xBB\xBF-DX @sub/last.rsp");
  write("sub/last.rsp", "b.cc");
  std::string unread;
  EXPECT_EQ(expand_response_files({"@g++", "@outer.rsp", "a.c", "@"}, Quoting::gnu, unread),
            (std::vector<std::string>{"@g++", "-c", "my file.c", "-DX", "b.cc", "-o", "out.o",
                                      "a.c", "@"}));
  EXPECT_EQ(unread, "");
}

TEST_F(ExpandResponseFiles, WhatCannotBeReadIsLeftOutAndSaidOnce) {
  write("self.rsp", "x.c @self.rsp");
  write("large.rsp", std::string(most_response_bytes + 1, ' '));
  // One such file fits within the bound, but two come to at least six bytes more than it, so h.c
  // is expected once.
  write("half.rsp", std::string(most_response_bytes / 2 + 1, ' ') + "h.c");
  ASSERT_EQ(::mkfifo("fifo.rsp", 0600), 0);
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> expected;
    std::string reason;
  };
  for (const Case& test : {
           Case{{"g++", "@missing.rsp", "a.c"}, {"g++", "a.c"}, "missing.rsp"},
           Case{{"g++", "@fifo.rsp", "a.c"}, {"g++", "a.c"}, "not a regular file"},
           Case{{"g++", "@large.rsp"}, {"g++"}, "too large"},
           // The bound is on the bytes of all the files read, not of each.
           Case{{"g++", "@half.rsp", "@half.rsp"}, {"g++", "h.c"}, "too large"},
           // Read 16 deep, then no more.
           Case{{"g++", "@self.rsp"},
                {"g++", "x.c", "x.c", "x.c", "x.c", "x.c", "x.c", "x.c", "x.c", "x.c", "x.c", "x.c",
                 "x.c", "x.c", "x.c", "x.c", "x.c"},
                "16 deep"},
       }) {
    std::string unread;
    EXPECT_EQ(expand_response_files(test.command, Quoting::gnu, unread), test.expected)
        << test.command[1];
    EXPECT_NE(unread.find(test.reason), std::string::npos) << unread;
  }
  // The first reason alone.
  std::string unread;
  static_cast<void>(expand_response_files({"g++", "@one.rsp", "@two.rsp"}, Quoting::gnu, unread));
  EXPECT_NE(unread.find("one.rsp"), std::string::npos) << unread;
  EXPECT_EQ(unread.find("two.rsp"), std::string::npos) << unread;
}

}  // namespace
}  // namespace errextract
