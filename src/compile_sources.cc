/*
 * Picks the source files out of a compiler command's arguments by extension and then by a look at
 * the disk, without interpreting options.
 */
#include "compile_sources.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace errextract {

namespace {

// Case as GCC reads them: ".C" is C++, ".c" is C, ".S" is assembler to preprocess.
constexpr std::array<std::string_view, 12> source_extensions = {
    ".c", ".cc", ".cp", ".cpp", ".cxx", ".c++", ".C", ".m", ".mm", ".s", ".S", ".sx"};

}  // namespace

std::vector<std::filesystem::path> compile_sources(const std::vector<std::string>& arguments) {
  std::vector<std::filesystem::path> sources;
  for (const std::string& argument : arguments) {
    const std::filesystem::path path = argument;
    // "-O2" has no extension and "main.o" has ".o", so neither reaches the file system.
    if (std::ranges::find(source_extensions, path.extension().native()) ==
        source_extensions.end()) {
      continue;
    }
    std::error_code error;
    // An option such as "-DNAME=a.c" passes the extension test and drops out here; with `error`
    // given, a missing file yields false instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) {
      continue;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error && std::ranges::find(sources, absolute) == sources.end()) {
      sources.push_back(absolute.lexically_normal());
    }
  }
  return sources;
}

}  // namespace errextract
