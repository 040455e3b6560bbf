/*
 * Checks which path platform::find_log_file returns for the files really present in a directory.
 * Each test gets a fresh temporary directory, fills it with names that differ in case or ending,
 * and compares the result. Where no name fits, the path asked for must come back unchanged.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace errextract {
namespace {

namespace fs = std::filesystem;

class FindLogFile : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("errextract-" +
                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run of the same test may have left, since a stray file
    // could change which name is found.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  void create(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::ofstream(directory_ / name) << "log\n";
    }
  }
  std::string path(const char* name) const { return (directory_ / name).string(); }

  fs::path directory_;
};

TEST_F(FindLogFile, ExactNameWins) {
  // Names that differ only in case must be separate files here, so the file system has to be
  // case-sensitive.
  create({"PROJECT.LOG", "project.log"});
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("PROJECT.LOG"));
}

TEST_F(FindLogFile, OtherCaseIsTheLogWhenTheExactNameIsMissing) {
  create({"project.log", "other.log"});
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("project.log"));
}

TEST_F(FindLogFile, FirstInByteOrderOfSeveral) {
  create({"project.log", "Project.Log", "PROJECT.log"});
  // Upper-case letters have the smaller byte values: 'R' (0x52) in "PROJECT.log" sorts before 'r'
  // (0x72) in "Project.Log".
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("PROJECT.log"));
}

TEST_F(FindLogFile, MissingLogKeepsTheExpectedPath) {
  create({"PROJECT.LOG.old", "PROJECT.LO"});
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("PROJECT.LOG"));
}

TEST_F(FindLogFile, MissingDirectoryKeepsTheExpectedPath) {
  EXPECT_EQ(platform::find_log_file(path("absent/PROJECT.LOG")), path("absent/PROJECT.LOG"));
}

}  // namespace
}  // namespace errextract
