#include "log/fallback_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

// Every name is bounded and tells apart the directories that differ, in their last component or
// above it, by a byte, by case (where names have it), or by a name too long to show whole.
TEST(FallbackDirectoryName, IsBoundedAndUniquePerDirectory) {
  const std::string long_name(300, 'x');
  const fs::path directories[] = {
      "/",
      "/work/src",
      "/work/lib/src",
      "/work/src2",
      "/work/" + long_name,
      "/work/" + long_name + "y",
      "/work/.hidden",
      "/work/with space",
      "/work/caf\xc3\xa9",
  };
  std::set<std::string> names;
  for (const fs::path& directory : directories) {
    const std::string name = fallback_directory_name(directory);
    EXPECT_LE(name.size(), 49u) << directory;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789-_."),
              std::string::npos)
        << name;
    EXPECT_NE(name.front(), '.') << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), std::size(directories));
  EXPECT_EQ(fallback_directory_name("/work/src").substr(0, 4), "src-");
  EXPECT_EQ(fallback_directory_name("/work/with space").substr(0, 11), "with_space-");
  EXPECT_EQ(fallback_directory_name("/work/" + long_name).substr(0, 33),
            std::string(32, 'x') + "-");
  // Where names have no case, "D:\Work\Src" is the directory "D:\WORK\SRC".
  EXPECT_EQ(fallback_directory_name("/work/Src") == fallback_directory_name("/work/src"),
            platform::file_names_ignore_case);
  // The same directory has the same name in every run.
  EXPECT_EQ(fallback_directory_name("/work/src"), fallback_directory_name("/work/src"));
}

#if !defined(_WIN32)

// Sets an environment variable for a test's length.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) {
      old_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FallbackLogsDirectory, IsUnderTheStateDirectoryOrTheHome) {
  struct Case {
    const char* state;
    const char* home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/state", "/home/u", fs::path("/state/errextract/logs")},
      {"", "/home/u", fs::path("/home/u/.local/state/errextract/logs")},
      {"relative", "/home/u", fs::path("/home/u/.local/state/errextract/logs")},
      {nullptr, "/home/u", fs::path("/home/u/.local/state/errextract/logs")},
      {nullptr, "relative", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& test : cases) {
    const ScopedVariable state("XDG_STATE_HOME", test.state);
    const ScopedVariable home("HOME", test.home);
    EXPECT_EQ(fallback_logs_directory(), test.expected)
        << (test.state ? test.state : "(none)") << " " << (test.home ? test.home : "(none)");
  }
}

// A fallback directory names its source directory only when its naming file, a regular file,
// says so and its own name is that directory's.
TEST(NamedSourceDirectory, IsReadFromTheNamingFileAndCheckedAgainstTheName) {
  const ScratchDirectory scratch;
  const fs::path source = "/work/src";
  const fs::path directory = scratch.path() / fallback_directory_name(source);
  fs::create_directory(directory);
  const fs::path naming = directory / std::string(fallback_naming_file);
  EXPECT_EQ(named_source_directory(directory), std::nullopt);
  std::ofstream(naming) << fallback_naming_text(source);
  EXPECT_EQ(named_source_directory(directory), source);

  // Another directory's name in it, or it in another's directory: neither is read.
  const fs::path other = scratch.path() / fallback_directory_name("/work/lib");
  fs::create_directory(other);
  fs::copy_file(naming, other / std::string(fallback_naming_file));
  EXPECT_EQ(named_source_directory(other), std::nullopt);
  for (const std::string text : {"/work/lib", "work/src", "/work/./src", ""}) {
    std::ofstream(naming) << text;
    EXPECT_EQ(named_source_directory(directory), std::nullopt) << text;
  }
  // A FIFO in its place holds the reader for nothing.
  fs::remove(naming);
  ASSERT_EQ(::mkfifo(naming.c_str(), 0600), 0);
  EXPECT_EQ(named_source_directory(directory), std::nullopt);
}

#endif

}  // namespace
}  // namespace errextract
