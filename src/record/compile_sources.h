// Which files a compiler command compiles.
#ifndef ERREXTRACT_RECORD_COMPILE_SOURCES_H_
#define ERREXTRACT_RECORD_COMPILE_SOURCES_H_

#include <cstddef>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"
#include "record/response_files.h"

namespace errextract {

/// The files that `command` (the compiler and its arguments, response files already read into
/// it) compiles, made absolute, each once, in the order given; empty for a link step. Each is
/// an existing regular file named by an operand: one with a suffix that GCC, Clang or MSVC
/// compiles as C, C++ (module units and headers too), Objective-C or assembler, matched in its
/// case where file names have case, in any case on Windows; any operand after `-x LANG` of
/// those languages, until `-x none`; for MSVC and clang-cl, /Tp's and /Tc's file and any
/// operand after /TP or /TC but objects and libraries. What an option's value is (`-o`, `-MF`,
/// `-include`, ...) is never a source.
std::vector<std::filesystem::path> compile_sources(
    const std::vector<platform::PathString>& command);

/// What `command` (as for `compile_sources`) makes of `source`, one of its sources: the file of
/// its last `-o FILE`, `-oFILE`, `--output FILE` or `--output=FILE`; for MSVC and clang-cl, of
/// `/Fo` or `-Fo` joined to its value (`/Fo:` too, or `/Fo:` and the next argument), a directory
/// when it ends in a separator, which then holds the source's stem and `.obj`, and `.obj` added to
/// a name without a suffix; else the compiler's own choice, the source's stem and `.o` (`.obj` for
/// MSVC and clang-cl) in the current directory. Made absolute and lexically normal against the
/// current directory, the compile's; fails as `absolute_path` does.
Result<std::filesystem::path> compile_target(const std::vector<platform::PathString>& command,
                                             const std::filesystem::path& source);

/// Where the compiler is in `command`: after the launchers before it (ccache, sccache, distcc,
/// icecc), whose own arguments start with it; 0 when there are none.
std::size_t compiler_position(const std::vector<platform::PathString>& command);

/// True when `command`'s compiler (see `compiler_position`) is MSVC or clang-cl (cl,
/// clang-cl, clang-cl-14, or --driver-mode=cl), whose options may begin with '/' or '-'.
bool is_msvc_driver(const std::vector<platform::PathString>& command);

/// How `command`'s compiler splits its response files: as clang's --rsp-quoting says, else
/// as MSVC does for MSVC and clang-cl and as GCC does for the rest.
Quoting response_quoting(const std::vector<platform::PathString>& command);

/// True when `command` (the compiler and its arguments) only preprocesses or only lists
/// dependencies, writing that product where its output goes, rather than compiling: GCC's and
/// Clang's -E, -M and -MM (but not -MD and -MMD, which compile too); MSVC's and clang-cl's /E,
/// /EP and /P, also spelled with '-'. -P is MSVC's only for a command named cl or clang-cl:
/// to GCC it is a preprocessor option that compiles.
bool only_preprocesses(const std::vector<platform::PathString>& command);

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_COMPILE_SOURCES_H_
