#include "media/exact/mpeg4_vol.hpp"

#include <optional>

namespace snip::media {

namespace {

// Bits of a header, most significant first.
class Bits {
public:
  Bits(const std::uint8_t *data, std::size_t size, std::size_t at)
      : data_(data), size_(size), bit_(at * 8) {}

  std::optional<unsigned> read(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      if (bit_ / 8 >= size_) {
        return std::nullopt;
      }
      v = (v << 1U) | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1U);
    }
    return v;
  }
  [[nodiscard]] std::size_t bit() const { return bit_; }

private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t bit_;
};

// Where the low-delay flag of the VOL header starting at byte `at` lies,
// in bits from the buffer's start.
std::optional<std::size_t> low_delay_bit(const std::uint8_t *data,
                                         std::size_t size, std::size_t at) {
  Bits b(data, size, at);
  // random_accessible_vol, video_object_type_indication
  if (!b.read(9)) {
    return std::nullopt;
  }
  const auto identified = b.read(1);
  if (!identified || (*identified == 1 && !b.read(7))) {
    return std::nullopt;
  }
  const auto aspect = b.read(4);
  if (!aspect || (*aspect == 0xF && !b.read(16))) {
    return std::nullopt;
  }
  const auto control = b.read(1);
  if (!control || *control == 0 || !b.read(2)) {
    return std::nullopt;
  }
  return b.bit();
}

} // namespace

bool clear_low_delay(std::uint8_t *data, std::size_t size) {
  for (std::size_t i = 0; i + 4 < size; ++i) {
    // A VOL start code: 00 00 01 20 to 2F.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (data[i + 3] & 0xF0U) == 0x20) {
      const auto bit = low_delay_bit(data, size, i + 4);
      if (!bit) {
        return false;
      }
      data[*bit / 8] =
          static_cast<std::uint8_t>(data[*bit / 8] & ~(0x80U >> (*bit % 8)));
      return true;
    }
  }
  return false;
}

} // namespace snip::media
