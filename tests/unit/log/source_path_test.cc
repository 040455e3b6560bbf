#include "log/source_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
  const Result<DirectoryKeys> keys = DirectoryKeys::read(directory.path() / "none");
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error(), "cannot read the directory " +
                              platform::message_text(directory.path() / "none") +
                              ": No such file or directory");
  EXPECT_EQ(keys.failure().host_error, static_cast<std::uint32_t>(ENOENT));
}

// Every hash the same, so that every key asked for meets every entry's: only the bytes tell.
std::uint64_t one_hash(std::string_view) {
  return 7;
}

struct KeysCase {
  const char* name;
  DirectoryKeys::KeyHash hash;
};

void PrintTo(const KeysCase& test, std::ostream* out) {
  *out << test.name;
}

class DirectoryKeysTable : public testing::TestWithParam<KeysCase> {};

// The key of an entry is its name as `source_paths` makes a key of it, whatever kind of file it
// is; any other text is no key, one that differs only in case or is a part of a key's included.
TEST_P(DirectoryKeysTable, KeysOfEveryEntryAndNoOther) {
  namespace fs = std::filesystem;
  const ScratchDirectory directory;
  const fs::path& scratch = directory.path();
  fs::create_directory(scratch / "sub.c");
  std::ofstream(scratch / "hello.c").put('x');
  // The log is an entry like any other: a section keyed as the log stays while the log is there.
  std::ofstream(scratch / "PROJECT.LOG").put('x');
  std::ofstream(scratch / "Mixed.Cc").put('x');
  std::ofstream(scratch / "\xc3\xa9t\xc3\xa9.c").put('x');
  std::ofstream(scratch / "a_name_longer_than_eight_bytes.cpp").put('x');
  fs::create_symlink(scratch / "nowhere", scratch / "dangling.c");
  ASSERT_EQ(mkfifo((scratch / "fifo.c").c_str(), 0600), 0);
  const Result<DirectoryKeys> keys = DirectoryKeys::read(scratch, GetParam().hash);
  ASSERT_TRUE(keys) << keys.error();
  for (const fs::path& entry : fs::directory_iterator(scratch)) {
    const Result<SourcePaths> paths = source_paths(entry);
    ASSERT_TRUE(paths);
    EXPECT_TRUE(keys->contains(paths->section_key)) << paths->section_key;
  }
  for (const char* key :
       {"SUB.C", "HELLO.C", "MIXED.CC", "\xc3\xa9T\xc3\xa9.C", "A_NAME_LONGER_THAN_EIGHT_BYTES.CPP",
        "DANGLING.C", "FIFO.C", "PROJECT.LOG"}) {
    EXPECT_TRUE(keys->contains(key)) << key;
  }
  for (const char* key :
       {"hello.c", "Hello.c", "HELLO", "HELLO.C ", "HELLO.CC", "", ".", "..",
        "A_NAME_LONGER_THAN_EIGHT_BYTES.CPq", "\xc3\xa9t\xc3\xa9.C", "NOWHERE", "PROJECT.LOG2"}) {
    EXPECT_FALSE(keys->contains(key)) << key;
  }
}

// A directory of many entries, the table grown past its first sizes: each key found, and none
// of the names that are not there.
TEST_P(DirectoryKeysTable, ManyEntries) {
  const ScratchDirectory directory;
  // Every key meets every other under one hash: fewer, so that the test stays quick.
  const int count = GetParam().hash == one_hash ? 300 : 5000;
  for (int index = 0; index < count; index += 2) {
    std::ofstream(directory.path() / ("module_" + std::to_string(index) + ".cc")).put('x');
  }
  const Result<DirectoryKeys> keys = DirectoryKeys::read(directory.path(), GetParam().hash);
  ASSERT_TRUE(keys) << keys.error();
  for (int index = 0; index < count; ++index) {
    EXPECT_EQ(keys->contains("MODULE_" + std::to_string(index) + ".CC"), index % 2 == 0) << index;
  }
}

