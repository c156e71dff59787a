#pragma once

#include "media/exact/plan.hpp"

#include <optional>
#include <string>
#include <vector>

struct AVCodecParameters;
struct AVStream;

namespace snip::media {

// The encoder and settings that match the source video.
HeadEncoding encoding_for(const AVCodecParameters *par);

// Why the exact start cannot be offered for this video stream, or nothing
// when it can.
std::optional<std::string> exact_start_refusal(const AVStream *video);

// The FFmpeg arguments that encode one span of the plan into `write_to`.
std::vector<std::string> encode_arguments(const TrimRequest &request,
                                          const ExactPlan &plan,
                                          const EncodedSpan &span,
                                          const std::string &write_to);

} // namespace snip::media
