// Which files a compiler command compiles.
#ifndef ERREXTRACT_COMPILE_SOURCES_H_
#define ERREXTRACT_COMPILE_SOURCES_H_

#include <filesystem>
#include <string>
#include <vector>

namespace errextract {

/// The arguments of a compiler command (the command itself not among them) that name existing
/// regular files with the extension of a C, C++, Objective-C or assembler source, made
/// absolute, each once, in the order given. Empty for a link step.
std::vector<std::filesystem::path> compile_sources(const std::vector<std::string>& arguments);

}  // namespace errextract

#endif  // ERREXTRACT_COMPILE_SOURCES_H_
