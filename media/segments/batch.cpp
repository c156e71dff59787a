/*
 * Plans every input, then runs the plans one by one through export_list in a single slot and
 * closes with one final message. Failures take two ways: one that refuses the whole run is
 * returned before any message is sent, while one that concerns a single input is gathered in the
 * plan and reported in the final message. Notes on clipped segments travel with the plan too.
 * Paths are settled during planning, so the names that were checked are the very ones handed to
 * export_list.
 */
#include "base/file_status.hpp"
#include "base/text.hpp"
#include "media/ffmpeg/output_file.hpp"
#include "media/probe.hpp"
#include "media/segments.hpp"
#include "media/segments/export_list.hpp"

#include <algorithm>
#include <set>

// One list cut from many files: each input planned first (its length, the
// list clipped to it, its files' names), every name checked against all
// the others before anything runs, then each input exported in turn.
namespace snip::media {

namespace {

// One input's export, ready to run.
struct Planned {
  std::size_t input = 0; // from 1
  ExportRequest request;
  // One per kept segment in the same order, or a single one for a join; not empty once plan_input
  // succeeds.
  std::vector<std::string> paths;
  double secs = 0; // of video to write, for the progress bar
};

// After plan_batch each input stands either in `inputs`, in the request's order, or in `failed`
// with its reason. `notes` may also speak of an input that failed later on.
struct Plan {
  std::vector<Planned> inputs;
  std::vector<std::pair<std::string, std::string>> failed;
  std::vector<std::string> notes;
};

// Whole minutes are split off first and the fraction stays with the seconds: 3725.5 has 62
// minutes, so it gives "1", ":02" and ":05.500".
std::string hms_text(double secs) {
  const auto whole = static_cast<long long>(secs);
  const long long minutes = whole / 60;
  const double rest = secs - static_cast<double>(minutes * 60);
  // Appended piece by piece: GCC 12's Release -Wrestrict misreads a chain
  // of operator+ on short literals.
  std::string text = std::to_string(minutes / 60);
  text.append(minutes % 60 < 10 ? ":0" : ":")
      .append(std::to_string(minutes % 60));
  text.append(rest < 10 ? ":0" : ":").append(text::fixed(rest, 3));
  return text;
}

// The list for one input, from the request's or its cut list.
Result<std::vector<Segment>> list_for(const BatchRequest &request,
                                      double duration) {
  // A cut list's text wins over the request's segments when both are set.
  if (!request.cut_list) {
    return request.segments;
  }
  // The length is known from the probe by now, so the last chapter line ends where this input
  // ends, and the same text gives each input its own list.
  auto list = parse_cut_list(*request.cut_list,
                             [&]() -> Result<double> { return duration; });
  if (!list) {
    return Error{"The cut list: " + list.error()};
  }
  return list;
}

// The list clipped to the input's end: a segment that starts after it is
// left out, one that runs past it ends there; each change said.
std::vector<Segment> clipped(const std::vector<Segment> &list, double duration,
                             const std::string &name,
                             std::vector<std::string> &notes,
                             std::vector<std::size_t> &numbers) {
  // `kept` and `numbers` grow together: numbers[k] is the place, from 1, that kept[k] had in the
  // full list. With a length of 60, a segment from 50 to 70 becomes 50 to 60, and one starting at
  // 59.9995 is left out, as less than a millisecond of it would remain.
  std::vector<Segment> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Segment s = list[i];
    const std::string which = name + ": segment " + std::to_string(i + 1);
    if (s.start_secs >= duration - 0.001) {
      notes.push_back(which + " starts after its end (" + hms_text(duration) +
                      "); left out");
      continue;
    }
    if (s.end_secs > duration) {
      notes.push_back(which + " ends after its end; clipped to " +
                      hms_text(duration));
      s.end_secs = duration;
    }
    // Emptied so that the segment is cut from the input being planned, whatever file the list
    // named for it.
    s.input_path.clear();
    kept.push_back(std::move(s));
    numbers.push_back(i + 1);
  }
  return kept;
}

// Each output's path: a segment's, numbered as in the list, or the join's.
Result<std::vector<std::string>>
paths_for(const BatchRequest &request, const std::string &input,
          const std::vector<Segment> &list,
          const std::vector<std::size_t> &numbers) {
  // Mixing a string with literals makes the result a temporary, which this reference keeps alive
  // until the method returns.
  const std::string &name_template =
      !request.name_template.empty()      ? request.name_template
      : request.mode == SegmentMode::Join ? kDefaultJoinTemplate
                                          : kDefaultNameTemplate;
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < list.size(); ++k) {
    // Segments keep their place in the list: with the second of three left out, the files are
    // numbered 1 and 3. A join has one file, so it takes number 1 and no label, and the loop ends
    // after its first round.
    auto name =
        segment_name(name_template, input,
                     request.mode == SegmentMode::Join ? 1 : numbers[k],
                     request.mode == SegmentMode::Join ? "" : list[k].label);
    if (!name) {
      return name.failure();
    }
    // An empty folder adds no separator, which leaves the bare file name.
    std::string dir = request.output_folder;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') {
      dir += '/';
    }
    paths.push_back(dir + *name);
    if (request.mode == SegmentMode::Join) {
      break;
    }
  }
  return paths;
}

