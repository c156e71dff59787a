/*
 * Turns a clip's proof into a JSON object with the same keys for every proof: an absent time or an
 * empty picture text is written as null, not left out.
 */
#include "base/json.hpp"
#include "media/proof.hpp"

namespace snip::media {

namespace {
Json number_or_null(const std::optional<double> &v) {
  // Tests presence, not value: a time of 0 stays 0.
  return v ? Json(*v) : Json(nullptr);
}
Json text_or_null(const std::string &v) {
  return v.empty() ? Json(nullptr) : Json(v);
}
} // namespace

Json to_json(const ClipProof &proof) {
  Json j;
  j["first_secs"] = number_or_null(proof.first_secs);
  j["last_secs"] = number_or_null(proof.last_secs);
  j["frames"] = proof.frames;
  j["audio_start"] = number_or_null(proof.audio_start);
  j["audio_end"] = number_or_null(proof.audio_end);
  j["first_picture"] = text_or_null(proof.first_picture);
  j["last_picture"] = text_or_null(proof.last_picture);
  j["decode_errors"] = proof.decode_errors;
  return j;
}

} // namespace snip::media
