#pragma once

#include "base/result.hpp"
#include "media/segments.hpp"

#include <string>

namespace snip::media {

// A join of whole MP4 or MOV files, every track kept, into the same kind
// of file, made by their sample tables: each file's media bytes copied as
// they lie, one movie box for all of them in front, without FFmpeg. Each
// file's sound is cut where its edit list shows it start (the encoder's
// priming), so it meets the picture at every seam as in its own file.
// False, with nothing written, where the request or the files are not
// ones this joins (the packet by packet join then takes them): segments
// that are not whole files, tracks other than H.264 or HEVC pictures and
// sound, sample descriptions or tables that differ or are not the common
// ones, edit lists beyond a delay and one shift, a picture that does not
// start on an IDR, or a seam where a track would start more than one of
// its frames away from where its own file starts it.
Result<bool> join_whole_files(const ExportRequest &request,
                              const std::string &write_to,
                              const SegmentJoinProgress &progress);

} // namespace snip::media
