/*
 * Reads and writes big-endian numbers and decodes the header at the start of an ISO media box.
 */
#include "base/iso_box.hpp"

namespace snip::iso {

std::uint64_t big_endian(const char *p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the cast, a byte such as 0x80 could be sign-extended and overwrite the higher bits.
    v = v << 8U | static_cast<unsigned char>(p[i]);
  }
  return v;
}

void put_big_endian(char *p, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<char>(v & 0xffU);
    v >>= 8U;
  }
}

std::optional<BoxHeader> box_header(std::string_view head, std::uint64_t room) {
  if (head.size() < 8) {
    return std::nullopt;
  }
  BoxHeader box{head.substr(4, 4), big_endian(head.data(), 4), 8};
  // Size 1 means a 64-bit size follows the type, making the header 16 bytes; size 0 means the box
  // fills the room left.
  if (box.size == 1) {
    if (head.size() < 16) {
      return std::nullopt;
    }
    box.size = big_endian(head.data() + 8, 8);
    box.header = 16;
  } else if (box.size == 0) {
    box.size = room;
  }
  // Guarantees header <= size <= room to callers, so size minus header cannot wrap.
  if (box.size < box.header || box.size > room) {
    return std::nullopt;
  }
  return box;
}

} // namespace snip::iso
