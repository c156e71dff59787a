/*
 * Answers requests for parts of a video's preview, keeping one source open between them. A
 * request's text is first turned into a Part; stills then go to ffmpeg, and the other kinds are
 * read from the open source, which is replaced when the file or the audio stream changes. The
 * mutex guards the source together with the file and stream it was opened for. The probe reuses
 * that source but does not open one.
 */
#include "app/preview_cache.hpp"

#include "base/file_status.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace snip {

namespace {

// The whole of `text` as a number, or nothing.
template <typename T> std::optional<T> number_of(std::string_view text) {
  T n{};
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so the end is compared too: "12x" would
  // otherwise pass as 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return n;
}

} // namespace

std::optional<PreviewCache::Part>
PreviewCache::part_named(std::string_view what) {
  if (what.starts_with('a')) {
    const auto colon = what.find(':');
    const auto sound = colon == std::string_view::npos
                           ? std::nullopt
                           : number_of<unsigned>(what.substr(1, colon - 1));
    auto part = sound ? part_named(what.substr(colon + 1)) : std::nullopt;
    // A rest that already carries its own stream is refused, so prefixes cannot be nested. The
    // number must also fit an int for the cast below.
    if (!part || part->sound != media::kDefaultSound ||
        *sound > static_cast<unsigned>(std::numeric_limits<int>::max())) {
      return std::nullopt;
    }
    part->sound = static_cast<int>(*sound);
    return part;
  }
  using PartKind = Part::Kind;
  if (what == "plan" || what == "init" || what == "head") {
    return Part{what == "plan"   ? PartKind::Plan
                : what == "init" ? PartKind::Init
                                 : PartKind::Head};
  }
  if (what.starts_with("frame:")) {
    // from_chars also reads "inf" and "nan", hence the check that the time is finite.
    const auto t = number_of<double>(what.substr(6));
    return t && std::isfinite(*t) ? std::optional(Part{PartKind::Frame, 0, *t})
                                  : std::nullopt;
  }
  if (auto index = number_of<std::size_t>(what)) {
    return Part{PartKind::Segment, *index};
  }
  const auto at = what.find('@');
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const auto index = number_of<std::size_t>(what.substr(0, at));
  const auto secs = number_of<double>(what.substr(at + 1));
  if (!index || !secs || !std::isfinite(*secs)) {
    return std::nullopt;
  }
  return Part{PartKind::SegmentUntil, *index, *secs};
}

Result<PreviewCache::Answer> PreviewCache::answer(const std::string &file,
                                                  std::string_view what) {
  const auto part = part_named(what);
  if (!part) {
    return Error{"No such preview part: " + std::string(what)};
  }
  return answer(file, *part);
}

Result<PreviewCache::Answer> PreviewCache::answer(const std::string &file,
                                                  const Part &part) {
  using PartKind = Part::Kind;
  // Taken before the mutex, so background work is held back also while this answer waits for
  // another to finish.
  const Foreground::Hold hold(foreground_);
  // A still runs its own ffmpeg, beside the segments' source.
  if (part.kind == PartKind::Frame) {
    // A still touches neither the source nor the mutex, so it can be made while a segment is read.
    // A missing ffmpeg fails stills alone.
    if (!ffmpeg_) {
      return ffmpeg_.failure();
    }
    auto jpeg = media::still_frame(*ffmpeg_, file, part.secs);
    if (!jpeg) {
      return jpeg.failure();
    }
    return Answer{std::move(*jpeg), "image/jpeg"};
  }
  // One segment at a time: they read the one open input.
  const std::lock_guard lock(mutex_);
  if (source_ == nullptr || file_ != file || sound_ != part.sound) {
    // The old source is closed before the new one opens. If opening fails, source_ stays null, and
    // the next request tries again whatever file_ still says.
    source_.reset();
    auto opened = media::open_preview(file, part.sound);
    if (!opened) {
      return opened.failure();
    }
    source_ = std::move(*opened);
    file_ = file;
    sound_ = part.sound;
  }
  // Starts as an error, so a kind that sets no bytes is refused rather than answered with nothing.
  Result<std::string> bytes = Error{""};
  switch (part.kind) {
  case PartKind::Plan:
    return Answer{dump_json(media::to_json(source_->plan())),
                  "application/json"};
  case PartKind::Init:
    bytes = source_->init_segment();
    break;
  case PartKind::Head:
    bytes = source_->head_segment();
    break;
  case PartKind::Segment:
    bytes = source_->media_segment(part.index);
    break;
  case PartKind::SegmentUntil:
    bytes = source_->media_segment_until(part.index, part.secs);
    break;
  case PartKind::Frame:
    break; // answered above
  }
  if (!bytes) {
    return bytes.failure();
  }
  return Answer{std::move(*bytes), "video/mp4"};
}

// Waits for an answer in progress, as both use the source. The audio stream is not compared: any
// open source of this file will do.
std::optional<media::VideoInfo> PreviewCache::probe(const std::string &file) {
  const std::lock_guard lock(mutex_);
  if (source_ == nullptr || file_ != file) {
    return std::nullopt;
  }
  const media::PreviewPlan &plan = source_->plan();
  if (plan.reported_duration <= 0) {
    return std::nullopt; // FFmpeg's probe reads such a file to its end
  }
  // The size is not taken from the plan but asked of the disk now, so a file that has gone gives
  // nothing.
  const auto st = file_status(file);
  if (!st) {
    return std::nullopt;
  }
  return media::VideoInfo{plan.reported_duration,
                          plan.codec.empty() ? "unknown" : plan.codec,
                          plan.width,
                          plan.height,
                          static_cast<std::uint64_t>(st->size),
                          std::string(text::path_name(file))};
}

} // namespace snip
