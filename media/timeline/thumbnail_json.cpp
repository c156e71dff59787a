/*
 * Writes one thumbnail as a JSON object, its picture as it stands, even empty.
 */
#include "base/json.hpp"
#include "media/thumbnails.hpp"

namespace snip::media {

Json to_json(const Thumbnail &t) {
  return {{"timeSecs", t.time_secs},
          {"keyframeSecs", t.keyframe_secs},
          {"picture", t.picture}};
}

} // namespace snip::media
