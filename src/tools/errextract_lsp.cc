// errextract-lsp            a language server over standard input and output
// errextract-lsp --check FILE [--root DIR]
// errextract-lsp --check DIR
//
// The server publishes the diagnostics of each open file, and of every file of the workspace,
// from the project logs. With --check it prints them once, as a JSON array, for editors that
// read them without the protocol: FILE's from the log beside it, or from every log under DIR;
// or every file's under DIR.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lsp/check.h"
#include "lsp/input.h"
#include "lsp/look_schedule.h"
#include "lsp/protocol.h"
#include "lsp/server.h"
#include "lsp/transport.h"

namespace {

using namespace errextract;

constexpr const char* usage =
    "usage: errextract-lsp              serve the language server protocol on standard input\n"
    "       errextract-lsp --check FILE print FILE's diagnostics as JSON\n"
    "       errextract-lsp --check FILE --root DIR\n"
    "                                   FILE's, from every log under DIR\n"
    "       errextract-lsp --check DIR  every file's under DIR, from the logs there\n"
    "       errextract-lsp --help | --version\n";

// Serves the client on standard input and output until its `exit` or the end of the input;
// returns the exit status.
int serve() {
  ClientInput input;
  bool output_failed = false;
  LanguageServer server(
      [&output_failed](const protocol::json& message) {
        const std::string framed = frame(protocol::message_text(message));
        output_failed = output_failed || !write_to_client(framed.data(), framed.size());
      },
      [&input] { input.wake(); });
  FrameReader frames;
  char block[64 * 1024];
  LookSchedule looks;
  while (!server.has_exited() && !output_failed) {
    looks.set_all_watched(input.watch_directories(server.log_directories()));
    const int look_ms = server.watches_logs() ? static_cast<int>(looks.interval().count()) : -1;
    int timeout_ms = look_ms;
    for (const auto until : {server.until_edits_publish(), server.until_answers_due()}) {
      if (until) {
        const int until_ms = static_cast<int>(until->count());
        timeout_ms = timeout_ms < 0 ? until_ms : std::min(timeout_ms, until_ms);
      }
    }
    // Only a wait that the look ended lengthens the next: an edit's or an answer's is no sign
    // that nothing changed.
    const bool look_ends_wait = look_ms >= 0 && timeout_ms == look_ms;
    const Result<ClientInput::Wait> waited = input.wait(timeout_ms);
    server.publish_edited();
    server.answer_waiting();
    if (!waited) {
      std::fprintf(stderr, "errextract-lsp: %s\n", waited.error().c_str());
      return 1;
    }
    switch (*waited) {
      case ClientInput::Wait::woken:
        // The reader has published, or answered an open: something changed.
        looks.changed();
        server.deliver();
        continue;
      case ClientInput::Wait::changed:
        looks.changed();
        server.look_at_logs();
        continue;
      case ClientInput::Wait::timed_out:
        if (look_ends_wait) {
          looks.looked();
        }
        server.look_at_logs();
        continue;
      case ClientInput::Wait::ready:
        looks.changed();
        break;
    }
    const Result<std::size_t> got = input.read(block, sizeof block);
    if (!got) {
      return 1;
    }
    if (*got == 0) {
      // A client that quits may close the pipe once it has sent shutdown, without waiting for
      // the reply to send exit (Neovim does): that end is as clean as exit's.
      return server.exit_status();
    }
    frames.add(std::string_view(block, *got));
    while (!server.has_exited()) {
      std::optional<Frame> next = frames.next();
      if (!next) {
        break;
      }
      if (*next) {
        server.receive(**next);
      } else {
        server.refuse_frame(next->error());
      }
    }
  }
  // The loop stops at the first output that fails: before shutdown that is a failure (the
  // status is then 1), after it only the client leaving without the reply, as it may.
  return server.exit_status();
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    const std::string_view option = argc >= 2 ? argv[1] : "";
    if (argc == 3 && option == "--check") {
      std::error_code error;
      return std::filesystem::is_directory(argv[2], error) ? check_workspace(argv[2], nullptr)
                                                           : check(argv[2]);
    }
    if (argc == 5 && option == "--check" && std::string_view(argv[3]) == "--root") {
      const std::filesystem::path file = argv[2];
      return check_workspace(argv[4], &file);
    }
    if (argc == 2 && option == "--help") {
      std::fputs(usage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && option == "--version") {
      std::fputs("errextract-lsp " ERREXTRACT_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc != 1) {
      std::fputs(usage, stderr);
      return 2;
    }
    return serve();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "errextract-lsp: %s\n", error.what());
    return 1;
  }
}
