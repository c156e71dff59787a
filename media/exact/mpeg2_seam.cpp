/*
 * Mends MPEG-2 packets where copied video begins partway through a stream, editing their headers
 * in place. The first packet gets the stored header in front and its group marked closed; pictures
 * are then renumbered until a later packet opens a new group. Packets must come in decode order,
 * because the shift and the in-group state carry over between calls.
 */
#include "media/exact/mpeg2_seam.hpp"

#include "media/libav/input.hpp"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <cstring>
#include <string_view>

namespace snip::media {

namespace {

constexpr unsigned char kPicture = 0x00;
constexpr unsigned char kGroup = 0xB8;

// The offset just past the next start code (00 00 01 xx) at or after
// `from`, with the code in `code`; 0 when there is none.
std::size_t next_code(const std::uint8_t *b, std::size_t size, std::size_t from,
                      unsigned char &code) {
  for (std::size_t i = from; i + 3 < size; ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      code = b[i + 3];
      // At least 4 when a code is found, which leaves 0 free to mean none.
      return i + 4;
    }
  }
  return 0;
}

int temporal_reference(const std::uint8_t *h) {
  return (h[0] << 2) | (h[1] >> 6);
}

void set_temporal_reference(std::uint8_t *h, int tr) {
  h[0] = static_cast<std::uint8_t>(tr >> 2);
  // The number's low two bits share this byte with other fields, whose six bits are kept.
  h[1] = static_cast<std::uint8_t>((h[1] & 0x3F) | ((tr & 3) << 6));
}

} // namespace

Status put_config_first(AVPacket *p, std::string_view header) {
  if (header.size() < 4 ||
      (p->size >= 4 && std::memcmp(p->data, header.data(), 4) == 0)) {
    return ok_status();
  }
  const int size = p->size;
  if (av_grow_packet(p, static_cast<int>(header.size())) < 0) {
    return Error{"Out of memory"};
  }
  // Growing may move the buffer, so `data` is read afresh; the two ranges can overlap.
  std::memmove(p->data + header.size(), p->data,
               static_cast<std::size_t>(size));
  std::memcpy(p->data, header.data(), header.size());
  return ok_status();
}

Status Mpeg2Seam::mend(AVPacket *p, bool first) {
  if (!first && !in_first_) {
    return ok_status();
  }
  if (const int rc = av_packet_make_writable(p); rc < 0) {
    return Error{"Out of memory"};
  }
  if (first) {
    if (auto ok = put_config_first(p, header_); !ok) {
      return ok;
    }
    in_first_ = true;
  }
  std::uint8_t *b = p->data;
  const auto size = static_cast<std::size_t>(p->size);
  unsigned char code = 0;
  for (std::size_t at = next_code(b, size, 0, code); at != 0;
       at = next_code(b, size, at, code)) {
    if (code == kGroup && at + 4 <= size) {
      if (!first) {
        in_first_ = false; // the next group: as the source has it
        return ok_status();
      }
      // Sets closed_gop and clears broken_link: the group's pictures need none from before it.
      b[at + 3] = static_cast<std::uint8_t>((b[at + 3] | 0x40) & ~0x20);
    } else if (code == kPicture && at + 2 <= size) {
      const int tr = temporal_reference(b + at);
      if (first) {
        shift_ = tr;
      }
      // With a first picture numbered 2, 2 becomes 0 and 5 becomes 3; a lower number is held at 0.
      set_temporal_reference(b + at, std::max(0, tr - shift_));
    }
  }
  return ok_status();
}

} // namespace snip::media
