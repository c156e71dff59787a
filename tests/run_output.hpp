#pragma once

#include <string>

namespace snip::test {

// What a program wrote, as the runner's run() collected it: run() adds a
// line feed after each line, which this takes back out.
inline std::string as_written(const std::string &collected) {
  std::string o;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    o += collected[i];
    if (collected[i] == '\n' && i + 1 < collected.size() &&
        collected[i + 1] == '\n') {
      ++i;
    }
  }
  return o;
}

} // namespace snip::test
