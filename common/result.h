// Errors as values: a result holds either what a call made or why it could not, as a kind the
// caller can branch on and a message with the values that were found ("invalid e_type: expected
// 2 (ET_EXEC), but got 1"), ready for a log line.
#pragma once
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zobrin {

template <typename Kind>
struct Error {
  Kind kind;
  std::string message;
};

template <typename T, typename Kind>
class Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Error<Kind> error) : held_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const {
    assert(ok());
    return std::get<0>(held_);
  }
  T& value() {
    assert(ok());
    return std::get<0>(held_);
  }
  const T& operator*() const { return value(); }
  T& operator*() { return value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const { return ok() ? std::get<0>(held_) : std::move(fallback); }

  const Error<Kind>& error() const {
    assert(!ok());
    return std::get<1>(held_);
  }

 private:
  std::variant<T, Error<Kind>> held_;
};

// A call that makes nothing: success, or its error.
template <typename Kind>
class Result<void, Kind> {
 public:
  Result() = default;
  Result(Error<Kind> error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error<Kind>& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error<Kind>> error_;
};

template <typename Kind>
using Status = Result<void, Kind>;

}  // namespace zobrin
