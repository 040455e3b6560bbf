// Which files a compiler command compiles.
#ifndef ERREXTRACT_RECORD_COMPILE_SOURCES_H_
#define ERREXTRACT_RECORD_COMPILE_SOURCES_H_

#include <filesystem>
#include <vector>

#include "platform/platform.h"

namespace errextract {

/// The arguments of a compiler command (the command itself not among them) that name existing
/// regular files with the extension of a C, C++, Objective-C or assembler source, made
/// absolute, each once, in the order given. Empty for a link step. Extensions are matched in
/// their case where file names have case, in any case on Windows.
std::vector<std::filesystem::path> compile_sources(
    const std::vector<platform::PathString>& arguments);

/// True when `command` (the compiler and its arguments) only preprocesses or only lists
/// dependencies, writing that product where its output goes, rather than compiling: GCC's and
/// Clang's -E, -M and -MM (but not -MD and -MMD, which compile too); MSVC's and clang-cl's /E,
/// /EP and /P, also spelled with '-'. -P is MSVC's only for a command named cl or clang-cl:
/// to GCC it is a preprocessor option that compiles.
bool only_preprocesses(const std::vector<platform::PathString>& command);

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_COMPILE_SOURCES_H_
