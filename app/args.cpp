/*
 * Turns one command's JSON arguments into typed C++ values, or into an Error that names the
 * command and the key. A required read looks the key up, checks the JSON type and only then
 * converts, so a wrong type comes back as a failed Result and not as a JSON exception. The
 * optional reads settle absent and null first. The reader holds a view of the command name and a
 * reference to the JSON, so both must outlive it.
 */
#include "app/args.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>

namespace snip {

// The pointer leads into args_ itself, so it holds only while that JSON lives unchanged. Arguments
// that are not an object read as a missing key.
Result<const Json *> ArgReader::find(std::string_view key) const {
  if (args_.is_object()) {
    const auto it = args_.find(std::string(key));
    if (it != args_.end()) {
      return &*it;
    }
  }
  return Error{"invalid args for command " + std::string(command_) +
               ": missing required key " + std::string(key)};
}

// Reports the JSON type and not the value: -1 given to whole_number ends in "expected a whole
// number from 0, found number".
Error ArgReader::mismatch(std::string_view key, std::string_view expected,
                          const Json &found) const {
  return Error{"invalid args for command " + std::string(command_) + ": key " +
               std::string(key) + ": expected " + std::string(expected) +
               ", found " + found.type_name()};
}

template <class T>
Result<T> ArgReader::typed(std::string_view key,
                           bool (Json::*is)() const noexcept,
                           std::string_view expected) const {
  auto v = find(key);
  if (!v) {
    return v.failure();
  }
  // This test has to come before get, which throws on a type it cannot convert.
  if (!((*v)->*is)()) {
    return mismatch(key, expected, **v);
  }
  return (*v)->get<T>();
}

Result<std::string> ArgReader::text(std::string_view key) const {
  return typed<std::string>(key, &Json::is_string, "a string");
}

Result<std::string> ArgReader::path(std::string_view key) const {
  auto t = text(key);
  if (!t) {
    return t;
  }
  return text::from_wire(*t);
}

Result<double> ArgReader::number(std::string_view key) const {
  return typed<double>(key, &Json::is_number, "a number");
}

// The test goes by how the JSON stores the number: a parsed 5 passes, while -1 and 5.0 are
// refused.
Result<std::uint64_t> ArgReader::whole_number(std::string_view key) const {
  return typed<std::uint64_t>(key, &Json::is_number_unsigned,
                              "a whole number from 0");
}

Result<const Json *> ArgReader::object(std::string_view key) const {
  auto found = find(key);
  if (!found) {
    return found.failure();
  }
  if (!(*found)->is_object()) {
    return mismatch(key, "an object", **found);
  }
  return *found;
}

Result<const Json *> ArgReader::array(std::string_view key) const {
  auto found = find(key);
  if (!found) {
    return found.failure();
  }
  if (!(*found)->is_array()) {
    return mismatch(key, "a list", **found);
  }
  return *found;
}

Result<std::optional<std::string>>
ArgReader::optional_text(std::string_view key) const {
  // Null has to be caught here, as text() would refuse it as a mismatch.
  if (!args_.is_object() || !args_.contains(key) || args_.at(key).is_null()) {
    return std::optional<std::string>();
  }
  auto t = text(key);
  if (!t) {
    return t.failure();
  }
  return std::optional<std::string>(std::move(*t));
}

Result<std::optional<double>>
ArgReader::optional_number(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key) || args_.at(key).is_null()) {
    return std::optional<double>();
  }
  auto n = number(key);
  if (!n) {
    return n.failure();
  }
  return std::optional<double>(*n);
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  return typed<bool>(key, &Json::is_boolean, "a boolean");
}

Result<bool> ArgReader::optional_boolean(std::string_view key) const {
  if (!args_.is_object()) {
    return false;
  }
  const auto it = args_.find(std::string(key));
  if (it == args_.end() || it->is_null()) {
    return false;
  }
  // Only absent and null read as false; 0 or the text "false" is an error.
  if (!it->is_boolean()) {
    return mismatch(key, "a boolean", *it);
  }
  return it->get<bool>();
}

Result<std::optional<std::vector<int>>>
ArgReader::optional_indexes(std::string_view key) const {
  if (!args_.is_object()) {
    return std::optional<std::vector<int>>();
  }
  const auto it = args_.find(std::string(key));
  if (it == args_.end() || it->is_null()) {
    return std::optional<std::vector<int>>();
  }
  if (!it->is_array() || it->empty()) {
    return mismatch(key, "a non-empty list of stream indexes", *it);
  }
  std::vector<int> indexes;
  for (const Json &item : *it) {
    // An unsigned value too big for int64 turns negative in get, so 18446744073709551615 reads as
    // -1 and is refused too. The upper bound keeps the later get<int> exact.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
        item.get<std::int64_t>() > 65535) {
      return mismatch(key, "a non-empty list of stream indexes", item);
    }
    const int index = item.get<int>();
    // The caller's order is kept, and [2, 0, 2] fails at its third item.
    if (std::find(indexes.begin(), indexes.end(), index) != indexes.end()) {
      return Error{"invalid args for command " + std::string(command_) +
                   ": key " + std::string(key) + ": stream " +
                   std::to_string(index) + " is listed twice"};
    }
    indexes.push_back(index);
  }
  return std::optional<std::vector<int>>(std::move(indexes));
}

} // namespace snip