// One input planned; an error fails it alone.
Result<Planned> plan_input(const std::string &ffmpeg,
                           const BatchRequest &request, std::size_t k,
                           std::vector<std::string> &notes) {
  const std::string &input = request.input_paths[k];
  const std::string name(text::path_name(input));
  if (auto there = file_status(input); !there) {
    return there.failure();
  }
  auto info = probe_video(ffmpeg, input);
  if (!info) {
    return info.failure();
  }
  auto list = list_for(request, info->duration_secs);
  if (!list) {
    return list.failure();
  }
  std::vector<std::size_t> numbers;
  Planned p{k + 1, {}, {}, 0};
  p.request.segments =
      clipped(*list, info->duration_secs, name, notes, numbers);
  // Tested before the paths are made: paths_for gives at least one path for a list that isn't
  // empty, and front() below relies on that.
  if (p.request.segments.empty()) {
    return Error{"No segment of the list lies within it"};
  }
  p.request.input_path = input;
  p.request.mode = request.mode;
  p.request.output_folder = request.output_folder;
  p.request.remove_audio = request.remove_audio;
  p.request.exact_start = request.exact_start;
  p.request.exact_end = request.exact_end;
  p.request.pictures = request.pictures;
  p.request.edits = request.edits;
  auto paths = paths_for(request, input, p.request.segments, numbers);
  if (!paths) {
    return paths.failure();
  }
  p.paths = std::move(*paths);
  p.request.output_path = p.paths.front();
  // Summed after clipping, so the progress bar counts only what will be written: 0 to 10 and 50 to
  // 60 make 20 seconds.
  for (const Segment &s : p.request.segments) {
    p.secs += s.end_secs - s.start_secs;
  }
  return p;
}

// No two outputs of the whole run share a name, none is an input, none is
// there already.
Status check_names(const BatchRequest &request, const Plan &plan) {
  // Names are gathered over all planned inputs, since two inputs with the same file name in
  // different folders can yield the same output. The comparison with inputs uses the request's own
  // list, so an input that failed planning still counts as one.
  std::set<std::string> seen;
  std::string twice, there;
  for (const Planned &p : plan.inputs) {
    for (const std::string &path : p.paths) {
      const std::string name(text::path_name(path));
      const bool input =
          std::find(request.input_paths.begin(), request.input_paths.end(),
                    path) != request.input_paths.end();
      // The insert must come first, so that each path is recorded even if it also names an input.
      // A path that collides is not looked up on disk.
      if (!seen.insert(path).second || input) {
        twice += (twice.empty() ? "" : ", ") + name;
      } else if (file_status(path).ok()) {
        there += (there.empty() ? "" : ", ") + name;
      }
    }
  }
  if (!twice.empty()) {
    return Error{"The outputs' file names collide (or name an input): " +
                 twice};
  }
  if (!there.empty()) {
    return Error{"These files are there already: " + there};
  }
  return ok_status();
}

