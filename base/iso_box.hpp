#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace snip::iso {

// The big-endian number in the `bytes` (at most 8) bytes at `p`.
std::uint64_t big_endian(const char *p, int bytes);
void put_big_endian(char *p, std::uint64_t v, int bytes);

// An MP4/MOV box header: the type, the whole box's size and the header's.
struct BoxHeader {
  std::string_view type; // points into the bytes it was read from
  std::uint64_t size = 0;
  std::uint64_t header = 0;
};

// The box whose header starts `head` (16 bytes, or what is left when fewer),
// with `room` bytes from its start to the end of what holds it. A size of 0
// runs to that end. Nothing when the header is cut short or the box does not
// fit.
std::optional<BoxHeader> box_header(std::string_view head, std::uint64_t room);

} // namespace snip::iso
