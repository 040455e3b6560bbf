// The chains of a message mapped to files: the diagnostics of one file, those located in it and
// those of messages elsewhere whose includes, instantiations or macro expansions pass through it.
#ifndef ERREXTRACT_DIAGNOSTICS_CHAINS_H_
#define ERREXTRACT_DIAGNOSTICS_CHAINS_H_

#include <string_view>
#include <vector>

#include "diagnostics/message.h"

namespace errextract {

/// located in it, and for a message located elsewhere whose chain passes through it, one in it
/// with the message's severity, at the place of the chain in it nearest to the message, an
/// instantiation before an include, and a text that names where the message is ("In included
/// file yaml_private.h:10: error: ...", "Required from here: ..."): that message's place is
/// then the first of its related locations. Where the chain holds GCC's macro expansions in
/// `source`, the outermost of them is the place, whether the message is located in `source` (a
/// macro defined there) or not, and the text begins "In expansion of macro 'NAME': ". Notes
/// that follow a message stay its related locations. In the order of the messages.
std::vector<Message> diagnostics_for_file(const std::vector<Message>& messages,
                                          std::string_view source);

/// True for Clang's note "expanded from macro 'NAME'", at the macro's definition.
bool is_clang_macro_definition(const RelatedLocation& link);

/// `message`, located elsewhere, as a diagnostic at `place` of its chain in `source`: as
/// `diagnostics_for_file` makes one, its text naming where the message is and beginning as the
/// place's kind says ("In macro 'NAME': " for Clang's macro definition).
Message diagnostic_at(const Message& message, const RelatedLocation& place,
                      std::string_view source);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_CHAINS_H_
