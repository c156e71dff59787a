#include "shell/decoders.hpp"

#include <glib.h>

#include <algorithm>
#include <string_view>

namespace snip::shell {

namespace {

constexpr const char *kRanks = "GST_PLUGIN_FEATURE_RANK";
// One above libvpx's primary rank: a hardware decoder ranked higher still
// wins.
constexpr const char *kVp8 = "avdec_vp8:257";

// Whether an entry of `ranks` ("name:rank,...") is `feature`.
bool names_feature(std::string_view ranks, std::string_view feature) {
  for (std::size_t at = 0; at <= ranks.size();) {
    const std::size_t comma = std::min(ranks.find(',', at), ranks.size());
    std::string_view name = ranks.substr(at, comma - at);
    name = name.substr(0, name.find(':'));
    const std::size_t first = name.find_first_not_of(' ');
    if (first != std::string_view::npos &&
        name.substr(first, name.find_last_not_of(' ') + 1 - first) == feature) {
      return true;
    }
    at = comma + 1;
  }
  return false;
}

} // namespace

std::optional<std::string> ranks_with_vp8(const char *current) {
  const std::string_view ranks = current == nullptr ? "" : current;
  if (names_feature(ranks, "avdec_vp8") || names_feature(ranks, "vp8dec")) {
    return std::nullopt;
  }
  return ranks.empty() ? std::string(kVp8) : std::string(ranks) + "," + kVp8;
}

std::string choose_decoders() {
  // libvpx's VP8 decoder, GStreamer's first choice, runs on one thread
  // unless the encoder split the frame into partitions, which few do; a
  // seek decodes up to a keyframe interval before its frame shows, and
  // FFmpeg's decoder spreads that over every core (a seek in a 40 Mbit/s
  // WebM took 0.65 s against 1.1).
  const auto ranks = ranks_with_vp8(g_getenv(kRanks));
  if (!ranks) {
    return {};
  }
  g_setenv(kRanks, ranks->c_str(), TRUE);
  return "[shell] VP8 is decoded by FFmpeg's decoder, on every core";
}

} // namespace snip::shell
