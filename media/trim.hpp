#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "media/trim_process.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snip::media {

struct TrimProgress {
  std::string status; // "trimming", "done" or "error"
  double progress = 0;
  std::string speed;
  double out_time_secs = 0;
  std::optional<std::string> error;
  std::optional<std::string> output_path;
};

Json to_json(const TrimProgress &p);

struct TrimRequest {
  std::string input_path;
  std::string output_path;
  double start_secs = 0;
  double end_secs = 0;
  bool remove_audio = false;
  // The stream indexes to keep, each mapped and copied; absent keeps
  // FFmpeg's own choice of streams.
  std::optional<std::vector<int>> tracks;
  // Starts on the in point's own frame: the pictures up to the first clean
  // keyframe are encoded again, the rest is copied.
  bool exact_start = false;
};

// "HH:MM:SS.mmm" for FFmpeg's -ss; hours grow past two digits as needed.
std::string format_seek_time(double secs);
// Exactly three decimals, nearest thousandth, ties to even.
std::string format_duration_text(double secs);
// The whole FFmpeg argument list of a trim that writes to `write_to` (the
// clip length must be > 0).
std::vector<std::string> trim_arguments(const TrimRequest &request,
                                        const std::string &write_to);

// Figures of one run, fed line by line from FFmpeg's -progress report.
class ProgressState {
public:
  ProgressState(double clip_secs, std::string output_path)
      : clip_secs_(clip_secs), output_path_(std::move(output_path)) {}

  // Returns the message that a "progress" line asks for, if any.
  std::optional<TrimProgress> apply_progress_line(std::string_view line);

private:
  double clip_secs_;
  std::string output_path_;
  double out_time_secs_ = 0;
  std::string speed_;
};

TrimProgress error_progress(std::string text);

// How a run that failed says FFmpeg ended: "ffmpeg exited with code
// Some(N)", or "None" when a signal killed it.
std::string exit_text(const process::Exit &exit);

constexpr const char *kEmptyClip =
    "The clip is empty: the input holds nothing between the in and out "
    "points";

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

using ProgressSink = std::function<void(const TrimProgress &)>;

// Refuses times that are not finite, a negative start, and a clip that
// does not end after it starts.
Status check_trim_range(const TrimRequest &request);

// Runs one trim to its end. Fails only before FFmpeg runs; once it runs,
// everything is reported through `send`. The clip is written beside the
// output under a temporary name and takes the output's place only when
// FFmpeg succeeds.
Status trim_video(const std::string &ffmpeg, SlotClaim claim,
                  const TrimRequest &request, const ProgressSink &send);
// The same, claiming the slot first.
Status trim_video(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send);

inline constexpr const char *kAnotherTrim = "Another trim is already running";

} // namespace snip::media
