// errextract-record COMMAND [ARGUMENT...]
//
// Runs a compiler command as a build would, its output passed through and its exit status
// kept, then writes that output into PROJECT.LOG beside each source file the command compiled,
// as the file's section, where errextract finds it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "log/fallback_log.h"
#include "log/log_format.h"
#include "log/source_path.h"
#include "log/unity_file.h"
#include "platform/platform.h"
#include "platform/regular_file.h"
#include "record/ccache_notice.h"
#include "record/compile_sources.h"
#include "record/kept_output.h"
#include "record/log_store.h"
#include "record/log_update.h"
#include "record/response_files.h"
#include "record/run_command.h"

namespace {

using namespace errextract;
namespace fs = std::filesystem;

constexpr int exit_usage = 2;
constexpr const char* usage =
    "usage: errextract-record COMMAND [ARGUMENT...]\n"
    "Runs COMMAND, a compile, and records its output as the section of each source it\n"
    "compiles in PROJECT.LOG beside the source. See errextract-record(1).\n"
    "       errextract-record --help | --version\n";
constexpr int exit_cannot_execute = 126;
constexpr int exit_not_found = 127;

void warn(const std::string& message) {
  std::fprintf(stderr, "errextract-record: %s\n", message.c_str());
}

bool holds_line_break(const platform::PathString& text) {
  return text.find_first_of(platform::PathString{'\r', '\n'}) != platform::PathString::npos;
}

// `path` for a message of one line: its line breaks shown as \r and \n.
std::string one_line(const fs::path& path) {
  std::string text;
  for (const char c : platform::message_text(path)) {
    text += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  }
  return text;
}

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

// How long a recorder waits for another to be done with a log: ERREXTRACT_LOCK_TIMEOUT seconds,
// a minute by default, after which the build goes on without this compile's section.
std::chrono::milliseconds lock_timeout() {
  const char* setting = std::getenv("ERREXTRACT_LOCK_TIMEOUT");
  char* end = nullptr;
  const long seconds = setting != nullptr ? std::strtol(setting, &end, 10) : 0;
  if (setting == nullptr || *setting == '\0' || *end != '\0' || seconds < 0) {
    return std::chrono::seconds(60);
  }
  return std::chrono::seconds(std::min(seconds, 24L * 3600));
}

// Replaces the section for `paths` and `target`, what the compile makes of the source, with
// `output` in the log at `log_path` (the source's own, or its fallback), whose directory's lock
// is `lock`, held; fails with a reason that names the log it was to update: `log_path`, or a
// variant of it in another case.
Result<void> write_section(const fs::path& log_path, platform::DirectoryLock& lock,
                           const SourcePaths& paths, const fs::path& target,
                           RereadableSource& output) {
  const fs::path directory = paths.log_path.parent_path();
  std::error_code error;
  const fs::path current = fs::current_path(error);
  // A directory's name could otherwise add a line of its own to the section.
  std::string first_line;
  if (!error && !same_directory(current, directory) && !holds_line_break(current.native())) {
    first_line = std::string(entering_directory_prefix) + platform::log_bytes(current.native()) +
                 std::string(entering_directory_suffix);
  }
  // Looked up under the lock: another recorder may just have made the log.
  const fs::path found = platform::find_log_file(log_path);
  platform::LogFile log(found, lock, directory);
  // Named against the source's directory, whose sections a fallback log holds too.
  const std::string tag = section_tag(target, directory, paths.section_key);
  if (const Result<LogChange> recorded =
          record_section(log, paths.section_key, first_line, output, tag);
      !recorded) {
    const std::uint32_t host_error = recorded.failure().host_error;
    if (platform::is_full_disk(recorded.failure())) {
      // Its old section stays, which would otherwise pass for this compile's.
      return Failure{"cannot update " + one_line(found) + ": " + platform::error_text(host_error) +
                         "; its messages for " + paths.section_key + " are stale",
                     host_error};
    }
    return Failure{"cannot update " + one_line(found) + ": " + recorded.error(), host_error};
  }
  if (!log.passed_over().empty()) {
    warn(one_line(found) + " " + log.passed_over() +
         ": replaced by a new log that holds this compile's section alone");
  }
  return {};
}

// Writes the section for `paths` into the fallback log of the source's directory, which takes
// no log of this user's (`refused` says why), telling the user the first time for the directory.
Result<void> record_in_fallback(const SourcePaths& paths, const fs::path& target,
                                RereadableSource& output, const Failure& refused) {
  const fs::path directory = paths.log_path.parent_path();
  const std::optional<FallbackLog> fallback = fallback_log_of(directory);
  if (!fallback) {
    return refused;
  }
  const fs::path fallback_directory = fallback->log_path.parent_path();
  const auto nor_there = [&](const std::string& why) {
    return Failure{refused.reason + "; nor can its fallback in " + one_line(fallback_directory) +
                   ": " + why};
  };
  if (const Result<void> made = platform::make_fallback_directory(*fallback); !made) {
    return nor_there(made.error());
  }
  platform::DirectoryLock lock;
  if (const Result<void> taken = lock.take(fallback_directory, lock_timeout(), warn); !taken) {
    return nor_there(taken.error());
  }
  const Result<bool> first = platform::claim_fallback_directory(*fallback);
  if (!first) {
    return nor_there(first.error());
  }
  if (*first) {
    warn(one_line(platform::find_log_file(paths.log_path).filename()) + " cannot be written in " +
         one_line(directory) + "; its messages go to " + one_line(fallback->log_path));
  }
  return write_section(fallback->log_path, lock, paths, target, output);
}

// Takes out of the log `log_path` the sections of `section_keys`; fails with a reason that names
// the log. The log's sections are of the files of `sources_directory` (its own directory when
// empty). Where there is no log, nothing is done, not even a lock file made.
Result<void> drop(const fs::path& log_path, const std::vector<std::string>& section_keys,
                  const fs::path& sources_directory = {}) {
  if (!platform::stamp_of(platform::find_log_file(log_path), platform::Links::refuse)) {
    return {};
  }
  platform::DirectoryLock lock;
  if (const Result<void> taken = lock.take(log_path.parent_path(), lock_timeout(), warn); !taken) {
    return Failure{"cannot update " + one_line(log_path) + ": " + taken.error()};
  }
  const fs::path found = platform::find_log_file(log_path);
  platform::LogFile log(found, lock, sources_directory);
  if (const Result<LogChange> dropped = drop_sections(log, section_keys); !dropped) {
    return Failure{"cannot update " + one_line(found) + ": " + dropped.error()};
  }
  return {};
}

// Replaces the section for `paths` of its log with `output`: the log beside the source, or, where
// that directory takes no log of this user's, its fallback log. Once the source's own log is
// written, the fallback's section for it, stale, goes. Fails with a reason that names the log.
Result<void> record(const SourcePaths& paths, const fs::path& target, RereadableSource& output) {
  platform::DirectoryLock lock;
  Result<void> recorded = lock.take(paths.log_path.parent_path(), lock_timeout(), warn);
  if (!recorded) {
    recorded = Failure{"cannot update " + one_line(paths.log_path) + ": " + recorded.error(),
                       recorded.failure().host_error};
  } else {
    recorded = write_section(paths.log_path, lock, paths, target, output);
  }
  if (!recorded && platform::is_refused_directory(recorded.failure())) {
    return record_in_fallback(paths, target, output, recorded.failure());
  }
  if (recorded) {
    if (const std::optional<FallbackLog> fallback = fallback_log_of(paths.log_path.parent_path());
        fallback && platform::stamp_of(fallback->log_path, platform::Links::refuse)) {
      if (const Result<void> dropped =
              drop(fallback->log_path, {paths.section_key}, fallback->source_directory);
          !dropped) {
        warn(dropped.error());
      }
      platform::forget_fallback_told(*fallback);
    }
  }
  return recorded;
}

// When `source`, just recorded, is a unity build's file, the sections of the sources it includes
// go from their logs, and from their directories' fallback logs: its section holds their messages
// now, and a later compile of one of them alone writes its own again. A log that cannot be updated
// is passed over, said in one line.
void drop_included_sections(const fs::path& source) {
  const Result<fs::path> unity = absolute_path(source);
  const std::optional<std::vector<fs::path>> included =
      unity ? read_unity_sources(*unity) : std::nullopt;
  if (!included) {
    return;
  }
  std::map<fs::path, std::vector<std::string>> keys_by_log;
  for (const fs::path& each : *included) {
    const Result<SourcePaths> paths = source_paths(each);
    if (paths && each != *unity && !holds_line_break(each.native())) {
      keys_by_log[paths->log_path].push_back(paths->section_key);
    }
  }
  for (const auto& [log_path, keys] : keys_by_log) {
    if (const Result<void> dropped = drop(log_path, keys); !dropped) {
      warn(dropped.error());
    }
    // Their sections recorded where the directory took no log of this user's go too.
    const std::optional<FallbackLog> fallback = fallback_log_of(log_path.parent_path());
    if (const Result<void> dropped =
            fallback ? drop(fallback->log_path, keys, fallback->source_directory) : Result<void>();
        !dropped) {
      warn(dropped.error());
    }
  }
}

int record_command(int argc, const platform::PathChar* const argv[]) {
  // No compiler is called --help or --version: they are the recorder's own.
  const platform::PathString first = argc == 2 ? argv[1] : platform::PathString();
  const bool help = first == platform::PathString{'-', '-', 'h', 'e', 'l', 'p'};
  const bool version = first == platform::PathString{'-', '-', 'v', 'e', 'r', 's', 'i', 'o', 'n'};
  if (help || version) {
    std::fputs(help ? usage : "errextract-record " ERREXTRACT_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 2) {
    std::fputs(usage, stderr);
    return exit_usage;
  }
  const std::vector<platform::PathString> command(argv + 1, argv + argc);
  std::vector<fs::path> sources;
  std::vector<fs::path> targets;
  std::optional<platform::ScratchFile> scratch;
  std::optional<KeptOutput> kept;
  // Whatever fails in recording, the command runs all the same and its status is the build's.
  try {
    tell_ccache_order(command.front());
    // The compiler reads its response files itself; they are read here only for the sources.
    std::string unread;
    const std::vector<platform::PathString> arguments =
        expand_response_files(command, response_quoting(command), unread);
    if (!unread.empty()) {
      warn(unread + ": what it names is not recorded");
    }
    if (!only_preprocesses(arguments)) {
      for (fs::path& source : compile_sources(arguments)) {
        // A line break in a header's key would end the header there.
        if (holds_line_break(source.native())) {
          warn("cannot record " + one_line(source) + ": its name holds a line break");
        } else if (const Result<fs::path> target = compile_target(arguments, source); !target) {
          warn("cannot record " + one_line(source) + ": " + target.error());
        } else {
          targets.push_back(*target);
          sources.push_back(std::move(source));
        }
      }
    }
    if (!sources.empty()) {
      scratch.emplace(sources.front().parent_path());
      kept.emplace(*scratch);
    }
  } catch (const std::exception& error) {
    warn(std::string("cannot record this compile: ") + error.what());
    sources.clear();
    targets.clear();
    kept.reset();
    scratch.reset();
  }
  DiscardingSink discard;
  const Result<platform::CommandEnd, platform::CommandFailure> end =
      platform::run_command(command, kept ? static_cast<ByteSink&>(*kept) : discard);
  if (!end && !end.failure().started) {
    warn("cannot run " + platform::message_text(command[0]) + ": " + end.error());
    return end.failure().host_error == ENOENT ? exit_not_found : exit_cannot_execute;
  }
  if (!end) {
    // Its status is unknown: the build must not take it for a success, nor its output for
    // the section of a compile that ended.
    warn("cannot learn how " + platform::message_text(command[0]) + " ended: " + end.error());
    return 1;
  }
  if (end->killed) {
    platform::end_as_killed_by(end->value);
  }
  for (std::size_t index = 0; index < sources.size(); ++index) {
    const fs::path& source = sources[index];
    try {
      if (!end->recorded) {
        // Nothing of its output was kept: its old section stays, rather than an empty one.
        warn("cannot record " + one_line(source) + ": " + end->recorded.error());
        continue;
      }
      if (const Result<void> whole = kept->whole(); !whole) {
        warn("cannot record " + one_line(source) + ": " + whole.error());
      }
      const Result<SourcePaths> paths = source_paths(source);
      if (!paths) {
        warn("cannot record " + one_line(source) + ": " + paths.error());
        continue;
      }
      if (const Result<void> recorded = record(*paths, targets[index], *kept); !recorded) {
        warn(recorded.error());
      } else {
        drop_included_sections(source);
      }
    } catch (const std::exception& error) {
      warn("cannot record " + one_line(source) + ": " + error.what());
    }
  }
  return end->value;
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
