#include "diagnostics/workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/file_identity.h"
#include "log/fallback_log.h"
#include "support/scratch_directory.h"

namespace errextract {
namespace {

namespace fs = std::filesystem;

// A workspace of four directories that a walk reads (the root, a, a/b, c), with a hidden one
// and a link to one that it passes over, each holding a log.
TEST(FindLogs, ReadsNoMoreDirectoriesThanItsLimitAndFollowsNoLink) {
  const ScratchDirectory scratch;
  const fs::path root = fs::canonical(scratch.path());
  for (const std::string directory : {"a/b", "c", ".hidden"}) {
    fs::create_directories(root / directory);
  }
  for (const std::string log : {"a/PROJECT.LOG", "a/b/project.log", ".hidden/PROJECT.LOG"}) {
    std::ofstream(root / log) << "";
  }
  fs::create_directory_symlink(root / "a", root / "link");
  struct Case {
    std::size_t limit;
    std::vector<fs::path> logs;
    bool cut;
  };
  const Case cases[] = {
      {100, {root / "a" / "PROJECT.LOG", root / "a" / "b" / "PROJECT.LOG"}, false},
      {4, {root / "a" / "PROJECT.LOG", root / "a" / "b" / "PROJECT.LOG"}, false},
      {3, {root / "a" / "PROJECT.LOG", root / "a" / "b" / "PROJECT.LOG"}, true},
      {2, {root / "a" / "PROJECT.LOG"}, true},
      {0, {}, true},
  };
  const std::atomic<bool> cancelled = false;
  for (const Case& c : cases) {
    const FoundLogs found = find_logs({root}, c.limit, cancelled);
    EXPECT_EQ(found.logs, c.logs) << c.limit;
    EXPECT_EQ(found.cut, c.cut) << c.limit;
  }
}

// A file that two logs name, itself and through a link, is given each message once, and the
// messages that only one log has.
#if !defined(_WIN32)
// The fallback logs of directories within the roots are found with the tree's own, and read as
// logs of those directories; those of other directories, or whose naming file names another,
// are not.
TEST(FindLogs, FindsTheFallbackLogsOfDirectoriesWithinTheRoots) {
  const ScratchDirectory scratch;
  const fs::path root = fs::canonical(scratch.path()) / "tree";
  const fs::path state = fs::canonical(scratch.path()) / "state";
  const fs::path logs = state / "errextract" / "logs";
  fs::create_directories(root / "own");
  fs::create_directories(root / "src");
  std::ofstream(root / "own" / "PROJECT.LOG") << "";
  std::ofstream(root / "src" / "a.c") << "";
  const auto make_fallback = [&](const fs::path& source, const fs::path& named) {
    const fs::path directory = logs / fallback_directory_name(source);
    fs::create_directories(directory);
    std::ofstream(directory / "PROJECT.LOG") << "";
    std::ofstream(directory / std::string(fallback_naming_file)) << fallback_naming_text(named);
    return directory / "PROJECT.LOG";
  };
  const fs::path within = make_fallback(root / "src", root / "src");
  // A build that names the tree through a link names the directory so.
  fs::create_directories(root / "linked");
  fs::create_directory_symlink(root, root.parent_path() / "link");
  const fs::path linked = root.parent_path() / "link" / "linked";
  const fs::path through_link = make_fallback(linked, linked);
  make_fallback(root.parent_path() / "elsewhere", root.parent_path() / "elsewhere");
  make_fallback(root / "other", root / "else");
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const std::string saved = old_state != nullptr ? old_state : "";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const std::atomic<bool> cancelled = false;
  const FoundLogs found = find_logs({root}, 100, cancelled);
  const std::vector<fs::path> sources = directory_sources(within.parent_path());
  old_state != nullptr ? ::setenv("XDG_STATE_HOME", saved.c_str(), 1)
                       : ::unsetenv("XDG_STATE_HOME");
  std::vector<fs::path> expected = {within, through_link, root / "own" / "PROJECT.LOG"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found.logs, expected);
  EXPECT_EQ(sources, std::vector<fs::path>{root / "src" / "a.c"});
}
#endif

TEST(GatherWorkspace, EachMessageOnceWhateverTheLogsAndNames) {
  const ScratchDirectory scratch;
  const fs::path root = fs::canonical(scratch.path());
  std::ofstream(root / "h.h") << "int h;\n";
  fs::create_directory_symlink(root, root / "same");
  const auto message = [](const fs::path& file, int line, const std::string& text) {
    Message made;
    made.location.file = file.string();
    made.location.line = line;
    made.location.column = 1;
    made.text = text;
    return made;
  };
  const LogFiles first = {{{(root / "h.h").string(),
                            {message(root / "h.h", 1, "both"), message(root / "h.h", 1, "one")}}},
                          {}};
  // A file that one log alone names, by two spellings of one name: each message once too.
  const LogFiles second = {
      {{(root / "same" / "h.h").string(),
        {message(root / "same" / "h.h", 1, "both"), message(root / "same" / "h.h", 1, "both"),
         message(root / "same" / "h.h", 2, "both")}},
       {(root / "g.h").string(), {message(root / "g.h", 3, "alone")}},
       {(root / "same" / "g.h").string(), {message(root / "same" / "g.h", 3, "alone")}}},
      {}};
  FileIdentities identities;
  const auto files = gather_workspace({&first, &second}, {root}, identities);
  std::map<std::string, std::vector<std::string>> kept;
  for (const auto& [file, entries] : files) {
    for (const Message& each : gathered_messages(entries, identities)) {
      kept[file].push_back(std::to_string(each.location.line) + " " + each.text);
    }
  }
  EXPECT_EQ(kept, (std::map<std::string, std::vector<std::string>>{
                      {(root / "h.h").string(), {"1 both", "1 one", "2 both"}},
                      {(root / "g.h").string(), {"3 alone"}}}));
}

// A source with a section of its own, in any log, takes what such sections say and nothing of
// a unity file's section in another log, even when its own says nothing (a clean compile since);
// a source without one, and a header, take what the unity file's section gives them.
TEST(GatherWorkspace, ASectionOfItsOwnWinsOverAUnityFiles) {
  const ScratchDirectory scratch;
  const fs::path root = fs::canonical(scratch.path());
  const auto message = [](const fs::path& file, const std::string& text) {
    Message made;
    made.location = {file.string(), 1, 1, ColumnUnit::bytes};
    made.text = text;
    return made;
  };
  const fs::path own = root / "own.cpp";
  const fs::path clean = root / "clean.cpp";
  const fs::path unity_only = root / "unity_only.cpp";
  const fs::path header = root / "tools.h";
  const LogFiles sources = {{{own.string(), {message(own, "own section")}}, {clean.string(), {}}},
                            {own.string(), clean.string()}};
  const LogFiles unity = {{{own.string(), {message(own, "unity")}},
                           {clean.string(), {message(clean, "unity")}},
                           {unity_only.string(), {message(unity_only, "unity")}},
                           {header.string(), {message(header, "unity")}}},
                          {(root / "unity_0_cxx.cxx").string()}};
  for (const auto& logs : {std::vector<const LogFiles*>{&sources, &unity},
                           std::vector<const LogFiles*>{&unity, &sources}}) {
    FileIdentities identities;
    std::map<std::string, std::vector<std::string>> texts;
    for (const auto& [file, entries] : gather_workspace(logs, {root}, identities)) {
      for (const Message& each : gathered_messages(entries, identities)) {
        texts[fs::path(file).filename().string()].push_back(each.text);
      }
    }
    EXPECT_EQ(
        texts,
        (std::map<std::string, std::vector<std::string>>{
            {"own.cpp", {"own section"}}, {"tools.h", {"unity"}}, {"unity_only.cpp", {"unity"}}}));
  }
}

// The sources of a directory are its regular files, none through a link, without the log or a
// hidden file, whether the listing gives each entry's type or not.
TEST(DirectorySources, RegularFilesOnlyNoLinkNoLog) {
  const ScratchDirectory scratch;
  const fs::path root = fs::canonical(scratch.path());
  fs::create_directories(root / "sub.c");
  for (const std::string file : {"a.c", "b.h", "PROJECT.LOG", ".hidden.c"}) {
    std::ofstream(root / file) << "";
  }
  fs::create_symlink(root / "a.c", root / "link.c");
  fs::create_symlink(root / "gone.c", root / "dangling.c");
  EXPECT_EQ(directory_sources(root), (std::vector<fs::path>{root / "a.c", root / "b.h"}));
}

// A file is named by its directory's canonical form, whatever link on the way or at the
// directory itself spells it, and its real path resolves a last name that is a link too; what
// is not there keeps its spelling; the same names under another directory are another file.
// Asked in any order, deep first or shallow first, of one `FileIdentities`, each answer is its
// own path's.
TEST(FileIdentities, DirectoriesResolvedThroughEveryLinkOnTheWay) {
  const ScratchDirectory scratch;
  const fs::path root = fs::canonical(scratch.path());
  fs::create_directories(root / "real" / "sub");
  fs::create_directories(root / "other" / "sub");
  std::ofstream(root / "real" / "sub" / "f.c") << "";
  std::ofstream(root / "other" / "sub" / "f.c") << "";
  std::ofstream(root / "other" / "g.c") << "";
  fs::create_directory_symlink(root / "real", root / "link");
  fs::create_directory_symlink(root / "other", root / "real" / "linked");
  fs::create_symlink(root / "other" / "g.c", root / "real" / "sub" / "to_g.c");
  struct Case {
    fs::path file;
    fs::path canonical;
    fs::path real;
  };
  const fs::path f = root / "real" / "sub" / "f.c";
  const fs::path g = root / "other" / "g.c";
  const Case cases[] = {
      {root / "link" / "sub" / "f.c", f, f},
      {f, f, f},
      // The same names in another directory are another file.
      {root / "other" / "sub" / "f.c", root / "other" / "sub" / "f.c",
       root / "other" / "sub" / "f.c"},
      {root / "real" / "linked" / "sub" / "f.c", root / "other" / "sub" / "f.c",
       root / "other" / "sub" / "f.c"},
      {root / "real" / "linked" / "g.c", g, g},
      {root / "link" / "linked" / "g.c", g, g},
      {root / "link" / "sub" / "to_g.c", root / "real" / "sub" / "to_g.c", g},
      {root / "real" / "sub" / "to_g.c", root / "real" / "sub" / "to_g.c", g},
      {root / "link" / "sub" / "gone.c", root / "real" / "sub" / "gone.c",
       root / "real" / "sub" / "gone.c"},
      {root / "link" / "gone" / "f.c", root / "link" / "gone" / "f.c",
       root / "link" / "gone" / "f.c"},
      {root / "real" / "sub" / "f.c" / "x.c", f / "x.c", f / "x.c"},
  };
  for (const bool reversed : {false, true}) {
    FileIdentities identities;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
      const Case& c = cases[reversed ? std::size(cases) - 1 - index : index];
      EXPECT_EQ(identities.canonical_name(c.file.string()), c.canonical.string()) << c.file;
      EXPECT_EQ(identities.real_path(c.file.string()), c.real.string()) << c.file;
    }
  }
}

// A file is within a root written with or without a separator at its end; one whose directory
// only begins with the root's name is not.
TEST(IsWithin, ARootWithOrWithoutItsLastSeparator) {
  struct Case {
    const char* file;
    const char* root;
    bool within;
  };
  const Case cases[] = {
      {"/w/a.c", "/w", true},   {"/w/a.c", "/w/", true},   {"/w/d/a.c", "/w/", true},
      {"/wx/a.c", "/w", false}, {"/wx/a.c", "/w/", false}, {"/v/a.c", "/w/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_within(c.file, c.root), c.within) << c.file << " in " << c.root;
  }
}

}  // namespace
}  // namespace errextract
