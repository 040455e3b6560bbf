#include "header_search.h"

#include <cstdint>
#include <cstring>

#include "log_scan.h"

namespace errextract {

namespace {

// Sixteen positions are tested at once with the compiler's portable vector extension, which
// becomes SSE2 on x86-64 and NEON on ARM. A lane is a candidate when three of the six bytes
// fit: the newline, the first '=' and the '>'. Candidates are rare in real logs, and each is
// confirmed on all six bytes.
constexpr long lane_count = 16;
using Lanes = char __attribute__((vector_size(lane_count)));
constexpr long pattern_size = 1 + section_marker.size();

Lanes load_lanes(const char* position) {
  Lanes lanes;
  std::memcpy(&lanes, position, sizeof lanes);
  return lanes;
}

bool any_lane_set(Lanes lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

bool is_newline_before_header(const char* position) {
  return position[0] == '\n' &&
         std::memcmp(position + 1, section_marker.data(), section_marker.size()) == 0;
}

}  // namespace

const char* find_newline_before_header(const char* begin, const char* end) {
  const char* position = begin;
  // Each round reads the lanes at `position + pattern_size - 1`, the '>' of the last lane.
  for (; end - position >= lane_count + pattern_size - 1; position += lane_count) {
    const Lanes candidates = (load_lanes(position) == '\n') &
                             (load_lanes(position + 1) == section_marker.front()) &
                             (load_lanes(position + pattern_size - 1) == section_marker.back());
    if (any_lane_set(candidates)) {
      for (long lane = 0; lane < lane_count; ++lane) {
        if (candidates[lane] != 0 && is_newline_before_header(position + lane)) {
          return position + lane;
        }
      }
    }
  }
  for (; end - position >= pattern_size; ++position) {
    if (is_newline_before_header(position)) {
      return position;
    }
  }
  return nullptr;
}

}  // namespace errextract
