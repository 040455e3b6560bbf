#include <io.h>
#include <windows.h>

#include <climits>
#include <cwchar>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform.h"
#include "recorder_platform.h"
#include "source_path.h"
#include "stream_lines.h"

namespace errextract::platform {

namespace fs = std::filesystem;

namespace {

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// One ReadFile: the count read, 0 at the end (of a pipe too, once its writer has closed), or -1.
std::ptrdiff_t read_some(HANDLE file, char* buffer, std::size_t size) {
  DWORD count = 0;
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (!ReadFile(file, buffer, wanted, &count, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(count);
}

}  // namespace

const bool file_names_ignore_case = true;

// Both separators count, as Windows accepts either: "C:\work/a.c" gives 8, and a name without a
// separator gives 0.
std::size_t last_component_offset(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? 0 : separator + 1;
}

// The first conversion only measures and the second fills the string. Because the length is passed
// explicitly, no terminating null is counted or written. Empty text returns early, since
// WideCharToMultiByte treats a length of 0 as an error. Characters that the code page lacks are
// replaced, so the result may not name the same file again.
std::string log_bytes(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  std::string bytes(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, text.data(), size,
                                                                 nullptr, 0, nullptr, nullptr)),
                    '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), size, bytes.data(), static_cast<int>(bytes.size()),
                      nullptr, nullptr);
  return bytes;
}

std::string message_text(const fs::path& path) {
  return log_bytes(path.native());
}

// Names ignore case here, so opening the expected path already finds a log spelled in another
// case.
fs::path find_log_file(const fs::path& log_path) {
  return log_path;
}

std::unique_ptr<ReadableFile> ReadableFile::open(const fs::path& path) {
  // Shared for writing and deleting too, so that a build can replace the log while it is read.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  return std::unique_ptr<ReadableFile>(new ReadableFile(reinterpret_cast<std::intptr_t>(file)));
}

ReadableFile::~ReadableFile() {
  CloseHandle(handle_of(handle_));
}

std::ptrdiff_t ReadableFile::read(char* buffer, std::size_t size) {
  return read_some(handle_of(handle_), buffer, size);
}

// A process without a console may have a null standard handle, so that is ruled out first. Volume
// serial number and file index together identify the file, whatever name or handle it was opened
// by.
bool ReadableFile::is_standard_output() const {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION log_file;
  BY_HANDLE_FILE_INFORMATION output_file;
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         GetFileType(output) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle_of(handle_), &log_file) &&
         GetFileInformationByHandle(output, &output_file) &&
         log_file.dwVolumeSerialNumber == output_file.dwVolumeSerialNumber &&
         log_file.nFileIndexHigh == output_file.nFileIndexHigh &&
         log_file.nFileIndexLow == output_file.nFileIndexLow;
}

