#include "record/compile_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

// The files of the scratch directory that the cases name.
constexpr const char* scratch_files[] = {
    "a.c",      "b.C",   "c.CPP",  "d.cp",    "e.c++", "f.cxx",   "g.ii",   "h.i",   "i.m",
    "j.mm",     "k.M",   "l.S",    "m.sx",    "n.s",   "o.h",     "p.hpp",  "q.tcc", "r.o",
    "mod.cppm", "t.txt", "deps.d", "pch.h",   "x.ccm", "y.cxxm",  "z.c++m", "v.CC",  "u.CXX",
    "w.ixx",    "s.mpp", "r.obj",  "lib.lib", "mi.mi", "mii.mii", "H.H",    "hp.hp", "hpl.h++"};

struct SourcesCase {
  std::vector<std::string> command;
  std::vector<std::string> expected;
};

// Each case's sources are those the driver compiles, as `DRIVER -### COMMAND` shows them run
// in a directory of these files (g++ 12, clang++ 14, clang-cl 14): the files that cc1, cc1plus,
// cc1obj, cc1objplus, as or clang -cc1 are given to compile. Where a driver passes a file of
// another's suffix to the linker ("linker input file unused"), the recorder takes it all the
// same: it cannot always tell which driver is behind a launcher or "c++", and the section
// then holds that driver's warning about the file.
void expect_sources(const std::vector<SourcesCase>& cases) {
  const ScratchDirectory directory;
  const fs::path& scratch = directory.path();
  fs::create_directories(scratch / "dir.c");
  for (const char* name : scratch_files) {
    std::ofstream(scratch / name) << "x";
  }
  const fs::path previous = fs::current_path();
  fs::current_path(scratch);
  for (const SourcesCase& test : cases) {
    std::vector<fs::path> expected;
    for (const std::string& name : test.expected) {
      expected.push_back(scratch / name);
    }
    std::string line;
    for (const std::string& argument : test.command) {
      line += argument + " ";
    }
    EXPECT_EQ(compile_sources({test.command.begin(), test.command.end()}), expected) << line;
  }
  fs::current_path(previous);
}

TEST(CompileSources, Gcc) {
  expect_sources({
      // cc1plus a.c, b.C, c.CPP, d.cp, e.c++, f.cxx, g.ii, h.i; cc1obj i.m; cc1objplus j.mm,
      // k.M; cc1 -E -lang-asm l.S, m.sx; as n.s.
      {{"g++", "-c", "a.c", "b.C", "c.CPP", "d.cp", "e.c++", "f.cxx", "g.ii", "h.i", "i.m", "j.mm",
        "k.M", "l.S", "m.sx", "n.s"},
       {"a.c", "b.C", "c.CPP", "d.cp", "e.c++", "f.cxx", "g.ii", "h.i", "i.m", "j.mm", "k.M", "l.S",
        "m.sx", "n.s"}},
      // Headers, to precompiled headers (--output-pch), and preprocessed Objective-C(++).
      {{"g++", "-c", "o.h", "p.hpp", "q.tcc", "H.H", "hp.hp", "hpl.h++", "mi.mi", "mii.mii"},
       {"o.h", "p.hpp", "q.tcc", "H.H", "hp.hp", "hpl.h++", "mi.mi", "mii.mii"}},
      {{"g++", "-c", "-x", "c++-header", "pch.h", "-o", "pch.h.gch"}, {"pch.h"}},
      // -x c++ makes any operand C++, until -x none; r.o then is the linker's, unused.
      {{"g++", "-fmodules-ts", "-x", "c++", "-c", "mod.cppm", "t.txt", "-x", "none", "a.c", "r.o"},
       {"mod.cppm", "t.txt", "a.c"}},
      {{"g++", "-xc++", "-c", "t.txt", "--language=none", "r.o", "f.cxx"}, {"t.txt", "f.cxx"}},
      {{"g++", "--language", "c", "-c", "t.txt"}, {"t.txt"}},
      // A language not recorded: Fortran's operands are not ours, whatever their suffix.
      {{"gfortran", "-x", "f95", "-c", "a.c"}, {}},
      // As CMake's Ninja generator writes a compile: the values of -MT, -MF, -include and -o
      // are files too, and only mod.cppm is compiled.
      {{"g++", "-fmodules-ts", "-x", "c++", "-MD", "-MT", "r.o", "-MF", "deps.d", "-include",
        "pch.h", "-o", "r.o", "-c", "mod.cppm"},
       {"mod.cppm"}},
      {{"g++", "-c", "-o", "a.c", "--output", "f.cxx", "-imacros", "o.h", "-isystem", "dir.c",
        "b.C"},
       {"b.C"}},
      // Each once, made absolute; no directory, no missing file, no option that ends in ".c".
      {{"g++", "-c", "a.c", "./a.c", "dir.c/../a.c", "dir.c", "missing.c", "-DX=a.c", "n.s"},
       {"a.c", "n.s"}},
  });
}

