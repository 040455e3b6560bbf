/*
 * Checks how one change carries diagnostics along without the old text at hand. `carry_through`
 * gets the change, the document's URI and the diagnostics, which it updates in place: those on
 * edited lines are removed and those below move by the lines gained or lost. A second test applies
 * two changes in a row, so the second one's positions count in the lines the first one left.
 */
#include "lsp/edits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace errextract {
namespace {

protocol::Range lines(int first, int last) {
  return {{first, 0}, {last, 3}};
}

struct EditCase {
  const char* name;
  // No range means that the text replaces the whole document, which leaves no diagnostic.
  std::optional<protocol::Range> range;
  // What replaces the range; empty for a plain deletion.
  std::string text;
  /// The first lines of the diagnostics left, from the ones on lines 2, 4 and 6 (from 0).
  std::vector<int> left;
};

TEST(CarryThrough, MovesOrRemovesByTheLinesTouched) {
  for (const EditCase& test : {
           EditCase{"a line inserted on top", protocol::Range{{0, 0}, {0, 0}}, "new\n", {3, 5, 7}},
           EditCase{"a line inserted before a diagnostic's",
                    protocol::Range{{2, 0}, {2, 0}},
                    "new\n",
                    {3, 5, 7}},
           EditCase{"a line's end broken", protocol::Range{{3, 1}, {3, 1}}, "\n", {2, 5, 7}},
           EditCase{
               "text typed on a diagnostic's line", protocol::Range{{4, 2}, {4, 2}}, "x", {2, 6}},
           EditCase{"whole lines deleted", protocol::Range{{0, 0}, {2, 0}}, "", {0, 2, 4}},
           EditCase{"whole lines replaced", protocol::Range{{2, 0}, {4, 0}}, "a\nb\nc\n", {5, 7}},
           EditCase{"lines joined across one", protocol::Range{{3, 2}, {5, 0}}, "", {2, 4}},
           EditCase{"lines deleted below all", protocol::Range{{7, 0}, {9, 0}}, "", {2, 4, 6}},
           EditCase{"the whole text", std::nullopt, "new text\n", {}},
       }) {
    std::vector<DiagnosticWithFixes> diagnostics;
    for (const int line : {2, 4, 6}) {
      DiagnosticWithFixes diagnostic;
      diagnostic.range = lines(line, line);
      diagnostics.push_back(diagnostic);
    }
    carry_through({test.range, test.text}, "file:///a.c", diagnostics);
    std::vector<int> left;
    for (const DiagnosticWithFixes& diagnostic : diagnostics) {
      left.push_back(diagnostic.range.start.line);
      // Both ends must move together, so a diagnostic of one line stays on one line.
      EXPECT_EQ(diagnostic.range.end.line, diagnostic.range.start.line) << test.name;
    }
    EXPECT_EQ(left, test.left) << test.name;
  }
}

// A related place in the same document moves with its lines; one in another document, or above
// the change, stays; a diagnostic over several lines goes when any of them is edited.
TEST(CarryThrough, RelatedPlacesAndLongRanges) {
  DiagnosticWithFixes diagnostic;
  diagnostic.range = lines(5, 5);
  diagnostic.related_information = {{{"file:///a.c", lines(8, 8)}, "below"},
                                    {{"file:///a.c", lines(1, 1)}, "above"},
                                    {{"file:///b.h", lines(8, 8)}, "elsewhere"}};
  DiagnosticWithFixes long_one;
  long_one.range = lines(3, 4);
  std::vector<DiagnosticWithFixes> diagnostics = {diagnostic, long_one};
  carry_through({protocol::Range{{2, 0}, {2, 0}}, "x\ny\n"}, "file:///a.c", diagnostics);
  ASSERT_EQ(diagnostics.size(), 2u);
  // A reference into the first diagnostic, read before the next `carry_through`, which may remove
  // elements of the vector.
  const auto& related = diagnostics[0].related_information;
  EXPECT_EQ(diagnostics[0].range.start.line, 7);
  EXPECT_EQ(related[0].location.range.start.line, 10);
  EXPECT_EQ(related[1].location.range.start.line, 1);
  EXPECT_EQ(related[2].location.range.start.line, 8);
  carry_through({protocol::Range{{6, 1}, {6, 2}}, ""}, "file:///a.c", diagnostics);
  ASSERT_EQ(diagnostics.size(), 1u) << "the range from line 5 to 6 was edited";
  EXPECT_EQ(diagnostics[0].range.start.line, 7);
}

}  // namespace
}  // namespace errextract
