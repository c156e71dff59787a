/*
 * Plans an exact cut, encodes the frames at either end with ffmpeg, and joins them with the copied
 * packets in a temporary file that is committed last. Setup failures return a failed status. An
 * error reported by a run, a failed join, a cancel or a failed commit is sent as a message
 * instead, and the status stays ok.
 */
#include "media/exact_start.hpp"

#include "media/exact/encode.hpp"
#include "media/exact/join.hpp"
#include "media/ffmpeg/output_file.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/libav/input.hpp"
#include "media/libav/module.hpp"

#include <tuple>

namespace snip::media {

namespace {

// The head and the tail encoded into `folder`, each taking its share of
// one progress bar; `done` is the share they took. False when a run
// ended (its last message sent).
Result<bool> encode_ends(const std::string &ffmpeg, TrimProcess &slot,
                         const TrimRequest &request, const ExactPlan &plan,
                         const std::string &folder, const ProgressSink &send,
                         std::optional<std::string> &head,
                         std::optional<std::string> &tail, double &done) {
  done = 0;
  for (auto [span, path, weight] :
       {std::tuple{&plan.head, &head, plan.head_weight},
        std::tuple{&plan.tail, &tail, plan.tail_weight}}) {
    // An end with nothing to encode leaves its path unset and takes no share of the bar.
    if (span->pts.empty()) {
      continue;
    }
    *path = folder + (span == &plan.head ? "/head.mkv" : "/tail.mkv");
    const double share = weight; // a lambda cannot take a binding
    auto run = run_in_slot(
        ffmpeg, encode_arguments(request, plan, *span, **path), slot,
        span->secs, request.output_path, [&](const TrimProgress &p) {
          TrimProgress scaled = p;
          // With weights 0.3 and 0.2, the tail's run at half way reports 0.3 + 0.5 * 0.2 = 0.4.
          scaled.progress = done + p.progress * share;
          send(scaled);
        });
    if (!run) {
      return run.failure();
    }
    if (run->error) {
      send(error_progress(*run->error));
      return false;
    }
    done += share;
  }
  return true;
}

} // namespace

Status libav::trim_exact(const std::string &ffmpeg, TrimProcess &slot,
                         const TrimRequest &request,
                         const ProgressSink &send_plain) {
  // One input for the plan and the join.
  auto input = LibavInput::open_probed(request.input_path);
  if (!input) {
    return input.failure();
  }
  auto plan = plan_exact(*input, request);
  if (!plan) {
    return plan.failure();
  }
  // Each message of the run says how many frames it encodes.
  const std::pair encoded{plan->head.pts.size(), plan->tail.pts.size()};
  const ProgressSink send = [&](const TrimProgress &p) {
    if (p.status != TrimStatus::Trimming) {
      send_plain(p);
      return;
    }
    TrimProgress stamped = p;
    stamped.encoded_frames = encoded;
    send_plain(stamped);
  };
  const auto prover = start_proving(request, !plan->head.pts.empty());
  auto folder = TempFolder::create();
  if (!folder) {
    return folder.failure();
  }
  // Made before the encoding, so an output that cannot be created fails before that time is spent.
  auto temp = TempOutput::create(request.output_path);
  if (!temp) {
    return temp.failure();
  }
  std::optional<std::string> head;
  std::optional<std::string> tail;
  double done = 0;
  auto went = encode_ends(ffmpeg, slot, request, *plan, folder->path(), send,
                          head, tail, done);
  if (!went) {
    return went.failure();
  }
  // The error message has already gone out, so a failed status here would report it twice.
  if (!*went) {
    return ok_status();
  }
  // Measured from the first frame kept, not the requested in point: a frame at 9.98 and an out
  // point of 20 give 10.02 seconds.
  const double clip = request.end_secs - plan->start_secs;
  auto joined = join_exact(
      *input, request, *plan, head, tail, temp->path(), [&](double fraction) {
        if (slot.cancel_requested()) {
          return false;
        }
        // The join fills what the encodings left: with 0.4 done, half way through it shows 0.4 +
        // 0.6 * 0.5 = 0.7.
        send(progress_message(TrimStatus::Trimming,
                              done + (1 - done) * fraction, fraction * clip));
        return true;
      });
  // The slot is settled after the join and before the commit, so a run found cancelled here never
  // commits its output.
  if (!joined) {
    send(error_progress(joined.error()));
  } else if (!slot.settle()) {
    send(error_progress(kTrimCancelled));
  } else if (auto saved = temp->commit(); !saved) {
    send(error_progress(saved.error()));
  } else {
    TrimProgress message = progress_message(TrimStatus::Done, 1.0, clip);
    message.output_path = request.output_path;
    add_proof(message, prover, request);
    send(message);
  }
  return ok_status();
}

} // namespace snip::media
