#pragma once
// Expected-style results: a value, or an error made of a code and the plain
// text that reaches the user unchanged. Nothing in the core throws across its
// borders.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace pellvane::core {

enum class ErrorCode {
  NotGranted,       // path missing from the allowed-path registry
  InvalidArgument,  // a caller handed in something of the wrong form
  NotFound,
  System,  // an operating-system call failed; message carries "(os error N)"
  TooLarge,
  Format,        // malformed data (manifest, signature, archive ...)
  Verification,  // a signature or version check failed
  Network,
  Internal,
};

struct Error {
  ErrorCode code = ErrorCode::Internal;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const noexcept { return std::holds_alternative<T>(state_); }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & {
    assert(ok());
    return std::get<T>(state_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok());
    return std::get<T>(state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::get<T>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const& {
    assert(!ok());
    return std::get<Error>(state_);
  }
  [[nodiscard]] Error&& error() && {
    assert(!ok());
    return std::get<Error>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// A result that carries no value on success.
struct Ok {
  friend bool operator==(const Ok&, const Ok&) = default;
};
using Status = Result<Ok>;

[[nodiscard]] inline Error makeError(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

}  // namespace pellvane::core
