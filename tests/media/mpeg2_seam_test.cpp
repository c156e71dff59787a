// Where an MPEG-2 copy starts after the encoded head: its first group
// closed, its pictures counted from the I-picture, a sequence header in
// front, and the groups after it as they were.

#include "media/exact/mpeg2_seam.hpp"
#include "media/exact/mpeg4_vol.hpp"
#include "media/libav/packet.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace snip::media;

namespace {

const std::string kSequence("\0\0\1\xB3\x0A\x00\x78\x13", 8);

// A group header with the open flags `flags` (closed_gop, broken_link in
// its fourth byte's bits 0x40 and 0x20).
std::string group(unsigned char flags) {
  return std::string("\0\0\1\xB8\x00\x08\x00", 7) + static_cast<char>(flags);
}

// A picture header with temporal reference `tr` and coding type bits.
std::string picture(int tr) {
  return std::string("\0\0\1\0", 4) + static_cast<char>(tr >> 2) +
         static_cast<char>(((tr & 3) << 6) | 0x0F) + std::string("\xFF\xF8", 2);
}

PacketPtr packet_of(const std::string &bytes) {
  PacketPtr p(av_packet_alloc());
  EXPECT_EQ(av_new_packet(p.get(), static_cast<int>(bytes.size())), 0);
  std::copy(bytes.begin(), bytes.end(), p->data);
  return p;
}

std::string bytes_of_packet(const AVPacket *p) {
  return {reinterpret_cast<const char *>(p->data),
          static_cast<std::size_t>(p->size)};
}

} // namespace

TEST(Mpeg2Seam, TheCopysFirstGroupIsClosedAndCountedFromItsIPicture) {
  Mpeg2Seam seam(kSequence);
  // The I-picture, third in its open group: two B-pictures led it.
  auto first = packet_of(group(0x00) + picture(2));
  ASSERT_TRUE(seam.mend(first.get(), true).ok());
  EXPECT_EQ(bytes_of_packet(first.get()), kSequence + group(0x40) + picture(0))
      << "closed, not broken, counted from 0, the source's sequence header";
  // The P and B pictures after it in the group.
  for (const auto &[tr, now] : {std::pair{5, 3}, {3, 1}, {4, 2}}) {
    auto p = packet_of(picture(tr));
    ASSERT_TRUE(seam.mend(p.get(), false).ok());
    EXPECT_EQ(bytes_of_packet(p.get()), picture(now)) << tr;
  }
  // The next group, and what follows it, stay as the source has them.
  for (const std::string &later :
       {group(0x20) + picture(2), picture(0), picture(5)}) {
    auto p = packet_of(later);
    ASSERT_TRUE(seam.mend(p.get(), false).ok());
    EXPECT_EQ(bytes_of_packet(p.get()), later);
  }
  // A first packet with a sequence header of its own keeps it alone.
  Mpeg2Seam again(kSequence);
  auto headed = packet_of(kSequence + group(0x40) + picture(0));
  ASSERT_TRUE(again.mend(headed.get(), true).ok());
  EXPECT_EQ(bytes_of_packet(headed.get()),
            kSequence + group(0x40) + picture(0));
}

// The VOL header FFmpeg's MPEG-4 encoder writes: its low-delay flag found
// behind the fields before it, with and without the extended pixel
// aspect, and nothing where the header has no control parameters.
TEST(Mpeg4Vol, TheHeadsLowDelayFlagIsCleared) {
  // After 00 00 01 20: random access 0, type 0x01, identifier 1 with
  // version 2 and priority 1, then the aspect, control parameters 1,
  // chroma 01, low delay 1, vbv 0, then other fields.
  const auto vol = [](bool extended) {
    // Bits: 0 00000001 1 0010 001 AAAA [PPPPPPPP PPPPPPPP] 1 01 1 0 ...
    std::string bits = "0000000011001000"
                       "1";
    bits += extended ? "1111"
                       "0000101000001011"
                     : "0001";
    bits += "10110";
    while (bits.size() % 8 != 0) {
      bits += "1";
    }
    std::string out("\0\0\1\x20", 4);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      out += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    }
    return out + std::string("\xAA\xBB", 2);
  };
  for (const bool extended : {false, true}) {
    std::string header = std::string("\0\0\1\xB0\x01", 5) + vol(extended);
    std::string want = header;
    // The low-delay flag: bit 24 (or 40 with the extended aspect) of the
    // VOL's fields.
    const std::size_t bit = 5 * 8 + 4 * 8 + (extended ? 40 : 24);
    want[bit / 8] = static_cast<char>(want[bit / 8] & ~(0x80 >> (bit % 8)));
    ASSERT_NE(want, header);
    auto *data = reinterpret_cast<std::uint8_t *>(header.data());
    EXPECT_TRUE(clear_low_delay(data, header.size())) << extended;
    EXPECT_EQ(header, want) << extended;
  }
  // No control parameters: nothing to clear.
  std::string bare("\0\0\1\x20\x00\x8C\x80\x80", 8);
  const std::string before = bare;
  EXPECT_FALSE(clear_low_delay(reinterpret_cast<std::uint8_t *>(bare.data()),
                               bare.size()));
  EXPECT_EQ(bare, before);
}
