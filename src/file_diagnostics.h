// A source file's diagnostics as the project log beside it holds them.
#ifndef ERREXTRACT_FILE_DIAGNOSTICS_H_
#define ERREXTRACT_FILE_DIAGNOSTICS_H_

#include <filesystem>
#include <string>
#include <vector>

#include "messages.h"

namespace errextract {

/// How reading a file's diagnostics ended.
enum class LogReading {
  /// The log was read; the diagnostics are what it holds for the file, maybe none.
  read,
  /// There is no log beside the file.
  no_log,
  /// The log is there but could not be read.
  failed,
};

/// The diagnostics of the source file at `source` (absolute): those of its own section of the
/// log in its directory (see `diagnostics_for_file`), or when the log has no section for it, as
/// for a header, the messages located in it that the log's sections hold, each once. Sets
/// `log_path` to the log read, or that would be. Memory does not grow with the log.
LogReading read_file_diagnostics(const std::filesystem::path& source,
                                 std::vector<Message>* diagnostics,
                                 std::filesystem::path* log_path);

}  // namespace errextract

#endif  // ERREXTRACT_FILE_DIAGNOSTICS_H_
