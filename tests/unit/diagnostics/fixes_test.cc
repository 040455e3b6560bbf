#include "diagnostics/fixes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace errextract {
namespace {

// Where a diagnostic without a quote stands: from its column to the end of the word there.
TEST(Fixes, DiagnosticSpans) {
  struct Case {
    const char* name;
    const char* text;
    int column;
    ByteSpan span;
  };
  const Case cases[] = {
      {"a name whole, '_' in it", "int a_b = 1;", 5, {1, 5, 1, 8}},
      {"a name whole, digits in it", "int a1b = 1;", 5, {1, 5, 1, 8}},
      {"one character where no word begins", "int a_b = 1;", 9, {1, 9, 1, 10}},
      {"no column: the whole line", "int a_b = 1;", 0, {1, 1, 1, 13}},
      {"past the line's end: its end", "ab", 9, {1, 3, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextLines lines(c.text);
    EXPECT_EQ(diagnostic_span({"/p/a.c", 1, c.column, ColumnUnit::bytes}, nullptr, lines), c.span);
  }
}

// A fix holds only on lines the file still has: an edit may end at the start of the line after
// the last (the end of the text), and not one line further.
TEST(Fixes, EditsWithinTheFileLines) {
  struct Case {
    const char* name;
    const char* text;
    Edit edit;
    std::size_t fixes;
  };
  const Case cases[] = {
      {"to the last line's start", "x\n", {"/p/a.c", 1, 1, 2, 1, ColumnUnit::bytes, ""}, 1},
      // The line an edit ends at the start of is left as it is: it need not read as quoted.
      {"to the start of a line not as quoted",
       "x\ny",
       {"/p/a.c", 1, 1, 2, 1, ColumnUnit::bytes, ""},
       1},
      {"one line past the last", "x", {"/p/a.c", 1, 1, 2, 1, ColumnUnit::bytes, ""}, 0},
      {"on the last line", "x", {"/p/a.c", 1, 2, 1, 2, ColumnUnit::bytes, ";"}, 1},
      {"before the first line", "x", {"/p/a.c", 0, 1, 1, 1, ColumnUnit::bytes, ";"}, 0},
      // Within a line: from its first column to the one after its last.
      {"from past its line's end", "x\ny", {"/p/a.c", 1, 3, 2, 1, ColumnUnit::bytes, ""}, 0},
      {"ending before its start", "x", {"/p/a.c", 1, 2, 1, 1, ColumnUnit::bytes, ";"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    message.location = {"/p/a.c", 1, 1, ColumnUnit::bytes};
    message.quotes = {{"/p/a.c", 1, "x"}, {"/p/a.c", 2, ""}};
    message.fixes = {{{c.edit}, ""}};
    const TextLines lines(c.text);
    EXPECT_EQ(current_fixes(message, "/p/a.c", lines).size(), c.fixes);
  }
}

// Two edits of a fix at one place have no order to be made in: the fix is none.
TEST(Fixes, TwoEditsAtOnePlaceAreNoFix) {
  Message message;
  message.location = {"/p/a.c", 1, 1, ColumnUnit::bytes};
  message.quotes = {{"/p/a.c", 1, "x"}};
  const Edit semicolon{"/p/a.c", 1, 2, 1, 2, ColumnUnit::bytes, ";"};
  const Edit parenthesis{"/p/a.c", 1, 2, 1, 2, ColumnUnit::bytes, ")"};
  const TextLines lines("x");
  message.fixes = {{{semicolon, parenthesis}, ""}};
  EXPECT_TRUE(current_fixes(message, "/p/a.c", lines).empty());
  message.fixes = {{{semicolon}, ""}};
  EXPECT_EQ(current_fixes(message, "/p/a.c", lines).size(), 1u);
}

}  // namespace
}  // namespace errextract
