#include "record/compile_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

TEST(CompileSources, ExistingFilesWithASourceExtensionOnly) {
  const ScratchDirectory directory;
  const fs::path& scratch = directory.path();
  fs::create_directories(scratch / "dir.c");
  for (const char* name :
       {"a.c", "b.C", "c.cpp", "d.S", "e.sx", "f.h", "g.o", "h.CPP", "f.c", "o.c"}) {
    std::ofstream(scratch / name) << "x";
  }
  const fs::path previous = fs::current_path();
  fs::current_path(scratch);
  const std::vector<fs::path> sources = compile_sources(
      {"-c",  "a.c",   "-o",       "g.o",       "./b.C",   "c.cpp", "d.S",   "e.sx",
       "f.h", "h.CPP", "dir.c",    "missing.c", "-DX=a.c", "a.c",   "./a.c", "dir.c/../c.cpp",
       "-o",  "o.c",   "--output", "f.c"});
  fs::current_path(previous);
  EXPECT_EQ(sources, (std::vector<fs::path>{scratch / "a.c", scratch / "b.C", scratch / "c.cpp",
                                            scratch / "d.S", scratch / "e.sx"}));
}

TEST(OnlyPreprocesses, PreprocessingAndDependencyListsOnly) {
  struct Case {
    std::vector<std::string> command;
    bool expected;
  };
  for (const Case& test : {
           Case{{"gcc", "-E", "a.c"}, true},
           Case{{"gcc", "-M", "a.c"}, true},
           Case{{"gcc", "--preprocess", "a.c"}, true},
           Case{{"gcc", "--dependencies", "a.c"}, true},
           Case{{"g++", "--user-dependencies", "a.cc"}, true},
           Case{{"gcc", "--compile", "a.c"}, false},
           Case{{"g++", "-MM", "-MG", "a.cc"}, true},
           Case{{"gcc", "-c", "-MMD", "-MF", "a.d", "a.c"}, false},
           Case{{"gcc", "-c", "-MD", "a.c"}, false},
           Case{{"gcc", "-c", "-P", "a.c"}, false},
           Case{{"gcc", "-fsyntax-only", "a.c"}, false},
           Case{{"gcc", "-S", "a.c"}, false},
           Case{{"gcc", "a.c", "-o", "a"}, false},
           Case{{"cl", "/EP", "a.c"}, true},
           Case{{"cl", "/P", "a.c"}, true},
           Case{{"cl", "/E", "a.c"}, true},
           Case{{"clang-cl", "-P", "a.c"}, true},
           Case{{"/opt/msvc/CL.EXE", "-P", "a.c"}, true},
           Case{{"cl", "/c", "a.c"}, false},
           Case{{"cc", "-Ea", "a.c"}, false},
           Case{{"-E"}, false},
       }) {
    EXPECT_EQ(only_preprocesses(test.command), test.expected)
        << test.command[0] << " " << test.command[1];
  }
}

}  // namespace
}  // namespace errextract
