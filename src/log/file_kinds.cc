#include "log/file_kinds.h"

#include <algorithm>
#include <array>

#include "base/ascii_case.h"

namespace errextract {

namespace {

// In the case GCC and Clang give them: to GCC ".C" and ".CPP" are C++; to Clang ".CC" and
// ".CXX" are too.
constexpr std::array<std::string_view, 26> source_suffixes = {
    ".c",  ".i",   ".cc", ".cp",   ".cxx", ".cpp",  ".CPP",  ".c++", ".C",
    ".CC", ".CXX", ".ii", ".cppm", ".ccm", ".cxxm", ".c++m", ".ixx", ".mpp",
    ".m",  ".mi",  ".mm", ".M",    ".mii", ".s",    ".S",    ".sx"};

// A header that is an operand is compiled, to a precompiled header, and what that compile prints
// is the header's own.
constexpr std::array<std::string_view, 9> compiled_header_suffixes = {
    ".h", ".hh", ".H", ".hp", ".hxx", ".hpp", ".HPP", ".h++", ".tcc"};

// Included text that no compiler takes on its own.
constexpr std::array<std::string_view, 4> included_only_suffixes = {".inc", ".inl", ".ipp", ".tpp"};

template <std::size_t count>
bool is_among(std::string_view suffix, const std::array<std::string_view, count>& suffixes,
              SuffixCase suffix_case) {
  return std::ranges::any_of(suffixes, [&](std::string_view known) {
    return suffix_case == SuffixCase::as_written ? suffix == known
                                                 : equal_ignoring_ascii_case(suffix, known);
  });
}

}  // namespace

FileKind file_kind(std::string_view suffix, SuffixCase suffix_case) {
  if (is_among(suffix, source_suffixes, suffix_case)) {
    return FileKind::source;
  }
  if (is_among(suffix, compiled_header_suffixes, suffix_case) ||
      is_among(suffix, included_only_suffixes, SuffixCase::ignored)) {
    return FileKind::header;
  }
  return FileKind::other;
}

bool is_compiled_suffix(std::string_view suffix, SuffixCase suffix_case) {
  return is_among(suffix, source_suffixes, suffix_case) ||
         is_among(suffix, compiled_header_suffixes, suffix_case);
}

FileKind file_kind_of_name(std::string_view name) {
  // A dot of a directory's name gives a suffix with a separator in it, which is no known one.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? FileKind::other
                                       : file_kind(name.substr(dot), SuffixCase::ignored);
}

}  // namespace errextract
