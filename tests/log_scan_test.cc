/*
 * Runs scan_log over in-memory logs and checks two results together: the bytes it writes for a key
 * and the ScanOutcome it returns. A table of logs fixes which lines count as headers, which
 * section a key selects and how line ends are treated, and each row must end as finished. Two
 * stream buffers that fail on purpose then bring about read_failed and write_failed.
 */
#include "log_scan.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace errextract {
namespace {

using namespace std::string_literals;

// `expected` is the whole output, so a stray header or an extra newline fails the case. `name`
// becomes part of the test's name, where GoogleTest wants unique names of letters, digits and
// underscores.
struct ScanCase {
  const char* name;
  std::string log;
  std::string key;
  std::string expected;
};

// GoogleTest finds this overload through the argument's namespace and prints a failing case by its
// name instead of dumping the struct.
void PrintTo(const ScanCase& test, std::ostream* out) {
  *out << test.name;
}

std::string scan(const std::string& log, const std::string& key, ScanOutcome* outcome) {
  std::istringstream input(log);
  std::ostringstream output;
  *outcome = scan_log(input, key, output);
  return output.str();
}

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, WritesExactlyTheChosenSection) {
  ScanOutcome outcome;
  EXPECT_EQ(scan(GetParam().log, GetParam().key, &outcome), GetParam().expected);
  EXPECT_EQ(outcome, ScanOutcome::finished);
}

// The header is as important as the line: its key starts only at offset 5,007 (6 + 5,000 + 1), so
// a search of just the header's beginning would miss it.
const std::string long_line(100'000, 'x');
const std::string long_header = "====> " + std::string(5'000, '-') + " HELLO.C";

// The key is looked for as a substring of header lines and the first match wins: "A.C" occurs in
// "DATA.C", so that section is written and the later A.C section is not. A header is a line whose
// first five bytes are "====>"; a leading space or a fifth equals sign makes it a message. One
// carriage return before a newline is dropped, so "x\r\r\n" comes out as "x\r\n", while "end\r" at
// the end of the log keeps its own and gains a newline. The `s` suffix keeps the bytes after an
// embedded zero.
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
        // The lines only: nothing follows the last one.
        ScanCase{"SectionRunsToTheEndOfTheLog", "====> K\na\n", "K", "a\n"},
        ScanCase{"LastLineWithoutNewline", "====> K\na\nb", "K", "a\nb\n"},
        ScanCase{"HeaderWithoutNewlineAtTheEnd", "====> K", "K", ""},
        ScanCase{"ShortLastLineIsAMessage", "====> K\n====", "K", "====\n"},
        ScanCase{"LongLinesWhole", "====> K\n" + long_line + "\nafter\n", "K",
                 long_line + "\nafter\n"},
        ScanCase{"LongHeaderSearchedWhole", long_header + "\nh\n====> X\n", "HELLO.C", "h\n"},
        ScanCase{"EveryByteKept", "====> K\na\0b\x01\xff\t \x1a\n"s, "K", "a\0b\x01\xff\t \x1a\n"s},
        ScanCase{"CarriageReturnBeforeNewlineDropped", "====> K\r\na\r\n\r\nb\n====> L\r\n", "K",
                 "a\n\nb\n"},
        ScanCase{"OtherCarriageReturnsKept", "====> K\nb\rc\n\rd\nx\r\r\nend\r", "K",
                 "b\rc\n\rd\nx\r\nend\r\n"},
        ScanCase{"CarriageReturnEndedHeaderStillEndsTheSection", "====> K\r\na\r\n====> K\r\nb\r\n",
                 "K", "a\n"}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Hands out `data`, then fails the way a file stream does when read(2) fails.
class FailingInput : public std::streambuf {
 public:
  // The get area must point into the member, which lives as long as the buffer, and not into the
  // parameter, which has been moved from.
  explicit FailingInput(std::string data) : data_(std::move(data)) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 protected:
  // Called once all of `data_` has been consumed. The input functions of std::istream turn the
  // exception into badbit, whereas returning eof would look like the normal end of a log.
  int_type underflow() override { throw std::runtime_error("read error"); }

 private:
  std::string data_;
};

TEST(ScanFailures, ReadErrorIsReportedAfterTheLinesReadBeforeIt) {
  // Small reads, so that the failure comes after "written" and cuts the line after it.
  FailingInput buffer("====> K\nwritten\nlong line, cut by the failure");
  std::istream log(&buffer);
  std::ostringstream output;
  // The header and "written\n" take 16 bytes, so 20 bytes reach into the unfinished third line.
  // That line must not appear in the output, since its end was never read.
  EXPECT_EQ(scan_log(log, "K", output, 20), ScanOutcome::read_failed);
  EXPECT_EQ(output.str(), "written\n");
}

TEST(ScanFailures, ReadErrorWhileSearchingIsReported) {
  FailingInput buffer("====> A.C\na\n");
  std::istream log(&buffer);
  std::ostringstream output;
  // The same log without the failure would give finished and no output, as a key without a section
  // does. The outcome alone tells the caller that the search was cut short.
  EXPECT_EQ(scan_log(log, "K", output), ScanOutcome::read_failed);
  EXPECT_EQ(output.str(), "");
}

// Accepts nothing, as a full disk does.
class FullOutput : public std::streambuf {
 public:
  // Counts attempts through either virtual function, so the test need not know whether the scan
  // writes single characters or blocks.
  int writes = 0;

 protected:
  int_type overflow(int_type) override {
    ++writes;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    ++writes;
    return 0;
  }
};

TEST(ScanFailures, WriteErrorStopsTheScan) {
  std::istringstream log("====> K\none\ntwo\nthree\n");
  FullOutput buffer;
  std::ostream output(&buffer);
  EXPECT_EQ(scan_log(log, "K", output), ScanOutcome::write_failed);
  // The section has three lines, but the buffer sees one attempt: nothing reaches it after the
  // first failed write.
  EXPECT_EQ(buffer.writes, 1);
}

}  // namespace
}  // namespace errextract
