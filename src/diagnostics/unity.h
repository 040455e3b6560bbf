// A unity build's section read for the sources it compiled at once: each message goes to the
// source where the user wrote what led to it, as the compiler's chain names it.
#ifndef ERREXTRACT_DIAGNOSTICS_UNITY_H_
#define ERREXTRACT_DIAGNOSTICS_UNITY_H_

#include <map>
#include <string>
#include <vector>

#include "diagnostics/message.h"

namespace errextract {

/// The sources (`file_kind_of_name`) that `unit` itself includes, as its section's `messages` show
/// them: in each message's chain of includes, the file that an include line in `unit` brought in.
std::vector<std::string> sources_included_by(const std::vector<Message>& messages,
                                             const std::string& unit);

/// True when a message of `messages` names, in its place or its chain, a file named like a
/// source (`file_kind_of_name`) other than `unit`: only then may `unit`'s section hold messages of
/// other sources.
bool names_other_sources(const std::vector<Message>& messages, const std::string& unit);

/// The diagnostics that `messages`, the section of a unity file, give the `sources` it
/// includes. Each message but a note goes to one source: the first of `sources` that holds,
/// in this order, the message's own place, a place of its chain of instantiations and macro
/// expansions (GCC's "required from" and "in expansion of macro", Clang's "in instantiation of
/// ... requested here"), innermost first, a place of Clang's "expanded from macro" notes, or an
/// include line of its chain of includes, innermost first. The innermost, since that is the
/// code the user wrote that asked for what failed: a template of a source instantiated from
/// another goes to the template's source. There it is as `diagnostics_for_file` gives it for
/// that source (at a Clang macro definition, as `diagnostic_at` makes it there): at its own place,
/// the outermost use there of its macros, or its place of the chain there, with the chain, the
/// unity file's include line among it, as related places. A message in none of `sources` goes to
/// none. Each source's in the order of the messages.
std::map<std::string, std::vector<Message>> unity_diagnostics(
    const std::vector<Message>& messages, const std::vector<std::string>& sources);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_UNITY_H_
