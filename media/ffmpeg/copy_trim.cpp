#include "media/trim.hpp"

#include "base/file_status.hpp"
#include "base/json.hpp"
#include "media/copy_window.hpp"
#include "media/exact_start.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "media/ffmpeg/output_file.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/formats.hpp"

#include <cmath>

namespace snip::media {

Json to_json(const TrimProgress &p) {
  Json j;
  j["status"] = p.status;
  j["progress"] = p.progress;
  j["speed"] = p.speed;
  j["out_time_secs"] = p.out_time_secs;
  j["error"] = p.error ? Json(*p.error) : Json(nullptr);
  j["output_path"] = p.output_path ? Json(*p.output_path) : Json(nullptr);
  if (p.proof) {
    j["proof"] = to_json(*p.proof);
  }
  if (p.proof_error) {
    j["proof_error"] = *p.proof_error;
  }
  return j;
}

Status check_trim_range(const TrimRequest &request) {
  if (!std::isfinite(request.start_secs) || !std::isfinite(request.end_secs)) {
    return Error{"Start and end times must be finite numbers"};
  }
  if (request.start_secs < 0) {
    return Error{"Start time must not be negative"};
  }
  if (!(request.end_secs - request.start_secs > 0)) {
    return Error{"End time must be after start time"};
  }
  return ok_status();
}

Result<std::unique_ptr<ClipProver>> start_proving(const TrimRequest &request,
                                                  bool head_encoded) {
  // The source is read again beside FFmpeg: only a file can be (a pipe's
  // bytes would be taken from FFmpeg).
  const auto status = file_status(request.input_path);
  if (!status || !status->regular) {
    return Error{"the video is not a file that can be read again"};
  }
  return start_proof(request.input_path, request.start_secs, request.end_secs,
                     ProofScope{head_encoded, request.pictures});
}

void add_proof(TrimProgress &done,
               const Result<std::unique_ptr<ClipProver>> &prover,
               const TrimRequest &request,
               std::optional<std::size_t> written_frames) {
  // A clip that cannot be read back is still the clip; the done box says
  // why it shows no proof.
  if (!prover) {
    done.proof_error = prover.error();
    return;
  }
  auto proof = (*prover)->prove(request.output_path, written_frames);
  if (proof) {
    done.proof = std::move(*proof);
  } else {
    done.proof_error = proof.error();
  }
}

namespace {

// Where the copy starts and stops, chosen from the input's packets; FFmpeg
// seeks by itself where the file cannot be read here (a pipe, a build
// without libavformat) or gives no times to choose by.
std::optional<CopyWindow> window(const TrimRequest &request) {
  const auto status = file_status(request.input_path);
  if (!status || !status->regular) {
    return std::nullopt;
  }
  auto planned = plan_copy(request);
  return planned ? *planned : std::nullopt;
}

} // namespace

Status trim_video(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send) {
  auto claim = slot.claim();
  if (!claim) {
    return Error{kAnotherTrim};
  }
  return trim_video(ffmpeg, std::move(*claim), request, send);
}

Status trim_video(const std::string &ffmpeg, SlotClaim claim,
                  const TrimRequest &request, const ProgressSink &send) {
  return run_trim(ffmpeg, claim.slot(), request, send);
}

Status run_trim(const std::string &ffmpeg, TrimProcess &slot,
                const TrimRequest &request, const ProgressSink &send) {
  if (auto range = check_trim_range(request); !range) {
    return range;
  }
  if (auto distinct = check_not_input(request.input_path, request.output_path);
      !distinct) {
    return distinct;
  }
  if (request.exact_start || request.exact_end) {
    if (auto why = exact_start_output_refusal(request.output_path)) {
      return Error{*why};
    }
    return trim_exact(ffmpeg, slot, request, send);
  }
  auto temp = TempOutput::create(request.output_path);
  if (!temp) {
    return temp.failure();
  }
  const double clip = request.end_secs - request.start_secs;
  const auto chosen = window(request);
  // The proof looks for the clip's first frame from the keyframe the copy
  // starts on: in a transport stream a read from the in point lands past it.
  TrimRequest proving = request;
  if (chosen) {
    proving.start_secs = std::min(request.start_secs, chosen->keyframe_secs);
  }
  const auto prover = start_proving(proving, false);
  auto run = run_in_slot(ffmpeg, trim_arguments(request, temp->path(), chosen),
                         slot, clip, request.output_path, send);
  if (!run) {
    return run.failure();
  }
  // Exactly one final message, and "done" only once the clip is in place.
  if (run->error) {
    send(error_progress(*run->error));
  } else if (run->end && !(run->end->out_time_secs > 0) &&
             (!chosen || run->frames == 0)) {
    // FFmpeg ends with success when the input ran out before the in point
    // (a truncated file): the clip holds nothing to keep. (A clip of one
    // frame lasts no time but holds its frame.)
    send(error_progress(kEmptyClip));
  } else if (!slot.settle()) {
    // Cancelled after FFmpeg ended: the cancel was answered ok, so the
    // clip goes.
    send(error_progress(exit_text(process::Exit{})));
  } else if (auto saved = temp->commit(); !saved) {
    send(error_progress(saved.error()));
  } else {
    TrimProgress done = run->end.value_or(progress_message("done", 1.0, clip));
    done.output_path = request.output_path;
    add_proof(done, prover, request,
              run->frames > 0 ? std::optional<std::size_t>(run->frames)
                              : std::nullopt);
    send(done);
  }
  return ok_status();
}

} // namespace snip::media
