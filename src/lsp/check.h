// errextract-lsp --check: one file's diagnostics printed once, for editors that read them
// without the protocol.
#ifndef ERREXTRACT_LSP_CHECK_H_
#define ERREXTRACT_LSP_CHECK_H_

#include <filesystem>

namespace errextract {

/// Prints the diagnostics of `argument` (a path, maybe relative) as a JSON array on standard
/// output: each with its file, line, column in bytes (0 when none), severity, text, code and
/// related places with their kinds. Where there is no log, or it cannot be read, prints
/// errextract's line "Cannot access log file: LOG" instead. Returns the exit status.
int check(const std::filesystem::path& argument);

/// Prints, in the same JSON, the diagnostics that the logs under `root` (a directory, walked as
/// the server walks a workspace) give the files within it: every such file's when `file` is
/// null, else `file`'s alone (a header without a log beside it gets the messages located in it
/// from every log). The files come in their order, each once, named by identity. A log that
/// cannot be read is passed over with a line on standard error. Returns the exit status.
int check_workspace(const std::filesystem::path& root, const std::filesystem::path* file);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_CHECK_H_
