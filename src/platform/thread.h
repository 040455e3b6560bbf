// A thread of this process, started by the host's own call so that one the host cannot give
// says so as a Result, where std::thread would throw.
#ifndef ERREXTRACT_PLATFORM_THREAD_H_
#define ERREXTRACT_PLATFORM_THREAD_H_

#include <functional>
#include <memory>

#include "base/result.h"

namespace errextract::platform {

/// A thread running one function; waited for when destroyed.
class Thread {
 public:
  /// Runs `work` on a thread of its own. Fails, in the host's words, when the host cannot start
  /// one (too many threads, or too little memory for its stack).
  static Result<Thread> start(std::function<void()> work);

  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&&) = delete;
  /// Waits for `work` to end.
  ~Thread();

  /// What the host needs to run and wait for the thread, and the function it runs.
  struct Running;

 private:
  explicit Thread(std::unique_ptr<Running> running);

  std::unique_ptr<Running> running_;
};

/// How many cores this process may run on: those its affinity allows (what `taskset` or a
/// container's CPU set leaves it), not all the machine has; at least 1.
unsigned usable_cores();

}  // namespace errextract::platform

#endif  // ERREXTRACT_PLATFORM_THREAD_H_
