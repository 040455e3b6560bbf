#include <windows.h>

#include "lsp_input.h"

namespace errextract {

// A pipe cannot be waited on, so it is looked at every few milliseconds; a console or file is
// always ready.
ClientInput::Wait ClientInput::wait(int milliseconds) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(input) != FILE_TYPE_PIPE) {
    return Wait::ready;
  }
  constexpr DWORD step = 10;
  for (DWORD waited = 0;; waited += step) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
      // A closed pipe is the end, which the next read reports.
      return GetLastError() == ERROR_BROKEN_PIPE ? Wait::ready : Wait::failed;
    }
    if (available > 0) {
      return Wait::ready;
    }
    if (milliseconds >= 0 && waited >= static_cast<DWORD>(milliseconds)) {
      return Wait::timed_out;
    }
    Sleep(step);
  }
}

std::ptrdiff_t ClientInput::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &got, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool write_to_client(const char* data, std::size_t size) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace errextract
