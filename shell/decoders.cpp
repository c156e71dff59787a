#include "shell/decoders.hpp"

#include <glib.h>

#include <string_view>

namespace snip::shell {

namespace {

constexpr const char *kRanks = "GST_PLUGIN_FEATURE_RANK";
// One above libvpx's primary rank: a hardware decoder ranked higher still
// wins.
constexpr const char *kVp8 = "avdec_vp8:257";

bool names_feature(std::string_view ranks, std::string_view feature) {
  while (!ranks.empty()) {
    const std::size_t comma = ranks.find(',');
    std::string_view entry = ranks.substr(0, comma);
    entry = entry.substr(0, entry.find(':'));
    while (!entry.empty() && entry.front() == ' ') {
      entry.remove_prefix(1);
    }
    while (!entry.empty() && entry.back() == ' ') {
      entry.remove_suffix(1);
    }
    if (entry == feature) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    ranks.remove_prefix(comma + 1);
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
