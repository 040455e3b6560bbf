/*
 * Keeps a wait that doubles from 500 ms up to a minute (32000 gives 60000, not 64000), hidden
 * while a directory goes unwatched.
 */
#include "lsp/look_schedule.h"

#include <algorithm>

namespace errextract {

std::chrono::milliseconds LookSchedule::interval() const {
  return all_watched_ ? interval_ : shortest;
}

void LookSchedule::set_all_watched(bool all_watched) {
  all_watched_ = all_watched;
}

void LookSchedule::changed() {
  interval_ = shortest;
}

void LookSchedule::looked() {
  interval_ = std::min(interval_ * 2, longest);
}

}  // namespace errextract
