/*
 * Derives the path of the FFmpeg binary from that of the running executable: the same folder, or
 * the one above when that folder is named "deps".
 */
#include "media/ffmpeg_path.hpp"

#include <string_view>

namespace snip::media {

namespace {

#ifdef _WIN32
constexpr const char *kSeparators = "/\\";
constexpr const char *kFfmpeg = "ffmpeg.exe";
#else
constexpr const char *kSeparators = "/";
constexpr const char *kFfmpeg = "ffmpeg";
#endif

} // namespace

Result<std::string> ffmpeg_path_for(const std::string &exe) {
  const std::size_t slash = exe.find_last_of(kSeparators);
  if (slash == std::string::npos) {
    return Error{"current executable path has no parent"};
  }
  std::string dir = exe.substr(0, slash);
  const std::size_t dir_slash = dir.find_last_of(kSeparators);
  const std::string_view last =
      dir_slash == std::string::npos
          ? std::string_view(dir)
          : std::string_view(dir).substr(dir_slash + 1);
  // "/app/deps/test" gives "/app/ffmpeg"; a relative "deps/test" has no folder left and gives the
  // bare name.
  if (last == "deps") {
    if (dir_slash == std::string::npos) {
      return std::string(kFfmpeg);
    }
    dir.resize(dir_slash);
  }
  return dir + exe[slash] + kFfmpeg;
}

} // namespace snip::media
