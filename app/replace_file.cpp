/*
 * Writes the new contents to a neighbouring ".new" file, then renames that over the target.
 */
#include "app/replace_file.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace snip {

Status replace_file(const std::string &path, std::string_view contents) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An error here is not reported by itself: if the folder is still missing, opening the new file
  // fails below.
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string next = path + ".new";
  {
    // The inner block closes the stream before the rename, since Windows can refuse to rename a
    // file that is open.
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out.flush()) {
      return Error{"Cannot write " + next};
    }
  }
  fs::rename(next, path, ec);
  if (ec) {
    return Error{"Cannot write " + path + ": " + ec.message()};
  }
  return ok_status();
}

} // namespace snip
