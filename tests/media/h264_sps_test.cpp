// An encoded head's H.264 SPS made to say that the decoder holds back as
// many pictures as the copy after it needs.

#include "media/nal/h264_sps.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace snip::media::nal;

namespace {

std::string from_hex(const std::string &hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// x264's SPS for interlaced High profile without B-frames (a head), with
// an emulation prevention byte (00 00 03 00) in its VUI.
const std::string kHead =
    from_hex("67640015ace81410fcb8088000000300800000190f8a1550");

} // namespace

TEST(H264Sps, AHeadSaysItHoldsBackWhatTheCopyNeeds) {
  ASSERT_EQ(reorder_of(kHead), 0U);
  for (const unsigned reorder : {1U, 2U, 4U, 16U}) {
    const auto sps = with_reorder(kHead, reorder);
    ASSERT_TRUE(sps.has_value()) << reorder;
    EXPECT_EQ(reorder_of(*sps), reorder);
    EXPECT_EQ((*sps)[0], kHead[0]) << "the NAL header stays";
    // Everything before the VUI's restriction is as it was.
    EXPECT_EQ(sps->substr(0, 12), kHead.substr(0, 12));
  }
  // Already holding back as many, or more: as it was.
  EXPECT_EQ(with_reorder(kHead, 0).value_or(""), kHead);
  // Cut short, or no SPS at all: nothing to rewrite.
  EXPECT_FALSE(with_reorder(kHead.substr(0, 10), 2));
  EXPECT_FALSE(reorder_of(""));
}
