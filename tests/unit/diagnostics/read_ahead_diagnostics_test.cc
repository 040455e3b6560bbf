#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/file_diagnostics.h"
#include "log/log_scan.h"
#include "log/read_ahead.h"
#include "platform/platform.h"
#include "support/scratch_directory.h"
#include "support/string_streams.h"

namespace errextract {
namespace {

std::vector<std::vector<std::string>> texts_of(
    const Result<std::vector<std::vector<Message>>>& read) {
  std::vector<std::vector<std::string>> texts;
  for (const std::vector<Message>& messages : *read) {
    texts.emplace_back();
    for (const Message& message : messages) {
      texts.back().push_back(message.text);
    }
  }
  return texts;
}

// A log large enough to be read ahead gives a header, and a source whose section is last, what
// the same bytes give read as one stream: a message of the header across each boundary of the
// blocks the log is read in, each its own, so that a byte lost or moved at any of them changes
// one.
TEST(ReadLogDiagnostics, ALargeLogReadAheadGivesWhatAStreamGives) {
  const ScratchDirectory scratch;
  const std::filesystem::path& root = scratch.path();
  for (const char* name : {"h.h", "last.c"}) {
    std::ofstream(root / name).put('x');
  }
  const std::string filler_line = std::string(79, '.') + "\n";
  std::string log;
  log.reserve(read_ahead_size + (1 << 20));
  std::vector<std::string> across;
  for (int section = 0; log.size() < read_ahead_size; ++section) {
    log += "====> written by hand S" + std::to_string(section) + "\n";
    const std::size_t boundary = (log.size() / default_block_size + 1) * default_block_size;
    if (log.size() + 4096 < boundary - 16) {
      for (int line = 0; line < 50; ++line) {
        log += filler_line;
      }
      continue;
    }
    while (log.size() + filler_line.size() < boundary - 16) {
      log += filler_line;
    }
    log += std::string(boundary - 16 - log.size() - 1, '-') + "\n";
    across.push_back(std::string("m").append(std::to_string(across.size())));
    log.append("h.h:1:1: error: ").append(across.back()).append("\n");
  }
  log += "====> errextract-record /LAST.C\nlast.c:2:1: warning: its own\n";
  const std::filesystem::path path = root / "PROJECT.LOG";
  std::ofstream(path, std::ios::binary) << log;
  const std::vector<std::filesystem::path> sources = {root / "h.h", root / "last.c"};

  StringSource stream(log, 4096);
  const Result<std::vector<std::vector<Message>>> streamed = read_log_diagnostics(stream, sources);
  ASSERT_TRUE(streamed) << streamed.error();
  const std::vector<std::vector<std::string>> expected = texts_of(streamed);
  EXPECT_EQ(expected,
            (std::vector<std::vector<std::string>>{across, std::vector<std::string>{"its own"}}));

  Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path);
  ASSERT_TRUE(opened) << opened.error();
  const Result<std::vector<std::vector<Message>>> ahead =
      read_log_diagnostics(**opened, sources, opened->get());
  ASSERT_TRUE(ahead) << ahead.error();
  EXPECT_EQ(texts_of(ahead), expected);
}

}  // namespace
}  // namespace errextract
