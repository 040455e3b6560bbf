// The one way an operation that can fail says so: its value, or the reason it failed.
#ifndef ERREXTRACT_RESULT_H_
#define ERREXTRACT_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace errextract {

/// Why an operation failed, in words for the user ("cannot open PROJECT.LOG: Permission
/// denied"), with no full stop or line end.
struct Failure {
  std::string reason;
};

/// The value of an operation that succeeded, or the `Failure` of one that did not: never both,
/// never neither. A `Result<void>` holds only the failure, if any.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  /// True when the operation succeeded.
  explicit operator bool() const { return state_.index() == 0; }

  /// The value; only when the operation succeeded.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// Why it failed; only when it did.
  const std::string& error() const { return std::get<1>(state_).reason; }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const std::string& error() const { return failure_.reason; }

 private:
  Failure failure_;
  bool failed_ = false;
};

}  // namespace errextract

#endif  // ERREXTRACT_RESULT_H_
