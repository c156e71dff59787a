/*
 * Answers the timeline's calls for peaks, detected ranges, single frames and thumbnails. Each
 * command checks its arguments first, leaves the work to the media functions, and turns their
 * result into JSON or passes their failure on. Detection and frame capture also need FFmpeg found
 * before they start. The three longer jobs report progress through a callback, which sends only
 * when the call brought a channel; the final answer is the return value either way.
 */
#include "app/timeline_commands.hpp"

#include "app/args.hpp"
#include "app/call_helpers.hpp"
#include "base/json.hpp"
#include "media/capture.hpp"
#include "media/detect.hpp"
#include "media/thumbnails.hpp"
#include "media/waveform.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace snip {

namespace {

// At most this many pictures a call: a strip's worth, several times over.
constexpr std::size_t kMaxThumbnails = 2000;
// Spaces out the thumbnails' messages, which carry only a fraction. Waveform messages are not held
// back, since each carries its own peaks.
constexpr std::chrono::milliseconds kTellEvery{150};

Result<std::vector<double>> read_times(const ArgReader &in) {
  auto list = in.array("times");
  if (!list) {
    return list.failure();
  }
  std::vector<double> times;
  for (const Json &t : **list) {
    if (!t.is_number() || t.get<double>() < 0) {
      return Error{"probe_thumbnails: \"times\" must be seconds from 0"};
    }
    times.push_back(t.get<double>());
  }
  // The message spells the number out, so it must change together with kMaxThumbnails.
  if (times.size() > kMaxThumbnails) {
    return Error{"probe_thumbnails: at most 2000 times a call"};
  }
  return times;
}

// "track": a stream's index as probe_tracks numbers it, when given.
Result<std::optional<int>> optional_track(const ArgReader &in) {
  // Two layers: the outer one fails on a bad argument, the inner one is empty when no track was
  // given.
  auto track = in.optional_number("track");
  if (!track) {
    return track.failure();
  }
  if (!*track) {
    return std::optional<int>();
  }
  // Tested while still a double, because converting one that does not fit an int is undefined. 2
  // passes; -1, 1.5 (its floor is 1) and 3000000000 are refused.
  if (**track < 0 || **track != std::floor(**track) || **track > 1e6) {
    return Error{in.command() + ": \"track\" is a stream's index"};
  }
  return std::optional<int>(static_cast<int>(**track));
}

Result<media::DetectRequest> read_detect_request(const ArgReader &in) {
  media::DetectRequest r;
  auto path = in.path("filePath");
  auto kind = in.text("kind");
  auto threshold = in.optional_number("threshold");
  auto min_secs = in.optional_number("minSecs");
  auto track = optional_track(in);
  // Nothing read above may be dereferenced until this has found no error in any of them.
  if (auto e = first_error(path, kind, threshold, min_secs, track)) {
    return *e;
  }
  const auto which = media::detect_kind(*kind);
  if (!which) {
    return Error{"detect_segments: \"kind\" is \"silence\", \"black\" or "
                 "\"scene\""};
  }
  r.path = std::move(*path);
  r.kind = *which;
  r.threshold = *threshold;
  // An absent minSecs becomes 0, while threshold and track are handed on as they were read.
  r.min_secs = min_secs->value_or(0);
  r.track = *track;
  return r;
}

} // namespace

Reply probe_waveform(const AppContext &ctx, const Call &call) {
  const ArgReader in("probe_waveform", call.args);
  auto path = in.path("filePath");
  auto track = optional_track(in);
  auto pps = in.number("peaksPerSecond");
  auto start = in.optional_number("startSecs");
  auto end = in.optional_number("endSecs");
  if (auto e = first_error(path, track, pps, start, end)) {
    return *e;
  }
  // Without startSecs the range begins at 0; endSecs is passed on even when absent, with no
  // default made up here.
  const media::WaveformRequest request{*path, *track, *pps, start->value_or(0),
                                       *end};
  std::mutex telling;
  auto made = media::probe_waveform(
      request, [&](double fraction, const media::Waveform &piece) {
        // Held through the send, so that pieces reported from different threads go out one at a
        // time.
        const std::lock_guard lock(telling);
        if (call.channel) {
          // The piece in the same form as the final answer, with status and progress added to it.
          Json told = media::to_json(piece);
          told["status"] = "making";
          told["progress"] = fraction;
          (void)ctx.send_on_channel(*call.channel, told);
        }
      });
  // The decoders' frames, kept for reuse while they ran, go back once the
  // player's parts rest.
  ctx.give_back_memory();
  if (!made) {
    return made.failure();
  }
  return media::to_json(*made);
}

