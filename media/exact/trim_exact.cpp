#include "media/exact_start.hpp"

#include "media/exact/encode.hpp"
#include "media/exact/join.hpp"
#include "media/ffmpeg/output_file.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/libav/input.hpp"
#include "media/libav/module.hpp"

namespace snip::media {

Status libav::trim_exact(const std::string &ffmpeg, TrimProcess &slot,
                         const TrimRequest &request, const ProgressSink &send) {
  // One input for the plan and the join.
  auto input = LibavInput::open_probed(request.input_path);
  if (!input) {
    return input.failure();
  }
  auto plan = plan_exact_start(*input, request);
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
  std::optional<std::string> head;
  if (!plan->head_pts.empty()) {
    head = folder->path() + "/head.mkv";
    auto run = run_in_slot(ffmpeg, head_arguments(request, *plan, *head), slot,
                           plan->keyframe_secs - plan->start_secs,
                           request.output_path, [&](const TrimProgress &p) {
                             TrimProgress scaled = p;
                             scaled.progress *= plan->head_weight;
                             send(scaled);
                           });
    if (!run) {
      return run.failure();
    }
    if (run->error) {
      send(error_progress(*run->error));
      return ok_status();
    }
  }
  const double clip = request.end_secs - plan->start_secs;
  const double head_weight = head ? plan->head_weight : 0.0;
  auto joined = join_exact(
      *input, request, *plan, head, temp->path(), [&](double fraction) {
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
  } else if (!slot.settle()) {
    send(error_progress(kTrimCancelled));
  } else if (auto saved = temp->commit(); !saved) {
    send(error_progress(saved.error()));
  } else {
    send(
        TrimProgress{"done", 1.0, "", clip, std::nullopt, request.output_path});
  }
  return ok_status();
}

} // namespace snip::media
