#include "media/preview.hpp"

#include "base/text.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "process/runner.hpp"

#include <chrono>
#include <cmath>

namespace snip::media {

Result<std::string> still_frame(const std::string &ffmpeg,
                                const std::string &path, double secs) {
  if (!std::isfinite(secs) || secs < 0) {
    return Error{"The still frame's time must be 0 or more seconds"};
  }
  // FFmpeg counts -ss from the file's start, as the core's clock does. The
  // first video that is no cover, at most 1280 pixels wide.
  auto run = process::Command(ffmpeg)
                 .args({"-nostdin",
                        "-v",
                        "error",
                        "-ss",
                        format_seek_time(secs),
                        "-i",
                        file_argument(path),
                        "-map",
                        "0:V:0",
                        "-frames:v",
                        "1",
                        "-vf",
                        "scale='min(1280,iw)':-2",
                        "-c:v",
                        "mjpeg",
                        "-q:v",
                        "3",
                        "-f",
                        "image2pipe",
                        "-"})
                 // A damaged file may make FFmpeg read far; the page asks
                 // again for the next frame it wants.
                 .run(std::chrono::seconds(20));
  if (!run) {
    return run.failure();
  }
  if (run->exit_code != 0 || run->stdout_bytes.empty()) {
    const std::string why = text::utf8_lossy(run->stderr_bytes);
    return Error{"No frame at " + format_seek_time(secs) +
                 (why.empty() ? std::string() : ": " + why)};
  }
  return std::move(run->stdout_bytes);
}

} // namespace snip::media
