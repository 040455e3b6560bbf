// How errextract-record puts a compile's output into a project log (see log_format.h) as the
// section of one source file for one target, keeping everything else the log holds.
//
// Whatever the order of updates, the first header of the log that contains a recorded key is
// one of that key's own recorded headers, so the extractor prints each file's last recorded
// output whatever the names (A.C, TA.C, DATA.C). Each update keeps that true: a section is added
// at the log's end only when no header holds its key; otherwise it goes among the key's
// sections, which are kept together in the order of their tags, in place of its old self or
// where its tag puts it, and the key's sections go just before the first recorded header that
// contains the key; the sections that errextract-record did not write move after the recorded
// ones. The first of a key's sections is then the same target's whatever the order in which the
// targets' compiles finished.
#ifndef ERREXTRACT_RECORD_LOG_UPDATE_H_
#define ERREXTRACT_RECORD_LOG_UPDATE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "base/result.h"

namespace errextract {

/// Writes what goes into a log, to the sink given; fails when a read or a write did.
using LogWriter = std::function<Result<void>(ByteSink&)>;

/// Where a new log is written whole: bytes, and runs of the old log's bytes taken by their place
/// in it, so that what a rewrite keeps need not pass through the program.
class LogSink : public ByteSink {
 public:
  /// Writes the `size` bytes of the old log (the file that `LogStore::read` reads) that begin at
  /// `offset`, as writing them would. Fails when a read or a write did, or the log ends first.
  virtual Result<void> copy_old(std::uint64_t offset, std::uint64_t size) = 0;
};

/// Writes a whole new log, to the sink given; fails when a read or a write did.
using ReplacementWriter = std::function<Result<void>(LogSink&)>;

/// The files of one log, as an update uses them. Every call is made with the log's directory
/// locked against other updates.
class LogStore {
 public:
  virtual ~LogStore() = default;

  /// The log, to be read from its start, or null when there is no log yet. Fails when it
  /// cannot be read: it is not a regular file, or another file took its place since the first
  /// call.
  virtual Result<std::unique_ptr<ByteSource>> read() = 0;

  /// The log read from byte `offset` on (nothing, past its end), the same file that `read`
  /// read first. Fails as `read` does, or when there is no log; in a store that keeps no places
  /// (see `kept_places`), always.
  virtual Result<std::unique_ptr<ByteSource>> read_from(std::uint64_t offset) {
    static_cast<void>(offset);
    return Failure{"cannot read the log from a place"};
  }

  /// What `keep_places` last kept, when it was kept for the log as it stands now and can be
  /// trusted; empty otherwise, and in a store that keeps nothing. Call after `read`.
  virtual std::string kept_places() { return {}; }

  /// Keeps `places`, the places of the log's headers as an update left them, for the log as it
  /// now stands; any later change of the log makes them stale. Nothing is lost when they cannot
  /// be kept but the next update's haste.
  virtual void keep_places(std::string_view places) { static_cast<void>(places); }

  /// True when what is appended to the log leaves it as safe as a replacement would: it exists
  /// and nothing but its owner's writes would reach another file or change what it may run as.
  virtual bool can_append() = 0;

  /// False when no file of the log's directory has `section_key` for its key: the source of a
  /// section recorded for it was renamed or deleted. True when that cannot be told.
  virtual bool has_source(std::string_view section_key) = 0;

  /// Adds what `write` writes at the log's end. When that fails, the log is cut back to what it
  /// held, and the failure is the store's own write's, else `write`'s.
  virtual Result<void> append(const LogWriter& write) = 0;

  /// Replaces the log whole with what `write` writes, in one step: a reader sees the old log
  /// or the new one. When that fails, the log stays as it was, and the failure is the store's
  /// own write's, else `write`'s.
  virtual Result<void> replace(const ReplacementWriter& write) = 0;
};

/// The tag of a section recorded in the log of `log_directory` for a compile that makes
/// `target` (absolute, lexically normal): the target's path relative to the log's directory
/// when it lies under it, else whole, with '/' between its components, ASCII letters in lower
/// case, and control bytes and '\' written as `\xHH`, so that no key with a letter occurs in
/// it and it is one line. When the header of `section_key` with it would not be read as one
/// (see `longest_recorded_header`), the tag is `hash-` and 16 hexadecimal digits of a hash of
/// that text instead.
std::string section_tag(const std::filesystem::path& target,
                        const std::filesystem::path& log_directory, std::string_view section_key);

/// What an update did to the log.
enum class LogChange { none, appended, replaced };

/// Puts into the log of `store` the recorded section for `section_key` and the target that
/// `tag` names (see `section_tag`; empty for a target not known, as older recorders wrote),
/// holding `output` line by line, byte for byte, but that a line beginning with the section
/// marker gets a blank before it, so that it cannot end the section, and that a last line gets
/// a newline. When neither `output` nor `first_line` is empty, `first_line` comes first. An
/// empty `output` gives an empty section: the file's old messages are gone. `output` is read
/// from its start, as often as needed.
///
/// The new section replaces the key's section of the same tag and the key's section without a
/// tag, and keeps the key's sections of other targets, in the order of their tags' bytes.
/// When the log's section for the key and tag already holds exactly that, the log is left alone;
/// the places a rewrite or an append kept (see `LogStore::keep_places`) find that section without
/// reading what comes before it, when they are the log's own and show no other header that
/// contains the key before it, and the log is read from its start otherwise.
/// Everything else the log holds, sections of other tools or written by hand included, is kept
/// byte for byte; but that a rewrite drops the recorded sections whose source is gone (see
/// `LogStore::has_source`), so that a renamed or deleted file leaves no stale messages. Returns
/// what was done; fails when the log could not be read or written, and it is then as it was.
Result<LogChange> record_section(LogStore& store, std::string_view section_key,
                                 std::string_view first_line, RereadableSource& output,
                                 std::string_view tag = {});

/// Takes out of the log of `store` the recorded sections whose key is one of `section_keys`,
/// whatever their targets, as a unity file's compile does for the sources it includes, whose
/// sections it stands for; the rewrite drops those whose source is gone too, and keeps
/// everything else as `record_section` keeps it. When no recorded header has one of the keys
/// for its key, or there is no log, the log is left alone. Returns what was done; fails when the
/// log could not be read or written, and it is then as it was.
Result<LogChange> drop_sections(LogStore& store, const std::vector<std::string>& section_keys);

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_LOG_UPDATE_H_