bool StandardOutput::write(const char* data, std::size_t size) {
  // Through the C runtime's descriptor, whose text mode turns each newline into CR LF.
  while (size > 0) {
    const unsigned int chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    const int count = _write(1, data, chunk);
    if (count <= 0) {
      return false;
    }
    // _write counts the bytes taken from `data`, without the carriage returns it adds, so the
    // count can advance the pointer directly.
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace errextract::platform

// errextract-record's part of the platform layer.
namespace errextract::platform {

namespace {

// Ctrl-C and Ctrl-Break go to every process of the console: the command decides what they
// do, and this process waits for it to end.
BOOL WINAPI leave_console_control_to_the_command(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message =
      length != 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  LocalFree(text);
  // System messages end in a full stop and a line end, which the recorder's own line has.
  while (!message.empty() &&
         std::wstring_view(L" .\r\n").find(message.back()) != std::wstring_view::npos) {
    message.pop_back();
  }
  return log_bytes(message);
}

bool write_all(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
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
// the transcript a whole line at a time, until the command closes it.
struct OutputStream {
  HANDLE pipe;
  HANDLE passed_to;
  SharedTranscript* transcript;

  void pass_on() {
    StreamLines lines;
    char chunk[StreamLines::piece_size];
    DWORD count = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count > 0) {
      // Passing on comes first: the build must look as it does without the recorder.
      write_all(passed_to, chunk, count);
      lines.add(std::string_view(chunk, count), *transcript);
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
  HANDLE read = nullptr;
  HANDLE write = nullptr;

  bool open() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreatePipe(&read, &write, &inherited, 0) &&
           SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    for (HANDLE handle : {read, write}) {
      if (handle != nullptr) {
        CloseHandle(handle);
      }
    }
  }
  void close_write() { CloseHandle(std::exchange(write, nullptr)); }
};

// This process's standard input, as a handle the command can inherit.
HANDLE inheritable_input() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE inherited = nullptr;
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &inherited, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return inherited;
}

// Runs `attempt` until it succeeds, fails otherwise than by sharing, or a second has passed:
// an editor or a virus scanner may hold the log open without sharing it for a moment, and
// after that the build goes on without the update. Returns 0, or the last attempt's error.
template <typename Attempt>
DWORD with_sharing_patience(Attempt attempt) {
  constexpr ULONGLONG patience_ms = 1000;
  constexpr DWORD retry_ms = 20;
  const ULONGLONG deadline = GetTickCount64() + patience_ms;
  for (;;) {
    if (attempt()) {
      return 0;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
         error != ERROR_LOCK_VIOLATION) ||
        GetTickCount64() >= deadline) {
      return error;
    }
    Sleep(retry_ms);
  }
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
  const HANDLE input = inheritable_input();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output.write;
  startup.hStdError = errors.write;
  SetConsoleCtrlHandler(leave_console_control_to_the_command, TRUE);
  PROCESS_INFORMATION process;
  const BOOL created = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  const DWORD create_error = GetLastError();
  if (input != nullptr) {
    CloseHandle(input);
  }
  if (!created) {
    return not_started(create_error);
  }
  CloseHandle(process.hThread);
  // Once the command alone holds the write ends, a stream ends when the command closes it.
  output.close_write();
  errors.close_write();
  SharedTranscript shared(transcript);
  OutputStream streams[] = {{output.read, GetStdHandle(STD_OUTPUT_HANDLE), &shared},
                            {errors.read, GetStdHandle(STD_ERROR_HANDLE), &shared}};
  // Standard error has a thread of its own, so that neither pipe can fill while the other is
  // waited on.
  const HANDLE error_reader = CreateThread(nullptr, 0, pass_on_stream, &streams[1], 0, nullptr);
  if (error_reader == nullptr) {
    streams[1].pass_on();
  }
  streams[0].pass_on();
  if (error_reader != nullptr) {
    WaitForSingleObject(error_reader, INFINITE);
    CloseHandle(error_reader);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  const auto value = static_cast<int>(status);
  if (status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) {
    return {CommandResult::End::killed, value, {}};
  }
  return {CommandResult::End::exited, value, {}};
}

void end_as_killed_by(int value) {
  ExitProcess(static_cast<UINT>(value));
}

std::unique_ptr<ScratchFile> ScratchFile::create(std::string& reason) {
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, directory) == 0 ||
      GetTempFileNameW(directory, L"err", 0, name) == 0) {
    reason = error_text(GetLastError());
    return nullptr;
  }
  // Deleted when the last handle closes, however the process ends.
  const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = error_text(GetLastError());
    DeleteFileW(name);
    return nullptr;
  }
  return std::unique_ptr<ScratchFile>(new ScratchFile(reinterpret_cast<std::intptr_t>(file)));
}

ScratchFile::~ScratchFile() {
  CloseHandle(handle_of(handle_));
}

bool ScratchFile::write(const char* data, std::size_t size) {
  return write_all(handle_of(handle_), data, size);
}

std::ptrdiff_t ScratchFile::read(char* buffer, std::size_t size) {
  return read_some(handle_of(handle_), buffer, size);
}

bool ScratchFile::rewind() {
  return SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0;
}

std::unique_ptr<DirectoryLock> DirectoryLock::take(const fs::path& directory, std::string& reason) {
  // A mutex named after the directory, rather than a lock file: nothing is left behind, and
  // the system lets it go when a recorder dies holding it. Names have no case here, so
  // neither has the mutex's; a name may not hold '\', hence a hash (FNV-1a) of the path.
  std::uint64_t hash = 14695981039346656037u;
  for (const wchar_t c :
       upper_case_ascii(std::wstring_view(directory.lexically_normal().native()))) {
    hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211u;
  }
  wchar_t name[64];
  swprintf(name, 64, L"Local\\errextract-record-%016llx", static_cast<unsigned long long>(hash));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    reason = error_text(GetLastError());
    return nullptr;
  }
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    reason = error_text(GetLastError());
    CloseHandle(mutex);
    return nullptr;
  }
  return std::unique_ptr<DirectoryLock>(new DirectoryLock(reinterpret_cast<std::intptr_t>(mutex)));
}

DirectoryLock::~DirectoryLock() {
  ReleaseMutex(handle_of(handle_));
  CloseHandle(handle_of(handle_));
}

std::unique_ptr<ReadableFile> open_log_to_update(const fs::path& path) {
  std::unique_ptr<ReadableFile> file;
  with_sharing_patience([&] {
    file = ReadableFile::open(path);
    return file != nullptr;
  });
  return file;
}

const bool open_files_block_replacement = true;

std::unique_ptr<ReplacementFile> ReplacementFile::create(const fs::path& directory,
                                                         std::string& reason) {
  for (unsigned attempt = 0;; ++attempt) {
    const fs::path path =
        directory / (L".errextract-record." + std::to_wstring(GetCurrentProcessId()) + L"." +
                     std::to_wstring(attempt) + L".tmp");
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      return std::unique_ptr<ReplacementFile>(
          new ReplacementFile(reinterpret_cast<std::intptr_t>(file), path));
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
      reason = error_text(GetLastError());
      return nullptr;
    }
  }
}

ReplacementFile::~ReplacementFile() {
  if (handle_ != -1) {
    CloseHandle(handle_of(handle_));
  }
  if (!committed_) {
    DeleteFileW(path_.c_str());
  }
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  if (!write_all(handle_of(handle_), data, size)) {
    reason_ = error_text(GetLastError());
    return false;
  }
  return true;
}

bool ReplacementFile::commit(const fs::path& target) {
  if (!CloseHandle(handle_of(std::exchange(handle_, -1)))) {
    reason_ = error_text(GetLastError());
    return false;
  }
  const DWORD error = with_sharing_patience(
      [&] { return MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
  if (error != 0) {
    reason_ = error_text(error);
    return false;
  }
  committed_ = true;
  return true;
}

// Ctrl-C and Ctrl-Break are left to the command from its start, so nothing is left to hold.
struct SignalsHeld::Saved {};

SignalsHeld::SignalsHeld() = default;

SignalsHeld::~SignalsHeld() = default;

}  // namespace errextract::platform
