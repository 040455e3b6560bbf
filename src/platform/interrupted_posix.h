// The one loop around a POSIX call that a signal handler may cut short.
#ifndef ERREXTRACT_PLATFORM_INTERRUPTED_POSIX_H_
#define ERREXTRACT_PLATFORM_INTERRUPTED_POSIX_H_

#include <cerrno>

namespace errextract::platform {

/// Calls `call` (a POSIX call that returns a negative number and sets errno when it fails) until
/// it returns other than a failure with EINTR, and returns what it returned then: a signal that
/// arrives while it waits is no failure of the caller's.
template <typename Call>
auto retried_when_interrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

}  // namespace errextract::platform

#endif  // ERREXTRACT_PLATFORM_INTERRUPTED_POSIX_H_
