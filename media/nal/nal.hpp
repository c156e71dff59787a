#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snip::media::nal {

// H.264 and HEVC access units as the exact start handles them: in Annex B
// form (start codes), whatever the container kept.

enum class Codec { H264, Hevc };

// One NAL unit, header byte(s) included, without its start code.
struct Unit {
  int type = 0;
  std::string_view bytes;
};

// A decoder configuration record (avcC, hvcC) or Annex B extradata: its
// parameter sets and the length-prefix size packets use (0: Annex B).
struct Config {
  int length_size = 0;
  std::vector<std::string> parameter_sets;
};
Result<Config> parse_config(Codec codec, std::string_view extradata);

// A packet's NAL units, either length-prefixed or in Annex B.
Result<std::vector<Unit>> split(Codec codec, std::string_view packet,
                                int length_size);
std::string annexb(const std::vector<std::string_view> &units);
std::string annexb(const std::vector<std::string> &units);

// The type in a NAL unit's first header byte.
int type_of(Codec codec, unsigned char first);
bool is_parameter_set(Codec codec, int type);
// Supplemental enhancement information (H.264 only: HEVC's SEI is not
// looked into).
bool is_sei(Codec codec, int type);
bool is_slice(Codec codec, int type);
// A picture a decoder may start from with nothing before it: an H.264 IDR
// or any HEVC random access point (IDR, CRA, BLA).
bool starts_cleanly(Codec codec, int type);
bool is_idr(Codec codec, int type);
// An H.264 IDR, or any HEVC intra random access point type (16 to 23,
// the reserved ones too), as libavformat's parsers flag keyframes.
bool is_irap(Codec codec, int type);

// The HEVC type a random access point takes once its leading pictures are
// gone: IDR_N_LP for an IDR, BLA_N_LP for a CRA or BLA. A BLA starts a new
// coded video sequence, so the decoder neither decodes nor waits for what
// came before, and restarts its picture order count.
int without_leading_pictures(int type);
// Rewrites the type in a HEVC NAL unit's header.
std::string with_type(std::string_view unit, int type);

} // namespace snip::media::nal
