#include "media/exact/plan.hpp"

#include <gtest/gtest.h>

using namespace snip::media;

namespace {

// A packet in decode order: shown at `pts`, decoded at `dts`.
FrameSeen frame(std::int64_t pts, std::int64_t dts, bool key = false,
                bool clean = false) {
  return {pts, dts, key, clean};
}

// Ten frames a GOP, no reordering, clean keyframes at 0, 10 and 20.
std::vector<FrameSeen> closed_gops() {
  std::vector<FrameSeen> seen;
  for (std::int64_t t = 0; t < 30; ++t) {
    seen.push_back(frame(t, t, t % 10 == 0, t % 10 == 0));
  }
  return seen;
}

// Frames from..to-1, each shown as decoded, the first a clean keyframe.
std::vector<FrameSeen> range_frames(std::int64_t from, std::int64_t to) {
  std::vector<FrameSeen> seen;
  for (std::int64_t t = from; t < to; ++t) {
    seen.push_back(frame(t, t, t == from, t == from));
  }
  return seen;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t t = from; t < to; ++t) {
    out.push_back(t);
  }
  return out;
}

} // namespace

TEST(FrameChoice, WhatIsEncodedAndWhatIsCopied) {
  // Open GOP: the random access point at 10 is decoded before two leading
  // pictures shown at 8 and 9.
  std::vector<FrameSeen> open_gop = {frame(0, -2, true, true),
                                     frame(3, -1),
                                     frame(1, 0),
                                     frame(2, 1),
                                     frame(6, 2),
                                     frame(4, 3),
                                     frame(5, 4),
                                     frame(7, 5),
                                     frame(10, 6, true, true),
                                     frame(8, 7),
                                     frame(9, 8),
                                     frame(11, 9)};
  // A keyframe a decoder cannot start from (an H.264 I picture without
  // IDR) is copied from no better than any other frame.
  std::vector<FrameSeen> unclean = closed_gops();
  unclean[10].clean = false;
  // A recording picked up mid-stream: frames before its first keyframe.
  std::vector<FrameSeen> mid_stream = closed_gops();
  mid_stream[0].key = mid_stream[0].clean = false;
  std::vector<FrameSeen> no_dts = closed_gops();
  for (FrameSeen &f : no_dts) {
    f.dts = kNoTime;
  }

  const struct {
    const char *name;
    std::vector<FrameSeen> seen;
    std::int64_t in, out;
    std::int64_t start;
    std::optional<std::int64_t> before, keyframe_before;
    bool copies;
    std::int64_t key_pts, key_dts;
    std::vector<std::int64_t> head;
  } cases[] = {
      {"between keyframes", closed_gops(), 5, 25, 5, 4, 0, true, 10, 10,
       range(5, 10)},
      {"on a clean keyframe: nothing encoded",
       closed_gops(),
       10,
       25,
       10,
       9,
       10,
       true,
       10,
       10,
       {}},
      {"before the first frame: the first",
       closed_gops(),
       -3,
       25,
       0,
       std::nullopt,
       0,
       true,
       0,
       0,
       {}},
      {"no clean keyframe before the out point: all encoded", closed_gops(), 5,
       8, 5, 4, 0, false, 0, 0, range(5, 8)},
      {"leading pictures of an open GOP are encoded", open_gop, 5, 12, 5, 4, 0,
       true, 10, 6, range(5, 10)},
      {"an unclean keyframe is passed over", unclean, 5, 25, 5, 4, 0, true, 20,
       20, range(5, 20)},
      {"no decode times: the keyframe's own", no_dts, 5, 25, 5, 4, 0, true, 10,
       10, range(5, 10)},
      {"a file that starts between keyframes: from its first",
       mid_stream,
       2,
       25,
       10,
       std::nullopt,
       10,
       true,
       10,
       10,
       {}},
  };
  for (const auto &c : cases) {
    const auto got = choose_frames(c.seen, c.in, c.out);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->start_pts, c.start) << c.name;
    EXPECT_EQ(got->before, c.before) << c.name;
    EXPECT_EQ(got->keyframe_before, c.keyframe_before) << c.name;
    EXPECT_EQ(got->copies, c.copies) << c.name;
    if (c.copies) {
      EXPECT_EQ(got->key_pts, c.key_pts) << c.name;
      EXPECT_EQ(got->key_dts, c.key_dts) << c.name;
    }
    EXPECT_EQ(got->head_pts, c.head) << c.name;
  }
}

TEST(FrameChoice, NothingBetweenThePointsIsNoClip) {
  EXPECT_FALSE(choose_frames({}, 0, 10).has_value());
  // Every frame read lies at or after the out point.
  EXPECT_FALSE(choose_frames({frame(10, 10, true, true), frame(11, 11)}, 2, 5)
                   .has_value());
}

TEST(FrameChoice, WhereAnExactEndStopsTheCopy) {
  // B-frames: decoded I0 P4 B2 b1 b3 P8 B6 b5 b7, read up to the first
  // packet decoded at or after the out point.
  const std::vector<FrameSeen> pyramid = {frame(0, -1, true, true),
                                          frame(4, 0),
                                          frame(2, 1),
                                          frame(1, 2),
                                          frame(3, 3),
                                          frame(8, 4),
                                          frame(6, 5),
                                          frame(5, 6),
                                          frame(7, 7)};
  std::vector<FrameSeen> gops = closed_gops();
  gops.resize(26); // up to the packet decoded at 25
  const struct {
    const char *name;
    std::vector<FrameSeen> seen;
    std::size_t first_split;
    std::int64_t out;
    std::optional<std::int64_t> copy_until;
    std::vector<std::int64_t> tail;
  } cases[] = {
      {"no reordering: the copy stops at the out point", gops, 0, 25, 25, {}},
      {"the frame before the out point refers past it: it is encoded",
       pyramid,
       0,
       6,
       8,
       {5}},
      {"the out point on a mini-GOP's edge: nothing encoded",
       pyramid,
       0,
       5,
       8,
       {}},
      {"the out point inside the first mini-GOP", pyramid, 0, 3, 4, {1, 2}},
      {"the out point on the keyframe: stop before it", gops, 0, 20, 20, {}},
      {"the file ends before the out point: everything copied",
       range_frames(0, 5),
       0,
       9,
       std::nullopt,
       {}},
  };
  for (const auto &c : cases) {
    const auto got = choose_end(c.seen, c.first_split, c.out);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->copy_until, c.copy_until) << c.name;
    EXPECT_EQ(got->tail_pts, c.tail) << c.name;
  }
  // The copy must keep its first keyframe; one at the out point leaves
  // nothing to copy.
  EXPECT_FALSE(choose_end({frame(10, 10, true, true)}, 1, 10).has_value());
  // A keyframe whose leading pictures are shown before it is no place to
  // stop at.
  EXPECT_FALSE(
      choose_end({frame(10, 8, true, true), frame(9, 9)}, 0, 9).has_value());
}
