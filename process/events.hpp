#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace snip::process {

// What a running child reports, in the order it happens: its lines (each
// with its line end), a failure to read or wait, and its end.
struct StdoutLine {
  std::string bytes;
};
struct StderrLine {
  std::string bytes;
};
struct Failure {
  std::string text;
};
struct Exit {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
};
using ChildEvent = std::variant<StdoutLine, StderrLine, Failure, Exit>;

} // namespace snip::process
