/*
 * Checks that diagnostics made for one text are shown at the right lines after that text is
 * edited. Each case plays its changes on a copy of the base text, gives `anchored` the line hashes
 * of the text before and after, and compares a one-line summary of what comes back. Only the two
 * texts' hashes tell `anchored` of the edits, never the edits themselves, so an edit that is
 * undone must bring everything back.
 */
#include "lsp/anchors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/line_diff.h"
#include "lsp/text_changes.h"

namespace errextract {
namespace {

constexpr const char* base_text =
    "#include <stdio.h>\n"
    "int main(void) {\n"
    "  int x = strlen(\"a\")\n"
    "  return x;\n"
    "}\n";
// The document the diagnostics belong to. A related place under another URI keeps its line
// whatever is edited here, hence the r7 wherever strlen is shown.
constexpr const char* here = "file:///w/a.c";

protocol::Range range(int line, int start, int end_line, int end) {
  return {{line, start}, {end_line, end}};
}

// Two diagnostics of `base_text`: one on line 2 with a related place on line 3 and one in
// another file, an include to insert before line 1 and a rename on lines 2 and 3; one over lines
// 3 and 4, with an insertion on line 3 and the deletion of line 4.
std::vector<DiagnosticWithFixes> read_diagnostics() {
  DiagnosticWithFixes strlen_call;
  strlen_call.range = range(2, 10, 2, 16);
  strlen_call.message = "strlen";
  strlen_call.related_information = {{{here, range(3, 9, 3, 10)}, "used here"},
                                     {{"file:///w/b.h", range(7, 0, 7, 0)}, "declared there"}};
  strlen_call.fixes = {
      {"Insert '#include <string.h>'", {{range(1, 0, 1, 0), "#include <string.h>\n"}}},
      {"Rename 'x' to 'y'", {{range(2, 6, 2, 7), "y"}, {range(3, 9, 3, 10), "y"}}}};
  DiagnosticWithFixes semicolon;
  semicolon.range = range(3, 2, 4, 1);
  semicolon.message = "semicolon";
  semicolon.fixes = {{"Insert ';'", {{range(3, 11, 3, 11), ";"}}},
                     {"Delete the line", {{range(4, 0, 5, 0), ""}}}};
  return {strlen_call, semicolon};
}

// What is shown, in a line: each diagnostic's message at its lines, its related places'
// lines (r) and its fixes' first edits' lines (f).
std::string summary(const std::vector<DiagnosticWithFixes>& shown) {
  // Appended piece by piece: GCC 12 misreads `"-" + std::to_string(...)` as an overlapping copy.
  std::string text;
  for (const DiagnosticWithFixes& diagnostic : shown) {
    if (!text.empty()) {
      text.append("; ");
    }
    text.append(diagnostic.message).append("@").append(std::to_string(diagnostic.range.start.line));
    // A range within one line gives one number, as in strlen@2; a longer one gives both, as in
    // semicolon@3-4.
    if (diagnostic.range.end.line != diagnostic.range.start.line) {
      text.append("-").append(std::to_string(diagnostic.range.end.line));
    }
    for (const protocol::DiagnosticRelatedInformation& related : diagnostic.related_information) {
      text.append(" r").append(std::to_string(related.location.range.start.line));
    }
    for (const DiagnosticFix& fix : diagnostic.fixes) {
      // `at` throws for a fix with no edits, so such a fix fails the test instead of reading past
      // the vector.
      text.append(" f").append(std::to_string(fix.edits.at(0).range.start.line));
    }
  }
  return text;
}

protocol::TextDocumentContentChangeEvent change(protocol::Range changed, std::string text) {
  return {changed, std::move(text)};
}
// An empty range replaces nothing: the text goes in before the given character.
protocol::TextDocumentContentChangeEvent insert(int line, int character, std::string text) {
  return change(range(line, character, line, character), std::move(text));
}

struct EditSequence {
  const char* name;
  /// The didChange notifications, in order, each with its changes.
  std::vector<std::vector<protocol::TextDocumentContentChangeEvent>> notifications;
  // The expected `summary`, empty when every diagnostic is hidden.
  std::string shown;
};

TEST(Anchored, DiagnosticsAndFixesGoWhereTheirLinesAre) {
  const std::string unchanged = "strlen@2 r3 r7 f1 f2; semicolon@3-4 f3 f4";
  const std::string include = "#include <string.h>\n";
  for (const EditSequence& test : {
           EditSequence{"no edit", {}, unchanged},
           EditSequence{"a line inserted above",
                        {{insert(0, 0, "// top\n")}},
                        "strlen@3 r4 r7 f2 f3; semicolon@4-5 f4 f5"},
           EditSequence{"a line deleted above",
                        {{change(range(0, 0, 1, 0), "")}},
                        "strlen@1 r2 r7 f0 f1; semicolon@2-3 f2 f3"},
           EditSequence{
               "the diagnostic's line edited", {{insert(2, 2, "x")}}, "semicolon@3-4 f3 f4"},
           EditSequence{"the edit undone",
                        {{insert(2, 2, "x")}, {change(range(2, 2, 2, 3), "")}},
                        unchanged},
           EditSequence{"the edit redone",
                        {{insert(2, 2, "x")}, {change(range(2, 2, 2, 3), "")}, {insert(2, 2, "x")}},
                        "semicolon@3-4 f3 f4"},
           EditSequence{"lines replaced by the same lines",
                        {{change(range(0, 0, 5, 0), base_text)}},
                        unchanged},
           EditSequence{
               "the last line of a range edited", {{insert(4, 1, " ")}}, "strlen@2 r3 r7 f1 f2"},
           EditSequence{"a related place's line edited", {{insert(3, 0, " ")}}, "strlen@2 r7 f1"},
           EditSequence{
               "the line an insertion goes before edited", {{insert(1, 0, "static ")}}, unchanged},
           EditSequence{"the include inserted",
                        {{insert(1, 0, include)}},
                        "strlen@3 r4 r7 f3; semicolon@4-5 f4 f5"},
           EditSequence{"the include inserted twice",
                        {{insert(1, 0, include)}, {insert(1, 0, include)}},
                        "strlen@4 r5 r7 f4; semicolon@5-6 f5 f6"},
           EditSequence{"the include inserted and undone",
                        {{insert(1, 0, include)}, {change(range(1, 0, 2, 0), "")}},
                        unchanged},
           EditSequence{"the include inserted after the line before it",
                        {{insert(0, 18, "\n#include <string.h>")}},
                        "strlen@3 r4 r7 f3; semicolon@4-5 f4 f5"},
           EditSequence{"the include inserted and the line after it edited",
                        {{insert(1, 0, include + "static ")}},
                        "strlen@3 r4 r7 f3; semicolon@4-5 f4 f5"},
           EditSequence{"two cursors in one notification",
                        {{insert(0, 0, "a\n"), insert(4, 0, "b\n")}},
                        "strlen@3 r5 r7 f2 f3; semicolon@5-6 f5 f6"},
           EditSequence{"the last line typed in", {{insert(5, 0, "x")}}, unchanged},
           EditSequence{"a whole other text", {{{std::nullopt, "int y;\n"}}}, ""},
       }) {
    std::string text = base_text;
    for (const auto& notification : test.notifications) {
      for (const protocol::TextDocumentContentChangeEvent& each : notification) {
        // Changes apply in order to the same string, as positions in each refer to the result of
        // the one before. A change that cannot be applied ends the test, since later positions
        // would mean nothing.
        ASSERT_TRUE(apply_change(text, each, protocol::PositionEncoding::utf16)) << test.name;
      }
    }
    EXPECT_EQ(
        summary(anchored(read_diagnostics(), line_hashes(base_text), line_hashes(text), here)),
        test.shown)
        << test.name << ", the text:\n"
        << text;
  }
}

// A log may name a line past the file's last: it goes with the last line, and is hidden while
// that line differs.
TEST(Anchored, PlacesPastTheLastLineGoWithIt) {
  DiagnosticWithFixes far;
  far.range = range(99, 0, 99, 0);
  far.message = "far";
  const auto shown = [&](const std::string& text) {
    return summary(anchored({far}, line_hashes("one\ntwo"), line_hashes(text), here));
  };
  EXPECT_EQ(shown("one\ntwo"), "far@99");
  // The last line moved down by one, and the diagnostic keeps its distance from it: 99 becomes
  // 100.
  EXPECT_EQ(shown("zero\none\ntwo"), "far@100");
  EXPECT_EQ(shown("one\ntwo!"), "");
}

}  // namespace
}  // namespace errextract
