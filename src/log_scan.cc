#include "log_scan.h"

#include <string>

#include "platform.h"

namespace errextract {

namespace {

bool is_section_header(std::string_view line) {
  return line.starts_with(section_marker);
}

}  // namespace

ScanOutcome scan_log(std::istream& log, std::string_view section_key, std::ostream& output) {
  bool in_section = false;
  std::string line;
  while (std::getline(log, line)) {
    // At the end of the log getline sets eof only for a last line without a newline, whose
    // carriage return is then no part of a line end.
    if (!log.eof() && line.ends_with('\r')) {
      line.pop_back();
    }
    if (is_section_header(line)) {
      if (in_section) {
        return ScanOutcome::finished;
      }
      in_section = line.find(section_key) != std::string::npos;
    } else if (in_section) {
      output << line << platform::end_of_line << std::flush;
      if (!output) {
        return ScanOutcome::write_failed;
      }
    }
  }
  return log.bad() ? ScanOutcome::read_failed : ScanOutcome::finished;
}

}  // namespace errextract
