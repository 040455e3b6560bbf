#include "log_scan.h"

#include "line_buffer.h"

namespace errextract {

namespace {

bool is_section_header(std::string_view line) {
  return line.starts_with(section_marker);
}

ScanOutcome end_of_scan(const LineBuffer& lines) {
  return lines.read_failed() ? ScanOutcome::read_failed : ScanOutcome::finished;
}

}  // namespace

ScanOutcome scan_log(std::istream& log, std::string_view section_key, std::ostream& output,
                     std::size_t read_size) {
  LineBuffer lines(log, read_size);
  std::string_view line;
  // Searching: only the headers are ever built as lines.
  do {
    if (!lines.skip_to_header() || !lines.next_line(line)) {
      return end_of_scan(lines);
    }
  } while (line.find(section_key) == std::string_view::npos);
  // In the section, up to the next header.
  while (lines.next_line(line) && !is_section_header(line)) {
    output.write(line.data(), static_cast<std::streamsize>(line.size()));
    output << '\n' << std::flush;
    if (!output) {
      return ScanOutcome::write_failed;
    }
  }
  return end_of_scan(lines);
}

}  // namespace errextract
