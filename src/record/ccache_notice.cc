#include "record/ccache_notice.h"

#include <cstdlib>
#include <optional>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/regular_file.h"
#endif

namespace errextract {

#if defined(__linux__)

namespace {

namespace fs = std::filesystem;

// What /proc says of process `id`: its name (comm), its parent, and when it started, which
// tells it from a later process of the same id.
struct ProcessFacts {
  std::string name;
  long parent = 0;
  std::string started;
};

std::optional<ProcessFacts> process_facts(long id) {
  const Result<std::string> stat =
      platform::read_regular_file("/proc/" + std::to_string(id) + "/stat", 4096);
  if (!stat) {
    return std::nullopt;
  }
  // "PID (NAME) STATE PPID ... STARTTIME ...": the name may hold spaces and parentheses.
  const std::size_t open = stat->find('(');
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return std::nullopt;
  }
  ProcessFacts facts{stat->substr(open + 1, close - open - 1), 0, ""};
  std::vector<std::string> fields;  // from STATE on
  std::string field;
  for (const char c : std::string_view(*stat).substr(close + 1)) {
    if (c == ' ' || c == '\n') {
      if (!field.empty()) {
        fields.push_back(std::move(field));
        field.clear();
      }
    } else {
      field += c;
    }
  }
  // STATE is the stat file's third field, PPID its fourth and STARTTIME its 22nd.
  if (fields.size() < 20) {
    return std::nullopt;
  }
  facts.parent = std::strtol(fields[1].c_str(), nullptr, 10);
  facts.started = fields[19];
  return facts;
}

bool is_ccache(long id, const std::string& name) {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/" + std::to_string(id) + "/exe", error);
  return name == "ccache" || (!error && executable.filename() == "ccache");
}

bool is_shell(const std::string& name) {
  return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh";
}

// The marker that remembers the build last told, in a directory of the user's own.
std::optional<fs::path> marker_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && state[0] == '/') {
    return fs::path(state) / "errextract" / "ccache-notice";
  }
  if (home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local" / "state" / "errextract" / "ccache-notice";
  }
  return std::nullopt;
}

// True when `build` was not the build last told, and records it as told.
bool first_time_for(const std::string& build) {
  const std::optional<fs::path> marker = marker_path();
  if (!marker) {
    return true;
  }
  const Result<std::string> told = platform::read_regular_file(*marker, 256);
  if (told && *told == build) {
    return false;
  }
  std::error_code error;
  fs::create_directories(marker->parent_path(), error);
  // A new file moved into place, so that a reader never sees half of one; a link planted in
  // the marker's place is replaced, never written through.
  const fs::path scratch = marker->string() + "." + std::to_string(::getpid());
  const int descriptor =
      ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor >= 0) {
    const bool written =
        ::write(descriptor, build.data(), build.size()) == static_cast<ssize_t>(build.size());
    ::close(descriptor);
    if (!written || ::rename(scratch.c_str(), marker->c_str()) != 0) {
      ::unlink(scratch.c_str());
    }
  }
  return true;
}

}  // namespace

void tell_ccache_order(const std::filesystem::path& command) {
  const long parent = static_cast<long>(::getppid());
  const std::optional<ProcessFacts> facts = process_facts(parent);
  const bool by_ccache = (facts && is_ccache(parent, facts->name)) ||
                         std::getenv("UNCACHED_ERR_FD") != nullptr ||
                         (std::getenv("CCACHE_DISABLE") != nullptr && command.stem() != "ccache");
  if (!by_ccache) {
    return;
  }
  // The build: the nearest process above that is neither ccache nor the shell a build tool
  // runs each command in; bounded, against a loop in what /proc says.
  long id = parent;
  std::optional<ProcessFacts> build = facts;
  for (int step = 0; build && step < 8 && build->parent > 1 &&
                     (is_shell(build->name) || is_ccache(id, build->name));
       ++step) {
    id = build->parent;
    build = process_facts(id);
  }
  const std::string identity =
      build ? std::to_string(id) + " " + build->started : std::string("unknown");
  if (!first_time_for(identity)) {
    return;
  }
  constexpr std::string_view notice =
      "errextract-record: run by ccache, whose cache hits skip the recorder and record "
      "nothing: put the recorder first, as in "
      "CMAKE_CXX_COMPILER_LAUNCHER=\"errextract-record;ccache\" or "
      "\"errextract-record ccache g++\"\n";
  const char* uncached = std::getenv("UNCACHED_ERR_FD");
  char* end = nullptr;
  const long descriptor = uncached != nullptr ? std::strtol(uncached, &end, 10) : 2;
  const bool valid = uncached == nullptr || (*uncached != '\0' && *end == '\0' && descriptor > 2 &&
                                             ::fcntl(static_cast<int>(descriptor), F_GETFD) != -1);
  // One write of a short line, which nothing else's output cuts into.
  const ssize_t written =
      ::write(valid ? static_cast<int>(descriptor) : 2, notice.data(), notice.size());
  static_cast<void>(written);
}

#else

void tell_ccache_order(const std::filesystem::path&) {}

#endif

}  // namespace errextract
