/*
 * Checks how a user's GStreamer rank list is extended with avdec_vp8:257, and when it is left
 * alone.
 */
#include "shell/decoders.hpp"

#include <gtest/gtest.h>

using snip::shell::ranks_with_vp8;

TEST(Decoders, FfmpegsVp8DecoderJoinsTheUsersRanksUnlessTheyRankAVp8Decoder) {
  struct Case {
    const char *current;
    const char *after; // null: left as the user set it
  };
  // A decoder's name counts whatever its rank, even NONE, and with spaces around it, but only
  // whole: avdec_vp8x is another decoder.
  const Case cases[] = {
      {nullptr, "avdec_vp8:257"},
      {"", "avdec_vp8:257"},
      {"vah264dec:MAX", "vah264dec:MAX,avdec_vp8:257"},
      {"avdec_vp8:NONE", nullptr},
      {"foo:1, vp8dec :MAX", nullptr},
      {"avdec_vp8x:1", "avdec_vp8x:1,avdec_vp8:257"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.current == nullptr ? "unset" : c.current);
    const auto ranks = ranks_with_vp8(c.current);
    ASSERT_EQ(ranks.has_value(), c.after != nullptr);
    if (ranks) {
      EXPECT_EQ(*ranks, c.after);
    }
  }
}
