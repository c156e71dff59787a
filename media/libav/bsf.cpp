/*
 * Builds a ready-to-use bitstream filter: finds it by name, allocates it, fills in the input
 * description, then initialises it.
 */
#include "media/libav/bsf.hpp"

#include "media/libav/input.hpp"

extern "C" {
#include <libavcodec/bsf.h>
}

namespace snip::media {

void BsfFree::operator()(AVBSFContext *c) const { av_bsf_free(&c); }

Result<BsfPtr> open_bsf(const char *name, const AVCodecParameters *par,
                        AVRational time_base, const std::string &failed) {
  const AVBitStreamFilter *filter = av_bsf_get_by_name(name);
  if (filter == nullptr) {
    return Error{std::string("This FFmpeg has no ") + name + " filter"};
  }
  AVBSFContext *raw = nullptr;
  if (av_bsf_alloc(filter, &raw) < 0) {
    return Error{"Out of memory"};
  }
  BsfPtr bsf(raw);
  // The copy leaves `par` with the caller. Parameters and time base must both be set before
  // av_bsf_init, which works out the output side from them.
  if (avcodec_parameters_copy(bsf->par_in, par) < 0) {
    return Error{"Out of memory"};
  }
  bsf->time_base_in = time_base;
  if (const int rc = av_bsf_init(bsf.get()); rc < 0) {
    return Error{failed + ": " + libav_error(rc)};
  }
  return bsf;
}

} // namespace snip::media
