#include <pthread.h>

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

}  // namespace errextract::platform
