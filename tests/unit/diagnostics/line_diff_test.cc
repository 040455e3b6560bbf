#include "diagnostics/line_diff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace errextract {
namespace {

/// The current line of each base line, -1 for none.
std::vector<long> current_lines(const LineMap& map) {
  std::vector<long> lines;
  for (std::uint32_t line = 0; line < map.base_lines(); ++line) {
    const std::optional<std::uint32_t> current = map.current_line(line);
    lines.push_back(current ? static_cast<long>(*current) : -1);
  }
  return lines;
}

/// The lines of `text`, split at '\n'.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

/// Fails unless every line `map` keeps reads as it did (but for a '\r' ending it) and the kept
/// lines keep their order, inside the current text.
void expect_sound(const LineMap& map, const std::string& base, const std::string& current,
                  const std::string& name) {
  const auto strip = [](std::string line) {
    if (line.ends_with('\r')) {
      line.pop_back();
    }
    return line;
  };
  const std::vector<std::string> base_lines = split(base);
  const std::vector<std::string> current_lines = split(current);
  ASSERT_EQ(map.base_lines(), base_lines.size()) << name;
  long previous = -1;
  for (std::uint32_t line = 0; line < map.base_lines(); ++line) {
    if (const std::optional<std::uint32_t> kept = map.current_line(line)) {
      ASSERT_LT(*kept, current_lines.size()) << name << ", base line " << line;
      EXPECT_GT(static_cast<long>(*kept), previous) << name << ", base line " << line;
      // The text's last line keeps a '\r' of its own.
      const bool base_last = line + 1 == base_lines.size();
      const bool current_last = *kept + 1 == current_lines.size();
      EXPECT_EQ(base_last ? base_lines[line] : strip(base_lines[line]),
                current_last ? current_lines[*kept] : strip(current_lines[*kept]))
          << name << ", base line " << line;
      previous = *kept;
    }
  }
}

LineMap map_of(const std::string& base, const std::string& current) {
  return LineMap(line_hashes(base), line_hashes(current));
}

struct DiffCase {
  const char* name;
  std::string base;
  std::string current;
  std::vector<long> lines;
};

TEST(LineMap, KeepsTheLinesTheDiffFindsUnchanged) {
  for (const DiffCase& test : {
           DiffCase{"the same text", "a\nb\nc\n", "a\nb\nc\n", {0, 1, 2, 3}},
           DiffCase{"a line inserted above", "a\nb\nc", "x\na\nb\nc", {1, 2, 3}},
           DiffCase{"lines inserted in the middle", "a\nb\nc\nd", "a\nb\nx\ny\nc\nd", {0, 1, 4, 5}},
           DiffCase{"a line deleted", "a\nb\nc\nd", "a\nc\nd", {0, -1, 1, 2}},
           DiffCase{"the first line deleted", "a\nb\nc", "b\nc", {-1, 0, 1}},
           DiffCase{"the last line deleted", "a\nb\nc", "a\nb", {0, 1, -1}},
           DiffCase{
               "a line changed in the middle", "a\nb\nc\nd\ne", "a\nb\nX\nd\ne", {0, 1, -1, 3, 4}},
           DiffCase{"two changes far apart",
                    "a\nb\nc\nd\ne\nf\ng",
                    "a\nB\nc\nd\ne\nF\ng",
                    {0, -1, 2, 3, 4, -1, 6}},
           DiffCase{"a change and a line inserted",
                    "a\nb\nc\nd\ne",
                    "x\na\nB\nc\nd\ny\ne",
                    {1, -1, 3, 4, 6}},
           // The longer run stays; the moved block is kept on one side only.
           DiffCase{
               "a block moved up", "a\nb\nc\nd\ne\nf", "d\ne\na\nb\nc\nf", {2, 3, 4, -1, -1, 5}},
           DiffCase{
               "a block moved down", "a\nb\nc\nd\ne\nf", "d\ne\nf\na\nb", {-1, -1, -1, 0, 1, 2}},
           DiffCase{"repeated lines, one removed", "}\n}\n}\nx", "}\n}\nx", {0, 1, -1, 2}},
           DiffCase{"repeated lines, one added", "{\n}\n{\n}", "{\n}\n{\n}\n{\n}", {0, 1, 2, 3}},
           // Edits apart, so that the diff between the common beginning and end has them all.
           DiffCase{"lines inserted in two places",
                    "a\nb\nc\nd\ne",
                    "a\nX\nb\nc\nY\nZ\nd\ne",
                    {0, 2, 3, 6, 7}},
           DiffCase{"lines deleted in two places",
                    "a\nb\nc\nd\ne\nf",
                    "a\nc\nd\nf",
                    {0, -1, 1, 2, -1, 3}},
           DiffCase{"a line deleted, one inserted further down",
                    "a\nb\nc\nd\ne",
                    "a\nc\nd\nX\ne",
                    {0, -1, 1, 2, 4}},
           DiffCase{"a line inserted, one deleted further down",
                    "a\nb\nc\nd\ne",
                    "a\nX\nb\nc\ne",
                    {0, 2, 3, -1, 4}},
           DiffCase{"everything changed", "a\nb\nc", "x\ny", {-1, -1, -1}},
           DiffCase{"both empty", "", "", {0}},
           DiffCase{"empty to lines", "", "a\nb", {-1}},
           DiffCase{"lines to empty", "a\nb", "", {-1, -1}},
           DiffCase{"a line end added at the end", "a\nb", "a\nb\n", {0, 1}},
           DiffCase{"the last line end removed", "a\nb\n", "a\nb", {0, 1, -1}},
           DiffCase{"CR LF to LF", "a\r\nb\r\nc\r\n", "a\nb\nc\n", {0, 1, 2, 3}},
           DiffCase{"LF to CR LF, a line changed", "a\nb\nc", "a\r\nB\r\nc", {0, -1, 2}},
           DiffCase{"a CR with no LF after it is text", "a\r", "a", {-1}},
           DiffCase{"a CR inside a line is text", "a\rb\nc", "ab\nc", {-1, 1}},
       }) {
    const LineMap map = map_of(test.base, test.current);
    EXPECT_EQ(current_lines(map), test.lines) << test.name;
    expect_sound(map, test.base, test.current, test.name);
  }
}

TEST(LineMap, KeepsARangeOnlyWhenItsLinesStayTogether) {
  // b and c apart, d changed.
  const LineMap map = map_of("a\nb\nc\nd\ne", "a\nb\nnew\nc\nD\ne");
  struct RangeCase {
    std::uint32_t first;
    std::uint32_t last;
    bool kept;
  };
  for (const RangeCase& test : {
           RangeCase{0, 0, true},
           RangeCase{0, 1, true},
           RangeCase{1, 2, false},
           RangeCase{2, 2, true},
           RangeCase{2, 3, false},
           RangeCase{3, 3, false},
           RangeCase{4, 4, true},
           RangeCase{4, 5, false},
           RangeCase{5, 5, false},
           RangeCase{1, 0, false},
       }) {
    EXPECT_EQ(map.keeps(test.first, test.last), test.kept) << test.first << "-" << test.last;
  }
  EXPECT_EQ(map.current_line(5), std::nullopt);
  EXPECT_EQ(map.current_line(UINT32_MAX), std::nullopt);
}

std::string numbered_lines(int first, int count, const char* prefix) {
  std::string text;
  for (int line = first; line < first + count; ++line) {
    text += prefix + std::to_string(line) + "\n";
  }
  return text;
}

TEST(LineMap, ALargeTextWithAFewEdits) {
  const std::string base = numbered_lines(0, 100000, "line ");
  // Line 30000 changed, lines 50000 to 50009 removed, three lines inserted before 70000.
  const std::string current =
      numbered_lines(0, 30000, "line ") + "changed\n" + numbered_lines(30001, 19999, "line ") +
      numbered_lines(50010, 19990, "line ") + "x\ny\nz\n" + numbered_lines(70000, 30000, "line ");
  const LineMap map = map_of(base, current);
  std::vector<long> expected;
  for (long line = 0; line <= 100000; ++line) {
    if (line == 30000 || (line >= 50000 && line < 50010)) {
      expected.push_back(-1);
    } else {
      expected.push_back(line < 50000 ? line : line < 70000 ? line - 10 : line - 7);
    }
  }
  EXPECT_EQ(current_lines(map), expected);
}

// Every other line changed: as many differences as lines.
struct Interleaved {
  std::string base;
  std::string current;
};
Interleaved interleaved(int lines) {
  Interleaved texts;
  for (int line = 0; line < lines; ++line) {
    texts.base += "base " + std::to_string(line) + "\n";
    texts.current += (line % 2 == 0 ? "current " : "base ") + std::to_string(line) + "\n";
  }
  texts.base += "base end";
  texts.current += "current end";
  return texts;
}

TEST(LineMap, FindsManyDifferencesWithinTheBound) {
  const Interleaved texts = interleaved(800);
  const LineMap map = map_of(texts.base, texts.current);
  for (std::uint32_t line = 0; line < map.base_lines(); ++line) {
    EXPECT_EQ(map.current_line(line),
              line % 2 == 1 ? std::optional<std::uint32_t>(line) : std::nullopt)
        << line;
  }
}

// Past the bound on differences, the same.
TEST(LineMap, PastItsBoundADiffIsCutShortButSound) {
  const Interleaved texts = interleaved(6000);
  // Lines added on top, so that the path that goes the furthest is off the middle diagonal.
  const std::string current = numbered_lines(0, 10, "new ") + texts.current;
  const LineMap map = map_of(texts.base, current);
  expect_sound(map, texts.base, current, "interleaved");
  // The first lines are found; the last, past the bound, count as changed.
  EXPECT_EQ(map.current_line(1), 11u);
  EXPECT_EQ(map.current_line(5999), std::nullopt);
  // It keeps the path that went furthest: 10 lines added, then two differences a line kept.
  std::uint32_t last_kept = 0;
  for (std::uint32_t line = 0; line < map.base_lines(); ++line) {
    if (map.current_line(line)) {
      last_kept = line;
    }
  }
  EXPECT_EQ(last_kept, 1013u);
}

// Few differences for so many lines, but (N + M) D passes the bound on steps: the diff stops
// before the last block is found, and what it found holds.
TEST(LineMap, ManyStepsCutADiffShort) {
  std::string block;
  for (int line = 0; line < 1000; ++line) {
    block += "x\n";
  }
  std::string base;
  std::string current;
  for (int period = 0; period < 400; ++period) {
    base += block + "base " + std::to_string(period) + "\n";
    current += block + "current " + std::to_string(period) + "\n";
  }
  const LineMap map = map_of(base, current);
  expect_sound(map, base, current, "long blocks");
  EXPECT_EQ(map.current_line(0), 0u);
  EXPECT_EQ(map.current_line(399 * 1001), std::nullopt);
}

}  // namespace
}  // namespace errextract
