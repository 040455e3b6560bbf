// errextract SOURCE-FILE
//
// Writes to standard output the messages that PROJECT.LOG, in the source file's directory,
// holds for that file. Each failure is one line on standard output and exit status 1, so
// that an editor showing the output shows the failure too.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "log/log_scan.h"
#include "log/parallel_scan.h"
#include "log/source_path.h"
#include "platform/platform.h"

namespace {

using namespace errextract;

constexpr int exit_success = 0;
constexpr int exit_failure = 1;

// A message that standard output refuses is lost: the status still tells the failure.
int fail(platform::StandardOutput& output, std::string message) {
  message += '\n';
  static_cast<void>(output.write(message.data(), message.size()));
  return exit_failure;
}

// Says so without allocating, since memory is what is lacking.
int fail_out_of_memory() {
  static constexpr std::string_view message = "Out of memory.\n";
  static_cast<void>(platform::StandardOutput().write(message.data(), message.size()));
  return exit_failure;
}

int extract(int argc, const platform::PathChar* const argv[]) {
  platform::StandardOutput output;
  if (argc < 2) {
    return fail(output, "Incorrect setup -- no file name passed.");
  }
  const std::filesystem::path argument = argv[1];
  const Result<SourcePaths> paths = source_paths(argument);
  if (!paths) {
    return fail(output, "Invalid source path: " + platform::message_text(argument));
  }
  const std::filesystem::path log_path = platform::find_log_file(paths->log_path);
  const std::string cannot_access = "Cannot access log file: " + platform::message_text(log_path);
  const Result<std::unique_ptr<platform::ReadableFile>> opened =
      platform::ReadableFile::open(log_path);
  if (!opened) {
    return fail(output, cannot_access);
  }
  platform::ReadableFile* const log = opened->get();
  // Appending the section to the log it is read from would feed the scan its own output, and
  // any message would land in the log too: refuse without a word.
  if (log->is_standard_output()) {
    return exit_failure;
  }
  // A large log is searched in parts, by several threads; the section is then read from its
  // header as a stream, as any log is.
  if (const std::optional<PartedSearch> search = parted_search_for(*log)) {
    const Result<std::optional<std::uint64_t>, ScanFailure> header =
        find_section_header(*log, paths->section_key, *search);
    if (!header && header.failure().cause == ScanFailure::Cause::read) {
      return fail(output, cannot_access);
    }
    // A log that grew or shrank while it was searched, or that memory was short for, is read
    // as a stream, whole, as a small one is.
    // Windows moves the file's position with each read at an offset: it is set either way.
    const bool searched = header && log->regular_size() == search->size;
    if (searched && !*header) {
      return exit_success;
    }
    if (!log->seek(searched ? **header : 0)) {
      return fail(output, cannot_access);
    }
  }
  const Result<ScanOutcome, ScanFailure> scanned = scan_log(*log, paths->section_key, output);
  if (scanned) {
    return exit_success;
  }
  switch (scanned.failure().cause) {
    case ScanFailure::Cause::read:
      return fail(output, cannot_access);
    case ScanFailure::Cause::memory:
      return fail_out_of_memory();
    case ScanFailure::Cause::write:
      break;
  }
  // Standard output refuses what would tell the user: the status alone says it.
  return exit_failure;
}

int extract_or_report(int argc, const platform::PathChar* const argv[]) {
  // std::bad_alloc is the only exception the program can meet. When even the exception cannot
  // be allocated, the runtime ends the program through the terminate handler instead.
  std::set_terminate([] {
    fail_out_of_memory();
    std::_Exit(exit_failure);
  });
  try {
    return extract(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory();
  }
}

}  // namespace

// Windows hands the command line over in UTF-16 only to wmain; its char arguments would be in
// the ANSI code page, where some characters cannot be written at all.
#if defined(_WIN32)
int wmain(int argc, wchar_t* argv[]) {
  return extract_or_report(argc, argv);
}
#else
int main(int argc, char* argv[]) {
  return extract_or_report(argc, argv);
}
#endif
