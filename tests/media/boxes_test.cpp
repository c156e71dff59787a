// Splitting a fragmented MP4 at its top-level boxes, in place or copied:
// both ways give the same init and media for every layout.

#include "media/preview/boxes.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

using namespace snip::media;

namespace {

std::string box(const std::string &type, const std::string &payload) {
  // The size counts its own four bytes and the type's four, and is written big-endian: a 40-byte
  // payload gives 48, stored as 00 00 00 30.
  const auto size = static_cast<std::uint32_t>(8 + payload.size());
  std::string out;
  for (const int shift : {24, 16, 8, 0}) {
    out += static_cast<char>((size >> shift) & 0xff);
  }
  return out + type + payload;
}

} // namespace

TEST(Boxes, SplitInPlaceMatchesTheCopyForEveryLayout) {
  const std::string ftyp = box("ftyp", "isom");
  const std::string moov = box("moov", std::string(40, 'm'));
  const std::string moof = box("moof", std::string(24, 'f'));
  const std::string mdat = box("mdat", std::string(300, 'd'));
  const std::string mfra = box("mfra", "x");
  // The init is expected to gather ftyp and moov wherever they stand, and the media moof and mdat,
  // while mfra goes to neither. The cut mdat declares 308 bytes but has 20, so it is left out
  // whole and the moof before it stays.
  const struct {
    const char *layout;
    std::string mp4;
    std::string init;
    std::string media;
  } cases[] = {
      {"as the muxer writes", ftyp + moov + moof + mdat + moof + mdat,
       ftyp + moov, moof + mdat + moof + mdat},
      {"media alone", moof + mdat, "", moof + mdat},
      {"init alone", ftyp + moov, ftyp + moov, ""},
      {"an index at the end", ftyp + moov + moof + mdat + mfra, ftyp + moov,
       moof + mdat},
      {"init after media", moof + mdat + moov, moov, moof + mdat},
      {"a box cut short", ftyp + moov + moof + mdat.substr(0, 20), ftyp + moov,
       moof},
      {"nothing", "", "", ""},
  };
  for (const auto &c : cases) {
    // The argument's type picks the way: a view is copied from, while a temporary string can be
    // split in place. That string is a fresh copy, so the case's own bytes stay intact.
    const Boxes copied = split_boxes(std::string_view(c.mp4));
    const Boxes moved = split_boxes(std::string(c.mp4));
    EXPECT_EQ(copied.init, c.init) << c.layout;
    EXPECT_EQ(copied.media, c.media) << c.layout;
    EXPECT_EQ(moved.init, c.init) << c.layout;
    EXPECT_EQ(moved.media, c.media) << c.layout;
  }
}
