// errextract SOURCE-FILE
//
// Writes to standard output the messages that PROJECT.LOG, in the source file's directory,
// holds for that file. Each failure is one line on standard output and exit status 1, so
// that an editor showing the output shows the failure too.
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "log_scan.h"
#include "platform.h"
#include "source_path.h"

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;

int fail(std::string_view message) {
  std::cout << message << '\n' << std::flush;
  return exit_failure;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace errextract;
  if (argc < 2) {
    return fail("Incorrect setup -- no file name passed.");
  }
  const std::string argument = argv[1];
  const std::optional<SourcePaths> paths = source_paths(argument);
  if (!paths) {
    return fail("Invalid source path: " + argument);
  }
  const std::string log_path = platform::find_log_file(paths->log_path);
  // Binary, because the scan itself drops the carriage return of a CR LF line end, the same
  // way on every host.
  std::ifstream log(log_path, std::ios::binary);
  const std::string cannot_access = "Cannot access log file: " + log_path;
  if (!log) {
    return fail(cannot_access);
  }
  switch (scan_log(log, paths->section_key, std::cout)) {
    case ScanOutcome::finished:
      return exit_success;
    case ScanOutcome::read_failed:
      return fail(cannot_access);
    case ScanOutcome::write_failed:
      break;
  }
  return exit_failure;
}