INSTANTIATE_TEST_SUITE_P(Hashes, DirectoryKeysTable,
                         testing::Values(KeysCase{"TheProgramsHash", DirectoryKeys::hash_of},
                                         KeysCase{"EveryKeyTheSameHash", one_hash}),
                         [](const testing::TestParamInfo<KeysCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DirectoryKeys, AnEmptyDirectoryHasNoKey) {
  const ScratchDirectory directory;
  const Result<DirectoryKeys> keys = DirectoryKeys::read(directory.path());
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_FALSE(keys->contains("A.C"));
  EXPECT_FALSE(keys->contains(""));
}

// A key is first looked up by its name in lower case, an entry of any kind; a key not found so
// (its file spelt in another case, or gone) has the directory listed, once: what comes after is
// not seen. A directory that cannot be read tells nothing: every source is taken to be there.
TEST(SourcePresence, LookedUpByNameThenListedOnce) {
  namespace fs = std::filesystem;
  const ScratchDirectory directory;
  const fs::path& scratch = directory.path();
  SourcePresence presence(scratch);
  std::ofstream(scratch / "before.c").put('x');
  std::ofstream(scratch / "Mixed.c").put('x');
  fs::create_directory(scratch / "sub.c");
  fs::create_symlink(scratch / "nowhere", scratch / "dangling.c");
  ASSERT_EQ(mkfifo((scratch / "fifo.c").c_str(), 0600), 0);
  fs::create_directories(scratch / "a" / "b.c");
  for (const char* key : {"BEFORE.C", "SUB.C", "DANGLING.C", "FIFO.C"}) {
    EXPECT_TRUE(presence.has_source(key)) << key;
  }
  EXPECT_FALSE(presence.listed());
  std::ofstream(scratch / "later.c").put('x');
  EXPECT_TRUE(presence.has_source("LATER.C")) << "looked up, not listed";
  EXPECT_TRUE(presence.has_source("MIXED.C"));
  EXPECT_TRUE(presence.listed());
  std::ofstream(scratch / "after.c").put('x');
  EXPECT_FALSE(presence.has_source("AFTER.C")) << "listed before it came";
  // Names that no entry's key is, though a name spelt from them is there.
  for (const char* key : {"before.c", "Before.C", "A/B.C", "A", ".", "..", ""}) {
    SourcePresence fresh(scratch);
    EXPECT_EQ(fresh.has_source(key), std::string_view(key) == "A") << key;
  }
  SourcePresence fresh(scratch);
  EXPECT_FALSE(fresh.has_source(std::string_view("BEFORE.C\0X", 10))) << "a name cut at its NUL";

  SourcePresence unreadable(scratch / "none");
  EXPECT_TRUE(unreadable.has_source("ANY.C"));
  EXPECT_TRUE(unreadable.has_source(""));
}

// Whether most keys asked for were gone.
TEST(SourcePresence, MostlyGone) {
  const ScratchDirectory directory;
  std::ofstream(directory.path() / "a.c").put('x');
  SourcePresence presence(directory.path());
  EXPECT_TRUE(presence.has_source("A.C"));
  EXPECT_FALSE(presence.mostly_gone());
  EXPECT_FALSE(presence.has_source("GONE.C"));
  EXPECT_FALSE(presence.mostly_gone()) << "one of two";
  EXPECT_FALSE(presence.has_source("GONE.C"));
  EXPECT_TRUE(presence.mostly_gone());
}

// Past so many names looked up one by one, the directory is listed: a listing is cheaper.
TEST(SourcePresence, ListedOnceManyAreAsked) {
  const ScratchDirectory directory;
  std::ofstream(directory.path() / "a.c").put('x');
  SourcePresence presence(directory.path());
  int asked = 0;
  while (!presence.listed() && asked < 100'000) {
    EXPECT_TRUE(presence.has_source("A.C"));
    ++asked;
  }
  EXPECT_TRUE(presence.listed());
  EXPECT_GT(asked, 100);
  EXPECT_LT(asked, 10'000);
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
