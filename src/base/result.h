// The one way an operation that can fail says so: its value, or the reason it failed.
#ifndef ERREXTRACT_BASE_RESULT_H_
#define ERREXTRACT_BASE_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace errextract {

/// Why an operation failed, in words for the user ("cannot open PROJECT.LOG: Permission
/// denied"), with no full stop or line end.
struct Failure {
  std::string reason;
  /// The host's error number (errno, or GetLastError) behind it, where one is; else 0.
  std::uint32_t host_error = 0;
};

/// The value of an operation that succeeded, or the failure `E` (a `Failure`, or a kind of one
/// that says more) of one that did not: never both, never neither. A `Result<void>` holds only
/// the failure, if any.
template <typename T, typename E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(E failure) : failure_(std::move(failure)) {}

  /// True when the operation succeeded.
  explicit operator bool() const { return value_.has_value(); }

  /// The value; only when the operation succeeded.
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return *std::move(value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// Why it failed; only when it did.
  const std::string& error() const { return failure_.reason; }
  const E& failure() const { return failure_; }

  /// True when the operation succeeded with `value`.
  friend bool operator==(const Result& result, const T& value) {
    return result && *result == value;
  }

 private:
  // Two members rather than a variant: GCC 12 takes a variant's inactive string for a live one
  // and warns of a bad free when the value is moved out.
  std::optional<T> value_;
  E failure_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E failure) : failure_(std::move(failure)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const std::string& error() const { return failure_.reason; }
  const E& failure() const { return failure_; }

 private:
  E failure_;
  bool failed_ = false;
};

}  // namespace errextract

#endif  // ERREXTRACT_BASE_RESULT_H_
