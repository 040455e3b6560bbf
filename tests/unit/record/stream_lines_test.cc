/*
 * Exercises the path that captured output takes, from raw pieces to a recorded section. Pieces of
 * a stream are gathered into whole lines, stripped of terminal sequences and written to a
 * transcript; kept output goes to memory first and then to a scratch store, and is read back or
 * recorded in a log. Pieces may be cut at any byte, so the line splitter and the escape filter
 * carry state between calls and need a closing finish to give up what they still hold. The sinks
 * and stores used here work on strings and can be made to run out of room, which lets the tests
 * check how a failure is reported.
 */
#include "record/stream_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/kept_output.h"
#include "record/terminal_escapes.h"
#include "support/string_store.h"
#include "support/string_streams.h"

namespace errextract {
namespace {

// One piece that arrived on a stream: 0 for standard output, 1 for standard error.
struct Arrival {
  // Used directly as an index into the test's array of two, so no other value is valid.
  int stream;
  std::string text;
};

struct StreamCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and hold no spaces
  // or punctuation.
  const char* name;
  std::vector<Arrival> arrivals;
  // One element for each write the transcript receives, not for each line: two lines arriving
  // together are expected as one write.
  std::vector<std::string> expected_writes;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// contents of the case.
void PrintTo(const StreamCase& test, std::ostream* out) {
  *out << test.name;
}

class StreamLinesTable : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamLinesTable, HandsOnWholeLinesInTheOrderTheyEnd) {
  // Each stream has its own splitter, so an unfinished line on one cannot mix with the other,
  // while both write to one transcript. With "out " held on stream 0, "err line\n" on stream 1
  // goes out first, and "out line\n" follows when its end arrives.
  StreamLines streams[2];
  RecordingSink transcript;
  for (const Arrival& arrival : GetParam().arrivals) {
    ASSERT_TRUE(streams[arrival.stream].add(arrival.text, transcript));
  }
  ASSERT_TRUE(streams[0].finish(transcript));
  ASSERT_TRUE(streams[1].finish(transcript));
  EXPECT_EQ(transcript.writes, GetParam().expected_writes);
}

// Ten bytes over the piece size and without a line end, so it has to be written before its line is
// complete. The table cuts it at 40000, which must not exceed its length or substr throws.
const std::string long_line(StreamLines::piece_size + 10, 'l');

INSTANTIATE_TEST_SUITE_P(
    Arrivals, StreamLinesTable,
    testing::Values(StreamCase{"WholeLinesAtOnce", {{0, "a\nb\n"}}, {"a\nb\n"}},
                    StreamCase{"ALineInPiecesIsHeldUntilItEnds",
                               {{0, "war"}, {0, "ning\nnext"}, {0, " line\n"}},
                               {"warning\n", "next line\n"}},
                    StreamCase{"TheOtherStreamWaitsForTheLineEnd",
                               {{0, "out "}, {1, "err line\n"}, {0, "line\n"}},
                               {"err line\n", "out line\n"}},
                    StreamCase{"ArrivalOrderAcrossStreams",
                               {{1, "e1\n"}, {0, "o1\n"}, {1, "e2\n"}, {0, "o2\n"}},
                               {"e1\n", "o1\n", "e2\n", "o2\n"}},
                    StreamCase{"LastLinesWithoutEndAtTheFinish", {{0, "o"}, {1, "e"}}, {"o", "e"}},
                    StreamCase{"AnEmptyLineIsALineAndAnEmptyArrivalNothing",
                               {{0, ""}, {0, "\n"}, {1, ""}, {1, "e\n"}},
                               {"\n", "e\n"}},
                    StreamCase{
                        "ALongLineGoesInPieces",
                        {{0, long_line.substr(0, 40000)}, {0, long_line.substr(40000)}, {0, "\n"}},
                        {long_line, "\n"}},
                    StreamCase{"ALastEscapeWithNothingAfterItKept", {{1, "a\x1b"}}, {"a\x1b"}},
                    StreamCase{"EscapesRemovedEvenWhenCut",
                               {{1, "\x1b[01;3"}, {1, "1m\x1b[Kerror:\x1b"}, {1, "[m\x1b[K x\n"}},
                               {"error: x\n"}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(StreamLines, AFailedWriteIsReported) {
  StreamLines lines;
  RecordingSink refusing(0);
  // Nothing is written while the line is open, so even a refusing sink gives success here; the
  // failure appears with the line end that follows.
  EXPECT_TRUE(lines.add("held", refusing));
  EXPECT_FALSE(lines.add(" line\n", refusing));
  EXPECT_FALSE(StreamLines().add(long_line, refusing));
  // Either call may be the one that fails, since the sink has already refused a write from this
  // object.
  EXPECT_FALSE(lines.add("last", refusing) && lines.finish(refusing));
  // The transcript's own reason comes back.
  StreamLines finished;
  ASSERT_TRUE(finished.add("no line end", refusing));
  const Result<void> last = finished.finish(refusing);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "No space left on device");
  EXPECT_EQ(StreamLines().add("a line\n", refusing).error(), "No space left on device");
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string kept;
};

// Some literals are split in two because a hex escape takes in every hex digit after it: "\x07"
// followed directly by an a would be read as one character. The row with a zero byte gives its
// length, 7, as the string would otherwise stop at that byte.
TEST(EscapeFilter, RemovesTerminalSequencesOnly) {
  for (const EscapeCase& test : {
           EscapeCase{"colour", "\x1b[01;31m\x1b[Kerror\x1b[m\x1b[K:", "error:"},
           EscapeCase{"hyperlink ended by ST", "\x1b]8;;file:///a.c\x1b\\a.c\x1b]8;;\x1b\\:1",
                      "a.c:1"},
           EscapeCase{"hyperlink ended by BEL",
                      "\x1b]8;;x\x07"
                      "a\x1b]8;;\x07",
                      "a"},
           EscapeCase{"lone escape",
                      "a\x1b"
                      "b\x1b",
                      "a\x1b"
                      "b\x1b"},
           EscapeCase{"escape before escape", "\x1b\x1b[mx", "\x1bx"},
           EscapeCase{"control sequence cut by a control byte", "\x1b[31\nx", "\nx"},
           EscapeCase{"operating system command ends at a line end", "\x1b]8;;a\nnext", "\nnext"},
           EscapeCase{"an escape within it, then a line end", "\x1b]8;;a\x1b\nnext", "\nnext"},
           EscapeCase{"every final byte ends a control sequence, '@' to '~'",
                      "\x1b[2@a\x1b[1~b\x1b[3Ac", "abc"},
           EscapeCase{"everything else byte for byte", std::string("\0\r\n\xff[m]", 7),
                      std::string("\0\r\n\xff[m]", 7)},
       }) {
    // Whole, and a byte at a time: a sequence cut anywhere is removed the same.
    for (const std::size_t piece : {test.text.size(), std::size_t{1}}) {
      // A new filter for each pass, as it remembers an unfinished sequence from one call to the
      // next.
      EscapeFilter filter;
      std::string kept;
      for (std::size_t i = 0; i < test.text.size(); i += piece) {
        filter.filter(std::string_view(test.text).substr(i, piece), kept);
      }
      // An escape at the very end could still begin a sequence, so it is settled only here; the
      // "lone escape" row expects it to be kept.
      filter.finish(kept);
      EXPECT_EQ(kept, test.kept) << test.name << ", pieces of " << piece;
    }
  }
}

// Rewinds first, so it can be called repeatedly on the same object. The five-byte buffer makes
// longer texts take several reads, which also carries reads across the join between the kept bytes
// and the closing message.
std::string read_back(KeptOutput& kept) {
  EXPECT_TRUE(kept.rewind());
  std::string text;
  char buffer[5];
  for (Result<std::size_t> count = kept.read(buffer, sizeof buffer); count && *count > 0;
       count = kept.read(buffer, sizeof buffer)) {
    text.append(buffer, *count);
  }
  return text;
}

TEST(KeptOutput, WhatIsLostIsSaidOnTheLastLine) {
  struct Case {
    const char* name;
    // How many bytes may stay in memory: with 3, "a\n" fits and "b\n" would make 4, so the store
    // is created.
    std::size_t memory_limit;
    std::size_t capacity;
    bool can_create;
    std::vector<std::string> writes;
    std::string expected;
    // Counts attempts, including failed ones: the rows without a store expect 1, even when more
    // writes follow the failure.
    int creations;
    /// The capacities of the places the store moves on to.
    std::vector<std::size_t> further = {};
    // Places passed over are not counted: with {3, 100}, the four bytes already kept do not fit in
    // 3, and going on to 100 is one move.
    int moves = 0;
  };
  const std::string full = "errextract-record: output cut short: No space left on device\n";
  const std::string no_file = "errextract-record: output cut short: Read-only file system\n";
  for (const Case& test : {
           // A cut inside a line gets a line end before the message. With capacity 5, "abc\n"
           // takes four bytes and "d" the fifth, so the text is "abc\nd\n" and then the reason; at
           // capacity 4 the cut falls on a line end and none is added.
           Case{"all in memory", 100, 0, true, {"a\n", "b\n"}, "a\nb\n", 0},
           Case{"memory, then the store", 3, 100, true, {"a\n", "b\n", "c\n"}, "a\nb\nc\n", 1},
           Case{"all in the store", 0, 100, true, {"a\n", "b\n"}, "a\nb\n", 1},
           Case{"cut within a line", 0, 5, true, {"abc\n", "defg\n", "h\n"}, "abc\nd\n" + full, 1},
           Case{"cut at a line end", 0, 4, true, {"abc\n", "defg\n"}, "abc\n" + full, 1},
           Case{"memory kept whole when the store cannot take it",
                4,
                2,
                true,
                {"abc\n", "d\n"},
                "abc\n" + full,
                1},
           Case{"a full place moved on from",
                0,
                5,
                true,
                {"abc\n", "defg\n", "h\n"},
                "abc\ndefg\nh\n",
                1,
                {100},
                1},
           Case{"a place too small for what was kept passed over",
                0,
                5,
                true,
                {"abc\n", "defg\n", "h\n"},
                "abc\ndefg\nh\n",
                1,
                {3, 100},
                1},
           Case{"memory moved on with", 4, 2, true, {"abc\n", "d\n"}, "abc\nd\n", 1, {100}, 1},
           Case{"every place full",
                0,
                5,
                true,
                {"abc\n", "defg\n", "h\n"},
                "abc\nde\n" + full,
                1,
                {6},
                1},
           Case{"nothing kept", 0, 0, true, {"abc\n"}, full, 1},
           Case{
               "no store: memory kept", 4, 0, false, {"abc\n", "d\n", "e\n"}, "abc\n" + no_file, 1},
           Case{"no store at all", 0, 0, false, {"abc\n"}, no_file, 1},
       }) {
    StringScratch scratch(test.capacity, 3, test.further);
    scratch.can_create = test.can_create;
    KeptOutput kept(scratch, test.memory_limit);
    for (const std::string& write : test.writes) {
      // A write succeeds even when its bytes are lost; the loss shows in the last line read back
      // and in whole().
      EXPECT_TRUE(kept.write(write.data(), write.size())) << test.name;
    }
    EXPECT_EQ(read_back(kept), test.expected) << test.name;
    // Reading must neither use up the text nor add the message a second time.
    EXPECT_EQ(read_back(kept), test.expected) << test.name << ", read again";
    EXPECT_EQ(static_cast<bool>(kept.whole()), test.expected.find("cut short") == std::string::npos)
        << test.name;
    EXPECT_EQ(scratch.creations, test.creations) << test.name;
    EXPECT_EQ(scratch.moves, test.moves) << test.name;
  }
}

// A section cut short is recorded as such, and not taken for the same output again.
TEST(KeptOutput, ACutSectionIsRecordedWithItsReason) {
  // The log already holds "abc\n" for this section, the same text that is written below. The store
  // has room for two bytes, so "ab" is kept, and the section is replaced by the cut text and its
  // reason.
  StringLogStore store(std::string("====> errextract-record /A.C\nabc\n"));
  StringScratch scratch(2);
  KeptOutput kept(scratch, 0);
  ASSERT_TRUE(kept.write("abc\n", 4));
  ASSERT_TRUE(record_section(store, "A.C", "", kept));
  EXPECT_EQ(store.log,
            "====> errextract-record /A.C\nab\n"
            "errextract-record: output cut short: No space left on device\n");
}

}  // namespace
}  // namespace errextract
