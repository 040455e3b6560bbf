/*
 * Finds where the lines of a text start, and keeps each file's text and index for later lookups.
 */
#include "diagnostics/text_lines.h"

#include <filesystem>

#include "platform/regular_file.h"

namespace errextract {

const TextLines* FileLines::of(const std::string& file) {
  const auto [known, added] = files_.try_emplace(file);
  // A failed read is remembered too: later calls return null without retrying.
  if (added) {
    Result<std::string> text =
        platform::read_regular_file(std::filesystem::path(file), largest_document);
    if (text) {
      known->second.text = std::move(*text);
      // The index views the text stored beside it, which stays put as the map grows.
      known->second.lines.emplace(known->second.text);
    }
  }
  return known->second.lines ? &*known->second.lines : nullptr;
}

TextLines::TextLines(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    starts_.push_back(at + 1);
  }
}

std::string_view TextLines::line(int number) const {
  if (number < 1 || static_cast<std::size_t>(number) > starts_.size()) {
    return {};
  }
  std::string_view line = text_.substr(starts_[number - 1]);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace errextract