// An empty request or a clash of names refuses the whole batch; a failure in plan_input or
// check_export only moves that input to `failed`. The name check runs between the two, so the
// names of an input that check_export then turns down have still been compared.
Result<Plan> plan_batch(const std::string &ffmpeg,
                        const BatchRequest &request) {
  if (request.input_paths.empty()) {
    return Error{"There are no files to cut"};
  }
  if (!request.cut_list && request.segments.empty()) {
    return Error{"There are no segments to export"};
  }
  Plan plan;
  for (std::size_t k = 0; k < request.input_paths.size(); ++k) {
    auto p = plan_input(ffmpeg, request, k, plan.notes);
    if (!p) {
      plan.failed.emplace_back(request.input_paths[k], p.error());
      continue;
    }
    plan.inputs.push_back(std::move(*p));
  }
  if (auto ok = check_names(request, plan); !ok) {
    return ok.failure();
  }
  // The rest of one input's checks fail it alone.
  std::vector<Planned> ready;
  for (Planned &p : plan.inputs) {
    if (auto ok = check_export(p.request); !ok) {
      plan.failed.emplace_back(p.request.input_path, ok.error());
    } else {
      ready.push_back(std::move(p));
    }
  }
  plan.inputs = std::move(ready);
  return plan;
}

} // namespace

// Returns an error only from planning. After that it returns ok and sends the final message, even
// if every input failed or the run was cancelled.
Status export_batch(const std::string &ffmpeg, SlotClaim claim,
                    const BatchRequest &request, const ExportSink &send) {
  auto plan = plan_batch(ffmpeg, request);
  if (!plan) {
    return plan.failure();
  }
  TrimProcess &slot = claim.slot();
  double total = 0;
  for (const Planned &p : plan->inputs) {
    total += p.secs;
  }
  std::vector<std::string> written;
  std::optional<std::string> stopped;
  double before = 0;
  for (std::size_t k = 0; k < plan->inputs.size() && !stopped; ++k) {
    const Planned &p = plan->inputs[k];
    // Catches a cancel that arrives between two inputs, before the next one starts.
    if (slot.cancel_requested()) {
      stopped = kTrimCancelled;
      break;
    }
    ListEnded ended = export_list(
        ffmpeg, slot, p.request, p.paths,
        [&](ExportProgress m) {
          m.input = p.input;
          // Turns one input's fraction into the whole run's, weighted by seconds: with inputs of
          // 30 and 90 seconds, halfway through the second is (30 + 0.5 * 90) / 120 = 0.625.
          m.trim.progress =
              total > 0 ? (before + m.trim.progress * p.secs) / total : 0;
          send(m);
        },
        k + 1 < plan->inputs.size());
    // Taken before the error is looked at, so files finished ahead of a failure or a cancel are
    // still reported.
    written.insert(written.end(), ended.outputs.begin(), ended.outputs.end());
    // A cancel ends the loop through `stopped` and isn't listed as this input's failure; other
    // errors let the next input run.
    if (ended.error == kTrimCancelled) {
      stopped = kTrimCancelled;
    } else if (ended.error) {
      plan->failed.emplace_back(p.request.input_path, *ended.error);
    }
    // A failed input counts in full as well, so the next one starts at its proper place on the
    // bar.
    before += p.secs;
  }
  // The status is Error only for a cancel. Inputs that failed leave it at Done and are found in
  // `failed`.
  ExportProgress last = final_message(
      stopped ? TrimStatus::Error : TrimStatus::Done, stopped, written);
  last.failed = std::move(plan->failed);
  last.notes = std::move(plan->notes);
  send(last);
  return ok_status();
}

} // namespace snip::media
