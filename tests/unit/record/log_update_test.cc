#include "record/log_update.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "log/log_format.h"
#include "log/log_scan.h"
#include "platform/platform.h"
#include "record/log_store.h"
#include "support/string_store.h"
#include "support/string_streams.h"

namespace errextract {
namespace {

struct Updated {
  std::optional<std::string> log;
  LogChange change;
};

Updated updated(std::optional<std::string> old_log, const std::string& key,
                const std::string& output, const std::string& first_line = "",
                bool appendable = true) {
  StringLogStore store(std::move(old_log), appendable);
  StringScratch kept;
  kept.text = output;
  const Result<LogChange> change = record_section(store, key, first_line, kept);
  EXPECT_TRUE(change) << change.error();
  return {store.log, change ? *change : LogChange::none};
}

std::string extracted(const std::string& log, const std::string& key) {
  StringSource input(log);
  RecordingSink output;
  EXPECT_EQ(scan_log(input, key, output), ScanOutcome::finished);
  return output.text();
}

struct UpdateCase {
  const char* name;
  std::optional<std::string> old_log;
  std::string key;
  std::string output;
  std::string first_line;
  bool appendable;
  std::string expected;
  LogChange expected_change;
};

void PrintTo(const UpdateCase& test, std::ostream* out) {
  *out << test.name;
}

class UpdateTable : public testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTable, WritesTheNewLog) {
  const UpdateCase& test = GetParam();
  const Updated result =
      updated(test.old_log, test.key, test.output, test.first_line, test.appendable);
  EXPECT_EQ(result.log, test.expected);
  EXPECT_EQ(result.change, test.expected_change);
}

const std::string header = "====> errextract-record /";
// Keys whose header, without its newline, is the longest a recorded one is, and a byte past it.
const std::string longest_key(4096 - header.size(), 'K');
const std::string too_long_key = longest_key + "K";
constexpr auto none = LogChange::none;
constexpr auto appended = LogChange::appended;
constexpr auto replaced = LogChange::replaced;

INSTANTIATE_TEST_SUITE_P(
    Logs, UpdateTable,
    testing::Values(
        UpdateCase{"NewLog", std::nullopt, "A.C", "a.c:1:1: error: x\n", "", true,
                   header + "A.C\na.c:1:1: error: x\n", replaced},
        UpdateCase{"EmptyLogAppendedTo", "", "A.C", "a\n", "", true, header + "A.C\na\n", appended},
        UpdateCase{"EmptyOutputLeavesAnEmptySection", header + "A.C\nold\n", "A.C", "", "d", true,
                   header + "A.C\n", replaced},
        UpdateCase{"SameKeyReplacedInPlace", header + "A.C\nold\n" + header + "B.C\nb\n", "A.C",
                   "new\n", "", true, header + "A.C\nnew\n" + header + "B.C\nb\n", replaced},
        UpdateCase{"SameOutputLeavesTheLogAlone",
                   header + "B.C\nb\n" + header + "A.C\nerrextract: Entering directory '/w'\na\n",
                   "A.C", "a\n", "errextract: Entering directory '/w'", true,
                   header + "B.C\nb\n" + header + "A.C\nerrextract: Entering directory '/w'\na\n",
                   none},
        UpdateCase{"OtherFirstLineIsAChange",
                   header + "A.C\nerrextract: Entering directory '/v'\na\n", "A.C", "a\n",
                   "errextract: Entering directory '/w'", true,
                   header + "A.C\nerrextract: Entering directory '/w'\na\n", replaced},
        UpdateCase{"LongerOldSectionIsAChange", header + "A.C\na\nb\n", "A.C", "a\n", "", true,
                   header + "A.C\na\n", replaced},
        UpdateCase{"LastByteOfTheSectionDiffers", header + "A.C\nab\r", "A.C", "ab\n", "", true,
                   header + "A.C\nab\n", replaced},
        UpdateCase{"SameEmptySectionLeavesTheLogAlone", header + "A.C\n" + header + "B.C\n", "B.C",
                   "", "", true, header + "A.C\n" + header + "B.C\n", none},
        UpdateCase{"KeyInAnotherKeyGoesBeforeIt", header + "B.C\nb\n" + header + "TA.C\nt\n", "A.C",
                   "a\n", "", true,
                   header + "B.C\nb\n" + header + "A.C\na\n" + header + "TA.C\nt\n", replaced},
        UpdateCase{"GoesOnceBeforeTheFirstOfHeadersHoldingTheKey",
                   header + "TA.C\nt\n" + header + "A.C\nold\n" + header + "XA.C\nx\n", "A.C",
                   "a\n", "", true,
                   header + "A.C\na\n" + header + "TA.C\nt\n" + header + "XA.C\nx\n", replaced},
        UpdateCase{"NewKeyAppendedWhenNoHeaderHoldsIt", header + "A.C\na\n" + header + "C.C\nc\n",
                   "B.C", "b\n", "", true,
                   header + "A.C\na\n" + header + "C.C\nc\n" + header + "B.C\nb\n", appended},
        UpdateCase{"NewKeyWrittenWholeWhereAppendingIsNotSafe", header + "C.C\nc\n====> X\nx\n",
                   "B.C", "b\n", "", false, header + "C.C\nc\n" + header + "B.C\nb\n====> X\nx\n",
                   replaced},
        UpdateCase{"AppendedAfterALastLineWithoutNewline", "Build log\r\nno newline", "A.C", "a\n",
                   "", true, "Build log\r\nno newline\n" + header + "A.C\na\n", appended},
        UpdateCase{"LinesBeforeTheFirstHeaderStayFirst", "Build log\n====> X\nx", "A.C", "a\n", "",
                   false, "Build log\n" + header + "A.C\na\n====> X\nx", replaced},
        UpdateCase{"OtherSectionsKeptAfterTheRecordedOnes",
                   "pre\n====> Compiling A.C\r\nhand\r\n" + header + "B.C\nb\n====> X\nx", "A.C",
                   "a\n", "", true,
                   "pre\n" + header + "B.C\nb\n" + header + "A.C\na\n" +
                       "====> Compiling A.C\r\nhand\r\n====> X\nx",
                   replaced},
        UpdateCase{"MarkerLinesInTheOutputCannotEndTheSection", std::nullopt, "A.C",
                   "====> not a header\n ====>\n====\n", "", true,
                   header + "A.C\n ====> not a header\n ====>\n====\n", replaced},
        UpdateCase{"OutputKeptByteForByte", std::nullopt, "A.C",
                   std::string("x\r\n\0\xff\r\nlast", 11), "", true,
                   header + "A.C\n" + std::string("x\r\n\0\xff\r\nlast\n", 12), replaced},
        UpdateCase{"FirstLineBeforeTheOutput", std::nullopt, "A.C", "a\n",
                   "errextract: Entering directory '/w'", true,
                   header + "A.C\nerrextract: Entering directory '/w'\na\n", replaced},
        UpdateCase{"FirstLineNotForACleanCompile", std::nullopt, "A.C", "",
                   "errextract: Entering directory '/w'", true, header + "A.C\n", replaced},
        UpdateCase{"LongForeignHeaderHoldingTheKey",
                   "====> " + std::string(10000, 'h') + "A.C\nm\n", "A.C", "a\n", "", true,
                   header + "A.C\na\n====> " + std::string(10000, 'h') + "A.C\nm\n", replaced},
        UpdateCase{"CrLfHeaderOfACleanCompile", header + "A.C\r\n", "A.C", "", "", true,
                   header + "A.C\r\n", none},
        UpdateCase{"CrLfSectionIsAChange", header + "A.C\r\na\r\n", "A.C", "a\n", "", true,
                   header + "A.C\na\n", replaced},
        UpdateCase{"SameOutputAfterACrLfHeader", header + "A.C\r\na\n" + header + "B.C\n", "A.C",
                   "a\n", "", true, header + "A.C\r\na\n" + header + "B.C\n", none},
        UpdateCase{"HeaderOfTheLongestKeyReplacedInPlace",
                   header + longest_key + "\nold\n" + header + "B.C\nb\n", longest_key, "new\n", "",
                   true, header + longest_key + "\nnew\n" + header + "B.C\nb\n", replaced},
        UpdateCase{"HeaderOneBytePastTheLongestIsForeign", header + too_long_key + "\nold\n",
                   too_long_key, "new\n", "", true,
                   header + too_long_key + "\nnew\n" + header + too_long_key + "\nold\n", replaced},
        UpdateCase{"LongForeignHeaderKept", "====> " + std::string(10000, 'h') + "\nm\n", "A.C",
                   "a\n", "", false, header + "A.C\na\n====> " + std::string(10000, 'h') + "\nm\n",
                   replaced}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Names that contain each other, recorded in any order and again, by appends and replacements
// alike, beside sections written by hand that name them: each file's extraction is its last
// recorded output, and recording the same output again changes nothing.
TEST(LogUpdate, EveryRecordedFilePrintsItsLastOutputWhateverTheNames) {
  constexpr std::array<const char*, 9> keys = {"A.C", "TA.C", "DATA.C", "A.CC", "C",
                                               ".C",  "B.C",  "XA.CCC", "Q.CCC"};
  std::mt19937 random(3);
  int changes[3] = {};
  for (int round = 0; round < 300; ++round) {
    std::string log = round % 2 == 0 ? "pre\n====> Compiling DATA.C by hand\nhand\n" : "pre\n";
    std::map<std::string, std::string> last;
    for (int update = 0; update < 14; ++update) {
      const std::string key = keys[random() % keys.size()];
      const std::string output = random() % 4 == 0 ? ""
                                 : random() % 3 == 0 && last.contains(key)
                                     ? last[key]
                                     : key + " message " + std::to_string(update) + "\n";
      const Updated result = updated(log, key, output, "", random() % 3 != 0);
      ASSERT_TRUE(result.log);
      if (last.contains(key) && last[key] == output) {
        ASSERT_EQ(result.change, LogChange::none) << key << " in\n" << log;
      }
      ++changes[static_cast<int>(result.change)];
      log = *result.log;
      last[key] = output;
    }
    for (const auto& [key, output] : last) {
      ASSERT_EQ(extracted(log, key), output) << "round " << round << ", " << key << " in\n" << log;
    }
    if (round % 2 == 0) {
      ASSERT_NE(log.find("====> Compiling DATA.C by hand\nhand\n"), std::string::npos);
    }
    ASSERT_TRUE(log.starts_with("pre\n"));
  }
  // Every path was taken, many times.
  for (const int count : changes) {
    EXPECT_GT(count, 100);
  }
}

TEST(LogUpdate, AppendedSectionGoesOutInOneWrite) {
  StringLogStore store(header + "A.C\na\n");
  StringScratch kept;
  kept.text = std::string(5000, 'x') + "\n" + std::string(70000, 'y') + "\n";
  const Result<LogChange> change =
      record_section(store, "B.C", "errextract: Entering directory '/w'", kept);
  ASSERT_TRUE(change);
  EXPECT_EQ(*change, LogChange::appended);
  EXPECT_EQ(store.appended_writes, 1u);
}

// A new section too large to go out in one write comes with a whole new log, renamed over the
// old one: a recorder killed while it appended would leave it cut for good.
TEST(LogUpdate, ALargeNewSectionIsNotAppended) {
  const std::string old_log = header + "A.C\na\n";
  const std::string output = std::string(1024 * 1024, 'n') + "\n";
  const Updated large = updated(old_log, "B.C", output);
  EXPECT_EQ(large.log, old_log + header + "B.C\n" + output);
  EXPECT_EQ(large.change, LogChange::replaced);
  EXPECT_EQ(updated(old_log, "B.C", "b\n").change, LogChange::appended);
  // A section of 1 MiB, its header included, is the largest appended.
  const std::string largest = std::string(1024 * 1024 - (header + "B.C\n").size() - 1, 'n') + "\n";
  EXPECT_EQ(updated(old_log, "B.C", largest).change, LogChange::appended);
  EXPECT_EQ(updated(old_log, "B.C", "n" + largest).change, LogChange::replaced);
}

// A section of any size that already holds the output leaves the log alone: compared while both
// stream, byte for byte, to the last.
// The comparison's reads hold back the 5 bytes that may begin "\n====>"; holding back 4 is
// equivalent (no test can tell): the newline is the section's own, and stays seen before them.
TEST(LogUpdate, AnUnchangedLargeSectionLeavesTheLogAlone) {
  const std::string output = std::string(3 * 1024 * 1024, 'n') + "\nlast\n";
  const std::string log = header + "A.C\n" + output + header + "B.C\nb\n";
  const Updated same = updated(log, "A.C", output);
  EXPECT_EQ(same.change, LogChange::none);
  EXPECT_EQ(same.log, log);
  std::string changed_output = output;
  changed_output[changed_output.size() - 2] = 'T';
  EXPECT_EQ(updated(log, "A.C", changed_output).change, LogChange::replaced);
  EXPECT_EQ(updated(log, "A.C", output + "more\n").change, LogChange::replaced);
  EXPECT_EQ(updated(log, "A.C", output.substr(0, output.size() - 5)).change, LogChange::replaced);
}

// A large log written in large pieces keeps every byte.
TEST(LogUpdate, LargeLogsAndOutputsKeptWhole) {
  std::string old_log = header + "A.C\n";
  for (int i = 0; i < 20000; ++i) {
    old_log += "a.c:" + std::to_string(i) + ": warning: " + std::string(i % 90, 'w') + "\n";
  }
  const std::string others = header + "B.C\n" + std::string(300000, 'b') + "\n====> X\n";
  const std::string output = std::string(2 * 1024 * 1024, 'n') + "\n";
  const Updated result = updated(old_log + others, "A.C", output, "", false);
  EXPECT_EQ(result.log, header + "A.C\n" + output + others);
}

struct FailureCase {
  const char* name;
  std::optional<std::string> old_log;
  std::string key;
  std::size_t accepted_writes;
};

TEST(LogUpdate, AFailedWriteLeavesTheLogAsItWas) {
  for (const FailureCase& test : {
           FailureCase{"append", header + "A.C\na\n", "B.C", 0},
           FailureCase{"replace", header + "A.C\na\n", "A.C", 0},
           FailureCase{"replace after some",
                       header + "A.C\na\n" + header + "B.C\n" + std::string(200000, 'x'), "A.C", 1},
       }) {
    StringLogStore store(test.old_log);
    store.accepted_writes = test.accepted_writes;
    StringScratch kept;
    kept.text = std::string(100000, 'k') + "\n";
    const Result<LogChange> change = record_section(store, test.key, "", kept);
    ASSERT_FALSE(change) << test.name;
    EXPECT_EQ(change.error(), "full") << test.name;
    // Compared, not printed: the logs are long.
    EXPECT_TRUE(store.log == test.old_log) << test.name;
  }
}

// The sink's own reason for a write it refused is the update's failure, whichever pass wrote:
// a store has nothing to add to it.
TEST(LogUpdate, AFailedWriteFailsTheUpdateWithTheSinksReason) {
  class RefusingStore final : public LogStore {
   public:
    RefusingStore(std::optional<std::string> log, std::size_t accepted_writes)
        : log_(std::move(log)), accepted_writes_(accepted_writes) {}
    Result<std::unique_ptr<ByteSource>> read() override {
      if (!log_) {
        return std::unique_ptr<ByteSource>();
      }
      return std::unique_ptr<ByteSource>(std::make_unique<StringSource>(*log_, 7));
    }
    bool can_append() override { return log_.has_value(); }
    bool has_source(std::string_view) override { return true; }
    Result<void> append(const LogWriter& writer) override { return write(writer); }
    Result<void> replace(const ReplacementWriter& writer) override {
      RecordingLogSink file(log_, accepted_writes_);
      return writer(file);
    }

   private:
    Result<void> write(const LogWriter& writer) {
      RecordingSink file(accepted_writes_);
      return writer(file);
    }
    std::optional<std::string> log_;
    std::size_t accepted_writes_;
  };
  for (const FailureCase& test : {
           FailureCase{"append", header + "A.C\na\n", "B.C", 0},
           FailureCase{"replace", header + "A.C\na\n", "A.C", 0},
           FailureCase{"replace after some",
                       header + "A.C\na\n" + header + "B.C\n" + std::string(200000, 'x'), "A.C", 1},
           FailureCase{"replace, in the lines before the first header",
                       std::string(200000, 'x') + "\n" + header + "A.C\na\n", "A.C", 0},
           FailureCase{"a new log", std::nullopt, "A.C", 0},
           FailureCase{"a new log of a large section", std::nullopt, "A.C", 1},
       }) {
    RefusingStore store(test.old_log, test.accepted_writes);
    StringScratch kept;
    kept.text = std::string(test.accepted_writes == 0 ? 100000 : 2 * 1024 * 1024, 'k') + "\n";
    const Result<LogChange> change = record_section(store, test.key, "", kept);
    ASSERT_FALSE(change) << test.name;
    EXPECT_EQ(change.error(), "No space left on device") << test.name;
    EXPECT_EQ(change.failure().host_error, std::uint32_t{ENOSPC}) << test.name;
  }
}

// A rewrite drops the recorded sections whose sources are gone, and keeps every other section;
// an append drops nothing.
TEST(LogUpdate, ARewriteDropsTheSectionsOfSourcesGone) {
  const std::string old_log = "before\n" + header + "GONE.C\ng\n" + header + "A.C\na\n" +
                              "====> written by hand GONE.C\nh\n" + header + "B.C\nb\n";
  StringLogStore rewritten(old_log);
  rewritten.gone = {"GONE.C"};
  StringScratch kept;
  kept.text = "new a\n";
  ASSERT_EQ(record_section(rewritten, "A.C", "", kept), LogChange::replaced);
  EXPECT_EQ(rewritten.log, "before\n" + header + "A.C\nnew a\n" + header + "B.C\nb\n" +
                               "====> written by hand GONE.C\nh\n");
  StringLogStore appended(old_log);
  appended.gone = {"GONE.C"};
  ASSERT_EQ(record_section(appended, "C.C", "", kept), LogChange::appended);
  EXPECT_EQ(appended.log, old_log + header + "C.C\nnew a\n");
}

// A unity file's compile drops the sections of the sources it includes: only their recorded
// sections, by their whole key (not TA.C's for A.C, not a hand-written one), with those of sources
// gone, everything else kept; a log that has none of them, or no log, is left alone; a write
// that fails leaves the log as it was.
TEST(LogUpdate, DropSectionsTakesOutTheKeysOwnSectionsAlone) {
  const std::string old_log = "before\n" + header + "A.C\na\n" + header + "TA.C\nt\n" + header +
                              "GONE.C\ng\n" + "====> written by hand B.C\nh\n" + header +
                              "B.C\nb\n" + header + "C.C\nc\n";
  const struct {
    const char* name;
    std::optional<std::string> log;
    std::vector<std::string> keys;
    std::optional<std::string> expected;
    LogChange change;
  } cases[] = {
      {"two of them",
       old_log,
       {"A.C", "B.C"},
       "before\n" + header + "TA.C\nt\n" + header + "C.C\nc\n" + "====> written by hand B.C\nh\n",
       LogChange::replaced},
      {"none of them", old_log, {"D.C", "T"}, old_log, LogChange::none},
      {"no log", std::nullopt, {"A.C"}, std::nullopt, LogChange::none},
  };
  for (const auto& [name, log, keys, expected, change] : cases) {
    StringLogStore store(log);
    store.gone = {"GONE.C"};
    const Result<LogChange> dropped = drop_sections(store, keys);
    ASSERT_TRUE(dropped) << name << ": " << dropped.error();
    EXPECT_EQ(*dropped, change) << name;
    EXPECT_EQ(store.log, expected) << name;
  }
  StringLogStore refusing(old_log);
  refusing.accepted_writes = 0;
  EXPECT_FALSE(drop_sections(refusing, {"A.C"}));
  EXPECT_EQ(refusing.log, old_log);
}

// What a recorder writes for one compile of `key` for the target that `tag` names.
struct Compile {
  std::string key;
  std::string tag;
  std::string output;
};

std::optional<std::string> recorded(std::optional<std::string> log,
                                    const std::vector<Compile>& compiles) {
  StringLogStore store(std::move(log));
  for (const Compile& compile : compiles) {
    StringScratch kept;
    kept.text = compile.output;
    const Result<LogChange> change = record_section(store, compile.key, "", kept, compile.tag);
    EXPECT_TRUE(change) << change.error();
  }
  return store.log;
}

// One source in several targets: whatever order the compiles finish in, the key's sections are
// together in the order of their tags, before any other header that holds the key (TA.C's, and
// X.C's whose tag holds the key 7), so the log is the same bytes and the extractor prints the
// same target's section.
TEST(LogUpdate, TheKeysTargetsAreOrderedByTagWhateverTheOrderOfCompiles) {
  // Keys that share no header keep the order of their first compiles.
  const std::optional<std::string> others = recorded(
      std::nullopt,
      {{"B.C", "exe/b.o", "b\n"}, {"TA.C", "exe/ta.o", "ta\n"}, {"X.C", "obj/7/x.o", "x\n"}});
  std::vector<Compile> compiles = {
      {"A.C", "static/a.o", "static a\n"},
      {"A.C", "shared/a.o", "shared a\n"},
      {"A.C", "exe/a.o", "exe a\n"},
      {"7", "obj/7.o", "seven\n"},
  };
  const std::string expected = header + "B.C/exe/b.o\nb\n" + header + "A.C/exe/a.o\nexe a\n" +
                               header + "A.C/shared/a.o\nshared a\n" + header +
                               "A.C/static/a.o\nstatic a\n" + header + "TA.C/exe/ta.o\nta\n" +
                               header + "7/obj/7.o\nseven\n" + header + "X.C/obj/7/x.o\nx\n";
  std::sort(compiles.begin(), compiles.end(),
            [](const Compile& a, const Compile& b) { return a.tag < b.tag; });
  do {
    std::string order;
    for (const Compile& compile : compiles) {
      order += compile.tag + " ";
    }
    // Each order twice over: the second round replaces every section in its place.
    std::vector<Compile> twice = compiles;
    twice.insert(twice.end(), compiles.begin(), compiles.end());
    for (std::size_t index = compiles.size(); index < twice.size(); ++index) {
      twice[index].output = "again " + twice[index].output;
    }
    const std::optional<std::string> log = recorded(others, compiles);
    EXPECT_EQ(log, expected) << order;
    const std::optional<std::string> again = recorded(others, twice);
    ASSERT_TRUE(again);
    EXPECT_EQ(extracted(*again, "A.C"), "again exe a\n") << order;
    EXPECT_EQ(extracted(*again, "7"), "again seven\n") << order;
  } while (std::next_permutation(compiles.begin(), compiles.end(),
                                 [](const Compile& a, const Compile& b) { return a.tag < b.tag; }));
}

// A compile replaces its own target's section alone, in its place among the key's; an unchanged
// one leaves the log alone; a section without a tag, as older recorders wrote, goes with the
// key's next compile, whatever its target; a unity file's drop takes every target's section.
TEST(LogUpdate, ACompileReplacesItsOwnTargetsSectionAlone) {
  const std::string two_targets = "before\n" + header + "A.C/lib/a.o\nlib\n" + header +
                                  "A.C/main/a.o\nmain\n" + header + "B.C/b.o\nb\n" +
                                  "====> written by hand A.C\nh\n";
  const struct {
    const char* name;
    std::string old_log;
    Compile compile;
    std::string expected;
    LogChange change;
  } cases[] = {
      {"the first target's",
       two_targets,
       {"A.C", "lib/a.o", "new lib\n"},
       "before\n" + header + "A.C/lib/a.o\nnew lib\n" + header + "A.C/main/a.o\nmain\n" + header +
           "B.C/b.o\nb\n" + "====> written by hand A.C\nh\n",
       replaced},
      {"the second target's",
       two_targets,
       {"A.C", "main/a.o", "new main\n"},
       "before\n" + header + "A.C/lib/a.o\nlib\n" + header + "A.C/main/a.o\nnew main\n" + header +
           "B.C/b.o\nb\n" + "====> written by hand A.C\nh\n",
       replaced},
      {"a target between them",
       two_targets,
       {"A.C", "lib/b.o", "between\n"},
       "before\n" + header + "A.C/lib/a.o\nlib\n" + header + "A.C/lib/b.o\nbetween\n" + header +
           "A.C/main/a.o\nmain\n" + header + "B.C/b.o\nb\n" + "====> written by hand A.C\nh\n",
       replaced},
      {"the second target's, unchanged",
       two_targets,
       {"A.C", "main/a.o", "main\n"},
       two_targets,
       none},
      {"an untagged one, of an older recorder",
       header + "A.C\nold\n" + header + "B.C\nb\n",
       {"A.C", "main/a.o", "new\n"},
       header + "A.C/main/a.o\nnew\n" + header + "B.C\nb\n",
       replaced},
      {"an untagged one among tagged ones, CR LF",
       header + "A.C\r\nold\r\n" + header + "A.C/z.o\r\nz\r\n",
       {"A.C", "main/a.o", "new\n"},
       header + "A.C/main/a.o\nnew\n" + header + "A.C/z.o\r\nz\r\n",
       replaced},
      {"the last section, without its last newline",
       header + "A.C/z.o\nz",
       {"A.C", "main/a.o", "new\n"},
       header + "A.C/main/a.o\nnew\n" + header + "A.C/z.o\nz",
       replaced},
  };
  for (const auto& [name, old_log, compile, expected, change] : cases) {
    StringLogStore store(old_log);
    StringScratch kept;
    kept.text = compile.output;
    const Result<LogChange> recorded_change =
        record_section(store, compile.key, "", kept, compile.tag);
    ASSERT_TRUE(recorded_change) << name << ": " << recorded_change.error();
    EXPECT_EQ(*recorded_change, change) << name;
    EXPECT_EQ(store.log, expected) << name;
  }
  StringLogStore dropped(two_targets);
  ASSERT_EQ(drop_sections(dropped, {"A.C"}), replaced);
  EXPECT_EQ(dropped.log, "before\n" + header + "B.C/b.o\nb\n" + "====> written by hand A.C\nh\n");
}

// A tag is the target under the log's directory, or whole, in lower case, one line, and short
// enough that the header is read as one.
// What `store`'s places list, their end left out: each header's offset and line.
std::string listed_places(const StringLogStore& store) {
  std::string listed;
  std::istringstream lines(store.places);
  std::string line;
  while (std::getline(lines, line) && !line.starts_with("end ")) {
    listed += line + "\n";
  }
  return listed;
}

// What places that end where `store`'s end would list: every header before it, where it begins.
std::string headers_listed(const StringLogStore& store) {
  const std::string& log = *store.log;
  const std::size_t end_line = store.places.rfind("end ");
  const std::uint64_t end =
      end_line == std::string::npos ? 0 : std::stoull(store.places.substr(end_line + 4));
  std::string expected;
  for (std::size_t begin = 0; begin < end; begin = log.find('\n', begin) + 1) {
    const std::size_t line_end = std::min(log.find('\n', begin), log.size());
    if (log.compare(begin, section_marker.size(), section_marker) == 0) {
      expected += std::to_string(begin) + " " + log.substr(begin, line_end - begin) + "\n";
    }
    if (line_end == log.size()) {
      break;
    }
  }
  return expected;
}

// A log of more headers than the places may list has them listed up to where they stop.
TEST(LogUpdate, KeptPlacesOfAManyHeaderedLogListItsFirstHeaders) {
  std::string log;
  for (int index = 0; index < 40000; ++index) {
    log += header + "K" + std::to_string(index) + ".C\n";
  }
  StringLogStore store(log);
  StringScratch kept;
  kept.text = "new\n";
  ASSERT_EQ(record_section(store, "K5.C", "", kept), LogChange::replaced);
  ASSERT_EQ(store.places_log, store.log);
  const std::string listed = listed_places(store);
  EXPECT_GT(listed.size(), 512u * 1024);
  EXPECT_LE(store.places.size(), 1024u * 1024);
  EXPECT_LT(std::stoull(store.places.substr(store.places.rfind("end ") + 4)), store.log->size());
  EXPECT_EQ(listed, headers_listed(store));
}

// Updates in any order, of names that contain each other, of several targets, beside sections
// written by hand, with sources gone and sections dropped: the places each update keeps list
// every header before their end where it begins, and an update that has them does what one
// without them does, many an unchanged section found by them alone.
TEST(LogUpdate, KeptPlacesListTheLogsHeadersAndChangeNoUpdate) {
  constexpr std::array<const char*, 7> keys = {"A.C", "TA.C", "DATA.C", "A.CC", "C", "B.C", "1"};
  constexpr std::array<const char*, 3> tags = {"a.o", "b.o", ""};
  std::mt19937 random(5);
  int found_by_places = 0;
  for (int round = 0; round < 200; ++round) {
    // No log; sections by hand; one of another tool's, CR LF and no last newline; a key's
    // sections apart, as by hand, the last without its newline.
    const std::array<std::optional<std::string>, 4> logs = {
        std::nullopt, "pre\n====> Compiling DATA.C by hand\nhand\n", "====> tool 1\r\nx",
        header + "B.C/b.o\nb\n" + header + "X.C\nx\n" + header + "B.C/c.o\nc"};
    StringLogStore kept(logs[round % logs.size()]);
    for (int update = 0; update < 16; ++update) {
      const std::string key = keys[random() % keys.size()];
      const std::string tag = tags[random() % tags.size()];
      const std::string output =
          random() % 3 == 0 ? "" : key + " message " + std::to_string(random() % 3) + "\n";
      kept.gone.clear();
      if (random() % 5 == 0) {
        kept.gone.insert(keys[random() % keys.size()]);
      }
      StringLogStore unkept = kept;
      unkept.places.clear();
      unkept.places_log.reset();
      kept.read_bytes = 0;
      Result<LogChange> with = LogChange::none;
      Result<LogChange> without = LogChange::none;
      if (random() % 8 == 0) {
        with = drop_sections(kept, {key});
        without = drop_sections(unkept, {key});
      } else {
        StringScratch kept_output;
        kept_output.text = output;
        StringScratch unkept_output = kept_output;
        with = record_section(kept, key, "", kept_output, tag);
        without = record_section(unkept, key, "", unkept_output, tag);
      }
      ASSERT_TRUE(with && without);
      ASSERT_EQ(*with, *without) << key << "/" << tag << " in\n" << *unkept.log;
      ASSERT_EQ(kept.log, unkept.log);
      if (*with == LogChange::none && kept.read_bytes == 0 && kept.log) {
        ++found_by_places;
      }
      if (kept.places.empty() || kept.places_log != kept.log) {
        continue;
      }
      ASSERT_EQ(listed_places(kept), headers_listed(kept)) << "in\n" << *kept.log;
    }
  }
  EXPECT_GT(found_by_places, 100);
}

// The places that appends and rewrites keep find an unchanged section without reading the log
// from its start; places that are stale, point at another section or are cut short are ignored,
// and the update is the one it would be without them.
TEST(LogUpdate, KeptPlacesFindAnUnchangedSectionOrAreIgnored) {
  const auto record = [](StringLogStore& store, const std::string& key, const std::string& output,
                         const std::string& tag) {
    StringScratch kept;
    kept.text = output;
    const Result<LogChange> change = record_section(store, key, "", kept, tag);
    EXPECT_TRUE(change) << change.error();
    return change ? *change : LogChange::none;
  };
  const std::string a_output = "a.c:1:1: warning: a line of some length\n";
  const std::string b_output = "b\n";
  const std::string c_output = "c\n";
  StringLogStore appended;
  record(appended, "A.C", a_output, "a.o");
  record(appended, "B.C", b_output, "b.o");
  record(appended, "C.C", c_output, "c.o");
  ASSERT_EQ(appended.log, header + "A.C/a.o\n" + a_output + header + "B.C/b.o\n" + b_output +
                              header + "C.C/c.o\n" + c_output);
  StringLogStore rewritten = appended;
  ASSERT_EQ(record(rewritten, "A.C", "a\n", "a.o"), LogChange::replaced);
  const std::string mid_line_log =
      header + "A.C/a.o\nx " + header + "B.C/b.o\n" + c_output + header + "B.C/b.o\n" + b_output;
  const auto offset_of = [](const StringLogStore& store, const std::string& line) {
    return std::to_string(store.log->find(line));
  };
  const struct {
    const char* name;
    StringLogStore store;
    std::function<void(StringLogStore&)> change;
    std::string output;
    LogChange expected;
    bool read_from_start;
  } cases[] = {
      {"unchanged, by the places appends kept", appended, [](StringLogStore&) {}, b_output,
       LogChange::none, false},
      {"unchanged, by the places a rewrite kept", rewritten, [](StringLogStore&) {}, b_output,
       LogChange::none, false},
      {"stale: a message became a header that holds the key, the size the same", appended,
       [&](StringLogStore& store) {
         const std::string planted = "====> tool B.C, a header of some length\n";
         ASSERT_EQ(planted.size(), a_output.size());
         store.log->replace(store.log->find(a_output), a_output.size(), planted);
       },
       b_output, LogChange::replaced, true},
      {"planted: the key's header where another's section holds the output", appended,
       [&](StringLogStore& store) {
         store.places = offset_of(store, header + "C.C") + " " + header + "B.C/b.o\nend " +
                        std::to_string(store.log->size()) + "\n";
         store.places_log = store.log;
       },
       c_output, LogChange::replaced, true},
      {"planted: a header of the key's before it", appended,
       [&](StringLogStore& store) {
         store.places = offset_of(store, header + "A.C") + " ====> tool B.C\n" +
                        offset_of(store, header + "B.C") + " " + header + "B.C/b.o\nend " +
                        std::to_string(store.log->size()) + "\n";
         store.places_log = store.log;
       },
       b_output, LogChange::none, true},
      {"planted: the key's header within a message line", StringLogStore(mid_line_log),
       [&](StringLogStore& store) {
         store.places = std::to_string(mid_line_log.find(header + "B.C")) + " " + header +
                        "B.C/b.o\nend " + std::to_string(mid_line_log.size()) + "\n";
         store.places_log = store.log;
       },
       c_output, LogChange::replaced, true},
      {"cut short: no end", appended,
       [&](StringLogStore& store) {
         store.places.resize(store.places.rfind("end "));
         store.places_log = store.log;
       },
       b_output, LogChange::none, true},
  };
  for (const auto& test : cases) {
    StringLogStore store = test.store;
    test.change(store);
    const std::string before = *store.log;
    store.read_bytes = 0;
    EXPECT_EQ(record(store, "B.C", test.output, "b.o"), test.expected) << test.name;
    EXPECT_EQ(store.read_bytes > 0, test.read_from_start) << test.name;
    EXPECT_EQ(extracted(*store.log, "B.C"), test.output) << test.name;
    if (test.expected == LogChange::none) {
      EXPECT_EQ(*store.log, before) << test.name;
    }
  }
}

TEST(SectionTag, OneLineInLowerCaseWithinTheLongestHeader) {
  const std::string long_name(5000, 'N');
  const struct {
    const char* target;
    const char* key;
    std::string expected;
  } cases[] = {
      {"/w/build/CMakeFiles/Main.dir/main.cc.o", "MAIN.CC", "build/cmakefiles/main.dir/main.cc.o"},
      {"/w/main.o", "MAIN.CC", "main.o"},
      {"/out/Main.o", "MAIN.CC", "/out/main.o"},
      {"/wider/main.o", "MAIN.CC", "/wider/main.o"},
      {"/w/a\nb\x01\x7f\\c.o", "A.C", "a\\x0ab\\x01\\x7f\\x5cc.o"},
      {"/w/\xc3\x89T\xc3\x89.o", "A.C", "\xc3\x89t\xc3\x89.o"},
  };
  for (const auto& [target, key, expected] : cases) {
    EXPECT_EQ(section_tag(target, "/w", key), expected) << target;
  }
  const std::string hashed = section_tag("/w/" + long_name + ".o", "/w", "A.C");
  EXPECT_EQ(hashed.size(), 21u);
  EXPECT_TRUE(hashed.starts_with("hash-")) << hashed;
  EXPECT_EQ(hashed.find_first_not_of("0123456789abcdef", 5), std::string::npos) << hashed;
  EXPECT_NE(section_tag("/w/" + long_name + "1.o", "/w", "A.C"), hashed);
  // The longest tag that fits, and one byte more.
  const std::string fits(longest_recorded_header - header.size() - 3 - 1 - 2, 'f');
  EXPECT_EQ(section_tag("/w/" + fits, "/w", "A.C"), fits);
  EXPECT_TRUE(section_tag("/w/" + fits + "f", "/w", "A.C").starts_with("hash-"));
}

// A read that fails after the first block, of the old log or of the output kept, fails the
// update with the reason the source gave, whichever pass over the log meets it.
TEST(LogUpdate, AReadThatFailsLaterFailsTheUpdateWithItsReason) {
  class FailingLaterStore final : public LogStore {
   public:
    FailingLaterStore(std::string log, std::vector<bool> failing, bool appendable)
        : log_(std::move(log)), failing_(std::move(failing)), appendable_(appendable) {}
    Result<std::unique_ptr<ByteSource>> read() override {
      // The whole log in one read; the reads of the log marked in `failing_`, in turn, fail
      // after it.
      const bool fails = reads_ < failing_.size() && failing_[reads_];
      ++reads_;
      return std::unique_ptr<ByteSource>(std::make_unique<StringSource>(*log_, SIZE_MAX, fails));
    }
    bool can_append() override { return appendable_; }
    bool has_source(std::string_view) override { return true; }
    Result<void> append(const LogWriter& writer) override { return write(writer); }
    Result<void> replace(const ReplacementWriter& writer) override {
      RecordingLogSink file(log_, SIZE_MAX);
      return writer(file);
    }

   private:
    Result<void> write(const LogWriter& writer) {
      DiscardingSink file;
      return writer(file);
    }
    std::optional<std::string> log_;
    std::vector<bool> failing_;
    bool appendable_;
    std::size_t reads_ = 0;
  };
  struct Case {
    const char* name;
    std::string log;
    // Which reads of the log fail, in turn.
    std::vector<bool> log_fails;
    bool appendable;
    bool output_fails;
    const char* error;
  };
  const std::vector<Case> cases = {
      // The key is in the first block: the survey stops there and meets the failure.
      {"the old log, in the survey",
       header + "A.C\nold\n",
       {true, true},
       true,
       false,
       "cannot read the log: Input/output error"},
      {"the output kept",
       header + "B.C\nb\n",
       {},
       true,
       true,
       "cannot read the output kept: Input/output error"},
      // The survey reads the log whole; the rewrite's pass fails.
      {"the old log, in a rewrite's first pass",
       header + "B.C\nb\n",
       {false, true},
       false,
       false,
       "cannot read the log: Input/output error"},
  };
  for (const Case& test : cases) {
    FailingLaterStore store(test.log, test.log_fails, test.appendable);
    StringSource output("new a\n", SIZE_MAX, test.output_fails);
    const Result<LogChange> change = record_section(store, "A.C", "", output);
    ASSERT_FALSE(change) << test.name;
    EXPECT_EQ(change.error(), test.error) << test.name;
  }
}

TEST(LogUpdate, AFailedReadOfTheOldLogFailsTheUpdate) {
  class FailingStore final : public LogStore {
   public:
    Result<std::unique_ptr<ByteSource>> read() override {
      return std::unique_ptr<ByteSource>(
          std::make_unique<StringSource>(header + "A.C\nold\n", 4, /*fail_at_end=*/true));
    }
    bool can_append() override { return true; }
    bool has_source(std::string_view) override { return true; }
    Result<void> append(const LogWriter&) override { return written(); }
    Result<void> replace(const ReplacementWriter&) override { return written(); }
    Result<void> written() {
      was_written = true;
      return {};
    }
    bool was_written = false;
  } store;
  StringScratch kept;
  const Result<LogChange> change = record_section(store, "B.C", "", kept);
  ASSERT_FALSE(change);
  // The host's reason, not only that a read failed.
  EXPECT_EQ(change.error(), "cannot read the log: Input/output error");
  EXPECT_FALSE(store.was_written);
}

// A log of recorded sections large enough for many reads, with a gone source's section and a
// hand-written one among them, as `line_end` ends its lines and with or without a last newline.
struct LargeLog {
  std::string text;
  std::string expected;
};

constexpr int large_log_sections = 24;

std::string large_key(int index) {
  return "FILE" + std::to_string(index) + ".C";
}

// The log, and what recording `new_body` for section `replaced` makes of it: the sections of
// GONE1.C and GONE2.C (at the second and the last but one place) dropped, the hand-written one
// moved last. Sections are 40 to 60 KiB, so that headers fall across every read's end.
LargeLog large_log(int replaced, const std::string& line_end, bool last_newline,
                   const std::string& new_body) {
  std::string text = "Build log" + line_end;
  std::string kept = text;
  std::string foreign;
  for (int index = 0; index < large_log_sections; ++index) {
    const bool gone = index == 1 || index == large_log_sections - 2;
    const bool hand_written = index == large_log_sections / 2 - 3;
    const std::string key = gone ? "GONE" + std::to_string(index) + ".C" : large_key(index);
    std::string section = (hand_written ? "====> by hand " : header) + key + line_end;
    const std::string line = key + ": warning: " + std::string(70 + index, 'w') + line_end;
    while (section.size() < std::size_t{40000} + index * 857) {
      section += line;
    }
    if (index == large_log_sections - 1 && !last_newline) {
      section.resize(section.size() - line_end.size());
    }
    text += section;
    if (index == replaced) {
      kept += header + key + "\n" + new_body;
    } else if (hand_written) {
      foreign = section;
    } else if (!gone) {
      kept += section;
    }
  }
  if (!last_newline && replaced != large_log_sections - 1) {
    kept += "\n";
  }
  return {text, kept + foreign};
}

// A rewrite copies the runs it keeps by their place: wherever the section is, whatever ends the
// lines, the gone sources' sections inside the runs are still dropped, and the runs go out whole.
TEST(LogUpdate, ARewriteCopiesTheRunsAroundTheSection) {
  for (const int replaced : {0, large_log_sections / 2, large_log_sections - 1}) {
    for (const std::string line_end : {"\n", "\r\n"}) {
      for (const bool last_newline : {true, false}) {
        const LargeLog log = large_log(replaced, line_end, last_newline, "new\n");
        StringLogStore store(log.text);
        store.gone = {"GONE1.C", "GONE22.C"};
        StringScratch kept;
        kept.text = "new\n";
        const std::string name = "section " + std::to_string(replaced) + ", " +
                                 (line_end.size() == 1 ? "LF" : "CRLF") +
                                 (last_newline ? "" : ", no last newline");
        ASSERT_EQ(record_section(store, large_key(replaced), "", kept), LogChange::replaced)
            << name;
        EXPECT_TRUE(store.log == log.expected) << name;
        // Most of the log is copied, in few runs: the section, the gone ones and the
        // hand-written one break them.
        EXPECT_GT(store.replaced_copied, log.text.size() * 8 / 10) << name;
        EXPECT_LE(store.replaced_copies, 6) << name;
        // The survey and the rewrite, one read each.
        EXPECT_EQ(store.reads, 2) << name;
      }
    }
  }
}

// A unity file's drop copies the same runs.
TEST(LogUpdate, DropSectionsCopiesTheRunsAroundTheDropped) {
  const LargeLog log = large_log(large_log_sections / 2, "\n", true, "");
  std::string expected = log.expected;
  const std::string emptied = header + large_key(large_log_sections / 2) + "\n";
  expected.erase(expected.find(emptied), emptied.size());
  StringLogStore store(log.text);
  store.gone = {"GONE1.C", "GONE22.C"};
  ASSERT_EQ(drop_sections(store, {large_key(large_log_sections / 2)}), LogChange::replaced);
  EXPECT_TRUE(store.log == expected);
}

// A log whose hand-written sections lie among recorded ones, more of them than the places a
// rewrite keeps, has them found again by a pass of their own, in their order.
TEST(LogUpdate, ManyHandWrittenRunsAreKeptInOrder) {
  std::string log;
  std::string recorded;
  std::string foreign;
  for (int index = 0; index < 5000; ++index) {
    const std::string mine = header + large_key(index) + "\nr\n";
    const std::string theirs = "====> by hand " + std::to_string(index) + "\nh\n";
    log += mine + theirs;
    recorded += index == 7 ? header + large_key(index) + "\nnew\n" : mine;
    foreign += theirs;
  }
  StringLogStore store(log);
  StringScratch kept;
  kept.text = "new\n";
  EXPECT_EQ(record_section(store, large_key(7), "", kept), LogChange::replaced);
  EXPECT_TRUE(store.log == recorded + foreign);
  // The survey, the rewrite and the hand-written sections' own pass.
  EXPECT_EQ(store.reads, 3);
}

#if !defined(_WIN32)
// Through the log's own file: the runs copied as the host does (by reads and writes on a local
// disk), in the kernel, or by reads and writes where the kernel refuses (another file system, no
// such call, a file it cannot take), from the start or after a part; the same bytes each way. An
// unchanged section leaves the very file as it was.
TEST(LogUpdate, ALogFileIsRewrittenWithOrWithoutTheKernelsCopy) {
  char directory_name[] = "/tmp/log_update_test.XXXXXX";
  ASSERT_NE(::mkdtemp(directory_name), nullptr);
  const std::filesystem::path directory = directory_name;
  for (int index = 0; index < large_log_sections; ++index) {
    std::ofstream(directory / ("file" + std::to_string(index) + ".c")).put('\n');
  }
  static int calls;
  const struct {
    const char* name;
    platform::KernelCopy copy;
  } copies[] = {
      {"the host's", platform::kernel_copy},
      {"in the kernel",
       [](int from, off_t* from_offset, int to, off_t* to_offset, std::size_t size, unsigned flags)
           -> ssize_t { return ::copy_file_range(from, from_offset, to, to_offset, size, flags); }},
      {"none (ENOSYS)",
       [](int, off_t*, int, off_t*, std::size_t, unsigned) -> ssize_t {
         errno = ENOSYS;
         return -1;
       }},
      {"across file systems (EXDEV)",
       [](int, off_t*, int, off_t*, std::size_t, unsigned) -> ssize_t {
         errno = EXDEV;
         return -1;
       }},
      {"not these files (EINVAL)",
       [](int, off_t*, int, off_t*, std::size_t, unsigned) -> ssize_t {
         errno = EINVAL;
         return -1;
       }},
      {"a part, then across file systems",
       [](int from, off_t* from_offset, int to, off_t* to_offset, std::size_t size,
          unsigned flags) -> ssize_t {
         if (++calls % 2 == 0) {
           errno = EXDEV;
           return -1;
         }
         return ::copy_file_range(from, from_offset, to, to_offset,
                                  std::min<std::size_t>(size, 1000), flags);
       }},
  };
  const platform::KernelCopy host = platform::kernel_copy;
  const std::filesystem::path path = directory / "PROJECT.LOG";
  const LargeLog log = large_log(large_log_sections / 2, "\n", true, "new\n");
  for (const auto& [name, copy] : copies) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << log.text;
    platform::kernel_copy = copy;
    calls = 0;
    {
      platform::DirectoryLock lock;
      ASSERT_TRUE(lock.take(directory, std::chrono::seconds(5), [](const std::string&) {}));
      platform::LogFile file(path, lock);
      StringScratch kept;
      kept.text = "new\n";
      const Result<LogChange> change =
          record_section(file, large_key(large_log_sections / 2), "", kept);
      ASSERT_TRUE(change) << name << ": " << change.error();
      EXPECT_EQ(*change, LogChange::replaced) << name;
    }
    platform::kernel_copy = host;
    std::ifstream written(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(written)),
                           std::istreambuf_iterator<char>());
    EXPECT_TRUE(text == log.expected) << name;
  }
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    platform::DirectoryLock lock;
    ASSERT_TRUE(lock.take(directory, std::chrono::seconds(5), [](const std::string&) {}));
    platform::LogFile file(path, lock);
    StringScratch kept;
    kept.text = "new\n";
    EXPECT_EQ(record_section(file, large_key(large_log_sections / 2), "", kept), LogChange::none);
  }
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::filesystem::remove_all(directory);
}
#endif

