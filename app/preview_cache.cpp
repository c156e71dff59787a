/*
 * Serves the parts of a video preview from one source that stays open between requests. answer
 * opens the source when the file changes, then picks the part by the text of the request; probe
 * only reads a source that is already open. mutex_ guards source_ and file_ and is held while a
 * segment is made, so probe may wait for one. Still frames use neither field and run without that
 * lock.
 */
#include "app/preview_cache.hpp"

#include "base/file_status.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace snip {

namespace {

// The whole of `text` as a number, or nothing.
template <typename T> std::optional<T> number_of(std::string_view text) {
  T n{};
  // The whole text must be used up: "12" gives 12, but "12@3" gives nothing, which lets answer go
  // on to its '@' case.
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return n;
}

} // namespace

Result<PreviewCache::Answer> PreviewCache::answer(const std::string &file,
                                                  std::string_view what) {
  // Taken before the mutex, so time spent waiting for another segment also counts as foreground
  // work.
  const Foreground::Hold hold(foreground_);
  // A still runs its own ffmpeg, beside the segments' source.
  if (what.starts_with("frame:")) {
    const auto t = number_of<double>(what.substr(6));
    if (!t) {
      return Error{"No such preview part: " + std::string(what)};
    }
    if (!ffmpeg_) {
      return ffmpeg_.failure();
    }
    auto jpeg = media::still_frame(*ffmpeg_, file, *t);
    if (!jpeg) {
      return jpeg.failure();
    }
    return Answer{std::move(*jpeg), "image/jpeg"};
  }
  // One segment at a time: they read the one open input.
  const std::lock_guard lock(mutex_);
  // The null test matters after a failed opening: file_ may still name the earlier file while no
  // source is open.
  if (source_ == nullptr || file_ != file) {
    // The old source is closed before the new one is opened, so two are not open at once.
    source_.reset();
    auto opened = media::open_preview(file);
    if (!opened) {
      return opened.failure();
    }
    source_ = std::move(*opened);
    file_ = file;
  }
  if (what == "plan") {
    return Answer{dump_json(media::to_json(source_->plan())),
                  "application/json"};
  }
  // A placeholder: each branch below either assigns it or returns.
  Result<std::string> bytes = Error{""};
  if (what == "init") {
    bytes = source_->init_segment();
  } else if (what == "head") {
    bytes = source_->head_segment();
  } else if (auto index = number_of<std::size_t>(what)) {
    bytes = source_->media_segment(*index);
  } else if (const auto at = what.find('@'); at != std::string_view::npos) {
    // "N@SECONDS": segment N up to a seek's target.
    const auto part = number_of<std::size_t>(what.substr(0, at));
    const auto secs = number_of<double>(what.substr(at + 1));
    if (!part || !secs || !std::isfinite(*secs)) {
      return Error{"No such preview part: " + std::string(what)};
    }
    bytes = source_->media_segment_until(*part, *secs);
  } else {
    return Error{"No such preview part: " + std::string(what)};
  }
  if (!bytes) {
    return bytes.failure();
  }
  return Answer{std::move(*bytes), "video/mp4"};
}

std::optional<media::VideoInfo> PreviewCache::probe(const std::string &file) {
  const std::lock_guard lock(mutex_);
  if (source_ == nullptr || file_ != file) {
    return std::nullopt;
  }
  const media::PreviewPlan &plan = source_->plan();
  if (plan.reported_duration <= 0) {
    return std::nullopt; // FFmpeg's probe reads such a file to its end
  }
  // The size is asked of the file system now, and without it there is no answer.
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
