/*
 * Turns a preview plan into JSON, with the segments flag written as the word "segments" or
 * "direct". The codec, picture size and reported duration are not put in.
 */
#include "media/preview.hpp"

#include "base/json.hpp"

namespace snip::media {

Json to_json(const PreviewPlan &plan) {
  return Json{{"path", plan.segments ? "segments" : "direct"},
              {"reason", plan.reason},
              {"mime", plan.mime},
              {"origin", plan.origin},
              {"clock_offset", plan.clock_offset},
              {"duration", plan.duration},
              {"segment_secs", plan.segment_secs},
              {"segment_start", plan.segment_start},
              {"count", plan.count},
              {"head", plan.head}};
}

} // namespace snip::media
