#include "lsp/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace errextract {
namespace {

// What a reader makes of `input` handed to it in pieces of `piece` bytes: each body, or
// "refused" for a refused frame.
std::vector<std::string> frames_of(const std::string& input, std::size_t piece) {
  FrameReader reader;
  std::vector<std::string> frames;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    reader.add(std::string_view(input).substr(at, piece));
    while (std::optional<Frame> next = reader.next()) {
      frames.push_back(*next ? **next : "refused");
    }
  }
  return frames;
}

const std::string valid = frame(R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})");

// A bad frame costs itself alone: the frames after it are all found again, whatever the
// pieces the input comes in.
TEST(FrameReader, ABadFrameCostsOnlyItself) {
  struct Case {
    const char* name;
    std::string bad;
  };
  const Case cases[] = {
      {"no length", "Content-Type: x\r\n\r\n{}"},
      {"a negative length", "Content-Length: -5\r\n\r\n{\"a\":1}"},
      {"a length that is no number", "Content-Length: abc\r\n\r\n{}"},
      {"a length left empty", "Content-Length: \r\n\r\n{}"},
      {"a length that wraps", "Content-Length: 18446744073709551612\r\n\r\n{}"},
      {"a length that wraps to a small one", "Content-Length: 18446744073709551621\r\n\r\n{}"},
      {"a length of a terabyte", "Content-Length: 1000000000000\r\n\r\n{}"},
      {"a length just past the cap", "Content-Length: 67108865\r\n\r\n{}"},
      {"a length shorter than the body", "Content-Length: 5\r\n\r\n{\"jsonrpc\":\"2.0\"}"},
      {"bytes that are no headers", "hello world\r\n\r\n"},
      {"headers without their end", std::string(longest_headers + 10, 'x')},
  };
  for (const Case& c : cases) {
    std::string input = valid + c.bad;
    for (int i = 0; i < 5; ++i) {
      input += valid;
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, input.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const std::vector<std::string> frames = frames_of(input, piece);
      ASSERT_GE(frames.size(), 7u);
      EXPECT_EQ(frames.front(), valid.substr(valid.find('{')));
      const std::size_t refused = frames.size() - 6;
      for (std::size_t i = 1; i <= refused; ++i) {
        EXPECT_TRUE(frames[i] == "refused" || frames[i] == R"({"jso)") << frames[i];
      }
      EXPECT_NE(std::find(frames.begin(), frames.end(), "refused"), frames.end());
      for (std::size_t i = refused + 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], valid.substr(valid.find('{')));
      }
    }
  }
}

// Noise after a bad frame, however many "C"s it holds, is passed over to the next
// "Content-Length" in one refusal: a "C" alone starts no frame.
TEST(FrameReader, NoiseIsPassedToTheNextLengthInOneRefusal) {
  const std::string body = valid.substr(valid.find('{'));
  const std::string input = valid + "Cc Cc content CONTENT-LENGTH\r\n\r\n" + valid;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, input.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(frames_of(input, piece), (std::vector<std::string>{body, "refused", body}));
  }
}

TEST(FrameReader, TakesTheHeadersAsTheProtocolWritesThem) {
  const std::string body = "{\"id\":1}";
  const std::string forms[] = {
      "Content-Length: 8\r\n\r\n" + body,
      "content-length:8\r\n\r\n" + body,
      "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length:  8 \r\n\r\n" +
          body,
  };
  for (const std::string& form : forms) {
    EXPECT_EQ(frames_of(form, 1), std::vector<std::string>{body}) << form;
  }
  // Headers as long as is taken are taken; a byte more is refused.
  const std::string length_line = "Content-Length: 8\r\n";
  const std::string padding = "X-Padding: ";
  const std::string longest =
      length_line + padding +
      std::string(longest_headers - length_line.size() - padding.size(), 'p');
  EXPECT_EQ(frames_of(longest + "\r\n\r\n" + body, 4096), std::vector<std::string>{body});
  EXPECT_EQ(frames_of(longest + "p\r\n\r\n" + body, 4096), std::vector<std::string>{"refused"});
  // A body may be empty; the cap itself is taken.
  EXPECT_EQ(frames_of("Content-Length: 0\r\n\r\n", 3), std::vector<std::string>{""});
  FrameReader reader;
  reader.add("Content-Length: " + std::to_string(largest_body) + "\r\n\r\n");
  reader.add(std::string(largest_body - 1, ' '));
  EXPECT_FALSE(reader.next());
  reader.add("}");
  const std::optional<Frame> whole = reader.next();
  ASSERT_TRUE(whole);
  ASSERT_TRUE(*whole) << whole->error();
  EXPECT_EQ((*whole)->size(), largest_body);
}

// Bytes with no end of headers, or no length, in them are dropped as they come: a large run of
// them is read in one pass, and what follows is still found.
TEST(FrameReader, LongRunsOfNoiseAreReadOnce) {
  FrameReader reader;
  const std::string noise(64 * 1024, 'C');
  int refused = 0;
  for (int i = 0; i < 128; ++i) {
    reader.add(noise);
    while (std::optional<Frame> next = reader.next()) {
      refused += !*next;
    }
  }
  EXPECT_EQ(refused, 1);
  reader.add("\n" + valid);
  std::optional<Frame> next = reader.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, valid.substr(valid.find('{')));
}

}  // namespace
}  // namespace errextract
