// errextract-record COMMAND [ARGUMENT...]
//
// Runs a compiler command as a build would, its output passed through and its exit status
// kept, then writes that output into PROJECT.LOG beside each source file the command compiled,
// as the file's section, where errextract finds it.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compile_sources.h"
#include "log_format.h"
#include "log_update.h"
#include "platform.h"
#include "recorder_platform.h"
#include "source_path.h"

namespace {

using namespace errextract;
namespace fs = std::filesystem;

constexpr int exit_usage = 2;
constexpr int exit_cannot_execute = 126;
constexpr int exit_not_found = 127;

void warn(const std::string& message) {
  std::fprintf(stderr, "errextract-record: %s\n", message.c_str());
}

// An empty source, for a log that does not exist yet.
class NoBytes final : public ByteSource {
 public:
  std::ptrdiff_t read(char*, std::size_t) override { return 0; }
};

// Where names have no case, "D:\work" is the directory "D:\WORK".
bool same_directory(const fs::path& left, const fs::path& right) {
  const auto text = [](const fs::path& path) {
    const platform::PathString normal = path.lexically_normal().native();
    return platform::file_names_ignore_case
               ? upper_case_ascii(std::basic_string_view<platform::PathChar>(normal))
               : normal;
  };
  return text(left) == text(right);
}

// Replaces the section for `paths` of its log with `transcript`, and sets `log_path` to the log
// it updates: `paths.log_path`, or a variant of it in another case. Returns a reason when it
// cannot.
std::optional<std::string> record(const SourcePaths& paths, platform::ScratchFile& transcript,
                                  fs::path& log_path) {
  log_path = paths.log_path;
  const fs::path directory = paths.log_path.parent_path();
  std::error_code error;
  const fs::path current = fs::current_path(error);
  std::string first_line;
  if (!error && !same_directory(current, directory)) {
    first_line = std::string(entering_directory_prefix) + platform::log_bytes(current.native()) +
                 std::string(entering_directory_suffix);
  }
  std::string reason;
  const platform::SignalsHeld held;
  // Parallel builds wait on the lock, so it is held for the update alone. The new file is made
  // before it is taken, and the old log's files are closed after it is let go: under strace,
  // making the file took 0.1 ms and the last close of the old log, which frees the file the
  // rename replaced, 0.5 ms, against 0.4 ms for all the rest of an update of a 100-section log.
  const auto replacement = platform::ReplacementFile::create(directory, reason);
  if (!replacement) {
    return reason;
  }
  std::unique_ptr<ByteSource> old_log = std::make_unique<NoBytes>();
  std::unique_ptr<ByteSource> old_log_again = std::make_unique<NoBytes>();
  const auto lock = platform::DirectoryLock::take(directory, reason);
  if (!lock) {
    return reason;
  }
  // Looked up under the lock: another recorder may just have made the log.
  log_path = platform::find_log_file(paths.log_path);
  const fs::file_status status = fs::status(log_path, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return "not a regular file";
  }
  if (fs::exists(status)) {
    old_log = platform::open_log_to_update(log_path);
    old_log_again = platform::open_log_to_update(log_path);
    if (!old_log || !old_log_again) {
      return "cannot be read";
    }
  }
  if (!transcript.rewind() || !update_log(*old_log, *old_log_again, paths.section_key, first_line,
                                          transcript, *replacement)) {
    return replacement->reason().empty() ? "reading failed" : replacement->reason();
  }
  if (platform::open_files_block_replacement) {
    old_log.reset();
    old_log_again.reset();
  }
  if (!replacement->commit(log_path)) {
    return replacement->reason();
  }
  return std::nullopt;
}

int record_command(int argc, const platform::PathChar* const argv[]) {
  if (argc < 2) {
    std::fputs("usage: errextract-record COMMAND [ARGUMENT...]\n", stderr);
    return exit_usage;
  }
  const std::vector<platform::PathString> command(argv + 1, argv + argc);
  const std::vector<fs::path> sources =
      compile_sources(std::vector<platform::PathString>(command.begin() + 1, command.end()));
  std::string reason;
  std::unique_ptr<platform::ScratchFile> transcript;
  if (!sources.empty()) {
    transcript = platform::ScratchFile::create(reason);
    if (!transcript) {
      warn("cannot record: " + reason);
    }
  }
  DiscardingSink discard;
  const platform::CommandResult result =
      platform::run_command(command, transcript ? static_cast<ByteSink&>(*transcript) : discard);
  switch (result.end) {
    case platform::CommandResult::End::not_started:
      warn("cannot run " + platform::message_text(command[0]) + ": " + result.reason);
      return result.value == ENOENT ? exit_not_found : exit_cannot_execute;
    case platform::CommandResult::End::killed:
      platform::end_as_killed_by(result.value);
    case platform::CommandResult::End::exited:
      break;
  }
  if (transcript) {
    for (const fs::path& source : sources) {
      // A source is absolute already, so it always has its paths.
      const std::optional<SourcePaths> paths = source_paths(source);
      fs::path log_path;
      if (const std::optional<std::string> failure = record(*paths, *transcript, log_path)) {
        warn("cannot update " + platform::message_text(log_path) + ": " + *failure);
      }
    }
  }
  return result.value;
}

}  // namespace

// As for errextract: only wmain has the command line in UTF-16, and so every argument as given.
#if defined(_WIN32)
int wmain(int argc, wchar_t* argv[]) {
  return record_command(argc, argv);
}
#else
int main(int argc, char* argv[]) {
  return record_command(argc, argv);
}
#endif
