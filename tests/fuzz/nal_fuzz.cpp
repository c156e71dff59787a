// The NAL unit reader of the exact start on arbitrary bytes: configuration
// records (avcC, hvcC, Annex B) and packets, length-prefixed or not, and
// an H.264 SPS rewritten to hold pictures back.
#include "media/nal/h264_sps.hpp"
#include "media/nal/nal.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  using snip::media::nal::Codec;
  const Codec codec = (data[0] & 1) != 0 ? Codec::Hevc : Codec::H264;
  const std::string_view bytes(reinterpret_cast<const char *>(data + 1),
                               size - 1);
  if (auto config = snip::media::nal::parse_config(codec, bytes)) {
    (void)snip::media::nal::annexb(config->parameter_sets);
  }
  for (const int length_size : {0, 1, 2, 4}) {
    const auto units = snip::media::nal::split(codec, bytes, length_size);
    if (!units) {
      continue;
    }
    for (const auto &u : *units) {
      if (u.bytes.data() < bytes.data() ||
          u.bytes.data() + u.bytes.size() > bytes.data() + bytes.size()) {
        std::abort();
      }
      const std::string typed = snip::media::nal::with_type(u.bytes, 18);
      if (typed.size() != u.bytes.size()) {
        std::abort();
      }
      // Rewritten, an SPS reads back as saying what it was told.
      if (const auto sps = snip::media::nal::with_reorder(u.bytes, 3);
          sps && snip::media::nal::reorder_of(*sps).value_or(0) < 3) {
        std::abort();
      }
    }
  }
  return 0;
}
