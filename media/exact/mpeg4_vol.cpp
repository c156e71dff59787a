#include "media/exact/mpeg4_vol.hpp"

#include "media/nal/bits.hpp"

namespace snip::media {

namespace {

using bits::Reader;

// A VOL header's fields up to its clock rate, from the byte after its
// start code; a header cut short keeps what was read (a clock rate of 0).
struct Vol {
  std::optional<std::size_t> low_delay_bit; // only with control parameters
  unsigned clock_rate = 0;                  // vop_time_increment_resolution
};

std::optional<Vol> read_vol(const std::uint8_t *data, std::size_t size,
                            std::size_t at) {
  Reader b(data, size, at);
  Vol vol;
  // random_accessible_vol, video_object_type_indication
  if (!b.read(9)) {
    return std::nullopt;
  }
  unsigned verid = 1;
  const auto identified = b.read(1);
  if (!identified) {
    return std::nullopt;
  }
  if (*identified == 1) {
    const auto id = b.read(4);
    if (!id || !b.read(3)) {
      return std::nullopt;
    }
    verid = *id;
  }
  const auto aspect = b.read(4);
  if (!aspect || (*aspect == 0xF && !b.read(16))) {
    return std::nullopt;
  }
  const auto control = b.read(1);
  if (!control) {
    return std::nullopt;
  }
  if (*control == 1) {
    if (!b.read(2)) { // chroma_format
      return std::nullopt;
    }
    vol.low_delay_bit = b.bit();
    const auto vbv = b.read(2); // low_delay, vbv_parameters
    // The VBV's peak rate, buffer size and occupancy with their markers.
    if (!vbv ||
        ((*vbv & 1U) == 1 && (!b.read(32) || !b.read(32) || !b.read(15)))) {
      return vol;
    }
  }
  const auto shape = b.read(2);
  if (!shape || (*shape == 3 && verid != 1 && !b.read(4))) {
    return vol;
  }
  const auto rate = b.read(18); // marker, resolution, marker
  if (!rate) {
    return vol;
  }
  vol.clock_rate = (*rate >> 1U) & 0xFFFFU;
  return vol;
}

std::optional<Vol> first_vol(const std::uint8_t *data, std::size_t size) {
  for (std::size_t i = 0; i + 4 < size; ++i) {
    // A VOL start code: 00 00 01 20 to 2F.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (data[i + 3] & 0xF0U) == 0x20) {
      return read_vol(data, size, i + 4);
    }
  }
  return std::nullopt;
}

} // namespace

bool clear_low_delay(std::uint8_t *data, std::size_t size) {
  const auto vol = first_vol(data, size);
  if (!vol || !vol->low_delay_bit) {
    return false;
  }
  const std::size_t bit = *vol->low_delay_bit;
  data[bit / 8] =
      static_cast<std::uint8_t>(data[bit / 8] & ~(0x80U >> (bit % 8)));
  return true;
}

std::optional<int> time_increment_bits(const std::uint8_t *data,
                                       std::size_t size) {
  const auto vol = first_vol(data, size);
  if (!vol || vol->clock_rate == 0) {
    return std::nullopt;
  }
  int bits = 1;
  while ((1U << bits) < vol->clock_rate) {
    ++bits;
  }
  return bits;
}

} // namespace snip::media
