#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Bits of a video header, most significant first, with the Exp-Golomb
// codes H.264 writes its fields in.
namespace snip::media::bits {

class Reader {
public:
  Reader(const std::uint8_t *data, std::size_t size, std::size_t at = 0)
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
  // ue(v): as many zeros as the value's bits less one, then the value
  // plus one.
  std::optional<unsigned> ue() {
    int zeros = 0;
    for (;;) {
      const auto b = read(1);
      if (!b) {
        return std::nullopt;
      }
      if (*b == 1) {
        break;
      }
      if (++zeros > 31) {
        return std::nullopt;
      }
    }
    const auto rest = read(zeros);
    if (!rest) {
      return std::nullopt;
    }
    return static_cast<unsigned>((1ULL << zeros) - 1 + *rest);
  }
  // se(v), whose sign this program never needs.
  bool skip_se() { return ue().has_value(); }
  [[nodiscard]] std::size_t bit() const { return bit_; }

private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t bit_;
};

class Writer {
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
  void ue(unsigned value) {
    const std::uint64_t v = static_cast<std::uint64_t>(value) + 1;
    int n = 0;
    while ((v >> (n + 1)) != 0) {
      ++n;
    }
    put(0, n);
    put(static_cast<unsigned>(v), n + 1);
  }
  // A one, then zeros to the byte's end (H.264's rbsp_trailing_bits).
  void trail() {
    put(1, 1);
    while (bits_ % 8 != 0) {
      put(0, 1);
    }
  }
  // A zero, then ones to the byte's end (MPEG-4's stuffing).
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

} // namespace snip::media::bits
