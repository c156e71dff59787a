/*
 * Saves the picture a video shows at a given time as a PNG or JPEG. The request is checked and the
 * encoder picked by the output's extension before the video is read. The time asked is then moved
 * back to the start of the frame on show, as FFmpeg's seek gives the first frame from a point
 * onwards. FFmpeg writes to a temporary output, and the commit comes last, so an earlier failure
 * returns without it.
 */
#include "media/capture.hpp"

#include "base/text.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "media/ffmpeg/output_file.hpp"
#include "media/formats.hpp"
#include "media/keyframes.hpp"
#include "process/runner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace snip::media {

namespace {

// The encoder for the extension, or nothing for one it does not write.
std::optional<std::vector<std::string>> encoder_for(const std::string &path) {
  const std::string ext = extension_of(path);
  if (ext == "png") {
    return std::vector<std::string>{"-c:v", "png"};
  }
  if (ext == "jpg" || ext == "jpeg") {
    return std::vector<std::string>{"-c:v", "mjpeg", "-q:v", "2"};
  }
  return std::nullopt;
}

// When the frame shown at `secs` is first shown.
Result<double> shown_at(const std::string &path, double secs) {
  auto frames = read_frame_times(path, secs);
  if (!frames) {
    return frames.failure();
  }
  const std::vector<double> &t = frames->times;
  if (t.empty()) {
    return Error{"The video has no frame at " + format_seek_time(secs)};
  }
  // The last frame starting at or before `secs`: with frames at 0, 0.04 and 0.08, 0.05 gives 0.04.
  // The microsecond added lets a time rounded just under a frame's start still find that frame. A
  // time before the first frame gives the first.
  const auto after = std::upper_bound(t.begin(), t.end(), secs + 1e-6);
  return after == t.begin() ? t.front() : *(after - 1);
}

} // namespace

Status capture_frame(const std::string &ffmpeg, const CaptureRequest &request) {
  // NaN needs the finite check, as it would pass `< 0`.
  if (!std::isfinite(request.time_secs) || request.time_secs < 0) {
    return Error{"capture_frame: \"timeSecs\" must be 0 or more seconds"};
  }
  auto encoder = encoder_for(request.output_path);
  if (!encoder) {
    return Error{"capture_frame: the picture is saved as .png or .jpg"};
  }
  if (auto ok = check_not_input(request.path, request.output_path); !ok) {
    return ok;
  }
  auto frame = shown_at(request.path, request.time_secs);
  if (!frame) {
    return frame.failure();
  }
  auto temp = TempOutput::create(request.output_path);
  if (!temp) {
    return temp.failure();
  }
  // Half a millisecond early, so that FFmpeg's first frame from there is
  // that one whatever the rounding; FFmpeg turns the picture as shown.
  std::vector<std::string> args = {
      "-nostdin",  "-v",
      "error",     "-y",
      "-ss",       format_seek_time(std::max(0.0, *frame - 0.0005)),
      "-i",        file_argument(request.path),
      "-map",      "0:V:0",
      "-frames:v", "1",
      "-vf",       "scale=iw*sar:ih,setsar=1"};
  args.insert(args.end(), encoder->begin(), encoder->end());
  // The format is named outright, so it does not hang on the temporary path's extension; `-update
  // 1` makes image2 write that one path, not a numbered series.
  args.insert(args.end(), {"-f", "image2", "-update", "1", temp->path()});
  auto run = process::Command(ffmpeg).args(args).run(std::chrono::seconds(60));
  if (!run) {
    return run.failure();
  }
  std::error_code ec;
  if (run->exit_code != 0 ||
      std::filesystem::file_size(temp->path(), ec) == 0) {
    const std::string why = text::utf8_lossy(run->stderr_bytes);
    return Error{"No frame saved at " + format_seek_time(*frame) +
                 (why.empty() ? std::string() : ": " + why)};
  }
  return temp->commit();
}

} // namespace snip::media
