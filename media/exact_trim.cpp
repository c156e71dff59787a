/*
 * Makes a clip that starts on an exact frame: it plans the cut, encodes the frames before the
 * keyframe into a temporary head file if there are any, then joins head and source into a
 * temporary output that is renamed over the requested path. Failures in planning or in creating
 * the temporary folder and file come back as the Status. From the encode on, errors go out through
 * the sink instead and the Status is ok. The slot holds the FFmpeg child during the encode and
 * carries the cancel request polled during the join.
 */
#include "base/text.hpp"
#include "media/exact_start.hpp"
#include "media/libav_module.hpp"
#include "media/output_file.hpp"
#include "process/runner.hpp"

#include <algorithm>

namespace snip::media {

namespace {

// Encodes the head; the error text when it fails or is cancelled.
std::optional<std::string>
encode_head(const std::string &ffmpeg, TrimProcess &slot,
            const TrimRequest &request, const ExactPlan &plan,
            const std::string &head, const ProgressSink &send) {
  process::FfmpegCommand command(ffmpeg);
  command.args(head_arguments(request, plan, head));
  auto spawned = command.spawn();
  if (!spawned) {
    return "Failed to spawn ffmpeg: " + spawned.error();
  }
  slot.store(std::move(spawned->child));
  // Measured against the head's length, not the clip's, as FFmpeg encodes only the head here.
  ProgressState state(plan.keyframe_secs - plan.start_secs,
                      request.output_path);
  LastError reason;
  std::optional<std::string> failed;
  while (auto event = spawned->events.next()) {
    if (const auto *out = std::get_if<process::StdoutLine>(&*event)) {
      const std::string decoded = text::utf8_lossy(out->bytes);
      for (const auto line : text::lines(decoded)) {
        // Other statuses are dropped: the end of the head is not the end of the clip.
        if (auto message = state.apply_progress_line(line);
            message && message->status == "trimming") {
          message->progress *= plan.head_weight;
          send(*message);
        }
      }
    } else if (const auto *err = std::get_if<process::StderrLine>(&*event)) {
      reason.feed(err->bytes);
    } else if (const auto *failure = std::get_if<process::Failure>(&*event)) {
      failed = failure->text;
    } else if (const auto *exit = std::get_if<process::Exit>(&*event)) {
      if (exit->code != 0) {
        const std::string why = reason.text();
        // Replaces the text of any earlier Failure event.
        failed = exit_text(*exit) + (why.empty() ? "" : ": " + why);
      }
    }
  }
  slot.release_child();
  return failed;
}

} // namespace

Status libav::trim_exact(const std::string &ffmpeg, TrimProcess &slot,
                         const TrimRequest &request, const ProgressSink &send) {
  auto plan = plan_exact_start(request);
  if (!plan) {
    return plan.failure();
  }
  auto folder = TempFolder::create();
  if (!folder) {
    return folder.failure();
  }
  auto temp = TempOutput::create(request.output_path);
  if (!temp) {
    return temp.failure();
  }
  // Stays empty when no picture needs encoding; the join then fills the whole progress bar.
  std::optional<std::string> head;
  if (!plan->head_pts.empty()) {
    head = folder->path() + "/head.mkv";
    if (auto failed = encode_head(ffmpeg, slot, request, *plan, *head, send)) {
      send(error_progress(*failed));
      return ok_status();
    }
  }
  const double clip = request.end_secs - plan->start_secs;
  const double head_weight = head ? plan->head_weight : 0.0;
  // The join takes up the bar where the head left it: with a head weight of 0.4, a half-finished
  // join reports 0.4 + 0.6 * 0.5 = 0.7. Returning false from the callback passes a cancel on to
  // the join.
  auto joined =
      join_exact(request, *plan, head, temp->path(), [&](double fraction) {
        if (slot.cancel_requested()) {
          return false;
        }
        send(TrimProgress{"trimming",
                          head_weight + (1 - head_weight) * fraction, "",
                          fraction * clip, std::nullopt, std::nullopt});
        return true;
      });
  if (!joined) {
    send(error_progress(joined.error()));
  } else if (auto saved = temp->commit(); !saved) {
    send(error_progress(saved.error()));
  } else {
    send(
        TrimProgress{"done", 1.0, "", clip, std::nullopt, request.output_path});
  }
  return ok_status();
}

} // namespace snip::media
