#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Bits of an MPEG-4 Part 2 header, most significant first.
namespace snip::media::mpeg4 {

class BitReader {
public:
  BitReader(const std::uint8_t *data, std::size_t size, std::size_t at)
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

class BitWriter {
public:
  void put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) {
        out_.push_back('\0');
      }
      if (((value >> i) & 1U) != 0) {
        out_.back() = static_cast<char>(
            static_cast<unsigned char>(out_.back()) | (0x80U >> (bits_ % 8)));
      }
      ++bits_;
    }
  }
  // What a header ends with before the next start code: a zero, then ones
  // to the byte's end.
  void stuff() {
    put(0, 1);
    while (bits_ % 8 != 0) {
      put(1, 1);
    }
  }
  [[nodiscard]] const std::string &bytes() const { return out_; }

private:
  std::string out_;
  std::size_t bits_ = 0;
};

// Where the next start code 00 00 01 `code` (any code when `code` is
// negative) begins at or after `from`; `size` when there is none.
inline std::size_t find_start(const std::uint8_t *data, std::size_t size,
                              std::size_t from, int code = -1) {
  for (std::size_t i = from; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (code < 0 || data[i + 3] == code)) {
      return i;
    }
  }
  return size;
}

} // namespace snip::media::mpeg4
