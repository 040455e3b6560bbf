// run_only COMMAND [ARGUMENT...]
//
// errextract-record with the recording left out: the command runs as the recorder runs it, its
// output passed on through the same pipes, its status kept, and nothing else is done. Timed in a
// build beside the bare compiler and the recorder, it tells what a launcher process of this
// design costs before any recording, and so how much of the recorder's cost its own work is.
#include <cstdio>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "run_command.h"

namespace platform = errextract::platform;

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("usage: run_only COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  errextract::DiscardingSink discard;
  const platform::CommandResult result =
      platform::run_command(std::vector<std::string>(argv + 1, argv + argc), discard);
  switch (result.end) {
    case platform::CommandResult::End::not_started:
      std::fprintf(stderr, "run_only: cannot run %s: %s\n", argv[1], result.reason.c_str());
      return 127;
    case platform::CommandResult::End::killed:
      platform::end_as_killed_by(result.value);
    case platform::CommandResult::End::exited:
      break;
  }
  return result.value;
}
