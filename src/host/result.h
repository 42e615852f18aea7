// The one form in which a call says "failed, and here is why": a value or the reason, in a
// Result. Every host call that can fail for a reason worth showing returns one, and the layers
// above use the same form for their own failures; the run decides what the user reads.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace siltrow::host {

// Why a call failed; a failed Result of any value type is made from it. The reason is one line
// of text ("connect: Connection refused") unless a caller needs more than a line to report.
template <typename Why = std::string>
struct Failure {
  Why reason;
};
template <typename Why>
Failure(Why) -> Failure<Why>;
Failure(const char*) -> Failure<std::string>;
Failure(char*) -> Failure<std::string>;

// The value of a call that succeeded, or the reason of one that failed. Cheap to move (the
// value is moved, a reason of text is moved), and a move-only value is fine. value() may be
// read only after ok(); reason() is empty (a default Why) after a success.
template <typename T, typename Why = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename W>
  Result(Failure<W> failure) : state_(std::in_place_index<1>, std::move(failure.reason)) {}

  bool ok() const { return state_.index() == 0; }

  T& value() & { return *std::get_if<0>(&state_); }
  const T& value() const& { return *std::get_if<0>(&state_); }
  T&& value() && { return std::move(*std::get_if<0>(&state_)); }

  const Why& reason() const {
    static const Why kNone{};
    const Why* reason = std::get_if<1>(&state_);
    return reason ? *reason : kNone;
  }

 private:
  std::variant<T, Why> state_;
};

// A call that gives no value: success (made by `{}`) or the reason of a failure.
template <typename Why>
class [[nodiscard]] Result<void, Why> {
 public:
  Result() = default;
  template <typename W>
  Result(Failure<W> failure) : failed_(true), reason_(std::move(failure.reason)) {}

  bool ok() const { return !failed_; }
  const Why& reason() const { return reason_; }

 private:
  bool failed_ = false;
  Why reason_{};
};

using Status = Result<void>;

}  // namespace siltrow::host
