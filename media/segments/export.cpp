#include "base/json.hpp"
#include "media/segments.hpp"

#include "media/ffmpeg/output_file.hpp"

#include <numeric>

// Each segment as its own file: one trim after another under the one claim
// on the slot, the progress of all on one bar.
namespace snip::media {

namespace {

constexpr const char *kCancelled = kTrimCancelled;

// The run's one final message.
ExportProgress final_message(TrimStatus status,
                             std::optional<std::string> error,
                             std::vector<std::string> outputs) {
  TrimProgress last =
      progress_message(status, status == TrimStatus::Done ? 1.0 : 0.0);
  last.error = std::move(error);
  return ExportProgress{std::move(last), 0, std::move(outputs)};
}

TrimRequest trim_of(const ExportRequest &request, const Segment &s,
                    const std::string &path) {
  TrimRequest trim{input_of(request, s), path,
                   s.start_secs,         s.end_secs,
                   request.remove_audio, request.tracks,
                   request.exact_start,  request.exact_end};
  trim.pictures = request.pictures;
  return trim;
}

// All segments into one file, in process: written under a temporary name
// beside it, so the folder holds the whole file or nothing.
Status join_into_one(const std::string &ffmpeg, TrimProcess &slot,
                     const ExportRequest &request, const ExportSink &send) {
  for (const std::string &input : inputs_of(request)) {
    if (auto distinct = check_not_input(input, request.output_path);
        !distinct) {
      return distinct;
    }
  }
  auto temp = TempOutput::create(request.output_path);
  if (!temp) {
    return temp.failure();
  }
  const auto finish = [&](TrimStatus status, std::optional<std::string> error,
                          std::vector<std::string> outputs) {
    send(final_message(status, std::move(error), std::move(outputs)));
  };
  double shown = 0;
  auto joined = join_segments(
      ffmpeg, slot, request, temp->path(),
      [&](double fraction, std::size_t segment) {
        if (slot.cancel_requested()) {
          return false;
        }
        // A message for each hundredth, not each packet.
        if (fraction - shown >= 0.01) {
          shown = fraction;
          send(ExportProgress{progress_message(TrimStatus::Trimming, fraction),
                              segment, std::nullopt});
        }
        return true;
      });
  if (!joined) {
    finish(TrimStatus::Error, joined.error(), {});
  } else if (!slot.settle()) {
    finish(TrimStatus::Error, kCancelled, {});
  } else if (auto saved = temp->commit(); !saved) {
    finish(TrimStatus::Error, saved.error(), {});
  } else {
    finish(TrimStatus::Done, std::nullopt, {request.output_path});
  }
  return ok_status();
}

} // namespace

Json to_json(const ExportProgress &p) {
  Json j = to_json(p.trim);
  j["segment"] = p.segment;
  if (p.outputs) {
    j["outputs"] = *p.outputs;
  }
  return j;
}

Status export_segments(const std::string &ffmpeg, SlotClaim claim,
                       const ExportRequest &request, const ExportSink &send) {
  TrimProcess &slot = claim.slot();
  if (request.segments.empty()) {
    return Error{"There are no segments to export"};
  }
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    const Segment &s = request.segments[i];
    if (auto ok = check_trim_range(trim_of(request, s, "")); !ok) {
      return Error{"Segment " + std::to_string(i + 1) + ": " + ok.error()};
    }
  }
  if (request.mode == SegmentMode::Join) {
    // A join's segments meet end to start: a copied end would repeat what
    // an exact start shows, and the other way round.
    if (request.exact_start != request.exact_end) {
      return Error{"A join cuts both ends of every segment exactly, or "
                   "neither"};
    }
    return join_into_one(ffmpeg, slot, request, send);
  }
  auto paths = segment_paths(request);
  if (!paths) {
    return paths.failure();
  }
  const double total =
      std::accumulate(request.segments.begin(), request.segments.end(), 0.0,
                      [](double sum, const Segment &s) {
                        return sum + s.end_secs - s.start_secs;
                      });
  std::vector<std::string> written;
  const auto finish = [&](TrimStatus status, std::optional<std::string> error) {
    send(final_message(status, std::move(error), written));
  };
  double before = 0;
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    const Segment &s = request.segments[i];
    const double length = s.end_secs - s.start_secs;
    if (slot.cancel_requested()) {
      finish(TrimStatus::Error, kCancelled);
      return ok_status();
    }
    // Only the last file's keeping closes the run to cancels.
    slot.keep_taking_cancels(i + 1 < request.segments.size());
    std::optional<TrimProgress> end;
    auto ran =
        run_trim(ffmpeg, slot, trim_of(request, s, (*paths)[i]),
                 [&](const TrimProgress &p) {
                   if (p.status != TrimStatus::Trimming) {
                     end = p;
                     return;
                   }
                   TrimProgress whole = p;
                   whole.progress = (before + p.progress * length) / total;
                   whole.out_time_secs = before + p.out_time_secs;
                   send(ExportProgress{std::move(whole), i + 1, std::nullopt});
                 });
    if (!ran) {
      // Refused before it ran (an exact cut it cannot make, say): the
      // files before it stay.
      finish(TrimStatus::Error,
             "Segment " + std::to_string(i + 1) + ": " + ran.error());
      return ok_status();
    }
    if (!end || end->status != TrimStatus::Done) {
      finish(TrimStatus::Error, end && end->error ? *end->error : kCancelled);
      return ok_status();
    }
    written.push_back((*paths)[i]);
    before += length;
    TrimProgress kept =
        progress_message(TrimStatus::Trimming, before / total, before);
    kept.speed = end->speed;
    kept.output_path = (*paths)[i];
    kept.proof = end->proof;
    kept.proof_error = end->proof_error;
    send(ExportProgress{std::move(kept), i + 1, std::nullopt});
  }
  finish(TrimStatus::Done, std::nullopt);
  return ok_status();
}

} // namespace snip::media
