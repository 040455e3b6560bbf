#include "log/log_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "support/reference_scan.h"
#include "support/string_streams.h"

namespace errextract {
namespace {

using namespace std::string_literals;

struct ScanCase {
  const char* name;
  std::string log;
  std::string key;
  std::string expected;
};

void PrintTo(const ScanCase& test, std::ostream* out) {
  *out << test.name;
}

std::string scan(const std::string& log, const std::string& key, ScanOutcome* outcome) {
  StringSource input(log);
  RecordingSink output;
  const Result<ScanOutcome, ScanFailure> scanned = scan_log(input, key, output);
  // A string is always read whole.
  EXPECT_TRUE(scanned);
  *outcome = scanned ? *scanned : ScanOutcome::no_section;
  return output.text();
}

// Why the scan failed; it must have.
ScanFailure::Cause cause_of(const Result<ScanOutcome, ScanFailure>& scanned) {
  EXPECT_FALSE(scanned);
  return scanned ? ScanFailure::Cause{} : scanned.failure().cause;
}

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, WritesExactlyTheChosenSection) {
  ScanOutcome outcome;
  ScanOutcome expected_outcome;
  reference_scan(GetParam().log, GetParam().key, &expected_outcome);
  EXPECT_EQ(scan(GetParam().log, GetParam().key, &outcome), GetParam().expected);
  EXPECT_EQ(outcome, expected_outcome);
}

const std::string long_line(100'000, 'x');
const std::string long_header = "====> " + std::string(5'000, '-') + " HELLO.C";
// Longer than a block: a header the scan reads on in pieces.
const std::string header_past_a_block = "====> " + std::string(200'000, '-');

INSTANTIATE_TEST_SUITE_P(
    Sections, ScanTable,
    testing::Values(
        ScanCase{"ChosenSectionWithoutHeaders",
                 "====> MAIN.C\nm\n====> HELLO.C\nline 1\nline 2\n====> UTIL.C\nu\n", "HELLO.C",
                 "line 1\nline 2\n"},
        ScanCase{"NoHeaderHasTheKey", "====> MAIN.C\nm\n====> UTIL.C\nu\n", "HELLO.C", ""},
        ScanCase{"EmptyLog", "", "HELLO.C", ""},
        ScanCase{"OnlyTheFirstOfTwoSectionsForOneFile", "====> A.C\none\n====> A.C\ntwo\n", "A.C",
                 "one\n"},
        ScanCase{"KeyIsAPlainSubstring", "====> DATA.C\nd\n====> A.C\na\n", "A.C", "d\n"},
        ScanCase{"KeyIsCaseSensitive", "====> hello.c\nx\n", "HELLO.C", ""},
        ScanCase{"KeyAnywhereInTheHeader", "====>Compiling HELLO.C (debug)\nh\n", "HELLO.C", "h\n"},
        ScanCase{"EmptyKeyChoosesTheFirstSection", "pre\n====> X.C\nx\n====> Y.C\ny\n", "", "x\n"},
        ScanCase{"BareMarkerIsAHeader", "====> K\na\n====>\nb\n", "K", "a\n"},
        ScanCase{"HeaderOnTheFirstByte", "====>K\nfirst\n", "K", "first\n"},
        ScanCase{"MarkerLookalikesAreMessages",
                 "====> K\n  ====> K\n====x\n===>\n====\n=====>\n====> END\n", "K",
                 "  ====> K\n====x\n===>\n====\n=====>\n"},
        ScanCase{"FiveEqualsSignsAreNoMarker", "=====> K\nno\n====> K\nyes\n", "K", "yes\n"},
        ScanCase{"LinesBeforeTheFirstHeaderNeverWritten", "K message\nK\n====> K\nm\n", "K", "m\n"},
        ScanCase{"KeyInAMessageLineChoosesNothing", "====> A.C\nK\n", "K", ""},
        ScanCase{"EmptyMessageLinesKept", "====> K\n\n\nb\n\n", "K", "\n\nb\n\n"},
        ScanCase{"ASectionOfOneEmptyLine", "====> K\n\n====> L\n", "K", "\n"},
        ScanCase{"ASectionOfOneEmptyLineEndedByCrLf", "====> K\r\n\r\n", "K", "\n"},
        // The lines only: nothing follows the last one.
        ScanCase{"SectionRunsToTheEndOfTheLog", "====> K\na\n", "K", "a\n"},
        ScanCase{"LastLineWithoutNewline", "====> K\na\nb", "K", "a\nb\n"},
        ScanCase{"HeaderWithoutNewlineAtTheEnd", "====> K", "K", ""},
        ScanCase{"ShortLastLineIsAMessage", "====> K\n====", "K", "====\n"},
        ScanCase{"LongLinesWhole", "====> K\n" + long_line + "\nafter\n", "K",
                 long_line + "\nafter\n"},
        ScanCase{"LongHeaderSearchedWhole", long_header + "\nh\n====> X\n", "HELLO.C", "h\n"},
        // Each header is searched from its start: a key begun at one's end is not ended by
        // the next one's marker.
        ScanCase{"KeyBegunAtOneHeadersEndNotFoundInTheNext",
                 header_past_a_block + "x\nno\n====>y" + std::string(200'000, '-') + "\nno\n",
                 "x====>y", ""},
        ScanCase{"EveryByteKept", "====> K\na\0b\x01\xff\t \x1a\n"s, "K", "a\0b\x01\xff\t \x1a\n"s},
        ScanCase{"CarriageReturnBeforeNewlineDropped", "====> K\r\na\r\n\r\nb\n====> L\r\n", "K",
                 "a\n\nb\n"},
        ScanCase{"OtherCarriageReturnsKept", "====> K\nb\rc\n\rd\nx\r\r\nend\r", "K",
                 "b\rc\n\rd\nx\r\nend\r\n"},
        ScanCase{"CarriageReturnEndedHeaderStillEndsTheSection", "====> K\r\na\r\n====> K\r\nb\r\n",
                 "K", "a\n"}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(ScanFailures, ReadErrorIsReportedAfterTheLinesReadBeforeIt) {
  // Short reads, so that the failure comes after "written" and cuts the line after it.
  StringSource log("====> K\nwritten\nline cut by the failure", 20, /*fail_at_end=*/true);
  RecordingSink output;
  EXPECT_EQ(cause_of(scan_log(log, "K", output, 64)), ScanFailure::Cause::read);
  EXPECT_EQ(output.text(), "written\n");
}

TEST(ScanFailures, AReadErrorKeepsTheReasonTheLogGave) {
  // The whole log in the first read; the second fails, while the section is written.
  StringSource log("====> K\nwritten\n", SIZE_MAX, /*fail_at_end=*/true);
  RecordingSink output;
  const Result<ScanOutcome, ScanFailure> scanned = scan_log(log, "K", output);
  ASSERT_EQ(cause_of(scanned), ScanFailure::Cause::read);
  EXPECT_EQ(scanned.error(), "cannot read the log: Input/output error");
  EXPECT_EQ(scanned.failure().host_error, std::uint32_t{EIO});
}

TEST(ScanFailures, ReadErrorWhileSearchingIsReported) {
  StringSource log("====> A.C\na\n", SIZE_MAX, /*fail_at_end=*/true);
  RecordingSink output;
  EXPECT_EQ(cause_of(scan_log(log, "K", output)), ScanFailure::Cause::read);
  EXPECT_EQ(output.text(), "");
}

TEST(ScanFailures, LongLineCutByAReadErrorStillEndsWithANewline) {
  StringSource log("====> K\n" + std::string(100, 'x'), 8, /*fail_at_end=*/true);
  RecordingSink output;
  EXPECT_EQ(cause_of(scan_log(log, "K", output, 8)), ScanFailure::Cause::read);
  EXPECT_EQ(output.text(), std::string(100, 'x') + "\n");
}

TEST(ScanFailures, WriteErrorStopsTheScan) {
  StringSource log("====> K\none\ntwo\nthree\n");
  RecordingSink output(/*accepted_writes=*/1);
  EXPECT_EQ(cause_of(scan_log(log, "K", output)), ScanFailure::Cause::write);
  EXPECT_EQ(output.text(), "one\n");
}

// An editor reading the pipe sees each line as soon as it is scanned: every line goes out in
// a write of its own, with its newline.
TEST(ScanWrites, EachLineIsOneWriteWithItsNewline) {
  StringSource log("====> K\none\r\n\ntwo\nlast");
  RecordingSink output;
  EXPECT_EQ(scan_log(log, "K", output), ScanOutcome::finished);
  EXPECT_EQ(output.writes, (std::vector<std::string>{"one\n", "\n", "two\n", "last\n"}));
}

TEST(ScanWrites, LineLongerThanTheBlockGoesOutInPiecesAsItIsRead) {
  const std::string long_line = std::string(40, 'a') + "\r" + std::string(40, 'b');
  StringSource log("====> K\n" + long_line + "\r\nshort\n", 16);
  RecordingSink output;
  EXPECT_EQ(scan_log(log, "K", output, 16), ScanOutcome::finished);
  EXPECT_EQ(output.text(), long_line + "\nshort\n");
  ASSERT_GE(output.writes.size(), 4u);
  for (std::size_t i = 0; i + 2 < output.writes.size(); ++i) {
    EXPECT_LE(output.writes[i].size(), 2 * 16u);
    EXPECT_EQ(output.writes[i].find('\n'), std::string::npos);
  }
  EXPECT_EQ(output.writes.back(), "short\n");
}

// The header after the section ends the scan as soon as its marker is in: a log that is a pipe
// may not send more for a long while, and a log whose next header is huge need not be read.
TEST(ScanStops, AtTheNextHeaderWithoutReadingOn) {
  const std::string log_text = "====> K\na\n====> L" + std::string(1 << 20, '\0');
  for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
    StringSource log(log_text, read_size, /*fail_at_end=*/true);
    RecordingSink output;
    EXPECT_EQ(scan_log(log, "K", output, 4096), ScanOutcome::finished) << read_size;
    EXPECT_EQ(output.text(), "a\n");
    EXPECT_LE(log.offset(), 4096u);
  }
}

TEST(ScanStops, WhenTheSectionEndsTheLogNoReadWaitsForMore) {
  // A pipe that sent the section and the next header's marker: one read more would block.
  StringSource log("====> K\nfirst\n====>", 3, /*fail_at_end=*/true);
  RecordingSink output;
  EXPECT_EQ(scan_log(log, "K", output, 4096), ScanOutcome::finished);
  EXPECT_EQ(output.text(), "first\n");
}

}  // namespace
}  // namespace errextract
