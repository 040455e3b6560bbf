#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/regular_file.h"
#include "platform/thread.h"
#include "record/kept_output.h"
#include "record/log_store.h"
#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

class FindLogFile : public testing::Test {
 protected:
  void create(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::ofstream(directory_ / name) << "log\n";
    }
  }
  std::string path(const char* name) const { return (directory_ / name).string(); }

  ScratchDirectory scratch_;
  const fs::path& directory_ = scratch_.path();
};

// A thread's work has ended once the thread is gone.
TEST(Thread, IsWaitedForWhenDestroyed) {
  std::vector<int> ran;
  {
    std::vector<platform::Thread> threads;
    for (int i = 0; i < 3; ++i) {
      ran.push_back(0);
    }
    for (int i = 0; i < 3; ++i) {
      Result<platform::Thread> thread = platform::Thread::start([&ran, i] { ran[i] = i + 1; });
      ASSERT_TRUE(thread) << thread.error();
      threads.push_back(std::move(*thread));
    }
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

#if defined(__linux__)
// The cores counted are those the affinity allows, whatever the machine has: on a thread of the
// test's own, set to one of its cores, to two, and back to all.
TEST(UsableCores, CountsTheAffinity) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &allowed)) {
      cores.push_back(core);
    }
  }
  std::vector<unsigned> counted;
  {
    Result<platform::Thread> thread = platform::Thread::start([&] {
      for (const std::size_t count : {std::size_t{1}, std::size_t{2}, cores.size()}) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t index = 0; index < std::min(count, cores.size()); ++index) {
          CPU_SET(cores[index], &set);
        }
        counted.push_back(sched_setaffinity(0, sizeof set, &set) == 0 ? platform::usable_cores()
                                                                      : 0);
      }
    });
    // Waited for as it goes.
    ASSERT_TRUE(thread) << thread.error();
  }
  const auto most = static_cast<unsigned>(cores.size());
  EXPECT_EQ(counted, (std::vector<unsigned>{1, std::min(2u, most), most}));
}
#endif

// A file that cannot be opened says which and why.
TEST(ReadableFile, OpenSaysWhyItCannot) {
  const ScratchDirectory scratch;
  const Result<std::unique_ptr<platform::ReadableFile>> missing =
      platform::ReadableFile::open(scratch.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot open " + (scratch.path() / "none").string() + ": No such file or directory");
  EXPECT_EQ(missing.failure().host_error, static_cast<std::uint32_t>(ENOENT));
  std::ofstream(scratch.path() / "log") << "x";
  Result<std::unique_ptr<platform::ReadableFile>> opened =
      platform::ReadableFile::open(scratch.path() / "log");
  EXPECT_TRUE(opened) << opened.error();
}

TEST_F(FindLogFile, ExactNameWins) {
  create({"PROJECT.LOG", "project.log"});
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("PROJECT.LOG"));
}

TEST_F(FindLogFile, OtherCaseIsTheLogWhenTheExactNameIsMissing) {
  create({"project.log", "other.log"});
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("project.log"));
}

TEST_F(FindLogFile, FirstInByteOrderOfSeveral) {
  create({"project.log", "Project.Log", "PROJECT.log"});
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("PROJECT.log"));
}

TEST_F(FindLogFile, MissingLogKeepsTheExpectedPath) {
  create({"PROJECT.LOG.old", "PROJECT.LO"});
  EXPECT_EQ(platform::find_log_file(path("PROJECT.LOG")), path("PROJECT.LOG"));
}

TEST_F(FindLogFile, MissingDirectoryKeepsTheExpectedPath) {
  EXPECT_EQ(platform::find_log_file(path("absent/PROJECT.LOG")), path("absent/PROJECT.LOG"));
}

class LogFileTest : public FindLogFile {
 protected:
  void SetUp() override {
    FindLogFile::SetUp();
    const Result<void> taken =
        lock_.take(directory_, std::chrono::seconds(1), [](const std::string&) {});
    ASSERT_TRUE(taken) << taken.error();
  }

