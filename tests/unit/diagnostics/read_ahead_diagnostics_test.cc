#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/file_diagnostics.h"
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
// the same bytes give read as one stream: every line a message of the header, each its own, so
// that a byte lost or moved anywhere in the first messages changes one, and anywhere else the
// count of those not kept.
TEST(ReadLogDiagnostics, ALargeLogReadAheadGivesWhatAStreamGives) {
  const ScratchDirectory scratch;
  const std::filesystem::path& root = scratch.path();
  for (const char* name : {"h.h", "last.c"}) {
    std::ofstream(root / name).put('x');
  }
  std::string log;
  log.reserve(read_ahead_size + (1 << 20));
  for (int line = 0; log.size() < read_ahead_size; ++line) {
    if (line % 100 == 0) {
      log += "====> written by hand S" + std::to_string(line / 100) + "\n";
    }
    log += "h.h:1:1: error: m" + std::to_string(line) + "\n";
  }
  log += "====> errextract-record /LAST.C\nlast.c:2:1: warning: its own\n";
  const std::filesystem::path path = root / "PROJECT.LOG";
  std::ofstream(path, std::ios::binary) << log;
  const std::vector<std::filesystem::path> sources = {root / "h.h", root / "last.c"};

  StringSource stream(log, 4096);
  const Result<std::vector<std::vector<Message>>> streamed = read_log_diagnostics(stream, sources);
  ASSERT_TRUE(streamed) << streamed.error();
  const std::vector<std::vector<std::string>> expected = texts_of(streamed);
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(expected[0].size(), most_messages_per_file + 1);
  EXPECT_EQ(expected[0][1234], "m1234");
  EXPECT_EQ(expected[1], std::vector<std::string>{"its own"});

  Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(path);
  ASSERT_TRUE(opened) << opened.error();
  const Result<std::vector<std::vector<Message>>> ahead =
      read_log_diagnostics(**opened, sources, opened->get());
  ASSERT_TRUE(ahead) << ahead.error();
  EXPECT_EQ(texts_of(ahead), expected);
}

}  // namespace
}  // namespace errextract
