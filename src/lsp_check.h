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

}  // namespace errextract

#endif  // ERREXTRACT_LSP_CHECK_H_
