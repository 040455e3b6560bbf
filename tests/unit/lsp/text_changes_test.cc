/*
 * Checks how document edits sent as line and character ranges are applied to a string, and how the
 * line diff then follows lines across them. Table-driven cases run apply_change on one text at a
 * time, covering clamped positions, both encodings and refused ranges. The applied helper chains
 * several changes, so that each range is read against the text the previous change left. Its
 * result is compared with a text written out by hand, or hashed line by line with the base text
 * and given to LineMap to see which lines survive.
 */
#include "lsp/text_changes.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/line_diff.h"

namespace errextract {
namespace {

using protocol::PositionEncoding;

// The end is exclusive: range(0, 1, 0, 3) covers characters 1 and 2, and equal start and end make
// an insertion point.
protocol::Range range(int start_line, int start_character, int end_line, int end_character) {
  return {{start_line, start_character}, {end_line, end_character}};
}

struct ChangeCase {
  const char* name;
  std::string text;
  // With no range, the new text replaces the whole document.
  std::optional<protocol::Range> range;
  std::string new_text;
  // Decides whether a character offset counts bytes or UTF-16 units: the place after "a😀" is 5 in
  // UTF-8 but 3 in UTF-16.
  PositionEncoding encoding;
  std::string expected;
};

// "😀" is 4 bytes and two UTF-16 units; "é" 2 bytes and "€" 3, one unit each.
TEST(ApplyChange, PlacesPositionsAsTheProtocolCountsThem) {
  const PositionEncoding utf16 = PositionEncoding::utf16;
  const PositionEncoding utf8 = PositionEncoding::utf8;
  for (const ChangeCase& test : {
           ChangeCase{"the whole text", "old\ntext\n", std::nullopt, "new", utf16, "new"},
           ChangeCase{"inserted at a line's start", "hello\nworld\n", range(1, 0, 1, 0), "new ",
                      utf16, "hello\nnew world\n"},
           ChangeCase{"replaced across lines", "hello\nworld\n", range(0, 3, 1, 2), "X", utf16,
                      "helXrld\n"},
           ChangeCase{"a line end removed", "ab\ncd\n", range(0, 2, 1, 0), "", utf16, "abcd\n"},
           ChangeCase{"a character past a line's end", "hello\nworld\n", range(0, 99, 0, 99), "!",
                      utf16, "hello!\nworld\n"},
           ChangeCase{"past a line's end, before its CR LF", "ab\r\ncd", range(0, 10, 0, 10), "!",
                      utf16, "ab!\r\ncd"},
           ChangeCase{"a CR LF removed", "ab\r\ncd", range(0, 2, 1, 0), "", utf16, "abcd"},
           ChangeCase{"a CR at the text's end is text", "ab\r", range(0, 3, 0, 3), "!", utf16,
                      "ab\r!"},
           ChangeCase{"lines past the last", "ab\ncd", range(7, 0, 9, 3), "!", utf16, "ab\ncd!"},
           ChangeCase{"to a line past the last", "ab\ncd\n", range(0, 1, 100, 0), "", utf16, "a"},
           ChangeCase{"the largest positions", "ab\ncd", range(INT_MAX, INT_MAX, INT_MAX, INT_MAX),
                      "!", utf16, "ab\ncd!"},
           ChangeCase{"the empty line after the last line end", "ab\n", range(1, 5, 1, 5), "!",
                      utf16, "ab\n!"},
           ChangeCase{"into an empty text", "", range(0, 0, 0, 0), "x", utf16, "x"},
           ChangeCase{"into an empty text, past its end", "", range(3, 3, 4, 4), "x", utf16, "x"},
           ChangeCase{"UTF-16, after a 4-byte character", "a😀b\n", range(0, 3, 0, 3), "X", utf16,
                      "a😀Xb\n"},
           ChangeCase{"UTF-16, inside a surrogate pair", "a😀b\n", range(0, 2, 0, 2), "X", utf16,
                      "aX😀b\n"},
           ChangeCase{"UTF-16, a 4-byte character removed", "a😀b\n", range(0, 1, 0, 3), "", utf16,
                      "ab\n"},
           ChangeCase{"UTF-16, after 2- and 3-byte characters", "é€x", range(0, 2, 0, 2), "X",
                      utf16, "é€Xx"},
           ChangeCase{"UTF-16, on the next line", "😀😀\n😀x", range(1, 2, 1, 2), "X", utf16,
                      "😀😀\n😀Xx"},
           ChangeCase{"UTF-8, after 2- and 3-byte characters", "é€x", range(0, 5, 0, 5), "X", utf8,
                      "é€Xx"},
           ChangeCase{"UTF-8, inside a 2-byte character", "é€x", range(0, 1, 0, 1), "X", utf8,
                      "Xé€x"},
           ChangeCase{"UTF-8, inside a 3-byte character", "é€x", range(0, 3, 0, 4), "X", utf8,
                      "éX€x"},
           ChangeCase{"UTF-8, after a 4-byte character", "a😀b", range(0, 5, 0, 5), "X", utf8,
                      "a😀Xb"},
           ChangeCase{"UTF-8, inside a 4-byte character", "a😀b", range(0, 4, 0, 4), "X", utf8,
                      "aX😀b"},
       }) {
    std::string text = test.text;
    // The edit is made in place, so text starts as a fresh copy of the case's input.
    const Result<void> applied = apply_change(text, {test.range, test.new_text}, test.encoding);
    // A refused change ends the test here, since comparing the text would then mean little; a
    // wrong result below lets the remaining cases run.
    ASSERT_TRUE(applied) << test.name << ": " << applied.error();
    EXPECT_EQ(text, test.expected) << test.name;
  }
}

TEST(ApplyChange, RefusesABackwardOrNegativeRange) {
  // The order is judged on the positions as given, before clamping: 0:3 to 0:2 is refused although
  // both would clamp to the end of "ab". The last range runs forward, so it is its negative start
  // that gets it refused.
  for (const protocol::Range& refused : {
           range(1, 0, 0, 5),
           range(0, 3, 0, 2),
           range(-1, 0, 0, 0),
           range(0, 0, 0, -1),
           range(0, INT_MIN, 0, 0),
           range(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
       }) {
    std::string text = "ab\ncd\n";
    EXPECT_FALSE(apply_change(text, {refused, "x"}, PositionEncoding::utf16))
        << refused.start.line << ":" << refused.start.character << "-" << refused.end.line << ":"
        << refused.end.character;
    // A refusal must leave the text as it was, with no part of the edit made.
    EXPECT_EQ(text, "ab\ncd\n");
  }
}

std::string applied(std::string text,
                    const std::vector<protocol::TextDocumentContentChangeEvent>& changes,
                    PositionEncoding encoding) {
  for (const protocol::TextDocumentContentChangeEvent& change : changes) {
    // ASSERT_TRUE can't be used in a function that returns a value, so a refused change is
    // recorded as a failure and the later ones are still applied.
    EXPECT_TRUE(apply_change(text, change, encoding));
  }
  return text;
}

// A notification's changes, made one after the other, give the text the client holds.
TEST(ApplyChange, ChangesInSequenceGiveTheTextWrittenAtOnce) {
  EXPECT_EQ(applied("int main() {\n  return 0\n}\n",
                    {
                        {range(1, 10, 1, 10), ";"},
                        {range(0, 0, 0, 0), "#include <string.h>\n"},
                        {range(3, 0, 3, 1), "}  // main"},
                        {range(2, 9, 2, 10), "1"},
                    },
                    PositionEncoding::utf16),
            "#include <string.h>\nint main() {\n  return 1;\n}  // main\n");
  // Typed one character at a time, each at the end of the line.
  for (const PositionEncoding encoding : {PositionEncoding::utf16, PositionEncoding::utf8}) {
    std::vector<protocol::TextDocumentContentChangeEvent> typed;
    // The column where the next character goes, in units of the current encoding.
    int character = 0;
    for (const std::string_view typed_character : {"h", "é", "€", "😀", "!", "\n", "x"}) {
      typed.push_back(
          {typed_character == "x" ? range(1, 0, 1, 0) : range(0, character, 0, character),
           std::string(typed_character)});
      // The size of a string_view is in bytes, which is the UTF-8 step as it stands; for UTF-16, 4
      // bytes mean a surrogate pair. After "hé€😀" the column is 10 in UTF-8 and 5 in UTF-16. The
      // "x" doesn't use it, as it starts the new line.
      character += encoding == PositionEncoding::utf8 ? static_cast<int>(typed_character.size())
                   : typed_character.size() == 4      ? 2
                                                      : 1;
    }
    EXPECT_EQ(applied("", typed, encoding), "hé€😀!\nx");
  }
}

struct SequenceCase {
  const char* name;
  std::vector<protocol::TextDocumentContentChangeEvent> changes;
  /// The current line of each line of "a\nb\nc\nd\n" after them, -1 for none.
  std::vector<long> lines;
};

// Whatever the changes that led to it, the line diff keeps the lines that read as before.
TEST(ApplyChange, TheLineDiffKeepsTheLinesThatReadAsBefore) {
  for (const SequenceCase& test : {
           // Kept lines stay in order: when "d" moves to the top, "a", "b" and "c" map to 1, 2 and
           // 3, and "d" counts as gone although its text is still there.
           SequenceCase{
               "equal lines written over", {{range(0, 0, 3, 1), "a\nb\nc\nd"}}, {0, 1, 2, 3, 4}},
           SequenceCase{"the whole text sent again, a line on top",
                        {{std::nullopt, "new\na\nb\nc\nd\n"}},
                        {1, 2, 3, 4, 5}},
           SequenceCase{"an edit and its undo",
                        {{range(1, 0, 1, 1), "B\nB2"}, {range(1, 0, 2, 2), "b"}},
                        {0, 1, 2, 3, 4}},
           SequenceCase{"an undo, then its redo",
                        {{range(1, 0, 1, 1), "B\nB2"},
                         {range(1, 0, 2, 2), "b"},
                         {range(1, 0, 1, 1), "B\nB2"}},
                        {0, -1, 3, 4, 5}},
           SequenceCase{"two cursors in one notification",
                        {{range(3, 1, 3, 1), "!"}, {range(1, 1, 1, 1), "!"}},
                        {0, -1, 2, -1, 4}},
           SequenceCase{"a line moved up",
                        {{range(3, 0, 4, 0), ""}, {range(0, 0, 0, 0), "d\n"}},
                        {1, 2, 3, -1, 4}},
       }) {
    // Four line ends make five lines, because the empty one after the last line end counts too;
    // hence five entries in each expected list.
    const std::string base = "a\nb\nc\nd\n";
    const std::string current = applied(base, test.changes, PositionEncoding::utf16);
    const LineMap map(line_hashes(base), line_hashes(current));
    std::vector<long> lines;
    for (std::uint32_t line = 0; line < map.base_lines(); ++line) {
      const std::optional<std::uint32_t> kept = map.current_line(line);
      // Presence is tested, not the value, since 0 is a valid line; the signed type leaves room
      // for -1.
      lines.push_back(kept ? static_cast<long>(*kept) : -1);
    }
    EXPECT_EQ(lines, test.lines) << test.name << ": " << current;
  }
}

}  // namespace
}  // namespace errextract
