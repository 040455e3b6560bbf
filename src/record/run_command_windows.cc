#include <windows.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/handle_windows.h"
#include "record/run_command.h"
#include "record/stream_lines.h"

namespace errextract::platform {

namespace {

// Ctrl-C and Ctrl-Break go to every process of the console: while the command runs, it decides
// what they do, and this process waits for it to end.
BOOL WINAPI leave_console_control_to_the_command(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// The C runtime's rules, by which a program's argv is parsed from its command line: an
// argument with a blank or a quote is quoted, a quote in it is escaped, and so are the
// backslashes before a quote, the closing one included.
void append_quoted(std::wstring& command_line, std::wstring_view argument) {
  if (!command_line.empty()) {
    command_line += L' ';
  }
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    command_line += argument;
    return;
  }
  command_line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    command_line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    command_line += c;
  }
  command_line.append(2 * backslashes, L'\\');
  command_line += L'"';
}

// The transcript that both streams' readers write to, one whole write at a time.
class SharedTranscript final : public ByteSink {
 public:
  explicit SharedTranscript(ByteSink& transcript) : transcript_(transcript) {}

  Result<void> write(const char* data, std::size_t size) override {
    AcquireSRWLockExclusive(&lock_);
    Result<void> written = transcript_.write(data, size);
    ReleaseSRWLockExclusive(&lock_);
    return written;
  }

 private:
  ByteSink& transcript_;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// One of the command's output streams: passed on to this process's own as it comes, and into
// the transcript, until the command closes it or its reading is cancelled.
struct OutputStream {
  Handle pipe;
  HANDLE passed_to;
  SharedTranscript* transcript;

  void pass_on() {
    StreamLines lines;
    char chunk[StreamLines::piece_size];
    // A stream of the build's that refuses its writes gets no more, nor a transcript that
    // refuses; the command's is read on all the same.
    bool passing_on = true;
    bool recording = true;
    for (Result<std::size_t> count = pipe.read_some(chunk, sizeof chunk); count && *count > 0;
         count = pipe.read_some(chunk, sizeof chunk)) {
      const std::size_t size = *count;
      // Passing on comes first: the build must look as it does without the recorder.
      passing_on = passing_on && write_all(reinterpret_cast<std::intptr_t>(passed_to), chunk, size);
      recording = recording && lines.add(std::string_view(chunk, size), *transcript);
    }
    if (recording) {
      // The transcript's last write: what it refuses is lost with it, as a refused add is.
      static_cast<void>(lines.finish(*transcript));
    }
  }
};

DWORD WINAPI pass_on_stream(void* stream) {
  static_cast<OutputStream*>(stream)->pass_on();
  return 0;
}

// A pipe whose write end the command inherits; `read` stays with this process.
struct Pipe {
  Handle read;
  Handle write;

  // Makes the pipe; fails, with the host's error, when it cannot be had.
  Result<void> open() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end;
    HANDLE write_end;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
      return system_failure();
    }
    read = owned(read_end);
    write = owned(write_end);
    if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
      return system_failure();
    }
    return {};
  }
};

// This process's standard handle `which`, as a handle the command can inherit; none where
// there is none.
Handle inheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  HANDLE inherited = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &inherited, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return owned(inherited);
}

// True when standard output and error are one file: one handle (as Ninja gives a command), or
// both the console, which a process has one of.
bool outputs_are_one() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  return output == errors ||
         (GetConsoleMode(output, &mode) != 0 && GetConsoleMode(errors, &mode) != 0);
}

CommandFailure not_started(DWORD error) {
  const bool missing =
      error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
  CommandFailure failure;
  failure.reason = error_text(error);
  failure.host_error = missing ? ENOENT : EACCES;
  return failure;
}

CommandFailure lost(DWORD error) {
  CommandFailure failure;
  failure.reason = error_text(error);
  failure.host_error = error;
  failure.started = true;
  return failure;
}

