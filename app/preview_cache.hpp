#pragma once

#include "app/foreground.hpp"
#include "base/result.hpp"
#include "media/preview.hpp"
#include "media/probe.hpp"

#include "base/served.hpp"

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

  using Answer = Served;

  // One part of the preview: the plan (JSON), the init segment, the head
  // (the first keyframe and a quarter second), media segment `index`,
  // that segment up to a seek's target `secs`, or a JPEG still at `secs`
  // (for a file no player path shows).
  struct Part {
    enum class Kind { Plan, Init, Head, Segment, SegmentUntil, Frame };
    Kind kind = Kind::Plan;
    std::size_t index = 0;
    double secs = 0;
    // The audio stream the preview plays (media::kDefaultSound: the
    // file's own choice).
    int sound = media::kDefaultSound;
  };
  // The part a request names as the page writes it: "plan", "init",
  // "head", "N", "N@SECONDS" or "frame:SECONDS", each after "aS:" where
  // the preview plays audio stream S.
  static std::optional<Part> part_named(std::string_view what);

  // Opening another file closes the last one's source.
  Result<Answer> answer(const std::string &file, const Part &part);
  // The same for the part a request names; an unknown one is refused.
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
  int sound_ = media::kDefaultSound;
  std::unique_ptr<media::PreviewSource> source_;
};

} // namespace snip
