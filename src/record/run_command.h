// Running the command that errextract-record wraps: its output passed through as it comes and
// kept for the log, its end reported. run_command_posix.cc and run_command_windows.cc hold each
// host's half.
#ifndef ERREXTRACT_RECORD_RUN_COMMAND_H_
#define ERREXTRACT_RECORD_RUN_COMMAND_H_

#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/result.h"
#include "platform/platform.h"

namespace errextract::platform {

/// How a command ended.
struct CommandEnd {
  /// True when a signal ended it (on Windows: Ctrl-C or Ctrl-Break); `value` is then the
  /// signal's number (on Windows: its exit status), else its exit status.
  bool killed;
  int value;
  /// Whether its output is in the transcript, or why not, where the host could not read it for
  /// that (it was passed on all the same).
  Result<void> recorded;
};

/// Why a command has no end to report.
struct CommandFailure : Failure {
  /// False when it could not be started (`host_error` ENOENT when no such program was found);
  /// true when it ran, but how it ended could not be learnt.
  bool started = false;
};

/// Runs `arguments` (the first is the command, found as the host's shell finds it, and no shell
/// runs), with the environment of this process. On POSIX hosts the command gets this
/// process's signal dispositions; on Windows its arguments reach it as given, quoted by the C
/// runtime's rules, and Ctrl-C and Ctrl-Break reach it on the console while this process waits.
///
/// Its standard output and standard error go to this process's own, byte for byte as they
/// come. On POSIX hosts, each of them that is a terminal here is one for the command too: a
/// pseudo-terminal of the same window size that passes bytes unchanged and is not the
/// command's controlling terminal; otherwise a pipe. Both go to `transcript` too, through
/// StreamLines (terminal escapes removed, whole lines, in the order they were completed).
///
/// Returns once the command has ended and what its streams held then has been passed on: a
/// process that it left behind holding them does not hold this one.
Result<CommandEnd, CommandFailure> run_command(const std::vector<PathString>& arguments,
                                               ByteSink& transcript);

/// Ends this process as a command ended: on POSIX hosts by the same signal (`value` of a
/// `killed` end), or, when that signal is ignored here, with status 128 plus its number;
/// on Windows, where a command ended by Ctrl-C or Ctrl-Break exits with a status of its own,
/// with that status.
[[noreturn]] void end_as_killed_by(int value);

}  // namespace errextract::platform

#endif  // ERREXTRACT_RECORD_RUN_COMMAND_H_
