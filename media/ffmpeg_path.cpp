/*
 * Works out the path of ffmpeg from the path of the running executable, by text alone and without
 * looking at the disk.
 */
#include "media/ffmpeg_path.hpp"

#include <string_view>

namespace snip::media {

Result<std::string> ffmpeg_path_for(const std::string &exe) {
  const std::size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) {
    return Error{"current executable path has no parent"};
  }
  std::string dir = exe.substr(0, slash);
  const std::size_t dir_slash = dir.find_last_of('/');
  const std::string_view last =
      dir_slash == std::string::npos
          ? std::string_view(dir)
          : std::string_view(dir).substr(dir_slash + 1);
  // "/b/deps/t" gives "/b/ffmpeg"; "deps/t" has no folder above to name, so the bare name is
  // returned.
  if (last == "deps") {
    if (dir_slash == std::string::npos) {
      return std::string("ffmpeg");
    }
    dir.resize(dir_slash);
  }
  return dir + "/ffmpeg";
}

} // namespace snip::media
