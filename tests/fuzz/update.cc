// libFuzzer target: the recorder's update of a log with one section, on any old log. The input
// is a key, a NUL, a compile's output, a NUL, then the old log. The update must never fail or
// throw, and the new log must give the key's section as a log holding nothing else gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "log/log_format.h"
#include "log/log_scan.h"
#include "record/log_update.h"
#include "support/string_store.h"
#include "support/string_streams.h"

namespace {

using namespace errextract;

// The key's section of `log` as errextract prints it.
std::string extracted(const std::string& log, std::string_view key) {
  StringSource source(log, 5);
  RecordingSink output;
  // A string is read whole and a recording sink takes every write: the scan cannot fail.
  if (!scan_log(source, key, output)) {
    std::abort();
  }
  return output.text();
}

// The log that recording `output` for `key` makes of `old_log`.
std::string recorded(std::optional<std::string> old_log, std::string_view key,
                     const std::string& output) {
  StringLogStore store(std::move(old_log));
  StringScratch kept;
  kept.text = output;
  if (!record_section(store, key, "", kept)) {
    std::abort();
  }
  return *store.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t key_end = input.find('\0');
  const std::size_t output_end =
      key_end == std::string_view::npos ? key_end : input.find('\0', key_end + 1);
  if (output_end == std::string_view::npos) {
    return 0;
  }
  const std::string key(input.substr(0, key_end));
  // A key is a file's name upper-cased: one line, no separator, no lower-case ASCII letter, so
  // that it cannot be found in the words of a recorded header; nor is it a piece of the marker.
  if (key.empty() || key.find_first_of("\r\n/abcdefghijklmnopqrstuvwxyz") != std::string::npos ||
      recorded_header_prefix.find(key) != std::string_view::npos) {
    return 0;
  }
  const std::string output(input.substr(key_end + 1, output_end - key_end - 1));
  const std::string old_log(input.substr(output_end + 1));
  if (extracted(recorded(old_log, key, output), key) !=
      extracted(recorded(std::nullopt, key, output), key)) {
    std::abort();
  }
  return 0;
}
