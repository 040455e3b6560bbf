// Case folding of ASCII letters alone, the one the program uses for keys and file names: bytes
// of UTF-8 and characters of UTF-16 outside ASCII never change, whatever the locale. And the
// bytes of an ASCII identifier, by the same rule.
#ifndef ERREXTRACT_BASE_ASCII_CASE_H_
#define ERREXTRACT_BASE_ASCII_CASE_H_

#include <algorithm>
#include <string>
#include <string_view>

namespace errextract {

/// `c` upper-cased when it is ASCII a to z; every other character passes unchanged.
template <typename Char>
Char upper_case_ascii_character(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

/// `text` with ASCII a to z upper-cased; every other character, UTF-8 and UTF-16 included,
/// passes unchanged.
template <typename Char>
std::basic_string<Char> upper_case_ascii(std::basic_string_view<Char> text) {
  std::basic_string<Char> upper(text);
  std::ranges::transform(upper, upper.begin(), upper_case_ascii_character<Char>);
  return upper;
}

/// True when `left` and `right` differ at most in the case of ASCII letters.
template <typename Char>
bool equal_ignoring_ascii_case(std::basic_string_view<Char> left,
                               std::basic_string_view<Char> right) {
  return std::ranges::equal(left, right, [](Char l, Char r) {
    return upper_case_ascii_character(l) == upper_case_ascii_character(r);
  });
}

/// True for ASCII letters, digits and '_', whatever the locale.
constexpr bool is_ascii_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace errextract

#endif  // ERREXTRACT_BASE_ASCII_CASE_H_
