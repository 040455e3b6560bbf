#include "lsp/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

// Standard input held by a pipe that nothing is written to, so that a wait ends only by a
// change; the test's own input is given back at the end.
class ClientInputTest : public testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    saved_input_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    writer_ = ends[1];
  }
  void TearDown() override {
    ::dup2(saved_input_, STDIN_FILENO);
    ::close(saved_input_);
    ::close(writer_);
  }
  // Takes what has come already, so that the next wait reports only what comes next.
  static void drain(ClientInput& input) {
    while (input.wait(0).value() != ClientInput::Wait::timed_out) {
    }
  }

  ScratchDirectory scratch_;
  const fs::path directory_ = scratch_.path();
  int saved_input_ = -1;
  int writer_ = -1;
};

// Each way a log changes, as errextract-record or a build makes it, is reported; the limit only
// keeps a missed one from hanging the suite.
TEST_F(ClientInputTest, AWatchedDirectoryReportsEachChangeOfItsLog) {
  // The new log is written outside the watched directory: only its renaming into place tells.
  const fs::path watched = directory_ / "logs";
  fs::create_directory(watched);
  const fs::path log = watched / "PROJECT.LOG";
  ClientInput input;
  ASSERT_TRUE(input.watch_directories({watched}));
  const std::function<void()> changes[] = {
      [&] {
        std::ofstream(directory_ / "PROJECT.LOG.new") << "====> errextract-record /A.C\n";
        fs::rename(directory_ / "PROJECT.LOG.new", log);
      },
      [&] { std::ofstream(log, std::ios::app) << "a.c:1:1: error: e\n"; },
      [&] { fs::remove(log); },
      [&] { std::ofstream(log) << "====> errextract-record /A.C\n"; },
  };
  int step = 0;
  for (const auto& change : changes) {
    drain(input);
    change();
    EXPECT_EQ(input.wait(60000).value(), ClientInput::Wait::changed) << "change " << step;
    ++step;
  }
}

// What cannot be watched is said, so that its logs are looked at by the clock: a directory not
// there yet, and one reached through a link, which is never watched through.
TEST_F(ClientInputTest, WhatCannotBeWatchedIsSaid) {
  fs::create_directory(directory_ / "real");
  fs::create_directory_symlink(directory_ / "real", directory_ / "link");
  ClientInput input;
  EXPECT_FALSE(input.watch_directories({directory_ / "missing"}));
  EXPECT_FALSE(input.watch_directories({directory_ / "link"}));
  EXPECT_FALSE(input.watch_directories({directory_ / "real", directory_ / "link"}));
  EXPECT_TRUE(input.watch_directories({directory_ / "real"}));
}

}  // namespace
}  // namespace errextract
