#include "media/trim.hpp"

#include "base/file_status.hpp"
#include "base/json.hpp"
#include "media/copy_window.hpp"
#include "media/exact_start.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "media/ffmpeg/output_file.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/formats.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace snip::media {

const char *status_text(TrimStatus status) {
  switch (status) {
  case TrimStatus::Trimming:
    return "trimming";
  case TrimStatus::Done:
    return "done";
  case TrimStatus::Error:
    return "error";
  }
  return "error";
}

Json to_json(const TrimProgress &p) {
  Json j;
  j["status"] = status_text(p.status);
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
  if (p.encoded_frames) {
    j["encoded_frames"] = {p.encoded_frames->first, p.encoded_frames->second};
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
bool readable_here(const TrimRequest &request) {
  const auto status = file_status(request.input_path);
  return status && status->regular;
}

// SNIPWRIGHT_COPY_WITH=ffmpeg has FFmpeg write every copy, as before the
// copy was written here: for comparing the two, and for a test that holds
// FFmpeg still to cancel it.
bool copy_with_ffmpeg() {
  // Read only; nothing in the program sets the environment.
  const char *with =
      std::getenv("SNIPWRIGHT_COPY_WITH"); // NOLINT(concurrency-mt-unsafe)
  return with != nullptr && std::string_view(with) == "ffmpeg";
}

// The copy planned from the input's packets, to be written here.
std::unique_ptr<PlannedCopy> planned_copy(const TrimRequest &request) {
  if (!readable_here(request) || copy_with_ffmpeg()) {
    return nullptr;
  }
  auto planned = open_copy(request);
  return planned ? std::move(*planned) : nullptr;
}

std::optional<CopyWindow> ffmpeg_window(const TrimRequest &request) {
  if (!readable_here(request)) {
    return std::nullopt;
  }
  auto planned = plan_copy(request);
  return planned ? *planned : std::nullopt;
}

std::string speed_text(double out_secs, double wall_secs) {
  return wall_secs > 0 ? text::fixed(out_secs / wall_secs, 1) + "x" : "N/A";
}

// The planned copy written here, reporting as FFmpeg's -progress does
// (at the start, then about twice a second) and stopping on a cancel.
RunEnd copy_here(PlannedCopy &copy, TrimProcess &slot, const std::string &to,
                 double clip, const ProgressSink &send) {
  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  auto told = began;
  const auto report = [&](TrimStatus status, double out_secs) {
    TrimProgress p = progress_message(
        status, clip > 0 ? std::clamp(out_secs / clip, 0.0, 1.0) : 1.0,
        out_secs);
    p.speed = speed_text(
        out_secs, std::chrono::duration<double>(Clock::now() - began).count());
    return p;
  };
  TrimProgress first = progress_message(TrimStatus::Trimming, 0.0);
  first.speed = "N/A";
  send(first);
  auto wrote = copy.write(to, [&](double out_secs) {
    if (slot.cancel_requested()) {
      return false;
    }
    if (const auto now = Clock::now();
        now - told >= std::chrono::milliseconds(500)) {
      told = now;
      send(report(TrimStatus::Trimming, out_secs));
    }
    return true;
  });
  RunEnd end;
  if (slot.cancel_requested()) {
    end.error = kTrimCancelled;
  } else if (!wrote) {
    end.error = wrote.error();
  } else {
    end.frames = static_cast<long long>(wrote->frames);
    end.end = report(TrimStatus::Done, wrote->out_secs);
    end.end->progress = 1.0;
  }
  return end;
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
  if (request.edits.rotation) {
    if (auto why = rotation_output_refusal(request.output_path)) {
      return Error{*why};
    }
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
  const auto copy = planned_copy(request);
  // Without the copy written here, a window came from planning it (none
  // for this file, or planning failed) unless FFmpeg was asked for.
  const auto chosen = copy                 ? copy->window()
                      : copy_with_ffmpeg() ? ffmpeg_window(request)
                                           : std::optional<CopyWindow>();
  // The proof looks for the clip's first frame from the keyframe the copy
  // starts on: in a transport stream a read from the in point lands past it.
  TrimRequest proving = request;
  if (chosen) {
    proving.start_secs = std::min(request.start_secs, chosen->keyframe_secs);
  }
  const auto prover = start_proving(proving, false);
  Result<RunEnd> run = RunEnd{};
  if (copy) {
    run = copy_here(*copy, slot, temp->path(), clip, send);
  } else if (!request.edits.tracks.empty() && !request.tracks &&
             !(chosen && !chosen->streams.empty())) {
    // FFmpeg's own choice of streams leaves no way to name one.
    return Error{"Edits to the tracks need the tracks listed (\"tracks\") "
                 "when FFmpeg copies the clip"};
  } else {
    run = run_in_slot(ffmpeg, trim_arguments(request, temp->path(), chosen),
                      slot, clip, request.output_path, send);
  }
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
    TrimProgress done =
        run->end.value_or(progress_message(TrimStatus::Done, 1.0, clip));
    done.output_path = request.output_path;
    add_proof(done, prover, request,
              run->frames > 0 ? std::optional<std::size_t>(run->frames)
                              : std::nullopt);
    send(done);
  }
  return ok_status();
}

} // namespace snip::media
