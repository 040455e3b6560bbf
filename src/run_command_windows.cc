#include <windows.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "handle.h"
#include "run_command.h"
#include "stream_lines.h"

namespace errextract::platform {

namespace {

HANDLE handle_of(const Handle& handle) {
  return reinterpret_cast<HANDLE>(handle.get());
}

Handle owned(HANDLE handle) {
  return Handle(handle == nullptr || handle == INVALID_HANDLE_VALUE
                    ? Handle::none
                    : reinterpret_cast<std::intptr_t>(handle));
}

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

  bool write(const char* data, std::size_t size) override {
    AcquireSRWLockExclusive(&lock_);
    const bool written = transcript_.write(data, size);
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
    std::ptrdiff_t count;
    while ((count = pipe.read_some(chunk, sizeof chunk)) > 0) {
      const auto size = static_cast<std::size_t>(count);
      // Passing on comes first: the build must look as it does without the recorder.
      write_all(reinterpret_cast<std::intptr_t>(passed_to), chunk, size);
      lines.add(std::string_view(chunk, size), *transcript);
    }
    lines.finish(*transcript);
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

  bool open() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end;
    HANDLE write_end;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
      return false;
    }
    read = owned(read_end);
    write = owned(write_end);
    return SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
};

// This process's standard input, as a handle the command can inherit.
Handle inheritable_input() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE inherited = nullptr;
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &inherited, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return owned(inherited);
}

CommandResult not_started(DWORD error) {
  const bool missing =
      error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
  return {CommandResult::End::not_started, missing ? ENOENT : EACCES, error_text(error)};
}

}  // namespace

CommandResult run_command(const std::vector<PathString>& arguments, ByteSink& transcript) {
  std::wstring command_line;
  for (const PathString& argument : arguments) {
    append_quoted(command_line, argument);
  }
  Pipe output;
  Pipe errors;
  if (!output.open() || !errors.open()) {
    return not_started(GetLastError());
  }
  Handle input = inheritable_input();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.valid() ? handle_of(input) : nullptr;
  startup.hStdOutput = handle_of(output.write);
  startup.hStdError = handle_of(errors.write);
  SetConsoleCtrlHandler(leave_console_control_to_the_command, TRUE);
  PROCESS_INFORMATION process;
  const BOOL created = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  const DWORD create_error = GetLastError();
  input.close();
  if (!created) {
    SetConsoleCtrlHandler(leave_console_control_to_the_command, FALSE);
    return not_started(create_error);
  }
  CloseHandle(process.hThread);
  const Handle command = owned(process.hProcess);
  // Once the command alone holds the write ends, a stream ends when the command closes it.
  output.write.close();
  errors.write.close();
  SharedTranscript shared(transcript);
  OutputStream streams[] = {{std::move(output.read), GetStdHandle(STD_OUTPUT_HANDLE), &shared},
                            {std::move(errors.read), GetStdHandle(STD_ERROR_HANDLE), &shared}};
  // Each stream has a thread of its own, so that neither pipe can fill while the other is
  // waited on, and the command's end is waited on beside them.
  Handle readers[2];
  for (int i = 0; i < 2; ++i) {
    readers[i] = owned(CreateThread(nullptr, 0, pass_on_stream, &streams[i], 0, nullptr));
    if (!readers[i].valid()) {
      streams[i].pass_on();
    }
  }
  WaitForSingleObject(handle_of(command), INFINITE);
  // What the command wrote is in its pipes by now; a process that it left behind holding them
  // must not hold this one, so a reader still waiting after a moment is stopped.
  constexpr DWORD drain_ms = 200;
  for (const Handle& reader : readers) {
    // A cancel that comes between two reads cancels nothing, hence the loop.
    while (reader.valid() && WaitForSingleObject(handle_of(reader), drain_ms) == WAIT_TIMEOUT) {
      CancelSynchronousIo(handle_of(reader));
    }
  }
  // From here on, Ctrl-C ends this process, which has nothing left to wait for.
  SetConsoleCtrlHandler(leave_console_control_to_the_command, FALSE);
  DWORD status = 1;
  GetExitCodeProcess(handle_of(command), &status);
  const auto value = static_cast<int>(status);
  if (status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) {
    return {CommandResult::End::killed, value, {}};
  }
  return {CommandResult::End::exited, value, {}};
}

void end_as_killed_by(int value) {
  ExitProcess(static_cast<UINT>(value));
}

}  // namespace errextract::platform
