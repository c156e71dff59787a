#pragma once

#include "media/exact/plan.hpp"
#include "media/segments.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

// Told the fraction done; answers false to stop.
using JoinProgress = std::function<bool(double fraction)>;

// One segment of a joined file: its in and out points, its plan, and its
// encoded parts' files.
struct ExactSegment {
  TrimRequest request;
  ExactPlan plan;
  std::optional<std::string> head_path, tail_path;
  std::string label; // its chapter's name; empty: "Segment N"
  // The file it is copied from, opened; null: the join's input.
  LibavInput *input = nullptr;
};

// Writes the segments one after another into one file, each as join_exact
// writes a clip, on the joined file's clock: each starts where the one
// before it ends, one frame's step after that one's last frame. The first
// request names the container, the tracks and the audio; with `chapters`,
// a chapter a segment. Each segment is read from its own input where it
// names one; the files must share one stream (check_joinable).
Status join_exact_segments(LibavInput &input,
                           const std::vector<ExactSegment> &segments,
                           bool chapters, const std::string &write_to,
                           const JoinProgress &progress);

// A list joined with exact ends (join_segments' exact case): planned,
// encoded in the slot, then joined.
Status join_exact_list(const std::string &ffmpeg, TrimProcess &slot,
                       const ExportRequest &request,
                       const std::string &write_to,
                       const SegmentJoinProgress &progress);

// Writes the clip from the plan's `input` (the probed input the plan read):
// the encoded head (read from `head_path`, absent when the plan encodes
// none), the copied video, and the encoded tail (from `tail_path`), with
// every other kept stream copied from the in point to the out point.
Status join_exact(LibavInput &input, const TrimRequest &request,
                  const ExactPlan &plan,
                  const std::optional<std::string> &head_path,
                  const std::optional<std::string> &tail_path,
                  const std::string &write_to, const JoinProgress &progress);

} // namespace snip::media