#if !defined(_WIN32)
// Places beside a log file, kept by its updates, are not used once the log changed since, nor
// when the file that holds them is a link, a FIFO, of two links or writable by another: the log
// is then read from its start, and the update is the one it would be without them.
TEST(LogUpdate, PlacesBesideALogFileAreUsedOnlyAsKept) {
  char directory_name[] = "/tmp/log_update_places.XXXXXX";
  ASSERT_NE(::mkdtemp(directory_name), nullptr);
  const std::filesystem::path directory = directory_name;
  const std::filesystem::path path = directory / "PROJECT.LOG";
  const std::filesystem::path places = directory / ".errextract-record.places";
  for (const char* source : {"a.c", "b.c", "c.c"}) {
    std::ofstream(directory / source).put('\n');
  }
  const auto record = [&](const std::string& key, const std::string& output) {
    platform::DirectoryLock lock;
    EXPECT_TRUE(lock.take(directory, std::chrono::seconds(5), [](const std::string&) {}));
    platform::LogFile file(path, lock);
    StringScratch kept;
    kept.text = output;
    const Result<LogChange> change = record_section(file, key, "", kept, "x.o");
    EXPECT_TRUE(change) << change.error();
    return change ? *change : LogChange::none;
  };
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string a_output = "a.c:1:1: warning: a line of some length\n";
  const std::string planted_header = "====> tool B.C, a header of some length\n";
  ASSERT_EQ(planted_header.size(), a_output.size());
  ASSERT_EQ(record("A.C", a_output), LogChange::replaced);
  ASSERT_EQ(record("B.C", "b\n"), LogChange::appended);
  ASSERT_EQ(record("C.C", "c\n"), LogChange::appended);
  struct stat status;
  ASSERT_EQ(::lstat(places.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(record("B.C", "b\n"), LogChange::none);

  // Changed in place since, its size the same: a header that holds the key comes first now.
  {
    std::fstream log(path, std::ios::in | std::ios::out | std::ios::binary);
    log.seekp(static_cast<std::streamoff>(read(path).find(a_output)));
    log << planted_header;
  }
  EXPECT_EQ(record("B.C", "b\n"), LogChange::replaced);
  EXPECT_EQ(extracted(read(path), "B.C"), "b\n");

  // The same log, and places that would say its section is unchanged, in files not to be trusted.
  const std::string log_text = planted_header + header + "B.C/x.o\nb\n";
  const std::filesystem::path target = directory / "target";
  const struct {
    const char* name;
    std::function<void(const std::string& text)> plant;
  } plantings[] = {
      {"a link",
       [&](const std::string& text) {
         std::ofstream(target, std::ios::binary) << text;
         std::filesystem::permissions(
             target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         std::filesystem::create_symlink(target, places);
       }},
      {"writable by its group",
       [&](const std::string& text) {
         std::ofstream(places, std::ios::binary) << text;
         std::filesystem::permissions(places, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::group_write);
       }},
      {"of two links",
       [&](const std::string& text) {
         std::ofstream(target, std::ios::binary) << text;
         std::filesystem::permissions(
             target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         std::filesystem::create_hard_link(target, places);
       }},
      {"a FIFO", [&](const std::string&) { ASSERT_EQ(::mkfifo(places.c_str(), 0600), 0); }},
  };
  for (const auto& [name, plant] : plantings) {
    std::filesystem::remove(places);
    std::filesystem::remove(target);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << log_text;
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    const std::string stamp =
        std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
        std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + " " +
        std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_sec) + " " +
        std::to_string(status.st_ctim.tv_nsec) + "\n";
    const std::string text = stamp + std::to_string(planted_header.size()) + " " + header +
                             "B.C/x.o\nend " + std::to_string(log_text.size()) + "\n";
    plant(text);
    EXPECT_EQ(record("B.C", "b\n"), LogChange::replaced) << name;
    EXPECT_EQ(extracted(read(path), "B.C"), "b\n") << name;
    if (std::filesystem::exists(target)) {
      EXPECT_EQ(read(target), text) << name;
    }
  }
  std::filesystem::remove_all(directory);
}
#endif

}  // namespace
}  // namespace errextract
