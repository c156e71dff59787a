#pragma once

#include "media/exact/plan.hpp"

#include <functional>
#include <optional>
#include <string>

namespace snip::media {

// Told the fraction done; answers false to stop.
using JoinProgress = std::function<bool(double fraction)>;

// The error a join told to stop ends with.
inline constexpr const char *kTrimCancelled = "Trim cancelled";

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
