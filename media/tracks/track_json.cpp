/*
 * Writes a track as one flat JSON object with the same keys for every kind of track.
 */
#include "media/tracks.hpp"

#include "base/json.hpp"

namespace snip::media {

Json to_json(const Track &t) {
  Json j;
  j["index"] = t.index;
  j["kind"] = t.kind;
  j["codec"] = t.codec;
  j["language"] = t.language;
  j["title"] = t.title;
  j["default"] = t.is_default;
  j["cover"] = t.cover;
  j["channel_layout"] = t.channel_layout;
  j["width"] = t.width;
  j["height"] = t.height;
  j["rotation"] = t.rotation;
  j["frame_rate"] = t.frame_rate;
  // Null, not 0, when unknown: 0 is a real time, the file's start.
  j["last_frame"] = t.last_frame ? Json(*t.last_frame) : Json(nullptr);
  j["cannot_copy_into"] = t.cannot_copy_into;
  // Null too for sound and covers, which probe_tracks never checks.
  j["exact_start_refusal"] =
      t.exact_start_refusal ? Json(*t.exact_start_refusal) : Json(nullptr);
  return j;
}

} // namespace snip::media
