#include "log/file_kinds.h"

#include <gtest/gtest.h>

#include <string_view>

namespace errextract {
namespace {

struct KindCase {
  std::string_view suffix;
  SuffixCase suffix_case;
  FileKind kind;
  bool compiled;
};

TEST(FileKinds, SuffixesAsTheCompilersTakeThem) {
  const KindCase cases[] = {
      {".c", SuffixCase::as_written, FileKind::source, true},
      // To GCC ".C" and ".CPP" are C++, while ".Cpp" is nothing it compiles.
      {".C", SuffixCase::as_written, FileKind::source, true},
      {".CPP", SuffixCase::as_written, FileKind::source, true},
      {".Cpp", SuffixCase::as_written, FileKind::other, false},
      {".Cpp", SuffixCase::ignored, FileKind::source, true},
      {".cppm", SuffixCase::as_written, FileKind::source, true},
      {".ixx", SuffixCase::as_written, FileKind::source, true},
      {".hpp", SuffixCase::as_written, FileKind::header, true},
      {".HPP", SuffixCase::as_written, FileKind::header, true},
      // Included text that no compiler takes, in any case.
      {".inl", SuffixCase::as_written, FileKind::header, false},
      {".INL", SuffixCase::as_written, FileKind::header, false},
      {".tpp", SuffixCase::ignored, FileKind::header, false},
      {".txt", SuffixCase::ignored, FileKind::other, false},
      {".o", SuffixCase::ignored, FileKind::other, false},
      {"", SuffixCase::ignored, FileKind::other, false},
  };
  for (const KindCase& test : cases) {
    SCOPED_TRACE(test.suffix);
    EXPECT_EQ(file_kind(test.suffix, test.suffix_case), test.kind);
    EXPECT_EQ(is_compiled_suffix(test.suffix, test.suffix_case), test.compiled);
  }
}

TEST(FileKinds, ANamesKindIsItsLastComponentsSuffixInAnyCase) {
  EXPECT_EQ(file_kind_of_name("src/parse.cpp"), FileKind::source);
  EXPECT_EQ(file_kind_of_name("SRC/PARSE.CPP"), FileKind::source);
  EXPECT_EQ(file_kind_of_name("include/shapes.H"), FileKind::header);
  EXPECT_EQ(file_kind_of_name("detail/impl.Inl"), FileKind::header);
  // A dot in a directory's name is no suffix of the file's, nor the first dot of a name.
  EXPECT_EQ(file_kind_of_name("build.cpp/Makefile"), FileKind::other);
  EXPECT_EQ(file_kind_of_name("build.cpp\\Makefile"), FileKind::other);
  EXPECT_EQ(file_kind_of_name("Makefile"), FileKind::other);
  EXPECT_EQ(file_kind_of_name("parse.cpp.txt"), FileKind::other);
}

}  // namespace
}  // namespace errextract
