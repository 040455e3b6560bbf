#include "log/line_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/string_streams.h"

namespace errextract {
namespace {

// The bytes handed out, consumed `step` at a time, are the log's, in order, each with the log
// byte before it at `begin()[-1]` (a newline before the first), whatever the block and read
// sizes; the end, or the failed read, comes once and stays.
TEST(LineBuffer, HandsOutTheLogInOrderWithTheByteBefore) {
  // Longer than a page, so that the bytes held are moved to the front of the storage.
  std::string log;
  for (int line = 0; log.size() < 10000; ++line) {
    log += "line " + std::to_string(line) + (line % 3 == 0 ? "\r\n" : "\n");
  }
  log += "the last, with no newline";
  for (const std::size_t block_size : {1u, 2u, 5u, 64u, 4096u}) {
    for (const std::size_t read_size : {1u, 3u, 1000u}) {
      for (const std::size_t step : {1u, 4u, 100u}) {
        for (const bool fail_at_end : {false, true}) {
          StringSource source(log, read_size, fail_at_end);
          Result<LineBuffer> made = LineBuffer::make(source, block_size);
          ASSERT_TRUE(made);
          LineBuffer& buffer = *made;
          ASSERT_EQ(buffer.held(), 0u);
          ASSERT_EQ(buffer.begin()[-1], '\n');
          std::string handed;
          while (buffer.held() > 0 || buffer.fill()) {
            ASSERT_LE(buffer.held(), 2 * block_size);
            ASSERT_EQ(buffer.end() - buffer.begin(), static_cast<std::ptrdiff_t>(buffer.held()));
            const char before = handed.empty() ? '\n' : handed.back();
            ASSERT_EQ(buffer.begin()[-1], before) << "at " << handed.size();
            // Some bytes are kept over a fill, as a line that a read cuts is.
            if (buffer.held() < block_size && buffer.fill()) {
              continue;
            }
            const std::size_t count = std::min(step, buffer.held());
            handed.append(buffer.begin(), count);
            buffer.consume(count);
          }
          EXPECT_EQ(handed, log) << "block " << block_size << ", reads of " << read_size
                                 << ", steps of " << step;
          EXPECT_FALSE(buffer.fill());
          EXPECT_EQ(!buffer.reading(), fail_at_end);
        }
      }
    }
  }
}

TEST(LineBuffer, ConsumesToAPosition) {
  StringSource source("one\ntwo\n");
  Result<LineBuffer> made = LineBuffer::make(source, 16);
  ASSERT_TRUE(made);
  LineBuffer& buffer = *made;
  ASSERT_TRUE(buffer.fill());
  buffer.consume_to(buffer.begin() + 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "two\n");
  EXPECT_EQ(buffer.begin()[-1], '\n');
  buffer.consume_to(buffer.end());
  EXPECT_EQ(buffer.held(), 0u);
  EXPECT_FALSE(buffer.fill());
  EXPECT_TRUE(buffer.reading());
}

// A block too large for any memory is a failure to allocate, not a size that wraps round to a
// small buffer that the reads would overrun.
TEST(LineBuffer, FailsForABlockNoMemoryHolds) {
  StringSource source("one\n");
  for (const std::size_t block_size : {SIZE_MAX, SIZE_MAX / 2, SIZE_MAX / 2 - 4096}) {
    const Result<LineBuffer> made = LineBuffer::make(source, block_size);
    ASSERT_FALSE(made) << block_size;
    EXPECT_EQ(made.error(), "out of memory");
  }
}

}  // namespace
}  // namespace errextract
