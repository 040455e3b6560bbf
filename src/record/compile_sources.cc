/*
 * Reads a compiler command line, already split into arguments, to find the source files it
 * compiles and the file it writes for one of them. Launchers in front of the compiler are stepped
 * over first, and the compiler's name or driver mode then settles whether MSVC-style options
 * count. The searches for sources and for the target each walk the arguments after the compiler
 * once, with the tables of options telling which arguments belong to the option before them.
 * Nothing is kept between calls and the command is not changed. Relative names are looked up and
 * made absolute when the call is made, so the working directory must then be the compile's own.
 */
#include "record/compile_sources.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/ascii_case.h"
#include "log/file_kinds.h"
#include "log/source_path.h"

namespace errextract {

namespace {

using PathView = std::basic_string_view<platform::PathChar>;

// The languages of GCC's and Clang's -x that are C, C++ or Objective-C, their headers and
// their preprocessed forms, or assembler.
constexpr std::array<std::string_view, 19> source_languages = {"c",
                                                               "c-header",
                                                               "cpp-output",
                                                               "c++",
                                                               "c++-header",
                                                               "c++-cpp-output",
                                                               "c++-system-header",
                                                               "c++-user-header",
                                                               "c++-module",
                                                               "objective-c",
                                                               "objective-c-header",
                                                               "objective-c-cpp-output",
                                                               "objc-cpp-output",
                                                               "objective-c++",
                                                               "objective-c++-header",
                                                               "objective-c++-cpp-output",
                                                               "objc++-cpp-output",
                                                               "assembler",
                                                               "assembler-with-cpp"};

// Options of GCC, Clang and clang-cl whose value may be the next argument: that argument is
// the option's, never an operand, whatever its name (-MF a.d, -include pch.h, -MT a.o).
constexpr std::array<std::string_view, 52> options_with_value = {"-o",
                                                                 "--output",
                                                                 "-MF",
                                                                 "-MT",
                                                                 "-MQ",
                                                                 "-MJ",
                                                                 "-include",
                                                                 "--include",
                                                                 "-imacros",
                                                                 "--imacros",
                                                                 "-include-pch",
                                                                 "-idirafter",
                                                                 "-iprefix",
                                                                 "-iwithprefix",
                                                                 "-iwithprefixbefore",
                                                                 "-isystem",
                                                                 "-isystem-after",
                                                                 "-isysroot",
                                                                 "-iquote",
                                                                 "-imultilib",
                                                                 "-iframework",
                                                                 "-ivfsoverlay",
                                                                 "-I",
                                                                 "-D",
                                                                 "-U",
                                                                 "-L",
                                                                 "-l",
                                                                 "-F",
                                                                 "-T",
                                                                 "-u",
                                                                 "-A",
                                                                 "-Xlinker",
                                                                 "-Xassembler",
                                                                 "-Xpreprocessor",
                                                                 "-Xclang",
                                                                 "-Xanalyzer",
                                                                 "-aux-info",
                                                                 "-dumpbase",
                                                                 "-dumpbase-ext",
                                                                 "-dumpdir",
                                                                 "--param",
                                                                 "-z",
                                                                 "-target",
                                                                 "-arch",
                                                                 "-main-file-name",
                                                                 "--sysroot",
                                                                 "-serialize-diagnostics",
                                                                 "--include-directory",
                                                                 "--define-macro",
                                                                 "--undefine-macro",
                                                                 "/FI",
                                                                 "-FI"};

// clang-cl's and MSVC's options with a value that may be the next argument, but /Tp and /Tc.
constexpr std::array<std::string_view, 6> msvc_options_with_value = {"/D", "/I", "/U",
                                                                     "-D", "-I", "-U"};

// Equal lengths are part of the match, so "-MF" does not match "-MFa.d", and case counts, which
// keeps /TP apart from /Tp. The option must be plain ASCII: each of its characters is cast to the
// path's character type, which may be wider than char.
bool is_option(PathView argument, std::string_view option) {
  return std::ranges::equal(argument, option, [](platform::PathChar a, char o) {
    return a == static_cast<platform::PathChar>(o);
  });
}

// An argument equal to the prefix matches too. Callers that cut a value off after the prefix
// therefore test the bare option first, so that "-x" alone waits for the next argument instead of
// giving an empty language.
bool starts_with(PathView argument, std::string_view prefix) {
  return argument.size() >= prefix.size() && is_option(argument.substr(0, prefix.size()), prefix);
}

// True for an operand's suffix that the compiler compiles, a header's too (see `file_kind`),
// in the case the host's file names keep.
bool is_source_suffix(PathView suffix) {
  std::string ascii;
  for (const platform::PathChar c : suffix) {
    const auto code =
        static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<platform::PathChar>>(c));
    // Refused before the cast below, which would cut a wide character down to its low byte: U+0163
    // would become 0x63, the letter c, and pass for a C suffix.
    if (code > 0x7f) {
      return false;
    }
    ascii += static_cast<char>(c);
  }
  return is_compiled_suffix(
      ascii, platform::file_names_ignore_case ? SuffixCase::ignored : SuffixCase::as_written);
}

// What clang-cl passes to the linker even under /TP or /TC.
bool is_linker_input(PathView suffix) {
  // Upper-cased first, so that a.obj and a.OBJ are treated alike on every host.
  const platform::PathString upper = upper_case_ascii(suffix);
  return is_option(upper, ".OBJ") || is_option(upper, ".O") || is_option(upper, ".LIB");
}

// How the operands that follow are taken.
enum class Language {
  by_suffix,  // as their suffixes say
  source,     // each a source, as -x c++ or /TP makes them
  other,      // none a source: -x of a language not recorded (Fortran, CUDA, ...)
};

Language language_named(PathView name) {
  // "-x none" ends the effect of an earlier -x, and later operands are judged by their suffixes
  // again.
  if (is_option(name, "none")) {
    return Language::by_suffix;
  }
  // The whole name must match. A name the table lacks gives `other`, so its operands are left out
  // rather than guessed at from their suffixes.
  return std::ranges::any_of(source_languages,
                             [&](std::string_view language) { return is_option(name, language); })
             ? Language::source
             : Language::other;
}

// Links are followed, so a link to a regular file counts. The overload with an error code makes a
// missing or unreachable path plain false instead of an exception.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// Gives the index of the compiler: 0 for "g++ -c a.cc", 1 for "ccache g++ -c a.cc", 2 for "ccache
// distcc g++ -c a.cc". An empty command gives 0 as well, so a caller that indexes with the result
// must rule that out first.
std::size_t compiler_position(const std::vector<platform::PathString>& command) {
  std::size_t position = 0;
  // The last argument is never stepped over, which keeps the result inside a command that is not
  // empty: "ccache" alone gives 0.
  while (position + 1 < command.size()) {
    const platform::PathString name =
        upper_case_ascii(PathView(std::filesystem::path(command[position]).stem().native()));
    // The name compared is the stem in upper case, so a directory in front, an .exe behind and the
    // case of the letters make no difference.
    if (!is_option(name, "CCACHE") && !is_option(name, "SCCACHE") && !is_option(name, "DISTCC") &&
        !is_option(name, "ICECC")) {
      break;
    }
    ++position;
  }
  return position;
}

bool is_msvc_driver(const std::vector<platform::PathString>& command) {
  // Both the indexing and begin() + 1 below need at least one argument.
  if (command.empty()) {
    return false;
  }
  const platform::PathString name = upper_case_ascii(
      PathView(std::filesystem::path(command[compiler_position(command)]).stem().native()));
  // Debian names its clang-cl after the version too: clang-cl-14.
  return is_option(name, "CL") || is_option(name, "CLANG-CL") || starts_with(name, "CLANG-CL-") ||
         std::any_of(command.begin() + 1, command.end(), [](const platform::PathString& argument) {
           // Clang takes on cl's command line under any name when told so, as in "clang++
           // --driver-mode=cl".
           return is_option(argument, "--driver-mode=cl");
         });
}

// An explicit choice outranks the driver's own habit: "clang-cl --rsp-quoting=posix" gives gnu,
// though clang-cl alone gives windows. The walk runs from the end, so the first match it meets is
// the last one written.
Quoting response_quoting(const std::vector<platform::PathString>& command) {
  // Clang's own choice, where the command makes one, is the last --rsp-quoting.
  for (auto argument = command.rbegin(); argument != command.rend(); ++argument) {
    if (is_option(*argument, "--rsp-quoting=windows")) {
      return Quoting::windows;
    }
    if (is_option(*argument, "--rsp-quoting=posix")) {
      return Quoting::gnu;
    }
  }
  return is_msvc_driver(command) ? Quoting::windows : Quoting::gnu;
}

// Tells commands that stop before compiling. The options are matched whole, so -MD and -MMD, which
// write dependencies beside a normal compile, do not count.
bool only_preprocesses(const std::vector<platform::PathString>& command) {
  if (command.empty()) {
    return false;
  }
  const bool msvc = is_msvc_driver(command);
  // -P counts for an MSVC-style driver only. There it writes the preprocessed file, while GCC's -P
  // just leaves out line markers and does not by itself stop the compile.
  return std::any_of(command.begin() + 1, command.end(), [&](const platform::PathString& argument) {
    // GCC's long spellings too: --preprocess, --dependencies, --user-dependencies.
    return is_option(argument, "-E") || is_option(argument, "-M") || is_option(argument, "-MM") ||
           is_option(argument, "--preprocess") || is_option(argument, "--dependencies") ||
           is_option(argument, "--user-dependencies") || is_option(argument, "/E") ||
           is_option(argument, "/EP") || is_option(argument, "/P") || is_option(argument, "-EP") ||
           (msvc && is_option(argument, "-P"));
  });
}

// The walk carries two pieces of state: `language`, which holds until another option changes it,
// and `next`, which holds for one argument. In "g++ -MF a.d -x c++ a.inc", -MF makes a.d a value,
// -x makes c++ a language, and a.inc is then a source whatever its suffix. The sources keep the
// order of the command, and an empty command gives none.
std::vector<std::filesystem::path> compile_sources(
    const std::vector<platform::PathString>& command) {
  std::vector<std::filesystem::path> sources;
  const auto add = [&](const std::filesystem::path& path) {
    // This also drops MSVC-style options that reach the operand branch because they begin with a
    // slash. After /TP, "/c" would otherwise be listed as a source, since suffixes are no longer
    // asked about.
    if (!is_existing_file(path)) {
      return;
    }
    const Result<std::filesystem::path> absolute = absolute_path(path);
    // Compared once absolute, so a file named both relatively and absolutely can be found as one.
    // A path that cannot be made absolute is left out without an error.
    if (absolute && std::ranges::find(sources, *absolute) == sources.end()) {
      sources.push_back(*absolute);
    }
  };
  const bool msvc = is_msvc_driver(command);
  Language language = Language::by_suffix;
  // What the option before names: an option's value, a language, or /Tp's and /Tc's source.
  enum class Next { operand, value, language, source } next = Next::operand;
  for (std::size_t i = compiler_position(command) + 1; i < command.size(); ++i) {
    const PathView argument = command[i];
    // Reading `next` also resets it, so each option claims one argument at most. The `continue`
    // statements go on with the loop over the arguments, not just out of the switch.
    switch (std::exchange(next, Next::operand)) {
      case Next::value:
        continue;
      case Next::language:
        language = language_named(argument);
        continue;
      case Next::source:
        // /Tp and /Tc name their file as a source outright, so its suffix is not looked at.
        add(command[i]);
        continue;
      case Next::operand:
        break;
    }
    const auto one_of = [&](const auto& options) {
      return std::ranges::any_of(
          options, [&](std::string_view option) { return is_option(argument, option); });
    };
    // Only options standing alone match here. Joined forms such as -DNAME or -Iinclude carry their
    // value with them, and must not swallow the argument that follows.
    if (one_of(options_with_value) || (msvc && one_of(msvc_options_with_value))) {
      next = Next::value;
    } else if (is_option(argument, "-x") || is_option(argument, "--language")) {
      next = Next::language;
    } else if (starts_with(argument, "--language=")) {
      // 11 is the length of "--language=".
      language = language_named(argument.substr(11));
    } else if (starts_with(argument, "-x")) {
      language = language_named(argument.substr(2));
    } else if (msvc && (is_option(argument, "/link") || is_option(argument, "-link"))) {
      // Outside the switch, so this ends the whole walk: a file named after /link is not taken for
      // a source.
      break;  // the rest is the linker's
    } else if (msvc && (is_option(argument, "/TP") || is_option(argument, "/TC") ||
                        is_option(argument, "-TP") || is_option(argument, "-TC"))) {
      language = Language::source;
    } else if (msvc && (is_option(argument, "/Tp") || is_option(argument, "/Tc") ||
                        is_option(argument, "-Tp") || is_option(argument, "-Tc"))) {
      next = Next::source;
    } else if (msvc && (starts_with(argument, "/Tp") || starts_with(argument, "/Tc") ||
                        starts_with(argument, "-Tp") || starts_with(argument, "-Tc"))) {
      // "/Tpa.inc" gives a.inc. The bare option was caught above, so the name is not empty here.
      add(platform::PathString(argument.substr(3)));
    } else if (argument.starts_with('-') && argument.size() > 1) {
      // A lone "-", standard input, is let through as an operand. It has no suffix, and even after
      // "-x c++" `add` drops it unless a file of that name exists.
      continue;  // an option, which names no source
    } else {
      const std::filesystem::path path = command[i];
      // Kept whole: a view of a temporary path's name would outlive it.
      const std::filesystem::path extension = path.extension();
      const PathView suffix = extension.native();
      // With `source`, every operand passes except an MSVC linker input: "clang-cl /TP a.inc
      // b.obj" offers a.inc and not b.obj. With `other`, none passes.
      if (language == Language::by_suffix
              ? is_source_suffix(suffix)
              : language == Language::source && !(msvc && is_linker_input(suffix))) {
        add(path);
      }
    }
  }
  return sources;
}

// Gives the absolute path of what the command writes for `source`, which serves only to form the
// default name. When an option is repeated, the last one wins. Whether the command stops at an
// object is not asked: "g++ a.cc -o app" gives app.
Result<std::filesystem::path> compile_target(const std::vector<platform::PathString>& command,
                                             const std::filesystem::path& source) {
  const bool msvc = is_msvc_driver(command);
  std::optional<platform::PathString> output;
  // MSVC's /Fo value, a directory when it ends in a separator.
  std::optional<platform::PathString> object;
  for (std::size_t i = compiler_position(command) + 1; i < command.size(); ++i) {
    const PathView argument = command[i];
    const auto one_of = [&](const auto& options) {
      return std::ranges::any_of(
          options, [&](std::string_view option) { return is_option(argument, option); });
    };
    // Must come before the test of options_with_value, which lists these same options and would
    // skip their value.
    if (is_option(argument, "-o") || is_option(argument, "--output")) {
      // An -o with nothing after it leaves any earlier output as it was.
      if (i + 1 < command.size()) {
        output = command[++i];
      }
    } else if (msvc && (is_option(argument, "/link") || is_option(argument, "-link"))) {
      break;  // the rest is the linker's
    } else if (one_of(options_with_value) || (msvc && one_of(msvc_options_with_value)) ||
               is_option(argument, "-x") || is_option(argument, "--language") ||
               (msvc && (is_option(argument, "/Tp") || is_option(argument, "/Tc") ||
                         is_option(argument, "-Tp") || is_option(argument, "-Tc")))) {
      // Without this step a value could pass for an option: in "-Xlinker -o -Xlinker app" the -o
      // is the linker's, and would be taken for the compiler's own.
      ++i;  // its value, whatever it looks like
    } else if (starts_with(argument, "--output=")) {
      output = platform::PathString(argument.substr(9));
    } else if (msvc && (starts_with(argument, "/Fo") || starts_with(argument, "-Fo"))) {
      PathView value = argument.substr(3);
      // "/Fo:out.obj" and "/Foout.obj" both give out.obj.
      if (!value.empty() && value.front() == static_cast<platform::PathChar>(':')) {
        value.remove_prefix(1);
        // MSVC's "/Fo: FILE" takes the next argument.
        if (value.empty() && i + 1 < command.size()) {
          value = command[++i];
        }
      }
      object = platform::PathString(value);
    } else if (starts_with(argument, "-o") && !starts_with(argument, "-objcmt") &&
               !(msvc && is_option(argument, "-openmp"))) {
      // "-oa.o" gives a.o. The options excluded in the condition also begin with -o, and would
      // otherwise be read as files named "bjcmt..." or "penmp".
      output = platform::PathString(argument.substr(2));
    }
  }
  std::filesystem::path target;
  // The suffix is appended to the stem, not put in place of an extension, so src/a.b.cc gives
  // a.b.o; replacing would give a.o. The source's directory is dropped, as compilers write a
  // default object to the working directory.
  const std::filesystem::path default_name =
      std::filesystem::path(source.stem()).concat(msvc ? ".obj" : ".o");
  // For an MSVC-style driver /Fo outranks -o when both are given.
  if (msvc && object) {
    const bool directory =
        !object->empty() && (object->back() == static_cast<platform::PathChar>('/') ||
                             object->back() == static_cast<platform::PathChar>('\\'));
    // With source src/a.cpp, "/Foout/" gives out/a.obj.
    target =
        directory ? std::filesystem::path(*object) / default_name : std::filesystem::path(*object);
    // "/Foout" gives out.obj, while a name that has an extension is kept as written.
    if (!directory && !target.has_extension()) {
      target.concat(".obj");
    }
  } else if (output && !output->empty()) {
    target = *output;
  } else {
    // Reached too when the output given is an empty string.
    target = default_name;
  }
  // The target need not exist, unlike a source. A failure to make it absolute goes back to the
  // caller in the Result.
  return absolute_path(target);
}

}  // namespace errextract
