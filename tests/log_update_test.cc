/*
 * Feeds update_log an old log, a key and a compile's output through in-memory streams and compares
 * the new log byte for byte. A table fixes where the recorded section goes, what becomes of the
 * other lines and how the output is adapted to stand inside a section. A randomized test uses each
 * new log as the next old one and reads it back with scan_log, so that writer and reader are
 * checked against each other. A last test lets a read of the old log fail.
 */
#include "log_update.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>

#include "log_scan.h"
#include "string_streams.h"

namespace errextract {
namespace {

// update_log takes the old log as two streams, so each call builds two separate sources over the
// same text. An empty `first_line` adds no line.
std::string updated(const std::string& old_log, const std::string& key, const std::string& output,
                    const std::string& first_line = "") {
  StringSource old_first(old_log, 7);
  StringSource old_again(old_log, 5);
  StringSource compile_output(output, 3);
  RecordingSink new_log;
  EXPECT_TRUE(update_log(old_first, old_again, key, first_line, compile_output, new_log));
  return new_log.text();
}

// Reads a log back through scan_log. A key without a section and a key with an empty one both give
// "", so a caller that must tell them apart has to look at the log itself.
std::string extracted(const std::string& log, const std::string& key) {
  StringSource input(log);
  RecordingSink output;
  EXPECT_EQ(scan_log(input, key, output), ScanOutcome::finished);
  return output.text();
}

struct UpdateCase {
  const char* name;
  std::string old_log;
  std::string key;
  std::string output;
  std::string first_line;
  std::string expected;
};

void PrintTo(const UpdateCase& test, std::ostream* out) {
  *out << test.name;
}

class UpdateTable : public testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTable, WritesTheNewLog) {
  const UpdateCase& test = GetParam();
  EXPECT_EQ(updated(test.old_log, test.key, test.output, test.first_line), test.expected);
}

// Start of the header of a recorded section; the key follows the slash directly. Headers that
// begin otherwise, such as "====> Compiling A.C", belong to sections that an update keeps.
const std::string header = "====> errextract-record /";

// The order of sections serves scan_log, which takes the first header containing the key. "TA.C"
// contains "A.C", so the shorter key must come first; keys of equal length cannot contain each
// other and go by bytes. Foreign sections move behind the recorded ones because their headers may
// name a file too. An output line that starts with "====>" gets a space in front, or it would end
// the section. The explicit lengths 11 and 12 carry the zero byte into the strings, the twelfth
// byte being the added newline.
INSTANTIATE_TEST_SUITE_P(
    Logs, UpdateTable,
    testing::Values(
        UpdateCase{"NewLog", "", "A.C", "a.c:1:1: error: x\n", "",
                   header + "A.C\na.c:1:1: error: x\n"},
        UpdateCase{"EmptyOutputLeavesAnEmptySection", header + "A.C\nold\n", "A.C", "", "d",
                   header + "A.C\n"},
        UpdateCase{"SameKeyReplaced", header + "A.C\nold\n" + header + "B.C\nb\n", "A.C", "new\n",
                   "", header + "A.C\nnew\n" + header + "B.C\nb\n"},
        UpdateCase{"ShorterKeysFirst", header + "TA.C\nt\n", "A.C", "a\n", "",
                   header + "A.C\na\n" + header + "TA.C\nt\n"},
        UpdateCase{"EqualLengthsByBytes", header + "A.C\na\n" + header + "C.C\nc\n", "B.C", "b\n",
                   "", header + "A.C\na\n" + header + "B.C\nb\n" + header + "C.C\nc\n"},
        UpdateCase{"LinesBeforeTheFirstHeaderStayFirst", "Build log\r\nno newline", "A.C", "a\n",
                   "", "Build log\r\nno newline\n" + header + "A.C\na\n"},
        UpdateCase{"OtherSectionsKeptAfterTheRecordedOnes",
                   "pre\n====> Compiling A.C\r\nhand\r\n" + header + "B.C\nb\n====> X\nx", "A.C",
                   "a\n", "",
                   "pre\n" + header + "A.C\na\n" + header + "B.C\nb\n" +
                       "====> Compiling A.C\r\nhand\r\n====> X\nx"},
        UpdateCase{"MarkerLinesInTheOutputCannotEndTheSection", "", "A.C",
                   "====> not a header\n ====>\n====\n", "",
                   header + "A.C\n ====> not a header\n ====>\n====\n"},
        UpdateCase{"OutputKeptByteForByte", "", "A.C", std::string("x\r\n\0\xff\r\nlast", 11), "",
                   header + "A.C\n" + std::string("x\r\n\0\xff\r\nlast\n", 12)},
        UpdateCase{"FirstLineBeforeTheOutput", "", "A.C", "a\n",
                   "errextract: Entering directory '/w'",
                   header + "A.C\nerrextract: Entering directory '/w'\na\n"},
        UpdateCase{"FirstLineNotForACleanCompile", "", "A.C", "",
                   "errextract: Entering directory '/w'", header + "A.C\n"},
        UpdateCase{"LongForeignHeaderKept", "====> " + std::string(10000, 'h') + "\nm\n", "A.C",
                   "a\n", "", header + "A.C\na\n====> " + std::string(10000, 'h') + "\nm\n"}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Names that contain each other, recorded in any order and again, beside a section written by
// hand that names one of them: each file's extraction is its last recorded output.
TEST(LogUpdate, EveryRecordedFilePrintsItsLastOutputWhateverTheNames) {
  // "C" is a substring of the six other keys, and "DATA.C" contains "TA.C", "A.C" and ".C" as
  // well, so a section in the wrong place is soon picked for the wrong key.
  constexpr std::array<const char*, 7> keys = {"A.C", "TA.C", "DATA.C", "A.CC", "C", ".C", "B.C"};
  // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::string log = "pre\n====> Compiling DATA.C by hand\nhand\n";
    std::map<std::string, std::string> last;
    for (int update = 0; update < 12; ++update) {
      const std::string key = keys[random() % keys.size()];
      // About a quarter of the outputs are empty, which must replace an earlier section's text
      // too. The others carry the key and the update's number, so text from another file or an
      // older update is noticed.
      const std::string output =
          random() % 4 == 0 ? "" : key + " message " + std::to_string(update) + "\n";
      log = updated(log, key, output);
      last[key] = output;
    }
    // Only keys recorded in this round are asked for. An unrecorded "DATA.C" would match the
    // header written by hand and give "hand\n".
    for (const auto& [key, output] : last) {
      ASSERT_EQ(extracted(log, key), output) << "round " << round << ", " << key << " in\n" << log;
    }
    ASSERT_NE(log.find("====> Compiling DATA.C by hand\nhand\n"), std::string::npos);
    ASSERT_TRUE(log.starts_with("pre\n"));
  }
}

// Only the first of the two old-log sources fails, and the key is new to the log. The return value
// alone is checked: what new_log holds after a failure is left open.
TEST(LogUpdate, AFailedReadOfTheOldLogFailsTheUpdate) {
  StringSource old_first(header + "A.C\nold\n", 4, /*fail_at_end=*/true);
  StringSource old_again(header + "A.C\nold\n");
  StringSource output("new\n");
  RecordingSink new_log;
  EXPECT_FALSE(update_log(old_first, old_again, "B.C", "", output, new_log));
}

}  // namespace
}  // namespace errextract
