/*
 * Runs a function on a thread from CreateThread and waits for it on destruction; the function and
 * handle live in a heap-held Running, whose address the thread keeps using even when the owning
 * Thread is moved.
 */
#include <windows.h>

#include <utility>

#include "platform/handle_windows.h"
#include "platform/thread.h"

namespace errextract::platform {

struct Thread::Running {
  std::function<void()> work;
  Handle thread;
};

namespace {

DWORD WINAPI run(void* running) {
  static_cast<Thread::Running*>(running)->work();
  return 0;
}

}  // namespace

Result<Thread> Thread::start(std::function<void()> work) {
  auto running = std::make_unique<Running>();
  running->work = std::move(work);
  running->thread = owned(CreateThread(nullptr, 0, run, running.get(), 0, nullptr));
  if (!running->thread.valid()) {
    const Failure cause = system_failure();
    return Failure{"cannot start a thread: " + cause.reason, cause.host_error};
  }
  return Thread(std::move(running));
}

Thread::Thread(std::unique_ptr<Running> running) : running_(std::move(running)) {}
Thread::Thread(Thread&& other) noexcept = default;

Thread::~Thread() {
  // A moved-from Thread holds null and has nothing to wait for.
  if (running_ != nullptr) {
    WaitForSingleObject(handle_of(running_->thread), INFINITE);
  }
}

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) {
    return 1;
  }
  unsigned count = 0;
  // Each step clears the lowest set bit, so a mask of binary 1011 goes 1010, 1000, 0 and counts 3.
  for (; process != 0; process &= process - 1) {
    ++count;
  }
  return count;
}

}  // namespace errextract::platform
