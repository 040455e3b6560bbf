/*
 * Runs compile_sources on a compiler's arguments against real files in a scratch directory,
 * checking which are taken as sources.
 */
#include "compile_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace errextract {
namespace {

namespace fs = std::filesystem;

TEST(CompileSources, ExistingFilesWithASourceExtensionOnly) {
  const fs::path scratch = fs::temp_directory_path() / "errextract-compile-sources";
  fs::remove_all(scratch);
  // A directory with a source extension: it exists, yet must not be returned.
  fs::create_directories(scratch / "dir.c");
  for (const char* name : {"a.c", "b.C", "c.cpp", "d.S", "e.sx", "f.h", "g.o", "h.CPP"}) {
    std::ofstream(scratch / name) << "x";
  }
  const fs::path previous = fs::current_path();
  fs::current_path(scratch);
  // "./a.c" and "dir.c/../c.cpp" respell files already given, so each file is expected once, at
  // its first place.
  const std::vector<fs::path> sources =
      compile_sources({"-c", "a.c", "-o", "g.o", "./b.C", "c.cpp", "d.S", "e.sx", "f.h", "h.CPP",
                       "dir.c", "missing.c", "-DX=a.c", "a.c", "./a.c", "dir.c/../c.cpp"});
  // Left before the removal, since some systems refuse to delete a current directory.
  fs::current_path(previous);
  fs::remove_all(scratch);
  EXPECT_EQ(sources, (std::vector<fs::path>{scratch / "a.c", scratch / "b.C", scratch / "c.cpp",
                                            scratch / "d.S", scratch / "e.sx"}));
}

}  // namespace
}  // namespace errextract