TEST(CompileSources, Clang) {
  expect_sources({
      // clang -cc1 ... -x c++ a.c: clang++ takes C as C++, and ".CC" and ".CXX" too.
      {{"clang++", "-c", "a.c", "b.C", "c.CPP", "d.cp", "e.c++", "f.cxx", "g.ii", "h.i", "i.m",
        "j.mm", "k.M", "l.S", "n.s", "v.CC", "u.CXX"},
       {"a.c", "b.C", "c.CPP", "d.cp", "e.c++", "f.cxx", "g.ii", "h.i", "i.m", "j.mm", "k.M", "l.S",
        "n.s", "v.CC", "u.CXX"}},
      // Module interface units by their suffix; clang takes w.ixx, s.mpp, m.sx, r.o and t.txt
      // for the linker's, and the recorder the first three for sources all the same.
      {{"clang++", "-c", "mod.cppm", "x.ccm", "y.cxxm", "z.c++m", "w.ixx", "s.mpp", "m.sx", "r.o",
        "t.txt"},
       {"mod.cppm", "x.ccm", "y.cxxm", "z.c++m", "w.ixx", "s.mpp", "m.sx"}},
      {{"clang++", "--precompile", "mod.cppm", "-o", "mod.pcm"}, {"mod.cppm"}},
      {{"clang++", "-x", "c++-module", "-c", "t.txt", "-o", "t.o"}, {"t.txt"}},
      {{"clang++", "-c", "-MD", "-MF", "deps.d", "-MT", "r.o", "-include", "pch.h", "-x", "c++",
        "t.txt", "-o", "r.o"},
       {"t.txt"}},
      {{"clang++", "-c", "-x", "c++-header", "pch.h", "-o", "pch.h.pch"}, {"pch.h"}},
      {{"clang++", "-c", "-Xclang", "-include", "-Xclang", "pch.h", "-x", "c++", "t.txt"},
       {"t.txt"}},
  });
}

TEST(CompileSources, ClangCl) {
  expect_sources({
      // /Tp and /Tc name a source of any name, joined or not.
      {{"clang-cl", "/c", "/Tpt.txt", "/Tp", "r.o", "/Tc", "mod.cppm"},
       {"t.txt", "r.o", "mod.cppm"}},
      {{"clang-cl-14", "-c", "-Tpt.txt", "-Tc", "deps.d"}, {"t.txt", "deps.d"}},
      // /TP makes every operand C++ but objects and libraries: clang-cl passes r.obj and
      // lib.lib to the linker.
      {{"clang-cl", "/c", "/TP", "t.txt", "r.obj", "lib.lib", "a.c", "deps.d"},
       {"t.txt", "a.c", "deps.d"}},
      {{"C:/LLVM/bin/CLANG-CL.EXE", "/c", "/TC", "t.txt", "f.cxx"}, {"t.txt", "f.cxx"}},
      // The values of /D, /I and /FI are not operands, even under /TP.
      {{"clang-cl", "/c", "/TP", "/D", "r.o", "/I", "dir.c", "/FI", "pch.h", "a.c", "-o", "r.obj"},
       {"a.c"}},
      {{"clang++", "--driver-mode=cl", "/c", "/Tpt.txt"}, {"t.txt"}},
      // What follows /link is the linker's.
      {{"cl", "/TP", "a.c", "/link", "t.txt"}, {"a.c"}},
      // The compiler after the launchers: ccache's own arguments start with it.
      {{"ccache", "distcc", "clang-cl", "/c", "/Tpt.txt"}, {"t.txt"}},
      {{"ccache", "/usr/bin/g++", "-c", "/Tpt.txt"}, {}},
      // To GCC, /Tp is no option: a file of that name, or nothing.
      {{"g++", "-c", "/Tpt.txt", "-Tp", "t.txt"}, {}},
  });
}

