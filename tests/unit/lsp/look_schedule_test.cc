#include "lsp/look_schedule.h"

#include <gtest/gtest.h>

#include <chrono>

namespace errextract {
namespace {

using std::chrono::milliseconds;

// While every directory is watched, looks unasked come less and less often, up to the longest
// wait, and soon again after a change; while one is not, they come as soon as ever.
TEST(LookScheduleTest, BacksOffOnlyWhileEverythingIsWatchedAndNothingChanges) {
  LookSchedule looks;
  EXPECT_EQ(looks.interval(), LookSchedule::shortest);
  looks.set_all_watched(true);
  const milliseconds expected[] = {milliseconds(1000),  milliseconds(2000),  milliseconds(4000),
                                   milliseconds(8000),  milliseconds(16000), milliseconds(32000),
                                   milliseconds(60000), milliseconds(60000)};
  for (const milliseconds wait : expected) {
    looks.looked();
    EXPECT_EQ(looks.interval(), wait);
  }
  looks.changed();
  EXPECT_EQ(looks.interval(), LookSchedule::shortest) << "a change ends the back-off";
  looks.looked();
  looks.looked();
  looks.set_all_watched(false);
  EXPECT_EQ(looks.interval(), LookSchedule::shortest) << "an unwatched directory is polled";
  looks.looked();
  EXPECT_EQ(looks.interval(), LookSchedule::shortest);
}

}  // namespace
}  // namespace errextract
