// Which files a compiler command compiles.
#ifndef ERREXTRACT_COMPILE_SOURCES_H_
#define ERREXTRACT_COMPILE_SOURCES_H_

#include <filesystem>
#include <vector>

#include "platform.h"

namespace errextract {

/// The arguments of a compiler command (the command itself not among them) that name existing
/// regular files with the extension of a C, C++, Objective-C or assembler source, made
/// absolute, each once, in the order given. Empty for a link step. Extensions are matched in
/// their case where file names have case, in any case on Windows.
std::vector<std::filesystem::path> compile_sources(
    const std::vector<platform::PathString>& arguments);

}  // namespace errextract

#endif  // ERREXTRACT_COMPILE_SOURCES_H_
