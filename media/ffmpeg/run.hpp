#pragma once

#include "media/trim.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snip::media {

// Figures of one run, fed line by line from FFmpeg's -progress report.
class ProgressState {
public:
  ProgressState(double clip_secs, std::string output_path)
      : clip_secs_(clip_secs), output_path_(std::move(output_path)) {}

  // Returns the message that a "progress" line asks for, if any.
  std::optional<TrimProgress> apply_progress_line(std::string_view line);
  // The video frames written, from the report's "frame" lines.
  [[nodiscard]] long long frames() const { return frames_; }

private:
  double clip_secs_;
  std::string output_path_;
  double out_time_secs_ = 0;
  long long frames_ = 0;
  std::string speed_;
};

TrimProgress error_progress(std::string text);

// How a run that failed says FFmpeg ended: "ffmpeg exited with code
// Some(N)", or "None" when a signal killed it.
std::string exit_text(const process::Exit &exit);

// The last line FFmpeg wrote on standard error that holds any text, cut to
// a bounded length: the reason a failed run gives.
class LastError {
public:
  static constexpr std::size_t kMaxBytes = 500;
  void feed(std::string_view bytes);
  [[nodiscard]] std::string text() const;

private:
  std::string last_;
};

// How one FFmpeg run in the trim slot ended.
struct RunEnd {
  // Why it failed ("ffmpeg exited with code ...: reason"); nothing when it
  // succeeded and no cancel came.
  std::optional<std::string> error;
  // Its report's final "progress=end" message, when it wrote one.
  std::optional<TrimProgress> end;
  long long frames = 0; // video frames written, as it reported them
};

// Runs FFmpeg (arguments with "-progress pipe:1") with its child in the
// claimed slot, passing each "trimming" message on as the report comes,
// and each line of its log to `on_log` where there is one. Fails only
// when FFmpeg cannot start. A cancel answered ok wins even over an FFmpeg
// that ended on its own just before the kill.
using LogSink = std::function<void(std::string_view line)>;
Result<RunEnd>
run_in_slot(const std::string &ffmpeg, const std::vector<std::string> &args,
            TrimProcess &slot, double clip_secs, const std::string &output_path,
            const ProgressSink &on_progress, const LogSink &on_log = {});

} // namespace snip::media
