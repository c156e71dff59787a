/*
 * Frees a libswscale context when the unique pointer that owns it goes.
 */
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

namespace snip::media {

struct SwsFree {
  void operator()(SwsContext *s) const { sws_freeContext(s); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

} // namespace snip::media
