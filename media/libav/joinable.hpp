#pragma once

#include "base/result.hpp"

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// Whether several files can be joined into one stream by copying.
namespace snip::media {

struct JoinedFile {
  std::string name; // as the user knows it: the file's name
  const AVFormatContext *f = nullptr;
};

// Refused, saying what differs file by file, where the files cannot share
// one stream: the video's codec, profile, size, pixel format, frame rate,
// time base and field order, the sound's codec, rate and layout (unless it
// is left out), and the number and kinds of tracks.
Status check_joinable(const std::vector<JoinedFile> &files, bool with_audio);

} // namespace snip::media