Reply detect_segments(const AppContext &ctx, const Call &call,
                      media::SlotClaim claim) {
  // Arguments and FFmpeg are both settled before the claim is moved on; on an early return it ends
  // with this call.
  auto request = read_detect_request(ArgReader("detect_segments", call.args));
  if (!request) {
    return request.failure();
  }
  auto ffmpeg = find_ffmpeg(ctx);
  if (!ffmpeg) {
    return ffmpeg.failure();
  }
  auto found = media::detect_segments(
      *ffmpeg, std::move(claim), *request, [&](double fraction) {
        if (call.channel) {
          (void)ctx.send_on_channel(
              *call.channel,
              Json{{"status", "detecting"}, {"progress", fraction}});
        }
      });
  if (!found) {
    return found.failure();
  }
  return media::to_json(*found);
}

Reply capture_frame(const AppContext &ctx, const Call &call) {
  const ArgReader in("capture_frame", call.args);
  auto path = in.path("filePath");
  auto at = in.number("timeSecs");
  auto output = in.path("outputPath");
  if (auto e = first_error(path, at, output)) {
    return *e;
  }
  auto ffmpeg = find_ffmpeg(ctx);
  if (!ffmpeg) {
    return ffmpeg.failure();
  }
  // The picture goes to outputPath, so success has nothing to answer but null.
  if (auto saved = media::capture_frame(*ffmpeg, {*path, *at, *output});
      !saved) {
    return saved.failure();
  }
  return Json(nullptr);
}

Reply probe_thumbnails(const AppContext &ctx, const Call &call) {
  const ArgReader in("probe_thumbnails", call.args);
  auto path = in.path("filePath");
  if (!path) {
    return path.failure();
  }
  auto times = read_times(in);
  if (!times) {
    return times.failure();
  }
  auto height = in.whole_number("height");
  if (!height) {
    return height.failure();
  }
  // Told a few times a second, from whichever thread made the picture.
  std::mutex telling;
  // Read and written only under `telling`, as the callback may run on several threads.
  auto told_at = std::chrono::steady_clock::time_point{};
  // The keyframes the player's file had read already spare a pass.
  const std::vector<double> known =
      ctx.keyframes ? ctx.keyframes->find(*path).value_or(std::vector<double>{})
                    : std::vector<double>{};
  // Capped before the cast, so a huge height cannot overflow the int: 5000 is taken as 4096 rather
  // than refused.
  auto made = media::probe_thumbnails(
      *path, *times, static_cast<int>(std::min<std::uint64_t>(*height, 4096)),
      known, [&](double fraction) {
        const std::lock_guard lock(telling);
        const auto now = std::chrono::steady_clock::now();
        // After a message at 1000 ms, one at 1100 is dropped and one at 1150 is sent. A fraction
        // of 1 skips the wait, so the page is not left short of the end.
        if (call.channel && (now - told_at >= kTellEvery || fraction >= 1)) {
          told_at = now;
          (void)ctx.send_on_channel(
              *call.channel,
              Json{{"status", "making"}, {"progress", fraction}});
        }
      });
  // Called before the result is looked at, so that a failed run gives its memory back too.
  ctx.give_back_memory();
  if (!made) {
    return made.failure();
  }
  Json list = Json::array();
  for (const media::Thumbnail &t : *made) {
    list.push_back(media::to_json(t));
  }
  return Json{{"thumbnails", std::move(list)}};
}

} // namespace snip
