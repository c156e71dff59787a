/*
 * Reads just enough of an MPEG-4 Part 2 stream to tell picture types, count pictures, recognise
 * packed B-frames and build a picture that codes nothing. The work rests on find_start, which
 * scans for start codes; callers then look at the bytes that follow the code. No state is kept
 * between calls.
 */
#include "media/libav/mpeg4_vop.hpp"

#include "media/nal/bits.hpp"

#include <cctype>
#include <cstdint>

namespace snip::media {

namespace {

constexpr int kVopCode = 0xB6;
constexpr int kUserDataCode = 0xB2;

// Where the next start code 00 00 01 `code` (any code when `code` is
// negative) begins at or after `from`; `size` when there is none.
std::size_t find_start(const std::uint8_t *data, std::size_t size,
                       std::size_t from, int code = -1) {
  // Written as an addition because size - 3 would wrap round for inputs shorter than three bytes.
  for (std::size_t i = from; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (code < 0 || data[i + 3] == code)) {
      return i;
    }
  }
  return size;
}

const std::uint8_t *bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t *>(s.data());
}

// The digits at `at`, passed over; false where there are none.
bool skip_digits(std::string_view s, std::size_t &at) {
  const std::size_t from = at;
  // isdigit is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast.
  while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
    ++at;
  }
  return at > from;
}

// "DivX<version>Build<build>p" or "DivX<version>b<build>p".
bool packed_tag(std::string_view s) {
  // In "DivX503b1393p" the digits 503 end at the b, 1393 follows, and the p must come next. The
  // position never passes the end of the text, so substr cannot throw.
  std::size_t at = 4;
  if (s.substr(0, 4) != "DivX" || !skip_digits(s, at)) {
    return false;
  }
  if (s.substr(at, 5) == "Build") {
    at += 5;
  } else if (s.substr(at, 1) == "b") {
    at += 1;
  } else {
    return false;
  }
  return skip_digits(s, at) && at < s.size() && s[at] == 'p';
}

} // namespace

std::optional<VopType> first_vop_type(std::string_view packet) {
  const std::size_t at = find_start(bytes(packet), packet.size(), 0, kVopCode);
  // find_start returns the size when there is no VOP, so this one test covers that and a start
  // code with no byte after it.
  if (at + 4 >= packet.size()) {
    return std::nullopt;
  }
  // The coding type is the top two bits: a byte of 0x80 gives 2, Bidirectional. VopType's order
  // must therefore stay as it is.
  return static_cast<VopType>(static_cast<unsigned char>(packet[at + 4]) >> 6U);
}

bool is_b_frame(std::string_view packet) {
  // An empty optional equals no type, so a packet without a VOP is not a B-frame.
  return first_vop_type(packet) == VopType::Bidirectional;
}

int vop_count(std::string_view packet) {
  int n = 0;
  for (std::size_t at = 0;; at += 4, ++n) {
    at = find_start(bytes(packet), packet.size(), at, kVopCode);
    if (at >= packet.size()) {
      return n;
    }
  }
}

bool says_packed(std::string_view s) {
  for (std::size_t at = 0;; at += 4) {
    at = find_start(bytes(s), s.size(), at, kUserDataCode);
    if (at >= s.size()) {
      return false;
    }
    // User data runs up to the next start code of any kind, or to the end of the text.
    const std::size_t end = find_start(bytes(s), s.size(), at + 4);
    if (packed_tag(s.substr(at + 4, end - at - 4))) {
      return true;
    }
  }
}

std::optional<std::string> not_coded_vop(std::string_view anchor,
                                         int time_bits) {
  const std::size_t at = find_start(bytes(anchor), anchor.size(), 0, kVopCode);
  bits::Reader in(bytes(anchor), anchor.size(), at + 4);
  bits::Writer out;
  // With time_bits of 5 and no whole second gone by, 11 bits follow these 32: type 2, closing zero
  // 1, marker 1, increment 5, marker 1 and vop_coded 1.
  out.put(0x000001B6U, 32);
  if (!in.read(2)) { // the anchor's coding type; the VOP predicts
    return std::nullopt;
  }
  out.put(1, 2);
  // modulo_time_base: a one for each second gone by, then a zero.
  for (;;) {
    const auto second = in.read(1);
    if (!second) {
      return std::nullopt;
    }
    out.put(*second, 1);
    if (*second == 0) {
      break;
    }
  }
  const auto marker = in.read(1);
  const auto increment = in.read(time_bits);
  if (!marker || !increment || !in.read(1)) {
    return std::nullopt;
  }
  out.put(1, 1);
  // Copied unchanged, like the seconds above, so the new VOP carries the anchor's own time.
  out.put(*increment, time_bits);
  out.put(1, 1);
  out.put(0, 1); // vop_coded
  out.stuff();
  return out.bytes();
}

} // namespace snip::media
