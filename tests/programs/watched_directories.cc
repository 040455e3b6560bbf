// Watches directories as errextract-lsp does on Windows and checks what the waits tell: every
// one of more directories than a wait can take handles, a change in any of them, none from a
// directory let go, a directory deleted and made again, and a wake-up.
// Usage: watched_directories SCRATCH-DIRECTORY
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "lsp/input.h"

namespace fs = std::filesystem;
using errextract::ClientInput;

namespace {

int failures = 0;

void expect(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAIL", what);
  failures += holds ? 0 : 1;
}

// What the next wait of at most `milliseconds` tells, as a word.
std::string next_wait(ClientInput& input, int milliseconds) {
  const auto waited = input.wait(milliseconds);
  if (!waited) {
    return "failed: " + waited.error();
  }
  switch (*waited) {
    case ClientInput::Wait::ready:
      return "ready";
    case ClientInput::Wait::changed:
      return "changed";
    case ClientInput::Wait::woken:
      return "woken";
    case ClientInput::Wait::timed_out:
      return "timed out";
  }
  return "unknown";
}

// Takes every change already told, so that the next wait tells only what comes after.
void settle(ClientInput& input) {
  while (next_wait(input, 300) == "changed") {
  }
}

// The files are made and removed by the host's own calls, as a build on Windows makes them.
void make_directory(const fs::path& directory) {
  CreateDirectoryW(directory.c_str(), nullptr);
}

void remove_directory(const fs::path& directory) {
  DeleteFileW((directory / "PROJECT.LOG").c_str());
  RemoveDirectoryW(directory.c_str());
}

void write_log(const fs::path& directory) {
  const HANDLE log = CreateFileW((directory / "PROJECT.LOG").c_str(), FILE_APPEND_DATA, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(log, "====> HELLO.C\n", 14, &written, nullptr);
  CloseHandle(log);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: watched_directories SCRATCH-DIRECTORY\n");
    return 2;
  }
  const fs::path scratch = argv[1];
  // Standard input stays open and silent, so that no wait ends for it.
  ClientInput input;
  std::set<fs::path> directories;
  for (int index = 0; index < 100; ++index) {
    const fs::path directory = scratch / ("logs" + std::to_string(index));
    make_directory(directory);
    directories.insert(directory);
  }
  const fs::path last = scratch / "logs99";
  expect(input.watch_directories(directories), "a hundred directories are all watched");
  settle(input);
  write_log(last);
  expect(next_wait(input, 20'000) == "changed", "a log written in the last one is told");
  settle(input);
  write_log(last);
  expect(next_wait(input, 20'000) == "changed", "and so is the next write");
  settle(input);

  const fs::path let_go = scratch / "logs50";
  directories.erase(let_go);
  expect(input.watch_directories(directories), "the rest are watched still");
  write_log(let_go);
  expect(next_wait(input, 1'000) == "timed out", "a directory let go tells nothing");

  // Whether the deletion itself is told, and when the name is free again, differ between
  // hosts: what holds everywhere is that a log in the directory made again is told.
  const fs::path deleted = scratch / "logs7";
  remove_directory(deleted);
  settle(input);
  make_directory(deleted);
  static_cast<void>(input.watch_directories(directories));
  settle(input);
  expect(input.watch_directories(directories), "a directory deleted and made again is watched");
  write_log(deleted);
  expect(next_wait(input, 20'000) == "changed", "and a log written in it is told");
  settle(input);

  input.wake();
  expect(next_wait(input, 20'000) == "woken", "a wake-up ends the wait");
  return failures == 0 ? 0 : 1;
}
