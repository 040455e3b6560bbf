// The one owner of the host's open files, pipes and directories.
#ifndef ERREXTRACT_PLATFORM_HANDLE_H_
#define ERREXTRACT_PLATFORM_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/byte_stream.h"
#include "base/result.h"

namespace errextract::platform {

/// The host's error number of the last call on this thread that failed: errno, or GetLastError.
std::uint32_t last_error();

/// The host's words for its error number `error` (errno, or GetLastError), with no full stop or
/// line end, in the encoding of `log_bytes`.
std::string error_text(std::uint32_t error);

/// The failure of the last call on this thread that failed, in the host's words.
inline Failure system_failure() {
  const std::uint32_t error = last_error();
  return Failure{error_text(error), error};
}

/// One read of at most `size` bytes from `handle` (a file descriptor, or a Windows HANDLE),
/// taken again when a signal cut it short: the count read, 0 at the end (of a pipe too, once
/// every writer has closed it), or why it failed.
Result<std::size_t> read_some(std::intptr_t handle, char* buffer, std::size_t size);

/// Writes all `size` bytes to `handle`, in as many writes as it takes; fails when one did.
Result<void> write_all(std::intptr_t handle, const char* data, std::size_t size);

/// An open file, pipe or directory of the host (a file descriptor, or a Windows HANDLE), closed
/// when this is destroyed. It moves but is never copied, so exactly one owner closes it.
class Handle {
 public:
  /// The value that holds nothing; a host's "no handle" value is stored as this one.
  static constexpr std::intptr_t none = -1;

  Handle() = default;
  explicit Handle(std::intptr_t value) : value_(value) {}
  /// What closing reports is lost here: an owner that writes closes first, and checks.
  ~Handle() { static_cast<void>(close()); }
  Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, none)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      static_cast<void>(close());
      value_ = std::exchange(other.value_, none);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return value_ != none; }
  std::intptr_t get() const { return value_; }
  /// The descriptor of a POSIX host.
  int descriptor() const { return static_cast<int>(value_); }

  /// Closes what is held, if anything. Fails when the host reports a failure: a write that a
  /// full disk refused may show only here.
  Result<void> close();

  /// Gives up what is held, unclosed, to the caller, who closes it from then on.
  std::intptr_t release() { return std::exchange(value_, none); }

  Result<std::size_t> read_some(char* buffer, std::size_t size) const {
    return platform::read_some(value_, buffer, size);
  }
  Result<void> write_all(const char* data, std::size_t size) const {
    return platform::write_all(value_, data, size);
  }

 private:
  std::intptr_t value_ = none;
};

/// A file written through a handle it does not own.
class HandleSink final : public ByteSink {
 public:
  explicit HandleSink(const Handle& file) : file_(file) {}

  Result<void> write(const char* data, std::size_t size) override {
    return file_.write_all(data, size);
  }

 private:
  const Handle& file_;
};

}  // namespace errextract::platform

#endif  // ERREXTRACT_PLATFORM_HANDLE_H_
