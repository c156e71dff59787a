#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snip::server {

// A file as the player is served it: runs of the file's bytes and bytes
// made here, one after another.
struct ViewPiece {
  std::uint64_t at = 0; // where the piece starts in the view
  std::uint64_t length = 0;
  std::uint64_t from = 0; // where its bytes start in the file, without `made`
  std::shared_ptr<const std::string> made;
};
struct FileView {
  std::vector<ViewPiece> pieces;
  std::uint64_t size = 0;
};

// An MP4 or QuickTime file keeps its index (moov) after its media when the
// muxer or camera wrote it last; a player reading from the start must get
// to the file's end before its first frame. This is the same file with the
// index moved before the media and its chunk offsets moved with it: the
// same size, and every other byte as it stands. Nothing for any other file,
// for a fragmented one, or for anything it cannot move with certainty.
std::optional<FileView> moov_first(int fd, std::uint64_t size);

} // namespace snip::server
