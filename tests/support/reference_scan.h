// The scan written the obvious way, a line at a time with std::getline, as the standard that
// the real scan is held to.
#ifndef ERREXTRACT_TESTS_SUPPORT_REFERENCE_SCAN_H_
#define ERREXTRACT_TESTS_SUPPORT_REFERENCE_SCAN_H_

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "log/log_scan.h"
#include "support/string_streams.h"

namespace errextract {

/// What the scan must write for `log` and `key`, and in `outcome` (when not null) how it must
/// end: reading a string cannot fail, so `finished` when a header has the key, else
/// `no_section`.
inline std::string reference_scan(const std::string& log, std::string_view key,
                                  ScanOutcome* outcome = nullptr) {
  if (outcome != nullptr) {
    *outcome = ScanOutcome::no_section;
  }
  std::istringstream input(log);
  std::string written;
  std::string line;
  bool in_section = false;
  while (std::getline(input, line)) {
    if (!input.eof() && line.ends_with('\r')) {
      line.pop_back();
    }
    if (line.starts_with("====>")) {
      if (in_section) {
        break;
      }
      in_section = line.find(key) != std::string::npos;
      if (in_section && outcome != nullptr) {
        *outcome = ScanOutcome::finished;
      }
    } else if (in_section) {
      written += line + "\n";
    }
  }
  return written;
}

/// What the real scan writes for `log` and `key`, with blocks of `block_size` bytes and a log
/// that hands out at most `read_size` bytes a read.
inline std::string real_scan(const std::string& log, std::string_view key, std::size_t block_size,
                             std::size_t read_size, ScanOutcome* outcome) {
  StringSource input(log, read_size);
  RecordingSink output;
  const Result<ScanOutcome, ScanFailure> scanned = scan_log(input, key, output, block_size);
  // A string is always read whole, and a recording sink takes every write.
  if (!scanned) {
    std::abort();
  }
  *outcome = *scanned;
  return output.text();
}

}  // namespace errextract

#endif  // ERREXTRACT_TESTS_SUPPORT_REFERENCE_SCAN_H_
