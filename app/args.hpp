#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snip {

// Reads one command's arguments by key. Each failure names the command and
// the key; a number accepts any JSON number, null is never a text.
class ArgReader {
public:
  ArgReader(std::string_view command, const Json &args)
      : command_(command), args_(args) {}

  [[nodiscard]] Result<std::string> text(std::string_view key) const;
  // A text that names a file, in the wire form (text::from_wire): the
  // path's own bytes.
  [[nodiscard]] Result<std::string> path(std::string_view key) const;
  [[nodiscard]] Result<double> number(std::string_view key) const;
  // A whole number from 0, as JSON writes one (no fraction, no exponent).
  [[nodiscard]] Result<std::uint64_t> whole_number(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  // A boolean that may be absent or null, which reads as false.
  [[nodiscard]] Result<bool> optional_boolean(std::string_view key) const;
  // A JSON object or list, as it stands.
  [[nodiscard]] Result<const Json *> object(std::string_view key) const;
  [[nodiscard]] Result<const Json *> array(std::string_view key) const;
  // A text that may be absent or null, which reads as nothing.
  [[nodiscard]] Result<std::optional<std::string>>
  optional_text(std::string_view key) const;
  // A number that may be absent or null, which reads as nothing.
  [[nodiscard]] Result<std::optional<double>>
  optional_number(std::string_view key) const;
  [[nodiscard]] std::string command() const { return std::string(command_); }
  [[nodiscard]] const Json &args() const { return args_; }
  // An optional list of distinct stream indexes (integers from 0); absent
  // or null gives nothing.
  [[nodiscard]] Result<std::optional<std::vector<int>>>
  optional_indexes(std::string_view key) const;

private:
  [[nodiscard]] Result<const Json *> find(std::string_view key) const;
  template <class T>
  [[nodiscard]] Result<T> typed(std::string_view key,
                                bool (Json::*is)() const noexcept,
                                std::string_view expected) const;
  [[nodiscard]] Error mismatch(std::string_view key, std::string_view expected,
                               const Json &found) const;

  std::string_view command_;
  const Json &args_;
};

} // namespace snip
