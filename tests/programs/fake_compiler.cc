// A compiler for the Windows recorder's tests, as fake_compiler.sh is for the POSIX one: each
// argument that is a file holds what to do, a line each: "out TEXT" and "err TEXT" print TEXT
// to standard output or error (CR LF, as Windows compilers do), "arguments" prints each of
// its arguments between brackets, "sleep MS" waits, "exit N" exits with N. As an editor or a
// virus scanner might, "lock FILE MS" holds FILE open for MS milliseconds sharing nothing, and
// "hold FILE MS" sharing its reading and writing but not its deletion; each writes FILE.held
// once it has it. "touch FILE" makes FILE; "behind SCRIPT" starts this program again on the
// file SCRIPT, holding its output streams, and does not wait for it. "together FILE COMMAND"
// runs COMMAND with standard output and error one handle on FILE, as Ninja gives a command one
// pipe for both, and exits with its status.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i]);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      const std::string::size_type blank = line.find(' ');
      const std::string word = line.substr(0, blank);
      const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
      if (word == "out" || word == "err") {
        FILE* stream = word == "out" ? stdout : stderr;
        std::fprintf(stream, "%s\n", rest.c_str());
        std::fflush(stream);
      } else if (word == "arguments") {
        for (int j = 1; j < argc; ++j) {
          std::printf("[%s]\n", argv[j]);
        }
        std::fflush(stdout);
      } else if (word == "sleep") {
        Sleep(static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10)));
      } else if (word == "lock" || word == "hold") {
        const std::string::size_type space = rest.rfind(' ');
        const std::string held = rest.substr(0, space);
        const DWORD sharing = word == "lock" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
        const HANDLE file = CreateFileA(held.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        std::ofstream(held + ".held") << "held\n";
        Sleep(static_cast<DWORD>(std::strtoul(rest.c_str() + space + 1, nullptr, 10)));
        CloseHandle(file);
      } else if (word == "touch") {
        std::ofstream(rest) << "touched\n";
      } else if (word == "behind") {
        std::string command_line = "\"";
        command_line.append(argv[0]).append("\" ").append(rest);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        if (CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &process)) {
          CloseHandle(process.hThread);
          CloseHandle(process.hProcess);
        }
      } else if (word == "together") {
        const std::string::size_type space = rest.find(' ');
        std::string command_line = rest.substr(space + 1);
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const HANDLE both =
            CreateFileA(rest.substr(0, space).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = both;
        startup.hStdError = both;
        PROCESS_INFORMATION process;
        if (both == INVALID_HANDLE_VALUE ||
            !CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process)) {
          return 126;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 126;
        GetExitCodeProcess(process.hProcess, &status);
        return static_cast<int>(status);
      } else if (word == "exit") {
        return static_cast<int>(std::strtoul(rest.c_str(), nullptr, 0));
      }
    }
  }
  return 0;
}
