#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <memory>
#include <string>

namespace snip::media {

struct MemoryOutputFree {
  void operator()(AVFormatContext *f) const;
};
using MemoryOutputPtr = std::unique_ptr<AVFormatContext, MemoryOutputFree>;

// libavformat's MP4 muxer writing into a buffer in memory (the preview's
// segments, the warm-up clip), with room for `expected` bytes made ahead;
// null with `rc` set when it cannot be made.
MemoryOutputPtr memory_mp4(int &rc, std::size_t expected = 0);

// What the muxer wrote, taken out of it: it writes nothing more after.
std::string take_written(AVFormatContext &out);

} // namespace snip::media
