/*
 * Exports a request's segments to separate files or to one joined file. A run begins in
 * export_segments, which has check_export refuse bad requests and name the output paths, passes
 * those paths to export_list, and closes with a single final message. The paths come back in
 * segment order and are read by index later, so both steps need the same request. What a run left
 * behind travels in a ListEnded, where an error can stand beside files already written.
 */
#include "base/json.hpp"
#include "base/text.hpp"
#include "media/formats.hpp"
#include "media/segments.hpp"
#include "media/segments/export_list.hpp"
#include "media/segments/whole_mp4.hpp"

#include "media/ffmpeg/output_file.hpp"

#include <numeric>

// Each segment as its own file: one trim after another under the one claim
// on the slot, the progress of all on one bar; or all joined into one.
namespace snip::media {

namespace {

// Separate trims count segments from 1 here; final_message passes 0, for the run as a whole.
ExportProgress at_segment(TrimProgress trim, std::size_t segment) {
  ExportProgress p;
  p.trim = std::move(trim);
  p.segment = segment;
  return p;
}

// Only the input, the output path and the two times differ between segments; everything else is
// the request's own, so each segment is cut under the same options.
TrimRequest trim_of(const ExportRequest &request, const Segment &s,
                    const std::string &path) {
  TrimRequest trim;
  trim.input_path = input_of(request, s);
  trim.output_path = path;
  trim.start_secs = s.start_secs;
  trim.end_secs = s.end_secs;
  trim.remove_audio = request.remove_audio;
  trim.tracks = request.tracks;
  trim.exact_start = request.exact_start;
  trim.exact_end = request.exact_end;
  trim.pictures = request.pictures;
  trim.edits = request.edits;
  return trim;
}

// All segments into one file, in process: written under a temporary name
// beside it, so the folder holds the whole file or nothing.
ListEnded join_into_one(const std::string &ffmpeg, TrimProcess &slot,
                        const ExportRequest &request,
                        const ExportSink &progress, bool more_after) {
  auto temp = TempOutput::create(request.output_path);
  if (!temp) {
    return {{}, temp.error()};
  }
  double shown = 0;
  const SegmentJoinProgress told = [&](double fraction, std::size_t segment) {
    // Asked on each call, ahead of the throttle below, so a cancel is noticed even when no message
    // is due. Returning false makes the packet join end with kTrimCancelled.
    if (slot.cancel_requested()) {
      return false;
    }
    // A message for each hundredth, not each packet.
    if (fraction - shown >= 0.01) {
      // With 0.120 last shown, 0.125 is passed over and 0.131 is sent and becomes the new mark.
      shown = fraction;
      progress(at_segment(progress_message(TrimStatus::Trimming, fraction),
                          segment));
    }
    return true;
  };
  // Whole MP4s by their tables where they allow it, else packet by packet.
  auto whole = join_whole_files(request, temp->path(), told);
  // Three outcomes: a failure ends the join, true means the temporary file is already written, and
  // false hands the same path to the packet join.
  const Status joined =
      !whole   ? whole.failure()
      : *whole ? ok_status()
               : join_segments(ffmpeg, slot, request, temp->path(), told);
  if (!joined) {
    return {{}, joined.error()};
  }
  // Settling comes before the commit: a cancel that wins here returns while the output path is
  // still untouched.
  slot.keep_taking_cancels(more_after);
  if (!slot.settle()) {
    return {{}, kTrimCancelled};
  }
  if (auto saved = temp->commit(); !saved) {
    return {{}, saved.error()};
  }
  return {{request.output_path}, std::nullopt};
}

// One segment's trim, its progress as a share of the whole list.
ListEnded write_separate(const std::string &ffmpeg, TrimProcess &slot,
                         const ExportRequest &request,
                         const std::vector<std::string> &paths,
                         const ExportSink &progress, bool more_after) {
  // The divisor for the bar: segments of 10 to 15 s and 20 to 35 s give 5 + 15 = 20 s.
  const double total =
      std::accumulate(request.segments.begin(), request.segments.end(), 0.0,
                      [](double sum, const Segment &s) {
                        return sum + s.end_secs - s.start_secs;
                      });
  ListEnded ended;
  // Seconds of the list already finished, counted from the requested lengths.
  double before = 0;
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    const Segment &s = request.segments[i];
    const double length = s.end_secs - s.start_secs;
    // A cancel between two trims stops the list but still reports the files finished so far.
    if (slot.cancel_requested()) {
      ended.error = kTrimCancelled;
      return ended;
    }
    // Only the run's last file's keeping closes it to cancels.
    slot.keep_taking_cancels(more_after || i + 1 < request.segments.size());
    // Holds the trim's closing message back from the listener, since one segment's end is not the
    // run's. It stays empty if the trim never sent one.
    std::optional<TrimProgress> end;
    auto ran = run_trim(ffmpeg, slot, trim_of(request, s, paths[i]),
                        [&](const TrimProgress &p) {
                          if (p.status != TrimStatus::Trimming) {
                            end = p;
                            return;
                          }
                          TrimProgress whole = p;
                          // Halfway through the second of a 5 s and a 15 s segment: (5 + 0.5 * 15)
                          // / 20 = 0.625.
                          whole.progress =
                              (before + p.progress * length) / total;
                          whole.out_time_secs = before + p.out_time_secs;
                          progress(at_segment(std::move(whole), i + 1));
                        });
    if (!ran) {
      // Refused before it ran (an exact cut it cannot make, say): the
      // files before it stay.
      ended.error = "Segment " + std::to_string(i + 1) + ": " + ran.error();
      return ended;
    }
    // The trim ran but did not finish; with no error text to pass on, it counts as cancelled.
    if (!end || end->status != TrimStatus::Done) {
      ended.error = end && end->error ? *end->error : kTrimCancelled;
      return ended;
    }
    // Reached only after Done, so a failed segment's path is not listed.
    ended.outputs.push_back(paths[i]);
    before += length;
    // A finished file is announced with the status still Trimming, because the run goes on; the
    // message carries the path and the proof that were held back in `end`.
    TrimProgress kept =
        progress_message(TrimStatus::Trimming, before / total, before);
    kept.speed = end->speed;
    kept.output_path = paths[i];
    kept.proof = end->proof;
    kept.proof_error = end->proof_error;
    progress(at_segment(std::move(kept), i + 1));
  }
  return ended;
}

} // namespace