// Starts `command_line` with the standard streams given, inherited; Ctrl-C and Ctrl-Break are
// left to it from then on.
Result<Handle, CommandFailure> start(std::wstring& command_line, const Handle& output,
                                     const Handle& errors) {
  const Handle input = inheritable(STD_INPUT_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.valid() ? handle_of(input) : nullptr;
  startup.hStdOutput = output.valid() ? handle_of(output) : nullptr;
  startup.hStdError = errors.valid() ? handle_of(errors) : nullptr;
  // Where it cannot be set, Ctrl-C ends this process beside the command: the build stops all
  // the same.
  SetConsoleCtrlHandler(leave_console_control_to_the_command, TRUE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    const DWORD error = GetLastError();
    SetConsoleCtrlHandler(leave_console_control_to_the_command, FALSE);
    return not_started(error);
  }
  const Handle thread = owned(process.hThread);
  return owned(process.hProcess);
}

// Waits for `command` to end, and tells how it did.
Result<CommandEnd, CommandFailure> wait_for(const Handle& command, Result<void> recorded) {
  const DWORD waited = WaitForSingleObject(handle_of(command), INFINITE);
  DWORD status = 0;
  const bool known = waited == WAIT_OBJECT_0 && GetExitCodeProcess(handle_of(command), &status);
  const DWORD error = GetLastError();
  // From here on, Ctrl-C ends this process, which has nothing left to wait for.
  SetConsoleCtrlHandler(leave_console_control_to_the_command, FALSE);
  if (!known) {
    return lost(error);
  }
  return CommandEnd{status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT), static_cast<int>(status),
                    std::move(recorded)};
}

}  // namespace

Result<CommandEnd, CommandFailure> run_command(const std::vector<PathString>& arguments,
                                               ByteSink& transcript) {
  std::wstring command_line;
  for (const PathString& argument : arguments) {
    append_quoted(command_line, argument);
  }
  // Standard output and error that are one file here are one pipe for the command too, so that
  // what it writes keeps its order.
  const bool one_channel = outputs_are_one();
  Pipe output;
  Pipe errors;
  Result<void> opened = output.open();
  if (opened && !one_channel) {
    opened = errors.open();
  }
  if (!opened) {
    return not_started(opened.failure().host_error);
  }
  SharedTranscript shared(transcript);
  OutputStream streams[] = {{std::move(output.read), GetStdHandle(STD_OUTPUT_HANDLE), &shared},
                            {std::move(errors.read), GetStdHandle(STD_ERROR_HANDLE), &shared}};
  // Each stream has a thread of its own, so that neither pipe can fill while the other is
  // waited on, and the command's end is waited on beside them. They start before the command
  // does: a reader that cannot be had leaves the command its own streams, and nothing to hold.
  const int stream_count = one_channel ? 1 : 2;
  Handle readers[2];
  DWORD reader_error = 0;
  for (int i = 0; i < stream_count && reader_error == 0; ++i) {
    readers[i] = owned(CreateThread(nullptr, 0, pass_on_stream, &streams[i], 0, nullptr));
    if (!readers[i].valid()) {
      reader_error = GetLastError();
    }
  }
  Result<Handle, CommandFailure> command = Handle();
  if (reader_error == 0) {
    command = start(command_line, output.write, one_channel ? output.write : errors.write);
  }
  // Once the command alone holds the write ends, a stream ends when the command closes it; a
  // reader of a command that never started ends at once.
  static_cast<void>(output.write.close());
  static_cast<void>(errors.write.close());
  if (reader_error != 0) {
    for (const Handle& reader : readers) {
      if (reader.valid()) {
        WaitForSingleObject(handle_of(reader), INFINITE);
      }
    }
    const Handle own_output = inheritable(STD_OUTPUT_HANDLE);
    const Handle own_errors = inheritable(STD_ERROR_HANDLE);
    command = start(command_line, own_output, own_errors);
    if (!command) {
      return command.failure();
    }
    return wait_for(*command, Failure{"cannot read its output: " + error_text(reader_error),
                                      static_cast<std::uint32_t>(reader_error)});
  }
  if (!command) {
    for (const Handle& reader : readers) {
      if (reader.valid()) {
        WaitForSingleObject(handle_of(reader), INFINITE);
      }
    }
    return command.failure();
  }
  Result<CommandEnd, CommandFailure> end = wait_for(*command, {});
  // What the command wrote is in its pipes by now; a process that it left behind holding them
  // must not hold this one, so a reader still waiting after a moment is stopped.
  constexpr DWORD drain_ms = 200;
  for (const Handle& reader : readers) {
    // A cancel that comes between two reads cancels nothing, hence the loop.
    while (reader.valid() && WaitForSingleObject(handle_of(reader), drain_ms) == WAIT_TIMEOUT) {
      CancelSynchronousIo(handle_of(reader));
    }
  }
  return end;
}

void end_as_killed_by(int value) {
  ExitProcess(static_cast<UINT>(value));
}

}  // namespace errextract::platform
