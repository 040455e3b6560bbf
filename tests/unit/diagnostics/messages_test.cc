#include "diagnostics/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/chains.h"
#include "diagnostics/compiler_lines.h"
#include "diagnostics/display_width.h"

namespace errextract {
namespace {

const std::string fixture = MESSAGES_FIXTURE;
const std::string user_file = fixture + "/user.cc";

std::vector<std::string> lines_of_file(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

// What `compiler` writes on the fixture, line by line; empty when it is not installed.
std::vector<std::string> run_compiler(const std::string& compiler) {
  const std::string command = "cd '" + fixture + "' && command -v " + compiler +
                              " >/dev/null && { LC_ALL=C.UTF-8 " + compiler +
                              " -std=c++20 -fno-diagnostics-color -c user.cc -o /dev/null 2>&1;"
                              " echo; }";
  std::vector<std::string> lines;
  FILE* output = popen(command.c_str(), "r");
  std::string line;
  for (int c; (c = std::fgetc(output)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  pclose(output);
  return lines;
}

// The same, run once for all the tests.
const std::vector<std::string>& compiler_output(const std::string& compiler) {
  static std::map<std::string, std::vector<std::string>> outputs;
  auto [known, added] = outputs.try_emplace(compiler);
  if (added) {
    known->second = run_compiler(compiler);
  }
  return known->second;
}

// The places of the errors that `compiler` finds in the standard library's stl_algo.h, as
// "FILE:LINE" with FILE lexically normal, in its order: where they are depends on the
// library's version.
std::vector<std::string> library_errors(const std::string& compiler) {
  std::vector<std::string> places;
  for (const std::string& line : compiler_output(compiler)) {
    const std::size_t name = line.find("/stl_algo.h:");
    const std::size_t error = line.find(": error: ");
    if (name == std::string::npos || error == std::string::npos || error < name) {
      continue;
    }
    const std::size_t line_number = name + std::string_view("/stl_algo.h:").size();
    const std::string file = line.substr(0, line_number - 1);
    const std::string number = line.substr(line_number, line.find(':', line_number) - line_number);
    places.push_back(std::filesystem::path(file).lexically_normal().string() + ":" + number);
  }
  return places;
}

// One diagnostic expected in user.cc: its line, the text its byte column must point at (empty
// for no column), its severity and how its text begins.
struct Expected {
  int line;
  std::string at;
  Severity severity;
  std::string text;
};

void expect_diagnostics(const std::string& compiler, const std::vector<Expected>& expected) {
  const std::vector<std::string> output = compiler_output(compiler);
  if (output.empty()) {
    ASSERT_EQ(std::getenv("CI"), nullptr)
        << compiler << " is not installed, and CI runs every test";
    GTEST_SKIP() << compiler << " is not installed";
  }
  const std::vector<std::string> source = lines_of_file(user_file);
  const std::vector<Message> diagnostics =
      diagnostics_for_file(read_messages(output, fixture), user_file);
  ASSERT_EQ(diagnostics.size(), expected.size()) << compiler;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Message& got = diagnostics[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(compiler + ", diagnostic " + std::to_string(i) + ": " + got.text);
    EXPECT_EQ(got.location.file, user_file);
    ASSERT_EQ(got.location.line, want.line);
    const std::string& text = source[want.line - 1];
    const int column = byte_column(text, got.location.column, got.location.unit);
    if (want.at.empty()) {
      EXPECT_EQ(column, 0);
    } else {
      ASSERT_GT(column, 0);
      EXPECT_EQ(text.substr(column - 1, want.at.size()), want.at);
    }
    EXPECT_EQ(got.severity, want.severity);
    EXPECT_EQ(got.text.substr(0, want.text.size()), want.text);
  }
}

// The fixture's errors: one in a header included directly and again through another header;
// one on a tab-indented line; one after a UTF-8 string; one in a macro's expansion; std::sort
// on a std::list, whose error is deep in the standard headers.
TEST(Messages, GccOnTheFixture) {
  const std::vector<std::string> library = library_errors("g++");
  ASSERT_TRUE(library.size() == 1 || compiler_output("g++").empty());
  expect_diagnostics(
      "g++", {
                 {1, "", Severity::error,
                  "In included file broken.h:3: error: \u2018missing_type\u2019 does not name"},
                 {5, "", Severity::error, "In included file broken.h:2: error: redefinition"},
                 {8, "totl", Severity::error, "\u2018totl\u2019 was not declared"},
                 {16, "undeclared_after", Severity::error, "\u2018undeclared_after\u2019"},
                 {17, "nothing", Severity::error, "\u2018nothing\u2019 was not declared"},
                 {13, "(numbers", Severity::error,
                  "Required from here: " + library[0] + ": error: no match"},
             });
}

TEST(Messages, ClangOnTheFixture) {
  const std::vector<std::string> library = library_errors("clang++");
  ASSERT_TRUE(library.size() == 2 || compiler_output("clang++").empty());
  expect_diagnostics(
      "clang++",
      {
          {1, "", Severity::error, "In included file broken.h:3: error: unknown type name"},
          {5, "", Severity::error, "In included file broken.h:2: error: redefinition of"},
          {8, "totl", Severity::error, "use of undeclared identifier 'totl'"},
          {8, "totl", Severity::error, "cannot initialize return object"},
          {13, "sort", Severity::error,
           "Required from here: " + library[0] + ": error: invalid operands"},
          {13, "sort", Severity::error,
           "Required from here: " + library[1] + ": error: invalid operands"},
          {16, "undeclared_after", Severity::error, "use of undeclared identifier"},
          {17, "nothing", Severity::error, "use of undeclared identifier 'nothing'"},
      });
}

// The header's own messages, as the header's buffer shows them, keep their chains.
TEST(Messages, HeaderMessagesKeepTheirIncludes) {
  const std::vector<Message> messages = read_messages(compiler_output("g++"), fixture);
  const std::vector<Message> in_header = diagnostics_for_file(messages, fixture + "/broken.h");
  ASSERT_EQ(in_header.size(), 2u);
  EXPECT_EQ(in_header[0].location.line, 3);
  ASSERT_EQ(in_header[0].related.size(), 1u);
  EXPECT_EQ(in_header[0].related[0].location.file, user_file);
  EXPECT_EQ(in_header[0].related[0].kind, LinkKind::include);
  ASSERT_GE(in_header[1].related.size(), 3u);
  EXPECT_EQ(in_header[1].related[0].location.file, fixture + "/counter.h");
  EXPECT_EQ(in_header[1].related[1].location.file, user_file);
  EXPECT_EQ(in_header[1].related[2].text.substr(0, 19), "previous definition");
}

// The forms that cannot be made here, written by hand: the log's own, MSVC's with its code and
// its instantiation notes, the directory line, and lines that only look like messages.
TEST(Messages, HandWrittenForms) {
  const std::vector<Message> messages = read_messages(
      {
          "src\\main.c(12:5) : error E1001: undefined symbol",
          "errextract: Entering directory 'build'",
          "lib.c(3,7): warning C4244: 'return': conversion, possible loss of data",
          "t.h(4,10): error C2065: 'x': undeclared identifier",
          "t.cpp(9): note: see reference to function template instantiation 'void f<int>(T)' "
          "being compiled",
          "   12 | int x = y: error: not this",
          "note: the quoted form: a.c:1:2: error: not this either",
          "a.c:2: warning: no column [-Wsome-option]",
          "a.c:4294967298:1: error: no line of a file",
          "b.c:3:4: fatal error: missing.h: No such file or directory\r",
      },
      "/project");
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0].location.file, "/project/src\\main.c");
  EXPECT_EQ(messages[0].location.line, 12);
  EXPECT_EQ(messages[0].location.column, 5);
  EXPECT_EQ(messages[0].location.unit, ColumnUnit::bytes);
  EXPECT_EQ(messages[0].code, "E1001");
  EXPECT_EQ(messages[0].text, "undefined symbol");
  EXPECT_EQ(messages[1].location.file, "/project/build/lib.c");
  EXPECT_EQ(messages[1].severity, Severity::warning);
  EXPECT_EQ(messages[1].location.unit, ColumnUnit::characters);
  EXPECT_EQ(messages[1].code, "C4244");
  EXPECT_EQ(messages[1].text, "'return': conversion, possible loss of data");
  ASSERT_EQ(messages[2].related.size(), 1u);
  EXPECT_EQ(messages[2].related[0].kind, LinkKind::instantiation);
  EXPECT_EQ(messages[2].related[0].location.line, 9);
  EXPECT_EQ(messages[3].location.column, 0);
  EXPECT_EQ(messages[3].code, "-Wsome-option");
  EXPECT_EQ(messages[3].text, "no column");
  // Too large for a line: part of the file's name, never wrapped round to a small line.
  EXPECT_EQ(messages[4].location.file, "/project/build/a.c:4294967298");
  EXPECT_EQ(messages[4].location.line, 1);
  EXPECT_EQ(messages[5].severity, Severity::error);
  EXPECT_EQ(messages[5].text, "missing.h: No such file or directory");

  // MSVC's instantiation note puts the header's error where the user's code asked for it.
  const std::vector<Message> in_source = diagnostics_for_file(messages, "/project/build/t.cpp");
  ASSERT_EQ(in_source.size(), 1u);
  EXPECT_EQ(in_source[0].location.line, 9);
  EXPECT_EQ(in_source[0].text, "Required from here: t.h:4: error: 'x': undeclared identifier");
  EXPECT_EQ(in_source[0].code, "C2065");
}

// What the reader makes of a compiler's drawing under its messages: each message's marked run
// on its quote, and its fixes, a line each.
std::string drawing_summary(const std::vector<std::string>& lines) {
  std::ostringstream summary;
  for (const Message& message : read_messages(lines, "/log")) {
    summary << message.location.line << ":";
    if (const Quote* quote = own_quote(message)) {
      summary << " marks " << quote->mark_start << "-" << quote->mark_end;
    }
    for (const Fix& fix : message.fixes) {
      summary << " fix";
      for (const Edit& edit : fix.edits) {
        summary << " " << edit.line << ":" << edit.column << "-" << edit.end_line << ":"
                << edit.end_column << (edit.unit == ColumnUnit::bytes ? "b" : "") << "'"
                << edit.text << "'";
      }
    }
    summary << "\n";
  }
  return summary.str();
}

TEST(Messages, DrawingsUnderTheMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* expected;
  };
  const Case cases[] = {
      {"GCC's labels are no fix",
       {"a.c:6:25: error: invalid operands to binary +", "    6 |   s = \"abc\" + 1.5;",
        "      |       ~~~~~ ^ ~~~", "      |       |       |", "      |       char *  double"},
       "6: marks 13-14\n"},
      {"GCC's caret at the message's column, among several",
       {"a.c:1:9: error: e", "    1 | int a = b + c;", "      |     ^   ^~~~~"},
       "1: marks 9-14\n"},
      {"GCC's deletion",
       {"a.c:1:11: warning: extra ';'", "    1 | int f() {};;", "      |           ^",
        "      |           -"},
       "1: marks 11-12 fix 1:11-1:12''\n"},
      {"GCC's lines to insert go before the quote that follows them",
       {"a.c:9:3: error: 'NULL' undeclared", "    9 |   NULL;", "      |   ^~~~",
        "a.c:3:1: note: include '<stddef.h>'", "    2 | #include <a.h>",
        "  +++ |+#include <stddef.h>", "  +++ |+#include <b.h>", "    3 | int x;"},
       "9: marks 3-7 fix 3:1-3:1'#include <stddef.h>\n#include <b.h>\n'\n"},
      {"a name's replacement after a wide character",
       {"a.c:1:16: error: 'totl' undeclared", "    1 | /* \xe6\x97\xa5 */ totl;",
        "      |          ^~~~", "      |          total"},
       "1: marks 10-14 fix 1:10-1:14'total'\n"},
      {"an unmarked name replaced whole, its UTF-8 letters in it",
       {"a.c:1:1: error: e", "    1 | int caf\xc3\xa9;", "      | ^~~", "      |     cafe"},
       "1: marks 1-4 fix 1:5-1:9'cafe'\n"},
      {"Clang's bare quote, a sign replaced and a parenthesis inserted before its twin",
       {"a.c:3:9: note: use '=='", "  if (a = b) x;", "        ^",
        "        ==", "a.c:3:9: warning: w", "  if (a = b) x;", "  ~~~~^~~~~~", "          )"},
       "3: marks 9-10 fix 3:9-3:10'=='\n3: marks 3-13 fix 3:11-3:11')'\n"},
      {"neither reading holds: no fix for a name run into the name before",
       {"a.c:1:9: error: e", "x f(a);", "   ^", "   g"},
       "1: marks 4-5\n"},
      {"... nor for the name that stands there already",
       {"a.c:1:3: error: e", "x f;", "  ^", "  f"},
       "1: marks 3-4\n"},
      {"a blank between two runs, which may be one hint's own: no fix",
       {"a.c:1:1: error: e", "    1 | unsigend x;", "      | ^~~~~~~~", "      | unsigned int"},
       "1: marks 1-9\n"},
      {"past the line's end, and not just after it: no fix",
       {"a.c:1:3: error: e", "    1 | ab", "      |   ^", "      |     ;"},
       "1: marks 3-4\n"},
      {"a line with no marks under it is no quote",
       {"a.c:1:3: error: e", "  struct a;", "a.c:2:1: error: f"},
       "1:\n2:\n"},
      {"parseable fix-it lines, escapes and all, are taken over the drawing",
       {"a.c:1:1: error: e", "x;", "^", " y", R"(fix-it:"a.c":{1:1-1:2}:"\"q\\\303\251\n\t")",
        R"(fix-it:"a.c":{1:3-1:3}:";")"},
       "1: marks 1-2 fix 1:1-1:2b'\"q\\\xc3\xa9\n\t' 1:3-1:3b';'\n"},
      {"an octal escape is three digits at most: a fourth is itself",
       {"a.c:1:1: error: e", R"(fix-it:"a.c":{1:1-1:1}:"\1011")"},
       "1: fix 1:1-1:1b'A1'\n"},
      {"... nor for a name run into a letter that ends in the byte 0x80",
       {"a.c:1:1: error: e", "    1 | int caf\xc3\x80;", "      | ^~~", "      |         x"},
       "1: marks 1-4\n"},
      {"a fix-it column of 0 is no place",
       {"a.c:1:1: error: e", R"(fix-it:"a.c":{1:0-1:1}:"x")"},
       "1:\n"},
      {"a parseable line that is not one",
       {"a.c:1:1: error: e", R"(fix-it:"a.c":{1:3-1:2}:"x")", R"(fix-it:"a.c":{1:1-1:1}:"x)"},
       "1:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drawing_summary(c.lines), c.expected);
  }
}

// What keeps a hostile section cheap: a message keeps at most 16 fixes and a drawing at most 64
// quoted lines; a number is a line or a column up to nine digits, never wrapped round. (A
// number read only in part would be the same: every place wants a separator after its digits.)
TEST(Messages, Caps) {
  struct Case {
    std::size_t drawn;
    std::size_t fixes;
    std::size_t quotes;
  };
  const Case cases[] = {{16, 16, 16}, {17, 16, 17}, {64, 16, 64}, {65, 16, 64}};
  for (const Case& c : cases) {
    std::vector<std::string> fixed = {"a.c:1:1: error: e"};
    std::vector<std::string> quoted = {"a.c:100:1: error: e"};
    for (std::size_t index = 0; index < c.drawn; ++index) {
      fixed.push_back("a.c:1:1: note: n");
      fixed.push_back(R"(fix-it:"a.c":{1:1-1:1}:"x")");
      quoted.push_back("  " + std::to_string(100 + index) + " | x");
    }
    const std::vector<Message> with_fixes = read_messages(fixed, "/log");
    ASSERT_EQ(with_fixes.size(), 1u);
    EXPECT_EQ(with_fixes[0].fixes.size(), c.fixes) << c.drawn;
    const std::vector<Message> with_quotes = read_messages(quoted, "/log");
    ASSERT_EQ(with_quotes.size(), 1u);
    EXPECT_EQ(with_quotes[0].quotes.size(), c.quotes) << c.drawn;
  }

  const std::vector<Message> numbered =
      read_messages({"a.c:999999999:999999999: error: e", "a.c:1000000000:1: error: e",
                     "a.c(999999999,999999999): error C1: e", "a.c(1000000000): error C1: e",
                     R"(fix-it:"a.c":{999999999:1-999999999:999999999}:"x")",
                     R"(fix-it:"a.c":{1000000000:1-1000000000:1}:"x")"},
                    "/log");
  // Neither a.c(1000000000) nor the last fix-it line is one: the fix is the message before's.
  ASSERT_EQ(numbered.size(), 3u);
  EXPECT_EQ(numbered[0].location.line, 999999999);
  EXPECT_EQ(numbered[0].location.column, 999999999);
  EXPECT_EQ(numbered[1].location.file, "/log/a.c:1000000000");
  EXPECT_EQ(numbered[1].location.line, 1);
  EXPECT_EQ(numbered[2].location.line, 999999999);
  EXPECT_EQ(numbered[2].location.column, 999999999);
  ASSERT_EQ(numbered[2].fixes.size(), 1u);
  ASSERT_EQ(numbered[2].fixes[0].edits.size(), 1u);
  EXPECT_EQ(numbered[2].fixes[0].edits[0].end_column, 999999999);
}

TEST(Messages, ByteColumns) {
  struct Case {
    std::string line;
    int column;
    ColumnUnit unit;
    int byte;
  };
  const Case cases[] = {
      {"\treturn totl;", 16, ColumnUnit::display, 9},
      {"\treturn totl;", 9, ColumnUnit::bytes, 9},
      {"ab\tc", 9, ColumnUnit::display, 4},
      {"ab\tc", 5, ColumnUnit::display, 3},  // inside the tab: the tab itself
      {"\"h\xc3\xa9llo\" x", 9, ColumnUnit::display, 10},
      {"\"h\xc3\xa9llo\" x", 9, ColumnUnit::characters, 10},
      {"\xe6\xbc\xa2\xe5\xad\x97 x", 6, ColumnUnit::display, 8},  // two wide characters
      {"\xe6\xbc\xa2\xe5\xad\x97 x", 4, ColumnUnit::characters, 8},
      {"e\xcc\x81x", 2, ColumnUnit::display, 4},  // a combining accent has no width
      {"\xff\xfex", 3, ColumnUnit::display, 3},   // bytes of no character count one each
      {"abc", 6, ColumnUnit::display, 6},
      {"abc", 0, ColumnUnit::display, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byte_column(c.line, c.column, c.unit), c.byte)
        << c.line << " column " << c.column << " unit " << static_cast<int>(c.unit);
  }
}

}  // namespace
}  // namespace errextract

