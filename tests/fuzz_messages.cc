// libFuzzer target: the message reader, a file's diagnostics and their protocol form, on any
// lines. Under the sanitizers, any read out of bounds or overflow ends the run; the input's
// lines are also the text of the file whose places are counted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp_server.h"
#include "messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    lines.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::vector<errextract::Message> messages = errextract::read_messages(lines, "/d");
  const std::string file = messages.empty() ? "/d/a.c" : messages.front().location.file;
  for (const std::string_view encoding : {"utf-8", "utf-16"}) {
    errextract::diagnostics_json(errextract::diagnostics_for_file(messages, file), input, encoding);
  }
  return 0;
}
