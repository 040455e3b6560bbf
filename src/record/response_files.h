// The arguments a compiler reads from response files, named on its command line as `@FILE`.
#ifndef ERREXTRACT_RECORD_RESPONSE_FILES_H_
#define ERREXTRACT_RECORD_RESPONSE_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace errextract {

/// How a response file's text is split into arguments.
enum class Quoting {
  /// As GCC and Clang read them: white space separates, single and double quotes group, and a
  /// backslash takes the next character as it is, inside quotes too.
  gnu,
  /// As MSVC and clang-cl read them: white space separates, double quotes group, `""` inside
  /// them is a quote; backslashes are themselves except before a quote, where each two are one
  /// and an odd one makes the quote a character.
  windows,
};

/// The arguments that `text`, a response file's contents, holds.
std::vector<std::string> split_response_text(std::string_view text, Quoting quoting);

/// How many response files deep `expand_response_files` reads, and how many bytes of them in
/// all: a compiler's response files nest a level or two and hold kilobytes, and a planted one
/// must not cost more.
constexpr int most_response_depth = 16;
constexpr std::size_t most_response_bytes = std::size_t{1} << 20;

/// The arguments the compiler reads from `command`: each argument `@FILE` (but the first, the
/// command itself) replaced by the arguments that FILE holds, read as `quoting` says, nested
/// response files in it too. FILE is relative to the working directory, and opened only as
/// its own file (no link of a stranger's on its way). A response file that cannot be read,
/// or that goes past the depth or size above, is replaced by nothing, and `unread` is set to
/// why (the first such reason) for the caller to say once.
std::vector<platform::PathString> expand_response_files(
    const std::vector<platform::PathString>& command, Quoting quoting, std::string& unread);

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_RESPONSE_FILES_H_
