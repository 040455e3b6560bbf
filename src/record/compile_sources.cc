#include "record/compile_sources.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/ascii_case.h"
#include "log/source_path.h"

namespace errextract {

namespace {

// Case as GCC reads them: ".C" is C++, ".c" is C, ".S" is assembler to preprocess.
constexpr std::array<std::string_view, 12> source_extensions = {
    ".c", ".cc", ".cp", ".cpp", ".cxx", ".c++", ".C", ".m", ".mm", ".s", ".S", ".sx"};

bool is_source_extension(std::basic_string_view<platform::PathChar> extension) {
  const auto fold = [](platform::PathChar c) {
    return platform::file_names_ignore_case ? upper_case_ascii_character(c) : c;
  };
  return std::ranges::any_of(source_extensions, [&](std::string_view source) {
    return std::ranges::equal(extension, source, [&](platform::PathChar e, char s) {
      return fold(e) == fold(static_cast<platform::PathChar>(s));
    });
  });
}

bool is_option(const platform::PathString& argument, std::string_view option) {
  return std::ranges::equal(argument, option, [](platform::PathChar a, char o) {
    return a == static_cast<platform::PathChar>(o);
  });
}

// Whether `command` names an MSVC-style driver, whose options may begin with '/' or '-'.
bool is_msvc_driver(const std::filesystem::path& command) {
  const platform::PathString name =
      upper_case_ascii(std::basic_string_view<platform::PathChar>(command.stem().native()));
  return is_option(name, "CL") || is_option(name, "CLANG-CL");
}

}  // namespace

bool only_preprocesses(const std::vector<platform::PathString>& command) {
  if (command.empty()) {
    return false;
  }
  const bool msvc = is_msvc_driver(command.front());
  return std::any_of(command.begin() + 1, command.end(), [&](const platform::PathString& argument) {
    // GCC's long spellings too: --preprocess, --dependencies, --user-dependencies.
    return is_option(argument, "-E") || is_option(argument, "-M") || is_option(argument, "-MM") ||
           is_option(argument, "--preprocess") || is_option(argument, "--dependencies") ||
           is_option(argument, "--user-dependencies") || is_option(argument, "/E") ||
           is_option(argument, "/EP") || is_option(argument, "/P") || is_option(argument, "-EP") ||
           (msvc && is_option(argument, "-P"));
  });
}

std::vector<std::filesystem::path> compile_sources(
    const std::vector<platform::PathString>& arguments) {
  std::vector<std::filesystem::path> sources;
  bool output_next = false;
  for (const platform::PathString& argument : arguments) {
    // What -o or --output names is written, not compiled, whatever its name.
    if (std::exchange(output_next, is_option(argument, "-o") || is_option(argument, "--output"))) {
      continue;
    }
    const std::filesystem::path path = argument;
    if (!is_source_extension(path.extension().native())) {
      continue;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      continue;
    }
    const Result<std::filesystem::path> absolute = absolute_path(path);
    if (absolute && std::ranges::find(sources, *absolute) == sources.end()) {
      sources.push_back(*absolute);
    }
  }
  return sources;
}

}  // namespace errextract