// What each driver writes for a command, as `DRIVER -###` shows it run from the scratch
// directory (g++ 12, clang++ 14, clang-cl 14): the object of -o or /Fo in each spelling, or
// the driver's own name for it in the current directory.
TEST(CompileTarget, EachDriversSpellings) {
  struct TargetCase {
    std::vector<std::string> command;
    std::string source;
    std::string expected;  // relative to the current directory
  };
  const std::vector<TargetCase> cases = {
      {{"g++", "-c", "src/main.cc", "-o", "obj/main.o"}, "src/main.cc", "obj/main.o"},
      {{"g++", "-c", "src/main.cc", "-oobj/joined.o"}, "src/main.cc", "obj/joined.o"},
      {{"g++", "-c", "src/main.cc", "--output", "obj/long.o"}, "src/main.cc", "obj/long.o"},
      {{"g++", "-c", "src/main.cc", "--output=obj/equals.o"}, "src/main.cc", "obj/equals.o"},
      // The last -o is the one the driver writes.
      {{"g++", "-o", "first.o", "-c", "main.cc", "-o", "last.o"}, "main.cc", "last.o"},
      {{"g++", "-c", "src/main.cc"}, "src/main.cc", "main.o"},
      {{"ccache", "g++", "-c", "src/main.cc"}, "src/main.cc", "main.o"},
      // An option's value is never the output, whatever it looks like.
      {{"g++", "-MF", "-ofake.o", "-c", "main.cc", "-MT", "-o"}, "main.cc", "main.o"},
      {{"g++", "-c", "main.cc", "-o", "a/../b/./c.o"}, "main.cc", "b/c.o"},
      {{"g++", "main.cc", "-o", "program"}, "main.cc", "program"},
      {{"clang++", "-c", "main.cc", "-o", "clang.o"}, "main.cc", "clang.o"},
      {{"cl", "/c", "src/main.cc"}, "src/main.cc", "main.obj"},
      {{"cl", "/c", "/Foobj/named.obj", "main.cc"}, "main.cc", "obj/named.obj"},
      {{"cl", "/c", "-Foobj/dash.obj", "main.cc"}, "main.cc", "obj/dash.obj"},
      {{"cl", "/c", "/Fo:obj/colon.obj", "main.cc"}, "main.cc", "obj/colon.obj"},
      {{"cl", "/c", "/Fo:", "obj/spaced.obj", "main.cc"}, "main.cc", "obj/spaced.obj"},
      {{"cl", "/c", "/Foobj/", "src/main.cc"}, "src/main.cc", "obj/main.obj"},
      {{"cl", "/c", "/Foobj/bare", "main.cc"}, "main.cc", "obj/bare.obj"},
      {{"clang-cl", "/c", "/Foobj/", "main.cc"}, "main.cc", "obj/main.obj"},
      {{"clang-cl", "/c", "main.cc", "-o", "out.obj"}, "main.cc", "out.obj"},
      {{"clang++", "--driver-mode=cl", "/c", "main.cc"}, "main.cc", "main.obj"},
      // A GCC command's /Fo is a file operand, not MSVC's option.
      {{"g++", "-c", "main.cc", "/Foobj/"}, "main.cc", "main.o"},
  };
  const ScratchDirectory directory;
  const fs::path previous = fs::current_path();
  fs::current_path(directory.path());
  for (const TargetCase& test : cases) {
    std::string line;
    for (const std::string& argument : test.command) {
      line += argument + " ";
    }
    const Result<fs::path> target =
        compile_target({test.command.begin(), test.command.end()}, test.source);
    ASSERT_TRUE(target) << line;
    EXPECT_EQ(*target, (directory.path() / test.expected).lexically_normal()) << line;
  }
  fs::current_path(previous);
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
