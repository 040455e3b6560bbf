#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/handle.h"
#include "platform/thread.h"

namespace errextract::platform {

struct Thread::Running {
  std::function<void()> work;
  pthread_t thread{};
};

namespace {

void* run(void* running) {
  static_cast<Thread::Running*>(running)->work();
  return nullptr;
}

}  // namespace

Result<Thread> Thread::start(std::function<void()> work) {
  auto running = std::make_unique<Running>();
  running->work = std::move(work);
  // pthread_create returns its error rather than setting errno.
  if (const int error = pthread_create(&running->thread, nullptr, run, running.get()); error != 0) {
    const auto number = static_cast<std::uint32_t>(error);
    return Failure{"cannot start a thread: " + error_text(number), number};
  }
  return Thread(std::move(running));
}

Thread::Thread(std::unique_ptr<Running> running) : running_(std::move(running)) {}
Thread::Thread(Thread&& other) noexcept = default;

Thread::~Thread() {
  if (running_ != nullptr) {
    pthread_join(running_->thread, nullptr);
  }
}

unsigned usable_cores() {
#if defined(__linux__)
  // A machine of more than 1024 cores, past what the set holds, fails this: the count online
  // then stands for it.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace errextract::platform