// An error puts the bar at 0, yet the outputs are still passed on, so files kept from a stopped
// run are named.
ExportProgress final_message(TrimStatus status,
                             std::optional<std::string> error,
                             std::vector<std::string> outputs) {
  TrimProgress last =
      progress_message(status, status == TrimStatus::Done ? 1.0 : 0.0);
  last.error = std::move(error);
  ExportProgress p = at_segment(std::move(last), 0);
  p.outputs = std::move(outputs);
  return p;
}

// Optional parts are left out of the JSON when unset, and so is an input number of 0; an outputs
// list that is set but empty is still written.
Json to_json(const ExportProgress &p) {
  Json j = to_json(p.trim);
  j["segment"] = p.segment;
  if (p.input > 0) {
    j["input"] = p.input;
  }
  if (p.outputs) {
    j["outputs"] = *p.outputs;
  }
  if (p.failed) {
    Json failed = Json::array();
    for (const auto &[path, why] : *p.failed) {
      failed.push_back({{"inputPath", text::to_wire(path)}, {"error", why}});
    }
    j["failed"] = std::move(failed);
  }
  if (p.notes) {
    j["notes"] = *p.notes;
  }
  return j;
}

Result<std::vector<std::string>> check_export(const ExportRequest &request) {
  if (request.segments.empty()) {
    return Error{"There are no segments to export"};
  }
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    const Segment &s = request.segments[i];
    // The output path is left empty because no file is named yet at this point.
    if (auto ok = check_trim_range(trim_of(request, s, "")); !ok) {
      return Error{"Segment " + std::to_string(i + 1) + ": " + ok.error()};
    }
  }
  if (request.mode == SegmentMode::Separate) {
    // A failure here skips the loop, whose condition tests `paths` first, and is returned as it
    // stands below.
    auto paths = segment_paths(request);
    for (std::size_t i = 0;
         paths && request.edits.rotation && i < paths->size(); ++i) {
      if (auto why = rotation_output_refusal((*paths)[i])) {
        return Error{*why};
      }
    }
    return paths;
  }
  if (auto why = request.edits.rotation
                     ? rotation_output_refusal(request.output_path)
                     : std::nullopt) {
    return Error{*why};
  }
  // A join's segments meet end to start: a copied end would repeat what
  // an exact start shows, and the other way round.
  if (request.exact_start != request.exact_end) {
    return Error{"A join cuts both ends of every segment exactly, or "
                 "neither"};
  }
  // The commit would otherwise put the joined file in place of a video it was cut from.
  for (const std::string &input : inputs_of(request)) {
    if (auto distinct = check_not_input(input, request.output_path);
        !distinct) {
      return distinct.failure();
    }
  }
  return std::vector<std::string>{request.output_path};
}

// Only separate files use `paths`; a join writes to the request's own output path.
ListEnded export_list(const std::string &ffmpeg, TrimProcess &slot,
                      const ExportRequest &request,
                      const std::vector<std::string> &paths,
                      const ExportSink &progress, bool more_after) {
  return request.mode == SegmentMode::Join
             ? join_into_one(ffmpeg, slot, request, progress, more_after)
             : write_separate(ffmpeg, slot, request, paths, progress,
                              more_after);
}

// A failed status means nothing ran and no message was sent. Once the checks pass, the status is
// ok and any error travels in the final message. The claim is held by value, so it lasts until
// that message has gone out.
Status export_segments(const std::string &ffmpeg, SlotClaim claim,
                       const ExportRequest &request, const ExportSink &send) {
  auto paths = check_export(request);
  if (!paths) {
    return paths.failure();
  }
  ListEnded ended =
      export_list(ffmpeg, claim.slot(), request, *paths, send, false);
  // Argument order does not matter to the status: an optional that has been moved from still holds
  // a value, so it tests true either way.
  send(final_message(ended.error ? TrimStatus::Error : TrimStatus::Done,
                     std::move(ended.error), std::move(ended.outputs)));
  return ok_status();
}

} // namespace snip::media
