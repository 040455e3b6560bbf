#include <gtest/gtest.h>

#include <cerrno>

#include "platform/interrupted_posix.h"

namespace errextract::platform {
namespace {

// A call that a signal cuts short is taken again until it ends otherwise; a real failure, or a
// success, ends it at once with what the call returned.
TEST(RetriedWhenInterrupted, TakesTheCallAgainOnlyAfterEintr) {
  struct Case {
    int interruptions;
    int last_result;
    int last_error;
  };
  for (const Case& test : {Case{0, 7, 0}, Case{3, 7, 0}, Case{2, -1, EBADF}, Case{0, 0, 0}}) {
    int calls = 0;
    const int result = retried_when_interrupted([&] {
      ++calls;
      if (calls <= test.interruptions) {
        errno = EINTR;
        return -1;
      }
      errno = test.last_error;
      return test.last_result;
    });
    EXPECT_EQ(result, test.last_result);
    EXPECT_EQ(calls, test.interruptions + 1);
  }
}

}  // namespace
}  // namespace errextract::platform
