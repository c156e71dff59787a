/*
 * Reads a file whole into memory, up to a limit the caller sets.
 */
#include "app/read_file.hpp"

#include "base/text.hpp"

#include <fstream>

namespace snip {

Result<std::string> read_small_file(const std::string &path, std::size_t max,
                                    std::string_view what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Error{"Cannot read " + text::to_wire(path)};
  }
  std::string contents;
  // Reads one byte past `max` at most: with a max of 4, four bytes pass and a fifth ends the loop
  // and is refused.
  for (char c = 0; contents.size() <= max && file.get(c);) {
    contents.push_back(c);
  }
  if (contents.size() > max) {
    return Error{"This file is too large to be " + std::string(what)};
  }
  return contents;
}

} // namespace snip
