// Where an MPEG-2 copy starts after the encoded head: its first group
// closed, its pictures counted from the I-picture, a sequence header in
// front, and the groups after it as they were.

#include "media/exact/mpeg2_seam.hpp"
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
