#pragma once

#include <utility>
#include <windows.h>

namespace snip {

// Sole owner of a Windows handle; closes it once. Null and
// INVALID_HANDLE_VALUE both mean "none".
class UniqueHandle {
public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle &) = delete;
  UniqueHandle &operator=(const UniqueHandle &) = delete;
  UniqueHandle(UniqueHandle &&o) noexcept : h_(o.release()) {}
  UniqueHandle &operator=(UniqueHandle &&o) noexcept {
    if (this != &o) {
      reset(o.release());
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return h_; }
  explicit operator bool() const {
    return h_ != nullptr && h_ != INVALID_HANDLE_VALUE;
  }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (*this) {
      CloseHandle(h_);
    }
    h_ = h;
  }

private:
  HANDLE h_ = nullptr;
};

} // namespace snip
