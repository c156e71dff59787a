#pragma once

#include <string>
#include <string_view>

namespace snip::media {

// A fragmented MP4 split at its top-level boxes: what initialises a
// player (ftyp, moov) and the media (moof, mdat and the rest); anything
// after a box that runs past the end is dropped.
struct Boxes {
  std::string init;
  std::string media;
};
Boxes split_boxes(std::string_view mp4);
// The same, the media keeping `mp4`'s buffer where the boxes lie as the
// muxer writes them (no second buffer of the segment's size).
Boxes split_boxes(std::string &&mp4);

// The payload of the first box of `type` inside `data` at any depth of
// the sample entry's known containers; empty when there is none.
std::string_view find_box(std::string_view data, std::string_view type);

} // namespace snip::media
