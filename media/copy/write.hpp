#pragma once

#include "media/copy_window.hpp"
#include "media/trim.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

// What the copy keeps, on the input's own clock: the window's packets.
struct CopyPoints {
  int video = -1;
  // A seek (every stream, AV_TIME_BASE) that lands at or before the
  // keyframe; the lowest number: from the file's start.
  std::int64_t seek_us = std::numeric_limits<std::int64_t>::min();
  std::int64_t key_pts = 0; // the video's time base from here on
  // The clip's time zero: the keyframe's decode time.
  std::int64_t zero = 0;
  // Video decoded at or after this (microseconds) is left out; none: to
  // the end.
  std::optional<std::int64_t> video_until_us;
  // The other streams stop at the first frame left out.
  std::optional<std::int64_t> others_until;
  std::vector<int> streams; // kept, in the output's order
  OutputEdits edits{};
};

// The streams FFmpeg's copy takes when none are named: the main video,
// FFmpeg's choice of sound, and the first subtitle track where the output
// container holds its kind.
std::vector<int> default_streams(const AVFormatContext *f, int video, int audio,
                                 const std::string &named_as);

// Writes the packets `p` names from `f` into a new file at `write_to`, its
// container chosen by the name `named_as`.
Result<CopyWritten> write_copy(AVFormatContext *f, const CopyPoints &p,
                               const std::string &named_as,
                               const std::string &write_to,
                               const CopyProgress &progress);

} // namespace snip::media
