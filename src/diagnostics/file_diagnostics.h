// Source files' diagnostics as the project log beside them holds them.
#ifndef ERREXTRACT_DIAGNOSTICS_FILE_DIAGNOSTICS_H_
#define ERREXTRACT_DIAGNOSTICS_FILE_DIAGNOSTICS_H_

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/result.h"
#include "diagnostics/file_identity.h"
#include "diagnostics/messages.h"
#include "diagnostics/workspace.h"
#include "platform/regular_file.h"

namespace errextract {

/// The most messages kept for one file, and from one log for all its files, and the most bytes
/// they may hold (see `MessageReader::keep_at_most`): no one reads more, and a planted log of
/// millions of messages, or of messages of millions of notes, then costs what these do
/// (docs/benchmarks.md).
constexpr std::size_t most_messages_per_file = 10'000;
constexpr std::size_t most_messages_per_log = 40'000;
constexpr std::size_t most_bytes_per_file = 16 << 20;
constexpr std::size_t most_bytes_per_log = 32 << 20;

/// The last diagnostic of `file` when `count` more of its messages were not kept.
Message more_messages(const std::string& file, std::size_t count);

/// How many messages a diagnostic made by `more_messages` stands for; nullopt for any other.
std::optional<std::size_t> messages_not_kept(const Message& message);

/// `messages`, the file `file`'s, cut to the first `most_messages_per_file` and a last
/// `more_messages` for the rest, where they are more (as gathered from several logs, each of
/// which gives at most that many and one more).
void keep_first_messages(std::vector<Message>& messages, const std::string& file);

/// The log that `log_path` names, found as errextract finds it (an entry of another case when
/// none has the exact name) and opened as `open_regular_file` opens it, links refused: nullopt
/// when there is none, a failure when it is there but cannot be read (a FIFO, a device, a
/// link, a file the user may not read).
Result<std::optional<platform::RegularFile>> open_log(const std::filesystem::path& log_path);

/// Reads `log` for all of `sources` at once, absolute and lexically normal files of the log's
/// own directory, and gives each, in their order, its diagnostics: those of its own section (see
/// `diagnostics_for_file`), or when the log has no section for it, as for a header, the
/// messages located in it that the log's sections hold, the first of each. One pass reads the
/// headers for every key, and the messages of the files named like headers; a file of another
/// name that has no section costs a second pass from the log's start. A section held whole is
/// read into messages only when it is someone's own, or when a line of it that may hold a
/// message of a file without a section (see `place_lines`), read alone, gives one not yet kept.
/// A source compiled for several targets has a section for each, together after its first (see
/// log_format.h): its diagnostics are the union of theirs, each message once, and one that only
/// some of the targets hold has a related place, at itself, that names them ("only in target
/// build/variant2.o"). Memory does not grow with the log. Each source gets at most
/// `most_messages_per_file`, and a last `more_messages` for the rest of its section, or of the
/// messages located in it. A failure when the log cannot be read to its end.
///
/// Where `file` is the file that `log` reads, a large one (see `parted_search_for`), and there
/// is one source, not named like a header, its section is found by several threads first (see
/// `find_section_header`) and read from its header alone. Otherwise a large `file` is read
/// ahead by a thread of its own while the pass searches what was read (see `read_ahead_for`).
Result<std::vector<std::vector<Message>>> read_log_diagnostics(
    RereadableSource& log, const std::vector<std::filesystem::path>& sources,
    platform::ReadableFile* file = nullptr);

/// Reads `log` for every file it has messages of: each of `sources` (absolute, lexically
/// normal files of the log's own directory) that has a section of its own gets its diagnostics
/// from it (see `diagnostics_for_file`); a unity file's section gives each source it includes
/// (as its own text names them, read when the section names other sources, or as its chains of
/// includes show) the messages that `unity_diagnostics` places there; the sections of a source's
/// several targets give it the union of their messages, as `read_log_diagnostics` does; every other
/// file that a message of those sections is located in gets the messages located in it, the first
/// of each. A section that is none of `sources`' own is an old one, of a file since renamed or
/// deleted, and is not read. Memory grows with the messages kept, not with the log: at most
/// `most_messages_per_log` are read from the sections in all, each file keeps at most
/// `most_messages_per_file`, and a source whose section, or a file whose messages, were cut gets a
/// last `more_messages` for the rest. The sources that have a section of their own are named in
/// `LogFiles::own_sections`. Files are named by `identities`, which the readings of several logs
/// may share, so that a directory is resolved once for all of them. A failure when the log
/// cannot be read to its end.
Result<LogFiles> read_every_file_diagnostics(ByteSource& log,
                                             const std::vector<std::filesystem::path>& sources,
                                             FileIdentities& identities);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_FILE_DIAGNOSTICS_H_