  std::string contents(const char* name) const {
    std::ifstream file(directory_ / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  mode_t mode(const char* name) const {
    struct stat status;
    EXPECT_EQ(::lstat((directory_ / name).c_str(), &status), 0);
    return status.st_mode & 07777;
  }
  // Reads the log as an update does first, and says whether that worked.
  static Result<void> read(platform::LogFile& log) {
    if (Result<std::unique_ptr<ByteSource>> source = log.read(); !source) {
      return source.failure();
    }
    return {};
  }
  // The directory's entries, but for the lock's file, which stays.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      if (entry.path().filename() != ".errextract-record.lock") {
        names.push_back(entry.path().filename());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::DirectoryLock lock_;
};

const LogWriter writes_new = [](ByteSink& file) -> Result<void> {
  if (!file.write("new\n", 4)) {
    return Failure{"cannot write"};
  }
  return {};
};
const LogWriter fails_halfway = [](ByteSink& file) -> Result<void> {
  EXPECT_TRUE(file.write("half", 4));
  return Failure{"cannot read the log: Input/output error"};
};

TEST_F(LogFileTest, ReplacementKeepsReadAndWriteBitsOnly) {
  for (const mode_t old_mode : {0640, 0604, 06755, 01777, 0400}) {
    create({"PROJECT.LOG"});
    ::chmod(path("PROJECT.LOG").c_str(), old_mode);
    platform::LogFile log(path("PROJECT.LOG"), lock_);
    ASSERT_TRUE(read(log));
    ASSERT_TRUE(log.replace(writes_new));
    EXPECT_EQ(mode("PROJECT.LOG"), old_mode & 0666) << std::oct << old_mode;
    EXPECT_EQ(contents("PROJECT.LOG"), "new\n");
  }
}

TEST_F(LogFileTest, NewLogTakesTheUmask) {
  const mode_t saved = ::umask(027);
  platform::LogFile log(path("PROJECT.LOG"), lock_);
  ASSERT_TRUE(read(log));
  ASSERT_TRUE(log.replace(writes_new));
  ::umask(saved);
  EXPECT_EQ(mode("PROJECT.LOG"), 0640u);
  EXPECT_FALSE(log.can_append());
}

TEST_F(LogFileTest, FailedWritesLeaveTheLogAndNothingElse) {
  create({"PROJECT.LOG"});
  platform::LogFile log(path("PROJECT.LOG"), lock_);
  ASSERT_TRUE(read(log));
  ASSERT_TRUE(log.can_append());
  // The writer's reason comes back: the file took all it was given.
  for (const Result<void>& failed : {log.replace(fails_halfway), log.append(fails_halfway)}) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot read the log: Input/output error");
  }
  EXPECT_EQ(contents("PROJECT.LOG"), "log\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"PROJECT.LOG"});
  ASSERT_TRUE(log.append(writes_new));
  EXPECT_EQ(contents("PROJECT.LOG"), "log\nnew\n");
}

TEST_F(LogFileTest, OnlyAPlainFileOfOurOwnIsAppendedTo) {
  create({"PROJECT.LOG", "other"});
  ::chmod(path("PROJECT.LOG").c_str(), 0755);
  platform::LogFile executable(path("PROJECT.LOG"), lock_);
  ASSERT_TRUE(read(executable));
  EXPECT_FALSE(executable.can_append());
  ::chmod(path("PROJECT.LOG").c_str(), 0644);
  fs::create_hard_link(path("PROJECT.LOG"), path("link"));
  platform::LogFile linked(path("PROJECT.LOG"), lock_);
  ASSERT_TRUE(read(linked));
  EXPECT_FALSE(linked.can_append());
  ASSERT_TRUE(linked.replace(writes_new));
  EXPECT_EQ(contents("link"), "log\n");
}

// A section's source is one of the log's directory; a directory that cannot be read tells
// nothing, and every section stays.
TEST_F(LogFileTest, SourcesAreTheFilesOfTheLogsDirectory) {
  create({"PROJECT.LOG", "a.c"});
  platform::LogFile log(path("PROJECT.LOG"), lock_);
  EXPECT_TRUE(log.has_source("A.C"));
  EXPECT_FALSE(log.has_source("GONE.C"));
  EXPECT_EXIT(
      {
        // A directory that may be written and searched but not read; root reads it all the same,
        // so the process becomes another user, to whom the same bits apply.
        ASSERT_EQ(::chmod(directory_.c_str(), 0311), 0);
        if (::geteuid() == 0) {
          ASSERT_EQ(::setgid(65534), 0);
          ASSERT_EQ(::setuid(65534), 0);
        }
        platform::LogFile unread(path("PROJECT.LOG"), lock_);
        std::exit(unread.has_source("GONE.C") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(LogFileTest, AnotherFileInItsPlaceIsNotRead) {
  create({"PROJECT.LOG", "other"});
  platform::LogFile log(path("PROJECT.LOG"), lock_);
  ASSERT_TRUE(read(log));
  fs::rename(path("other"), path("PROJECT.LOG"));
  const Result<void> again = read(log);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "replaced by another file while it was read");
}

// A signal that ends the build while the log is written takes the half-written file with it.
TEST_F(LogFileTest, InterruptedWritesAreUndone) {
  create({"PROJECT.LOG"});
  const LogWriter interrupted = [](ByteSink& file) -> Result<void> {
    EXPECT_TRUE(file.write("half", 4));
    std::raise(SIGTERM);
    return {};
  };
  for (const bool appending : {false, true}) {
    EXPECT_EXIT(
        {
          platform::LogFile log(path("PROJECT.LOG"), lock_);
          ASSERT_TRUE(read(log));
          static_cast<void>(appending ? log.append(interrupted) : log.replace(interrupted));
          std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(contents("PROJECT.LOG"), "log\n") << appending;
    EXPECT_EQ(entries(), std::vector<std::string>{"PROJECT.LOG"}) << appending;
  }
}

// A place that fills up hands what it took on to the next place, whose file then holds all of it.
TEST(ScratchFile, AFullPlaceHandsTheOutputOnToTheNext) {
  if (::geteuid() != 0 && std::string_view(std::getenv("CI") ? std::getenv("CI") : "") != "true") {
    GTEST_SKIP() << "a small file system of its own needs root to mount";
  }
  const ScratchDirectory scratch;
  const fs::path full = scratch.path() / "full";
  fs::create_directory(full);
  EXPECT_EXIT(
      {
        // Mounted where only this process sees it, and gone with it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
          std::fprintf(stderr, "cannot mount: %s\n", std::strerror(errno));
          std::exit(1);
        }
        ::setenv("TMPDIR", full.c_str(), 1);
        platform::ScratchFile file(scratch.path());
        KeptOutput kept(file, 0);
        std::string output;
        for (int piece = 0; piece < 16; ++piece) {
          const std::string line(16 * 1024 - 1, static_cast<char>('a' + piece));
          output += line + "\n";
          ASSERT_TRUE(kept.write(line.data(), line.size()));
          ASSERT_TRUE(kept.write("\n", 1));
        }
        ASSERT_TRUE(kept.whole()) << kept.whole().error();
        ASSERT_TRUE(kept.rewind());
        std::string read_back;
        char buffer[4096];
        for (Result<std::size_t> count = kept.read(buffer, sizeof buffer); count && *count > 0;
             count = kept.read(buffer, sizeof buffer)) {
          read_back.append(buffer, *count);
        }
        std::exit(read_back == output ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// A write that no place of the scratch file takes fails the output kept with the host's reason
// for that write (here a file size limit that every place shares), not one of its own.
TEST(ScratchFile, AWriteNoPlaceTakesCutsTheOutputWithTheHostsReason) {
  const ScratchDirectory scratch;
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        platform::ScratchFile file(scratch.path());
        KeptOutput kept(file, 0);
        const std::string output(128 * 1024, 'x');
        ASSERT_TRUE(kept.write(output.data(), output.size()));
        std::fprintf(stderr, "%s\n", kept.whole() ? "whole" : kept.whole().error().c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^File too large\n$");
}

// What is read for a file is that file itself: not where a link in its place leads, nor a file
// reached through a directory that is a link, nor a FIFO, whether opened alone or after others.
// A link of the user's own (or root's) is what the user meant; a stranger's link, in the place
// of the file or of a directory on its way, is never followed, and a FIFO is never opened.
TEST(RegularFile, OnlyTheFileItselfIsRead) {
  const ScratchDirectory scratch;
  const fs::path directory = fs::canonical(scratch.path());
  fs::create_directory(directory / "real");
  std::ofstream(directory / "real" / "a.c") << "int a;\n";
  fs::create_symlink(directory / "real" / "a.c", directory / "own.c");
  fs::create_directory_symlink("real", directory / "own");
  fs::create_symlink("own/../own.c", directory / "chain.c");
  fs::create_symlink("loop.c", directory / "loop.c");
  ASSERT_EQ(mkfifo((directory / "pipe.c").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<std::string> text;
  };
  std::ofstream(directory / "real" / "b.c") << "int b;\n";
  std::vector<Case> cases{{"real/a.c", "int a;\n"}, {"real/b.c", "int b;\n"},
                          {"own.c", "int a;\n"},    {"own/a.c", "int a;\n"},
                          {"chain.c", "int a;\n"},  {"loop.c", std::nullopt},
                          {"pipe.c", std::nullopt}};
  // Only root can give a link to another user, as a stranger who plants one has it.
  if (::geteuid() == 0) {
    constexpr uid_t stranger = 65534;
    fs::create_symlink(directory / "real" / "a.c", directory / "planted.c");
    fs::create_directory_symlink(directory / "real", directory / "planted");
    ASSERT_EQ(::lchown((directory / "planted.c").c_str(), stranger, stranger), 0);
    ASSERT_EQ(::lchown((directory / "planted").c_str(), stranger, stranger), 0);
    cases.push_back({"planted.c", std::nullopt});
    cases.push_back({"planted/a.c", std::nullopt});
  }
  for (const Case& c : cases) {
    const Result<std::string> read = platform::read_regular_file(directory / c.name, 100);
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.text) << c.name;
  }
  // The same through one `OwnFiles`, whose directory kept open from one file to the next (the
  // same directory, or another) changes nothing; twice over, so that each comes after another.
  platform::OwnFiles files;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const Result<std::string> read = platform::read_regular_file(files, directory / c.name, 100);
      EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.text) << c.name << " " << round;
    }
  }
}

}  // namespace
}  // namespace errextract
