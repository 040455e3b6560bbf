// libFuzzer target: the message reader, a file's diagnostics and their protocol form, on any
// lines. Under the sanitizers, any read out of bounds or overflow ends the run; the input's
// lines are also the text of the file whose places are counted.
#include "diagnostics/messages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/chains.h"
#include "lsp/diagnostics.h"
#include "lsp/protocol.h"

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
  errextract::FileLines other_files;
  for (const auto encoding : {errextract::protocol::PositionEncoding::utf8,
                              errextract::protocol::PositionEncoding::utf16}) {
    const errextract::protocol::json diagnostics =
        errextract::protocol_diagnostics(errextract::diagnostics_for_file(messages, file), file,
                                         {std::string(input), true}, encoding, other_files);
    errextract::protocol::message_text(diagnostics);
  }
  return 0;
}
