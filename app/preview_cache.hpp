#pragma once

#include "app/foreground.hpp"
#include "base/result.hpp"
#include "media/preview.hpp"
#include "media/probe.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace snip {

// The preview of the file the player shows, from one open source: its
// plan and its segments, as the media server hands them to the page.
class PreviewCache {
public:
  // `ffmpeg` decodes the still frames.
  explicit PreviewCache(Result<std::string> ffmpeg)
      : ffmpeg_(std::move(ffmpeg)) {}

  struct Answer {
    std::string body;
    std::string content_type;
  };
  // `what`: "plan" (JSON), "init", "head", a media segment's number,
  // "N@SECONDS" (segment N up to a seek's target, the rest kept), or
  // "frame:SECONDS" (a JPEG still, for a file no player path shows).
  // Opening another file closes the last one's source.
  Result<Answer> answer(const std::string &file, std::string_view what);

  // What the probe says of `file`, read from the source opened for its
  // preview, when one is (the page asks for the plan first); nothing
  // otherwise, or when that opening gave no duration.
  std::optional<media::VideoInfo> probe(const std::string &file);

  // Held while an answer is made: the keyframe pass waits on it.
  Foreground &foreground() { return foreground_; }

private:
  Result<std::string> ffmpeg_;
  Foreground foreground_;
  std::mutex mutex_;
  std::string file_;
  std::unique_ptr<media::PreviewSource> source_;
};

} // namespace snip
