#pragma once

#include <string>
#include <utility>
#include <variant>

namespace snip {

// An error crosses function boundaries as a value carrying its user-facing
// text.
struct Error {
  std::string text;
};

// Either a value or an Error. Kept tiny on purpose: the toolchain has no
// std::expected in C++20.
template <class T> class [[nodiscard]] Result {
public:
  Result(T value)
      : v_(std::move(value)) {} // NOLINT(google-explicit-constructor)
  Result(Error error)
      : v_(std::move(error)) {} // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T &value() & { return std::get<0>(v_); }
  const T &value() const & { return std::get<0>(v_); }
  T &&value() && { return std::get<0>(std::move(v_)); }
  T *operator->() { return &std::get<0>(v_); }
  const T *operator->() const { return &std::get<0>(v_); }
  T &operator*() & { return std::get<0>(v_); }
  const T &operator*() const & { return std::get<0>(v_); }
  T &&operator*() && { return std::get<0>(std::move(v_)); }

  [[nodiscard]] const std::string &error() const {
    return std::get<1>(v_).text;
  }
  // The error alone, to pass up from a function whose Result holds another
  // type: `if (!x) { return x.failure(); }`.
  [[nodiscard]] Error failure() const { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;

inline Status ok_status() { return Unit{}; }

} // namespace snip
