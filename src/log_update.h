// How errextract-record puts a compile's output into a project log (see log_format.h) as the
// section of one source file, keeping everything else the log holds.
#ifndef ERREXTRACT_LOG_UPDATE_H_
#define ERREXTRACT_LOG_UPDATE_H_

#include <string_view>

#include "byte_stream.h"

namespace errextract {

/// Writes to `new_log` the log that `old_log` holds, with the recorded section for
/// `section_key` replaced by one holding `output`, or added.
///
/// The recorded sections come after the lines before the first header and before every other
/// section, ordered by key, shorter keys first, so that the first header that contains a key
/// is that key's own: whatever the names, the extractor prints each file's last recorded
/// output. Everything else the log holds, sections of other tools or written by hand included,
/// is kept byte for byte after them. `old_log_again` gives the same bytes as `old_log`, for a
/// second pass that moves those sections without holding them.
///
/// The section holds `output` line by line, byte for byte, but that a line beginning with the
/// section marker gets a blank before it, so that it cannot end the section, and that a last
/// line gets a newline. When neither `output` nor `first_line` is empty, `first_line` comes
/// first. An empty `output` gives an empty section: the file's old messages are gone.
///
/// Returns false when a read or a write failed; `new_log` is then of no use.
bool update_log(ByteSource& old_log, ByteSource& old_log_again, std::string_view section_key,
                std::string_view first_line, ByteSource& output, ByteSink& new_log);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_UPDATE_H_