namespace errextract {
namespace {

// Where a message located in a file names it: where its place begins, before its line.
TEST(Messages, PlaceLines) {
  struct Case {
    const char* text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"h.h:1:1: error: e", {"h.h:1:1: error: e"}},
      {"other\n./h.h(3): error C1: e\nmore", {"./h.h(3): error C1: e"}},
      {"x\n/abs/h.h:2: warning: w h.h:3:\n", {"/abs/h.h:2: warning: w h.h:3:"}},
      {"h.h:1: a\nh.h:2: b", {"h.h:1: a", "h.h:2: b"}},
      {"In file included from h.h:1,", {}},
      {"a.c:1:1: note: in h.h here", {}},
      {"hh.h:1:1: error: e", {}},
      {"h.hpp:1:1: error: e", {}},
      {"ends with h.h", {}},
      {"h.h", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_lines(c.text, "h.h"), c.lines) << c.text;
  }
}

// What the reader keeps of hand-written sections: the directory a section moves to, the
// compiler its lines show, a macro's chain, and a message's whole text.
TEST(Messages, SectionsReadAsTheirCompilerWroteThem) {
  const std::string long_text(300, 'w');
  const std::vector<Message> moved =
      read_messages({"a.c:1:1: error: here", "errextract: Entering directory '/other'",
                     "a.c:2:1: error: there", "a.c:3:1: error: " + long_text},
                    "/log");
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].location.file, "/log/a.c");
  EXPECT_EQ(moved[1].location.file, "/other/a.c");
  EXPECT_EQ(moved[2].text, long_text);

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    ColumnUnit unit;
  };
  const Case cases[] = {
      {"GCC's", {"t.c: In function 'main':", "t.c:2:9: error: e"}, ColumnUnit::display},
      {"Clang's", {"t.c:2:9: error: e", "1 error generated."}, ColumnUnit::bytes},
      {"Clang's macro note",
       {"t.c:2:9: error: e", "t.c:1:9: note: expanded from macro 'M'"},
       ColumnUnit::bytes},
      {"neither's", {"t.c:2:9: error: e"}, ColumnUnit::display},
      {"both's, where GCC's rule holds",
       {"t.c: In function 'main':", "t.c:2:9: error: e", "1 error generated."},
       ColumnUnit::display},
  };
  for (const Case& c : cases) {
    const std::vector<Message> messages = read_messages(c.lines, "/log");
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].location.unit, c.unit) << c.name;
  }

  // GCC's macro chain puts an error of the macro's header at the use in the source.
  const std::vector<Message> expanded =
      read_messages({"m.c: In function 'f':", "m.h:1:18: error: 'y' undeclared",
                     "m.c:3:3: note: in expansion of macro 'USE'"},
                    "/log");
  ASSERT_EQ(expanded.size(), 1u);
  ASSERT_EQ(expanded[0].related.size(), 1u);
  EXPECT_EQ(expanded[0].related[0].kind, LinkKind::instantiation);
  const std::vector<Message> in_source = diagnostics_for_file(expanded, "/log/m.c");
  ASSERT_EQ(in_source.size(), 1u);
  EXPECT_EQ(in_source[0].location.line, 3);
  EXPECT_EQ(in_source[0].location.column, 3);
  EXPECT_EQ(in_source[0].text, "In expansion of macro 'USE': m.h:1: error: 'y' undeclared");

  // A macro defined in the source itself, used through another: the error goes to the
  // outermost use, the definition first among its related places.
  const std::vector<Message> defined_here =
      read_messages({"d.c: In function 'f':", "d.c:1:27: error: 'y' undeclared",
                     "d.c:2:18: note: in expansion of macro 'INNER'",
                     "d.c:6:15: note: in expansion of macro 'OUTER'"},
                    "/log");
  const std::vector<Message> at_use = diagnostics_for_file(defined_here, "/log/d.c");
  ASSERT_EQ(at_use.size(), 1u);
  EXPECT_EQ(at_use[0].location.line, 6);
  EXPECT_EQ(at_use[0].location.column, 15);
  EXPECT_EQ(at_use[0].text, "In expansion of macro 'OUTER': d.c:1: error: 'y' undeclared");
  ASSERT_EQ(at_use[0].related.size(), 3u);
  EXPECT_EQ(at_use[0].related[0].kind, LinkKind::origin);
  EXPECT_EQ(at_use[0].related[0].location.line, 1);
}

}  // namespace
}  // namespace errextract
