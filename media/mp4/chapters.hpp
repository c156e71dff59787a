#pragma once

#include "media/mp4/boxes.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Chapters as MP4 players read them: a text track whose samples are the
// titles (QuickTime's), and the list in the movie's user data (Nero's),
// the two the MP4 muxer writes.
namespace snip::media::mp4 {

struct ChapterMark {
  double start_secs = 0;
  double end_secs = 0;
  std::string title;
};

// The text track's samples, one after another, as its chunk holds them.
std::string chapter_samples(const std::vector<ChapterMark> &chapters);

// The text track `id`, its one chunk at `offset`.
void write_chapter_track(Writer &w, std::uint32_t id, std::uint32_t movie_scale,
                         const std::vector<ChapterMark> &chapters,
                         std::uint64_t offset, bool wide);

// The chapter list box of the user data.
void write_chapter_list(Writer &w, const std::vector<ChapterMark> &chapters);

} // namespace snip::media::mp4
