#include "log/log_scan.h"

#include "log/log_lines.h"
#include "log/search/key_search.h"
#include "log/search/keyed_header_search.h"

namespace errextract {

namespace {

ScanFailure failure(ScanFailure::Cause cause) {
  ScanFailure failure;
  failure.reason =
      cause == ScanFailure::Cause::write ? "cannot write the section" : "out of memory";
  failure.cause = cause;
  return failure;
}

// The failure of a read, with the reason the log gave.
ScanFailure read_failure(const Result<void>& reading) {
  ScanFailure failure;
  failure.reason = "cannot read the log: " + reading.error();
  failure.host_error = reading.failure().host_error;
  failure.cause = ScanFailure::Cause::read;
  return failure;
}

}  // namespace

Result<ScanOutcome, ScanFailure> scan_log(ByteSource& log, std::string_view section_key,
                                          ByteSink& output, std::size_t block_size) {
  Result<LogLines> allocated_lines = LogLines::make(log, block_size);
  Result<KeySearch> allocated_key = KeySearch::make(section_key);
  if (!allocated_lines || !allocated_key) {
    return failure(ScanFailure::Cause::memory);
  }
  LogLines& lines = *allocated_lines;
  KeySearch& key = *allocated_key;
  KeyedHeaderSearch headers(key);
  // Searching: only headers that may hold the key are looked at, and only for the key.
  do {
    if (!lines.skip_to_header_with(headers)) {
      if (!lines.reading()) {
        return read_failure(lines.reading());
      }
      return ScanOutcome::no_section;
    }
  } while (!lines.line_contains(key));
  // In the section, up to the next header.
  while (!lines.at_end() && !lines.at_header()) {
    if (!lines.write_line(output)) {
      return failure(ScanFailure::Cause::write);
    }
  }
  if (!lines.reading()) {
    return read_failure(lines.reading());
  }
  return ScanOutcome::finished;
}

}  // namespace errextract
