#include "log/source_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/ascii_case.h"
#include "platform/platform.h"
#include "support/scratch_directory.h"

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
    expected_log = (std::filesystem::current_path() / expected_log).lexically_normal().string();
  }
  const Result<SourcePaths> paths = source_paths(test.argument);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->section_key, test.section_key);
  EXPECT_EQ(paths->log_path.native(), expected_log);
}

const std::string long_directory = "/" + std::string(300, 'd') + "/";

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
        PathCase{"DoubleSlashIsTheRoot", "//", "", "/PROJECT.LOG"},
        // Dropping the test of the second slash changes nothing: one slash is cut to itself.
        PathCase{"OneLeadingSlashIsKept", "/a.c", "A.C", "/PROJECT.LOG"},
        PathCase{"DoubleSlashBeforeANameIsTheRoot", "//server/a.c", "A.C", "/server/PROJECT.LOG"},
        PathCase{"LeadingSlashesAreOne", "///work//a.c", "A.C", "/work/PROJECT.LOG"},
        PathCase{"LeadingDot", "/work/.hidden", ".HIDDEN", "/work/PROJECT.LOG"},
        PathCase{"TrailingSeparatorGivesEmptyKey", "/work/dir/", "", "/work/dir/PROJECT.LOG"},
        PathCase{"Root", "/", "", "/PROJECT.LOG"},
        PathCase{"OnlyAsciiLettersUpperCased", "/w/\xc3\xa9t\xc3\xa9-\xce\xb1_1.c",
                 "\xc3\xa9T\xc3\xa9-\xce\xb1_1.C", "/w/PROJECT.LOG"},
        PathCase{"DotDotAtTheEndNamesTheDirectory", "/work/src/..", "WORK", "/PROJECT.LOG"},
        PathCase{"DotAtTheEndNamesTheDirectory", "/work/src/.", "SRC", "/work/PROJECT.LOG"},
        PathCase{"DotDotUpToTheRoot", "/work/..", "", "/PROJECT.LOG"},
        PathCase{"DotDotAboveTheRoot", "/..", "", "/PROJECT.LOG"},
        PathCase{"SeparatorAfterDotStillEndsEmpty", "/work/src/./", "", "/work/src/PROJECT.LOG"},
        PathCase{"NameEndingInDotsIsAName", "/work/a..", "A..", "/work/PROJECT.LOG"},
        PathCase{"LongerThan255Bytes", long_directory + std::string(200, 'f') + ".c",
                 std::string(200, 'F') + ".C", long_directory + "PROJECT.LOG"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(SourcePaths, EmptyArgumentHasNoAbsolutePath) {
  const Result<SourcePaths> paths = source_paths("");
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error(), "an empty path names no file");
}

// A relative path whose current directory is gone cannot be made absolute: the failure says so
// and why, for the caller to tell.
TEST(SourcePaths, RemovedCurrentDirectorySaysWhy) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  Result<SourcePaths> paths = Failure{};
  {
    const ScratchDirectory directory;
    fs::create_directory(directory.path() / "gone");
    fs::current_path(directory.path() / "gone");
    fs::remove(directory.path() / "gone");
    paths = source_paths("hello.c");
    fs::current_path(before);
  }
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error(), "cannot make hello.c absolute: No such file or directory");
  EXPECT_EQ(paths.failure().host_error, static_cast<std::uint32_t>(ENOENT));
}

TEST(DirectoryKeys, UnreadableDirectorySaysWhy) {
  const ScratchDirectory directory;
  const Result<std::set<std::string, std::less<>>> keys = directory_keys(directory.path() / "none");
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error(), "cannot read the directory " +
                              platform::message_text(directory.path() / "none") +
                              ": No such file or directory");
}

TEST(DirectoryKeys, KeysOfEveryEntry) {
  const ScratchDirectory directory;
  std::filesystem::create_directory(directory.path() / "sub");
  std::ofstream(directory.path() / "hello.c").put('x');
  // The log is an entry like any other: a section keyed as the log stays while the log is there.
  std::ofstream(directory.path() / "PROJECT.LOG").put('x');
  const Result<std::set<std::string, std::less<>>> keys = directory_keys(directory.path());
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys, (std::set<std::string, std::less<>>{"HELLO.C", "PROJECT.LOG", "SUB"}));
}

TEST(UpperCaseAscii, ChangesOnlyLowerCaseAsciiLetters) {
  EXPECT_EQ(upper_case_ascii(std::string_view("azAZ09`{@[ \xe0\xff")), "AZAZ09`{@[ \xe0\xff");
  EXPECT_EQ(upper_case_ascii(std::wstring_view(L"az\u00e9\u30c2")), L"AZ\u00e9\u30c2");
}

TEST(SourcePaths, DotNamesTheCurrentDirectory) {
  const std::filesystem::path current = std::filesystem::current_path();
  const Result<SourcePaths> paths = source_paths(".");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->section_key, upper_case_ascii(std::string_view(current.filename().native())));
  EXPECT_EQ(paths->log_path, current.parent_path() / "PROJECT.LOG");
}

// "link/../x.c" is "x.c" beside the link, wherever the link points: the path is the editor's
// text, not the file system's.
TEST(SourcePaths, SymbolicLinksAreNotFollowed) {
  namespace fs = std::filesystem;
  const ScratchDirectory directory;
  const fs::path& scratch = directory.path();
  fs::create_directories(scratch / "real/deep");
  fs::create_directory_symlink(scratch / "real/deep", scratch / "link");
  const Result<SourcePaths> paths = source_paths(scratch / "link/../x.c");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->log_path, scratch / "PROJECT.LOG");
}

}  // namespace
}  // namespace errextract
