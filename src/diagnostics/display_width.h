// Columns as the compilers count them: UTF-8 decoded a character at a time, East Asian wide
// characters two display columns and combining marks none, tabs to stops of 8; and the byte
// columns of a line that those name.
#ifndef ERREXTRACT_DIAGNOSTICS_DISPLAY_WIDTH_H_
#define ERREXTRACT_DIAGNOSTICS_DISPLAY_WIDTH_H_

#include <cstddef>
#include <string_view>
#include <utility>

#include "diagnostics/message.h"

namespace errextract {

/// The code point of the UTF-8 sequence at `text[at]` and its length; a byte that begins no
/// valid sequence is one character of its own.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at);

/// The columns that GCC gives a character: 0 for combining marks, 2 for East Asian wide and full
/// width ones and emoji, else 1. The main ranges of Unicode's tables, which GCC follows.
int display_width(char32_t code);

/// The display columns between tab stops.
inline constexpr int tab_stop = 8;

/// The display column (from 1) at which byte `at` of `text`, a line without tabs, begins.
int display_column_of_byte(std::string_view text, std::size_t at);

/// `text` without the blanks that end it, which a compiler drops from the lines it quotes.
std::string_view without_trailing_blanks(std::string_view text);

/// The byte column (from 1) that `column` in `unit` names in `line_text`, a line of the file
/// without its line end. A column past the line's end lies as far past it in bytes; 0 stays 0.
int byte_column(std::string_view line_text, int column, ColumnUnit unit);

/// True when `current`, a line of a file without its line end, reads as the compiler quoted it
/// in `quoted`: its tabs expanded to stops of 8 display columns and its trailing blanks dropped.
bool reads_as_quoted(std::string_view current, std::string_view quoted);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_DISPLAY_WIDTH_H_
