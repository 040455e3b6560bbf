#include "lsp/check.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/display_width.h"
#include "diagnostics/file_diagnostics.h"
#include "diagnostics/fixes.h"
#include "diagnostics/workspace.h"
#include "log/fallback_log.h"
#include "log/source_path.h"
#include "lsp/build_directories.h"
#include "lsp/diagnostics.h"
#include "lsp/input.h"
#include "lsp/log_reader.h"
#include "lsp/protocol.h"
#include "platform/platform.h"
#include "platform/regular_file.h"

namespace errextract {

namespace {

using nlohmann::json;

// What --check prints, as types with their JSON forms.

/// A place as `errextract-lsp --check` prints it: the file, its line from 1 and its byte
/// column from 1 (0 when the message gives none).
struct CheckPlace {
  std::string file;
  int line = 0;
  int column = 0;
};

/// One place of a checked diagnostic's chain.
struct CheckRelated {
  CheckPlace place;
  /// "include", "instantiation", "note" or "origin".
  std::string kind;
  std::string text;
};

/// One edit of a fix as `errextract-lsp --check` prints it: lines and byte columns from 1, the
/// end just past what is replaced.
struct CheckEdit {
  int line = 0;
  int column = 0;
  int end_line = 0;
  int end_column = 0;
  std::string text;
};

struct CheckFix {
  std::string title;
  std::vector<CheckEdit> edits;
};

/// One diagnostic as `errextract-lsp --check` prints it.
struct CheckDiagnostic {
  /// Where its range starts, which is before the compiler's column where it marked a run
  /// that begins before it.
  CheckPlace place;
  /// The compiler's own column, in bytes from 1 (0 when the message gives none): where a
  /// list of messages puts the cursor.
  int compiler_column = 0;
  /// Where its span ends, just past it: the line, and the byte column from 1.
  int end_line = 0;
  int end_column = 0;
  /// "error", "warning" or "note".
  std::string severity;
  std::string text;
  std::string code;
  std::vector<CheckRelated> related;
  std::vector<CheckFix> fixes;
};

json place_json(const CheckPlace& place) {
  return {{"file", place.file}, {"line", place.line}, {"column", place.column}};
}

void to_json(json& out, const CheckRelated& related) {
  out = place_json(related.place);
  out["kind"] = related.kind;
  out["text"] = related.text;
}

void to_json(json& out, const CheckEdit& edit) {
  out = {{"line", edit.line},
         {"column", edit.column},
         {"end_line", edit.end_line},
         {"end_column", edit.end_column},
         {"text", edit.text}};
}

void to_json(json& out, const CheckFix& fix) {
  out = {{"title", fix.title}, {"edits", fix.edits}};
}

void to_json(json& out, const CheckDiagnostic& diagnostic) {
  out = place_json(diagnostic.place);
  out["compiler_column"] = diagnostic.compiler_column;
  out["end_line"] = diagnostic.end_line;
  out["end_column"] = diagnostic.end_column;
  out["fixes"] = diagnostic.fixes;
  out["severity"] = diagnostic.severity;
  out["text"] = diagnostic.text;
  out["code"] = diagnostic.code;
  out["related"] = diagnostic.related;
}

// `location` as --check prints it: its column in bytes where its file can be read.
CheckPlace place_of(const Location& location, FileLines& files) {
  int column = location.column;
  const TextLines* lines = files.of(location.file);
  if (lines != nullptr && location.line >= 1 && location.line <= lines->count()) {
    column = byte_column(lines->line(location.line), location.column, location.unit);
  }
  return {location.file, location.line, column};
}

// Prints `diagnostics` as the JSON of --check; returns the exit status.
int print_checked(const std::vector<Message>& diagnostics);

}  // namespace

int check(const std::filesystem::path& argument) {
  const Result<std::filesystem::path> source = absolute_path(argument);
  const Result<SourcePaths> paths = source ? source_paths(*source) : source.failure();
  std::optional<std::vector<Message>> diagnostics;
  if (paths) {
    Result<std::optional<platform::RegularFile>> log = open_log(paths->log_path);
    // Where the source's directory has no log, the recorder may have written its fallback.
    if (!log || !*log) {
      if (const std::optional<FallbackLog> fallback =
              fallback_log_of(paths->log_path.parent_path());
          fallback && named_source_directory(fallback->log_path.parent_path())) {
        log = open_log(fallback->log_path);
      }
    }
    if (log && *log) {
      Result<std::vector<std::vector<Message>>> read =
          read_log_diagnostics(*(*log)->file, {*source}, (*log)->file.get());
      if (read) {
        diagnostics = std::move(read->front());
      }
    }
  }
  // errextract's line for a log that is missing or cannot be read, on standard output, so
  // that an editor showing the output shows it.
  if (!diagnostics) {
    const std::string text = "Cannot access log file: " +
                             platform::message_text(paths ? platform::find_log_file(paths->log_path)
                                                          : std::filesystem::path()) +
                             "\n";
    // Its status says the same when the line cannot be written.
    static_cast<void>(write_to_client(text.data(), text.size()));
    return 1;
  }
  return print_checked(*diagnostics);
}

int check_workspace(const std::filesystem::path& root, const std::filesystem::path* file) {
  const Result<std::filesystem::path> absolute_root = absolute_path(root);
  if (!absolute_root) {
    std::fprintf(stderr, "errextract-lsp: cannot make %s absolute\n", root.string().c_str());
    return 1;
  }
  // Made canonical as `FileIdentities` makes a file's path, so that the two compare.
  const Result<std::filesystem::path> real_root = platform::real_path(*absolute_root);
  if (!real_root) {
    std::fprintf(stderr, "errextract-lsp: %s: %s\n", absolute_root->string().c_str(),
                 real_root.error().c_str());
    return 1;
  }
  const std::filesystem::path& canonical_root = *real_root;
  const std::atomic<bool> never = false;
  BuildDirectories build = find_build_directories({canonical_root});
  for (const std::string& passed_over : build.passed_over) {
    std::fprintf(stderr, "errextract-lsp: %s: its build is not read\n", passed_over.c_str());
  }
  std::vector<std::filesystem::path> walked = {canonical_root};
  walked.insert(walked.end(), build.directories.begin(), build.directories.end());
  const FoundLogs found = find_logs(walked, default_directory_limit, never);
  if (found.cut) {
    std::fprintf(stderr, "errextract-lsp: more than %zu directories under %s: the rest not read\n",
                 default_directory_limit, canonical_root.string().c_str());
  }
  // One for every log's reading and the gathering: each directory is resolved once.
  FileIdentities identities;
  std::vector<LogFiles> logs;
  for (const std::filesystem::path& log_path : found.logs) {
    Result<std::optional<platform::RegularFile>> opened = open_log(log_path);
    Result<LogFiles> read = LogFiles();
    if (opened && *opened) {
      read = read_every_file_diagnostics(*(*opened)->file,
                                         directory_sources(log_path.parent_path()), identities);
    }
    if (!opened || !read) {
      std::fprintf(stderr, "errextract-lsp: %s\n",
                   (!opened ? opened.error() : read.error()).c_str());
      continue;
    }
    logs.push_back(std::move(*read));
  }
  std::vector<const LogFiles*> all_logs;
  for (const LogFiles& log : logs) {
    all_logs.push_back(&log);
  }
  std::map<std::string, std::vector<Message>> files;
  for (const auto& [name, entries] : gather_workspace(all_logs, {canonical_root}, identities)) {
    files.emplace(name, gathered_messages(entries, identities));
  }
  std::vector<Message> printed;
  if (file != nullptr) {
    const Result<std::filesystem::path> absolute_file = absolute_path(*file);
    const auto found_file = absolute_file
                                ? files.find(identities.canonical_name(absolute_file->string()))
                                : files.end();
    if (found_file != files.end()) {
      printed = found_file->second;
      keep_first_messages(printed, found_file->first);
    }
  } else {
    // As much as a server keeps of one log, and one line for the rest: an editor reads it all.
    std::size_t more = 0;
    for (const auto& [name, messages] : files) {
      const std::size_t room =
          most_messages_per_log - std::min(printed.size(), most_messages_per_log);
      const std::size_t taken = std::min(room, messages.size());
      printed.insert(printed.end(), messages.begin(), messages.begin() + taken);
      for (std::size_t index = taken; index < messages.size(); ++index) {
        more += messages_not_kept(messages[index]).value_or(1);
      }
    }
    if (more > 0) {
      Message rest = more_messages(printed.back().location.file, more);
      rest.text = std::to_string(more) + " more messages in the logs under " +
                  canonical_root.string() + ", not printed";
      printed.push_back(std::move(rest));
    }
  }
  return print_checked(printed);
}

namespace {

int print_checked(const std::vector<Message>& diagnostics) {
  FileLines files;
  std::vector<CheckDiagnostic> all;
  for (const Message& message : diagnostics) {
    CheckDiagnostic diagnostic;
    diagnostic.place = place_of(message.location, files);
    diagnostic.compiler_column = diagnostic.place.column;
    diagnostic.severity = severity_name(message.severity);
    diagnostic.text = message.text;
    diagnostic.code = message.code;
    // Without the file's lines, the span is the place itself, as the compiler gave it.
    diagnostic.end_line = diagnostic.place.line;
    diagnostic.end_column = diagnostic.place.column;
    if (const TextLines* lines = files.of(message.location.file); lines != nullptr) {
      const Quote* quote = own_quote(message);
      const ByteSpan span = diagnostic_span(message.location, quote, *lines);
      // The column stays the compiler's (0 for none) but where it marked a run that begins
      // before it.
      if (quote != nullptr && message.location.column > 0) {
        diagnostic.place.column = span.column;
      }
      diagnostic.end_line = span.end_line;
      diagnostic.end_column = span.end_column;
      for (const CurrentFix& fix : current_fixes(message, message.location.file, *lines)) {
        CheckFix& printed = diagnostic.fixes.emplace_back();
        printed.title = fix.title;
        for (const CurrentEdit& edit : fix.edits) {
          printed.edits.push_back({edit.span.line, edit.span.column, edit.span.end_line,
                                   edit.span.end_column, edit.text});
        }
      }
    }
    for (const RelatedLocation& link : message.related) {
      diagnostic.related.push_back(
          {place_of(link.location, files), std::string(link_kind_name(link.kind)), link.text});
    }
    all.push_back(std::move(diagnostic));
  }
  const std::string text = protocol::message_text(protocol::json(all)) + "\n";
  return write_to_client(text.data(), text.size()) ? 0 : 1;
}

}  // namespace

}  // namespace errextract
