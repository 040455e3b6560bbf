// libFuzzer target: the transport and the server's dispatch, on any bytes. An initialized
// server is handed the input as the client's stream, frame by frame, and every log reading it
// asks for is waited for: a crash, an exception that escapes, or a hang fails the run.
#include "lsp/server.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lsp/protocol.h"
#include "lsp/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  errextract::LanguageServer server(
      [](const errextract::protocol::json& message) {
        errextract::protocol::message_text(message);
      },
      [] {});
  server.receive(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  errextract::FrameReader frames;
  frames.add(std::string_view(reinterpret_cast<const char*>(data), size));
  while (std::optional<errextract::Frame> frame = frames.next()) {
    if (*frame) {
      server.receive(**frame);
    } else {
      server.refuse_frame(frame->error());
    }
  }
  server.look_at_logs();
  server.settle();
  return 0;
}
