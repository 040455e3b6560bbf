/*
 * Checks which source file each message of a unity build's compiler output is assigned to. The
 * lines of a case go through read_messages and then unity_diagnostics, and the result is reduced
 * to line numbers grouped by source, which are compared with the case's table entry. Cases share
 * only the list of sources, so their order does not matter.
 */
#include "diagnostics/unity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "diagnostics/messages.h"

namespace errextract {
namespace {

// Where each message of a unity file's section goes: to the innermost place of its chain in a
// source the unity file includes, its own place first, instantiations and macro uses, then
// Clang's macro definitions, before includes; nowhere when it is in none (the unity file's own).
TEST(UnityDiagnostics, TheInnermostPlaceTheUserWrote) {
  // The header /src/t.h and /build/unity.cxx are not listed, so a message located in either must
  // move to a listed place in its chain or be dropped.
  const std::vector<std::string> sources = {"/src/a.cpp", "/src/b.cpp"};
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::map<std::string, std::vector<int>> lines_by_source;
  } cases[] = {
      {"a template of a.cpp instantiated from b.cpp is a.cpp's",
       {"In file included from /src/b.cpp:1,", "                 from /build/unity.cxx:2:",
        "/src/t.h: In instantiation of 'int f(T) [with T = int]':",
        "/src/a.cpp:5:3:   required from 'int g(T) [with T = int]'",
        "/src/b.cpp:9:4:   required from here", "/src/t.h:3:5: error: no member"},
       {{"/src/a.cpp", {5}}}},
      {"a header's message instantiated from b.cpp, included first by a.cpp",
       {"In file included from /src/a.cpp:1,", "                 from /build/unity.cxx:1:",
        "/src/t.h: In instantiation of 'int f(T) [with T = int]':",
        "/src/b.cpp:9:4:   required from here", "/src/t.h:3:5: error: no member"},
       {{"/src/b.cpp", {9}}}},
      {"a macro used in b.cpp, through a header's macro",
       {"In file included from /src/a.cpp:1,", "                 from /build/unity.cxx:1:",
        "/src/t.h:7:9: error: not declared", "/src/t.h:8:20: note: in expansion of macro 'INNER'",
        "/src/b.cpp:4:10: note: in expansion of macro 'OUTER'"},
       {{"/src/b.cpp", {4}}}},
      {"Clang's macro defined in b.cpp, before the include line of a.cpp",
       {"In file included from /build/unity.cxx:1:", "In file included from /src/a.cpp:1:",
        "/src/t.h:4:3: error: use of undeclared identifier 'y'",
        "/src/b.cpp:2:9: note: expanded from macro 'M'"},
       {{"/src/b.cpp", {2}}}},
      {"a message in a source is its own",
       {"In file included from /build/unity.cxx:2:", "/src/b.cpp:6:1: warning: unused"},
       {{"/src/b.cpp", {6}}}},
      {"a header's message with only its includes goes to the include line",
       {"In file included from /src/a.cpp:2,",
        "                 from /build/unity.cxx:1:", "/src/t.h:1:1: error: in the header"},
       {{"/src/a.cpp", {2}}}},
      {"the unity file's own message, and a note alone, go nowhere",
       {"/build/unity.cxx:3:1: error: stray", "/src/a.cpp:1:1: note: alone"},
       {}},
  };
  for (const auto& [name, lines, expected] : cases) {
    std::map<std::string, std::vector<int>> placed;
    for (const auto& [source, diagnostics] :
         unity_diagnostics(read_messages(lines, "/build"), sources)) {
      // An entry is made in placed only when there is a message, so a source returned with an
      // empty list counts the same as one not returned.
      for (const Message& diagnostic : diagnostics) {
        placed[source].push_back(diagnostic.location.line);
        // The message's own location must be moved too, not just the key it is grouped under.
        EXPECT_EQ(diagnostic.location.file, source) << name;
      }
    }
    // Comparing whole maps also catches a message placed twice, as {9, 9} differs from {9}.
    EXPECT_EQ(placed, expected) << name;
  }
}

}  // namespace
}  // namespace errextract
