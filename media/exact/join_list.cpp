#include "base/text.hpp"
#include "media/exact/encode.hpp"
#include "media/exact/join.hpp"
#include "media/ffmpeg/output_file.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/libav/input.hpp"
#include "media/libav/joinable.hpp"
#include "media/segments.hpp"

#include <algorithm>

// Segments joined with both ends exact: each planned as an exact clip, its
// encoded head and tail made by FFmpeg in a folder of their own (small:
// the frames up to a keyframe and a few after the last clean split), then
// all written into the one file in one pass with the copies between.
namespace snip::media {

namespace {

Error at_segment(std::size_t n, const std::string &what) {
  return Error{"Segment " + std::to_string(n) + ": " + what};
}

// The segment that is being written when `fraction` of the file is.
std::size_t segment_at(const std::vector<double> &ends, double fraction) {
  const double total = ends.empty() ? 0 : ends.back();
  std::size_t i = 0;
  while (i + 1 < ends.size() && fraction * total >= ends[i]) {
    ++i;
  }
  return i + 1;
}

// Exact ends meet frame to frame: two segments of one file may not share
// one.
Status check_no_overlap(const ExportRequest &request) {
  const std::vector<Segment> &list = request.segments;
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      if (input_of(request, list[i]) != input_of(request, list[j])) {
        continue;
      }
      const double shared = std::min(list[i].end_secs, list[j].end_secs) -
                            std::max(list[i].start_secs, list[j].start_secs);
      if (shared > 0.0005) {
        return Error{"Segments " + std::to_string(i + 1) + " and " +
                     std::to_string(j + 1) +
                     " overlap: the joined file would show those frames "
                     "twice"};
      }
    }
  }
  return ok_status();
}

// Each segment planned as an exact clip; `ends`, each one's end in the
// joined file; `encoding`, the encodings' share of the whole run.
// Every file the list is cut from, opened, each once; several must share
// one stream.
struct Inputs {
  std::vector<std::string> paths;
  std::vector<LibavInput> opened;

  LibavInput &of(const std::string &path) {
    return opened[static_cast<std::size_t>(
        std::find(paths.begin(), paths.end(), path) - paths.begin())];
  }
};

Result<Inputs> open_inputs(const ExportRequest &request) {
  Inputs in{inputs_of(request), {}};
  std::vector<JoinedFile> files;
  for (const std::string &path : in.paths) {
    auto input = LibavInput::open_probed(path);
    if (!input) {
      return in.paths.size() > 1 ? Error{std::string(text::path_name(path)) +
                                         ": " + input.error()}
                                 : input.failure();
    }
    in.opened.push_back(std::move(*input));
  }
  for (std::size_t i = 0; i < in.paths.size(); ++i) {
    files.push_back(
        {std::string(text::path_name(in.paths[i])), in.opened[i].get()});
  }
  if (files.size() > 1) {
    if (auto ok = check_joinable(files, !request.remove_audio); !ok) {
      return ok.failure();
    }
  }
  return in;
}

Result<std::vector<ExactSegment>> plan_segments(Inputs &inputs,
                                                const ExportRequest &request,
                                                std::vector<double> &ends,
                                                double &encoding) {
  std::vector<ExactSegment> segments;
  encoding = 0;
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    const Segment &s = request.segments[i];
    const std::string &path = input_of(request, s);
    LibavInput &input = inputs.of(path);
    TrimRequest r{path,
                  request.output_path,
                  s.start_secs,
                  s.end_secs,
                  request.remove_audio,
                  request.tracks,
                  true,
                  true,
                  true,
                  request.edits};
    auto plan = plan_exact(input, r);
    if (!plan) {
      return at_segment(i + 1, plan.error());
    }
    const double length = s.end_secs - s.start_secs;
    encoding += (plan->head_weight + plan->tail_weight) * length;
    ends.push_back((ends.empty() ? 0 : ends.back()) + length);
    // In a join of several files, a chapter names its file.
    std::string label = s.label;
    if (inputs.paths.size() > 1) {
      std::string named(text::path_name(path));
      if (!label.empty()) {
        named.append(": ").append(label);
      }
      label = std::move(named);
    }
    segments.push_back({std::move(r), std::move(*plan), std::nullopt,
                        std::nullopt, std::move(label), &input});
  }
  const double total = ends.back();
  encoding = total > 0 ? std::min(0.95, encoding / total) : 0;
  return segments;
}

// Every head and tail encoded into `folder`, one progress bar over them.
Status encode_ends(const std::string &ffmpeg, TrimProcess &slot,
                   const ExportRequest &request,
                   std::vector<ExactSegment> &segments,
                   const std::string &folder, double encoding,
                   const SegmentJoinProgress &progress) {
  double spans_secs = 0;
  for (const ExactSegment &seg : segments) {
    spans_secs += seg.plan.head.secs + seg.plan.tail.secs;
  }
  double encoded = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    ExactSegment &seg = segments[i];
    for (const bool head : {true, false}) {
      const EncodedSpan &span = head ? seg.plan.head : seg.plan.tail;
      if (span.pts.empty()) {
        continue;
      }
      const std::string path = folder + "/" + (head ? "head-" : "tail-") +
                               std::to_string(i + 1) + ".mkv";
      auto run = run_in_slot(
          ffmpeg, encode_arguments(seg.request, seg.plan, span, path), slot,
          span.secs, request.output_path, [&](const TrimProgress &p) {
            const double done =
                spans_secs > 0 ? (encoded + p.progress * span.secs) / spans_secs
                               : 1;
            // The slot stops FFmpeg on a cancel; the answer is not needed.
            (void)progress(encoding * done, i + 1);
          });
      if (!run) {
        return run.failure();
      }
      if (run->error) {
        return Error{*run->error};
      }
      encoded += span.secs;
      (head ? seg.head_path : seg.tail_path) = path;
    }
  }
  return ok_status();
}

} // namespace

Status join_exact_list(const std::string &ffmpeg, TrimProcess &slot,
                       const ExportRequest &request,
                       const std::string &write_to,
                       const SegmentJoinProgress &progress) {
  if (auto ok = check_no_overlap(request); !ok) {
    return ok;
  }
  auto inputs = open_inputs(request);
  if (!inputs) {
    return inputs.failure();
  }
  std::vector<double> ends; // each segment's end in the joined file
  double encoding = 0;      // the encodings' share of the whole run
  auto segments = plan_segments(*inputs, request, ends, encoding);
  if (!segments) {
    return segments.failure();
  }
  auto folder = TempFolder::create();
  if (!folder) {
    return folder.failure();
  }
  if (auto ok = encode_ends(ffmpeg, slot, request, *segments, folder->path(),
                            encoding, progress);
      !ok) {
    return ok;
  }
  return join_exact_segments(inputs->opened.front(), *segments,
                             request.chapters, write_to, [&](double fraction) {
                               return progress(encoding +
                                                   (1 - encoding) * fraction,
                                               segment_at(ends, fraction));
                             });
}

} // namespace snip::media
