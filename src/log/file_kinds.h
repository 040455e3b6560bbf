// What a file is to a build, told by its name's suffix: a source the compiler compiles, a header
// that sources include, or neither. The recorder, the unity files and the readers of logs all
// decide it here.
#ifndef ERREXTRACT_LOG_FILE_KINDS_H_
#define ERREXTRACT_LOG_FILE_KINDS_H_

#include <string_view>

namespace errextract {

enum class FileKind { source, header, other };

/// Whether a suffix's case counts: to GCC ".C" is C++ and ".c" is C, both sources, while on a
/// host whose file names ignore case every spelling of a suffix is the same file's.
enum class SuffixCase { as_written, ignored };

/// The kind of a file whose name ends in `suffix` (with its dot, ".cpp"), as GCC, Clang and
/// MSVC take it when it is an operand:
/// - a source: C, C++, Objective-C and Objective-C++, preprocessed or not, assembler, and C++
///   module units (Clang's ".cppm", ".ccm", ".cxxm", ".c++m", MSVC's ".ixx", build2's ".mpp");
/// - a header: the suffixes that a compiler takes as a header when one is an operand (and
///   compiles to a precompiled header), and those that name included text never compiled on
///   its own (".inc", ".inl", ".ipp", ".tpp"), which the compilers would not take at all.
/// Every other suffix, and a suffix not of ASCII, is neither.
FileKind file_kind(std::string_view suffix, SuffixCase suffix_case);

/// True when an operand ending in `suffix` is compiled: a source, or a header that a compiler
/// takes as one (".inc" and its kind are not).
bool is_compiled_suffix(std::string_view suffix, SuffixCase suffix_case);

/// The kind of the file named `name` (a file name or a path), its suffix in any case: what a
/// log's reader assumes of the file a section or a message names.
FileKind file_kind_of_name(std::string_view name);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_FILE_KINDS_H_
