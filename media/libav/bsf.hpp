#pragma once

#include "base/result.hpp"

extern "C" {
#include <libavutil/rational.h>
}

#include <memory>
#include <string>

struct AVBSFContext;
struct AVCodecParameters;

namespace snip::media {

struct BsfFree {
  void operator()(AVBSFContext *c) const;
};
using BsfPtr = std::unique_ptr<AVBSFContext, BsfFree>;

// libavcodec's bitstream filter `name`, set up for a stream described by
// `par` in `time_base`. Where it will not start, `failed` and libav's
// words.
Result<BsfPtr> open_bsf(const char *name, const AVCodecParameters *par,
                        AVRational time_base, const std::string &failed);

} // namespace snip::media
