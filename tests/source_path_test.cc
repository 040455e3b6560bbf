/*
 * Checks how source_paths turns a source file's argument into a section key, which is the file
 * name in upper case, and the path of PROJECT.LOG in the same directory. The table's rows go
 * through one test that makes relative expectations absolute first, so they hold in whatever
 * directory the tests run. The empty argument and upper_case_ascii have tests of their own.
 */
#include "source_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace errextract {
namespace {

struct PathCase {
  const char* name;
  std::string argument;
  std::string section_key;
  std::string log_path;  // relative to the current directory when it does not begin with '/'
};

void PrintTo(const PathCase& test, std::ostream* out) {
  *out << test.name;
}

class SourcePathTable : public testing::TestWithParam<PathCase> {};

TEST_P(SourcePathTable, GivesKeyAndLogPath) {
  const PathCase& test = GetParam();
  std::string expected_log = test.log_path;
  if (!expected_log.starts_with('/')) {
    // Normalizing works on the text alone: from /a/b, "../other/PROJECT.LOG" becomes
    // "/a/other/PROJECT.LOG", whether or not it exists.
    expected_log = (std::filesystem::current_path() / expected_log).lexically_normal().string();
  }
  const std::optional<SourcePaths> paths = source_paths(test.argument);
  // ASSERT leaves the test here, before the lines below would dereference an empty optional.
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->section_key, test.section_key);
  EXPECT_EQ(paths->log_path, expected_log);
}

const std::string long_directory = "/" + std::string(300, 'd') + "/";

// "/work/src/../lib/./x.c" loses "src/.." without a look at whether src is a symbolic link. A path
// that ends in a separator has no file name, so its key is empty and the log lies inside that
// directory. In the UTF-8 case only the ASCII 't' and 'c' change; the bytes of the accented
// letters stay.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SourcePathTable,
    testing::Values(
        PathCase{"Absolute", "/work/hello.c", "HELLO.C", "/work/PROJECT.LOG"},
        PathCase{"Relative", "hello.c", "HELLO.C", "PROJECT.LOG"},
        PathCase{"RelativeWithDirectory", "src/main.c", "MAIN.C", "src/PROJECT.LOG"},
        PathCase{"RelativeUpward", "../other/util.c", "UTIL.C", "../other/PROJECT.LOG"},
        PathCase{"DotDotRemovedLexically", "/work/src/../lib/./x.c", "X.C",
                 "/work/lib/PROJECT.LOG"},
        PathCase{"DirectoryKeepsItsCase", "/Work/Src/Hello.c", "HELLO.C", "/Work/Src/PROJECT.LOG"},
        PathCase{"NoExtension", "/work/Makefile", "MAKEFILE", "/work/PROJECT.LOG"},
        PathCase{"SeveralDots", "/work/a.b.c", "A.B.C", "/work/PROJECT.LOG"},
        PathCase{"LeadingDot", "/work/.hidden", ".HIDDEN", "/work/PROJECT.LOG"},
        PathCase{"TrailingSeparatorGivesEmptyKey", "/work/dir/", "", "/work/dir/PROJECT.LOG"},
        PathCase{"Root", "/", "", "/PROJECT.LOG"},
        PathCase{"OnlyAsciiLettersUpperCased", "/w/\xc3\xa9t\xc3\xa9-\xce\xb1_1.c",
                 "\xc3\xa9T\xc3\xa9-\xce\xb1_1.C", "/w/PROJECT.LOG"},
        PathCase{"LongerThanTheOldPathLimit", long_directory + std::string(200, 'f') + ".c",
                 std::string(200, 'F') + ".C", long_directory + "PROJECT.LOG"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Unlike "/", which gives a value with an empty key, an empty argument gives no value at all.
TEST(SourcePaths, EmptyArgumentHasNoAbsolutePath) {
  EXPECT_FALSE(source_paths("").has_value());
}

TEST(UpperCaseAscii, ChangesOnlyLowerCaseAsciiLetters) {
  // '`' and '{' are the neighbours of 'a' and 'z', and '@' and '[' those of 'A' and 'Z', so a
  // range that is off by one shows. The bytes above 0x7f must pass unchanged whatever the locale.
  EXPECT_EQ(upper_case_ascii("azAZ09`{@[ \xe0\xff"), "AZAZ09`{@[ \xe0\xff");
}

}  // namespace
}  // namespace errextract
