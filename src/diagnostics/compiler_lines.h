// The line grammar of the compilers' messages: GCC's and Clang's "FILE:LINE:COL: error: TEXT
// [-Wcode]", MSVC's "FILE(LINE,COL): error C2065: TEXT" and the log's own "FILE(LINE:COL) :
// error CODE: TEXT", their include lines and the lines that tell one compiler from another.
// Each `take_` function takes what it reads off the front (or the end) of its text.
#ifndef ERREXTRACT_DIAGNOSTICS_COMPILER_LINES_H_
#define ERREXTRACT_DIAGNOSTICS_COMPILER_LINES_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/message.h"

namespace errextract {

/// True for the ASCII digits.
bool is_digit(char c);

/// The number at the front of `text`, which it takes off; nullopt (and `text` untouched) when it
/// does not begin with a digit or the number is too large to be a line.
std::optional<int> take_number(std::string_view& text);

/// True, `prefix` taken off `text`, when `text` begins with it.
bool take_prefix(std::string_view& text, std::string_view prefix);

/// True when `part` is somewhere in `text`.
bool contains(std::string_view text, std::string_view part);

/// The kind after the place, "error" ("fatal error"), "warning" or "note", which it takes off.
std::optional<Severity> take_severity(std::string_view& text);

/// A place as a line names it: the file as written, and its line and column.
using NamedPlace = std::pair<std::string_view, Location>;

/// GCC's and Clang's "FILE:LINE:COL: " or "FILE:LINE: ", which it takes off `text`; columns in
/// display columns until the section shows Clang's.
std::optional<NamedPlace> take_colon_place(std::string_view& text);

/// "FILE(LINE:COL) : " (the log's own, in bytes), "FILE(LINE,COL): " (MSVC's, in characters)
/// or "FILE(LINE): ", which it takes off `text`.
std::optional<NamedPlace> take_parenthesized_place(std::string_view& text);

/// The code that ends GCC's and Clang's messages, " [-Wunused-variable]", which it takes off;
/// empty when there is none.
std::string take_option_code(std::string_view& text);

/// The code that begins MSVC's and the log's own messages, "C2065: ", which it takes off with
/// the blanks after it; empty when there is none.
std::string take_leading_code(std::string_view& text);

/// The place of an include line, "FILE:LINE[:COL]" and the ',' or ':' that ends it.
std::optional<NamedPlace> parse_include_place(std::string_view text);

/// `LinkKind::instantiation` for the notes that name the code which asked for what failed:
/// Clang's instantiations, GCC's macro expansions, MSVC's "see reference to ... being
/// compiled"; else `LinkKind::note`.
LinkKind note_kind(std::string_view text);

/// Clang's count at the end of its output: "2 errors generated.", "1 warning and 1 error
/// generated."
bool is_clang_count(std::string_view line);

/// GCC's lines of one function or instantiation: "FILE: In function 'int main()':".
bool is_gcc_scope_line(std::string_view line);

/// The lines of `text` (without their line ends) that may hold a message located in a file whose
/// last component is `file_name`: a message names its file where its place begins, so the name
/// stands at the line's start or after a separator, and a ':' or '(' follows it. Any line that
/// holds such a message is among them. Letters are compared without their case where the
/// host's file names are.
std::vector<std::string_view> place_lines(std::string_view text, std::string_view file_name);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_COMPILER_LINES_H_
