#include "log_scan.h"

#include "key_search.h"
#include "line_buffer.h"

namespace errextract {

ScanOutcome scan_log(ByteSource& log, std::string_view section_key, ByteSink& output,
                     std::size_t block_size) {
  LineBuffer lines(log, block_size);
  KeySearch key(section_key);
  if (!lines.has_storage() || !key.has_table()) {
    return ScanOutcome::out_of_memory;
  }
  // Searching: only headers are looked at, and only for the key.
  do {
    if (!lines.skip_to_header()) {
      return lines.read_failed() ? ScanOutcome::read_failed : ScanOutcome::no_section;
    }
  } while (!lines.line_contains(key));
  // In the section, up to the next header.
  while (!lines.at_end() && !lines.at_header()) {
    if (!lines.write_line(output)) {
      return ScanOutcome::write_failed;
    }
  }
  return lines.read_failed() ? ScanOutcome::read_failed : ScanOutcome::finished;
}

}  // namespace errextract
