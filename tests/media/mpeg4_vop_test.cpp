// MPEG-4 Part 2 pictures as AVI packs them: which user data says the
// B-frames are packed, and the VOP that codes nothing in a packed run.

#include "media/libav/mpeg4_vop.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace snip::media;

namespace {

std::string user_data(const std::string &text) {
  return std::string("\0\0\1\xB2", 4) + text;
}

} // namespace

TEST(Mpeg4Vop, UserDataSaysWhetherBFramesArePacked) {
  const struct {
    std::string bytes;
    bool packed;
  } cases[] = {
      {user_data("DivX503b1393p"), true},
      {user_data("DivX501Build413p"), true},
      {user_data("DivX503b1393"), false}, // DivX, unpacked
      {user_data("XviD0050"), false},
      {user_data("Lavc59.37.100"), false},
      {"DivX503b1393p", false}, // not user data
      {user_data("DivXb1393p"), false},
      // After the VOL's user data, another one that says so.
      {user_data("Lavc") + user_data("DivX503b1393p"), true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(says_packed(c.bytes), c.packed) << c.bytes.substr(4);
  }
}

TEST(Mpeg4Vop, TheVopThatCodesNothingKeepsItsReferencesTime) {
  // A P-VOP: 01, a second gone by (10), marker, increment 10110 of 5
  // bits, marker, then coded (1) and the rest of its header.
  // Bits: 01 10 1 10110 1 1 ...  = 0110 1101 1011 ...
  const std::string anchor = std::string("\0\0\1\xB6", 4) + "\x6D\xB0\x55";
  const auto vop = not_coded_vop(anchor, 5);
  ASSERT_TRUE(vop.has_value());
  // 01 10 1 10110 1 0, then a zero and ones to the byte's end:
  // 0110 1101 1010 0111
  EXPECT_EQ(*vop, std::string("\0\0\1\xB6\x6D\xA7", 6));
  EXPECT_EQ(vop_count(anchor + *vop), 2);
  EXPECT_EQ(first_vop_type(*vop), VopType::Predicted);
  // An I-VOP's time (00 0 1 10110 1 1), as a P-VOP coding nothing
  // (01 0 1 10110 1 0, 0 1111), and a header cut short.
  const std::string intra = std::string("\0\0\1\xB6", 4) + "\x1B\x60";
  EXPECT_EQ(not_coded_vop(intra, 5).value_or(""),
            std::string("\0\0\1\xB6\x5B\x4F", 6));
  EXPECT_FALSE(not_coded_vop(std::string("\0\0\1\xB6\x6D", 5), 5));
}
