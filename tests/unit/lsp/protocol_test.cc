#include "lsp/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace errextract::protocol {
namespace {

// The range `range` (its JSON text, as a client sends it) of a didChange's second change, read
// as the server reads a message: a failure names the field that is wrong; empty when none is.
std::string read_change_range(const std::string& range) {
  const std::string body = R"({"textDocument":{"uri":"file:///a.c"},"contentChanges":[)"
                           R"({"text":"whole"},{"range":)" +
                           range + R"(,"text":"x"}]})";
  Result<json> message = parse_message(body);
  EXPECT_TRUE(message) << body;
  if (!message) {
    return "no JSON";
  }
  Result<DidChangeTextDocumentParams> read = read_params<DidChangeTextDocumentParams>(*message);
  return read ? "" : read.error();
}

std::string range_text(const std::string& start_line, const std::string& start_character,
                       const std::string& end_line, const std::string& end_character) {
  return R"({"start":{"line":)" + start_line + R"(,"character":)" + start_character +
         R"(},"end":{"line":)" + end_line + R"(,"character":)" + end_character + "}}";
}

// A position is an integer from 0 that fits an int, and a range ends no earlier than it starts:
// anything else is refused by the field's path, before anything is made of it.
TEST(ProtocolRanges, HostileOnesAreRefusedByTheirPath) {
  const std::string range_path = "params.contentChanges[1].range";
  const std::string not_a_position = ": expected an integer from 0 to 2147483647";
  const std::string before_start = range_path + ".end: expected a position not before the start";
  struct Case {
    const char* name;
    std::string range;
    std::string failure;  // empty: read
  };
  const Case cases[] = {
      {"from line -2^31 to 2^31-1", range_text("-2147483648", "0", "2147483647", "0"),
       range_path + ".start.line" + not_a_position},
      {"a line of 1.5e300", range_text("1.5e300", "0", "1.5e300", "0"),
       range_path + ".start.line" + not_a_position},
      {"a line of -5", range_text("0", "0", "-5", "0"), range_path + ".end.line" + not_a_position},
      {"lines -5 to -1", range_text("-5", "0", "-1", "0"),
       range_path + ".start.line" + not_a_position},
      {"a character of 2^31", range_text("0", "2147483648", "0", "2147483648"),
       range_path + ".start.character" + not_a_position},
      {"a line of 2^64-1", range_text("0", "0", "18446744073709551615", "0"),
       range_path + ".end.line" + not_a_position},
      {"a line of 1.0", range_text("1.0", "0", "1", "0"),
       range_path + ".start.line" + not_a_position},
      {"a line that is a string", range_text("\"1\"", "0", "1", "0"),
       range_path + ".start.line" + not_a_position},
      {"a character that is null", range_text("0", "null", "1", "0"),
       range_path + ".start.character" + not_a_position},
      {"an end a character before the start", range_text("3", "5", "3", "4"), before_start},
      {"an end a line before the start", range_text("3", "0", "2", "9"), before_start},
      {"an end at 0 after a start at the largest", range_text("2147483647", "2147483647", "0", "0"),
       before_start},
      {"the largest positions", range_text("2147483647", "2147483647", "2147483647", "2147483647"),
       ""},
      {"an empty range", range_text("3", "5", "3", "5"), ""},
      {"an end on a later line, at a smaller character", range_text("3", "9", "4", "0"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.range);
    EXPECT_EQ(read_change_range(c.range), c.failure);
  }
}

// The same check holds wherever a range is read, and for values made in C++, whose integers are
// signed.
TEST(ProtocolRanges, EveryRangeIsChecked) {
  const json backwards = {{"start", {{"line", 2}, {"character", 0}}},
                          {"end", {{"line", 1}, {"character", 0}}}};
  Result<CodeActionParams> action =
      read_params<CodeActionParams>({{"textDocument", {{"uri", "file:///a.c"}}},
                                     {"range", backwards},
                                     {"context", json::object()}});
  ASSERT_FALSE(action);
  EXPECT_EQ(action.error(), "params.range.end: expected a position not before the start");
  Result<CodeActionParams> forwards = read_params<CodeActionParams>(
      {{"textDocument", {{"uri", "file:///a.c"}}},
       {"range", {{"start", backwards["end"]}, {"end", backwards["start"]}}},
       {"context", json::object()}});
  ASSERT_TRUE(forwards) << forwards.error();
  EXPECT_EQ(forwards->range, (Range{{1, 0}, {2, 0}}));
}

// A count (initialize's directoryLimit) is an integer from 0, never a float or a negative one.
TEST(ProtocolCounts, AreIntegersFromZero) {
  struct Case {
    const char* limit;
    std::string failure;  // empty: read
  };
  const std::string not_a_count =
      "params.initializationOptions.directoryLimit: expected an integer from 0";
  for (const Case& c :
       {Case{"0", ""}, Case{"18446744073709551615", ""}, Case{"-1", not_a_count},
        Case{"1.5e300", not_a_count}, Case{"2.0", not_a_count}, Case{"\"2\"", not_a_count}}) {
    SCOPED_TRACE(c.limit);
    Result<json> message = parse_message(
        std::string(R"({"initializationOptions":{"directoryLimit":)") + c.limit + "}}");
    ASSERT_TRUE(message);
    Result<InitializeParams> read = read_params<InitializeParams>(*message);
    EXPECT_EQ(read ? "" : read.error(), c.failure);
  }
}

}  // namespace
}  // namespace errextract::protocol
