#pragma once

#include "base/json_fwd.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace snip::media {

// The containers the program opens and saves clips in: one table for the
// core, the shell's file drop and the page (answered by "get_formats").
struct Format {
  std::string_view extension; // lower case, no dot
  // Whether an exact start can write this container.
  bool exact_start;
  // Whether the container has an index; a player reads one without it to
  // its end before it can seek.
  bool indexed;
  // Whether WebKit's player, reading the file itself, lands a seek on the
  // frame only with the whole file downloaded: streamed, it shows the
  // keyframe before the target (AVI).
  bool seeks_downloaded = false;
  // The one video codec (libavcodec's name) an exact start writes into
  // this container; empty: every codec it cuts.
  std::string_view exact_codec = {};
};

// In the order a container is suggested when the chosen one cannot hold a
// track: Matroska first, as it holds nearly anything.
std::span<const Format> formats();

// The table as the page reads it: {"video": [ext, ...], "exactStart":
// [ext, ...], "unindexed": [ext, ...], "seeksDownloaded": [ext, ...],
// "exactCodec": {ext: codec, ...}}, each list in the table's order.
Json formats_json();

// The extension of a file name or path, lower case; empty when it has none.
std::string extension_of(std::string_view path);

// The table's row for a file's extension; nothing for one it does not list.
const Format *format_of(std::string_view path);

// Whether a file's name ends with one of the table's extensions.
bool is_video_file_name(std::string_view path);

// Why the exact start cannot write `path` (by its extension), or nothing
// when it can.
std::optional<std::string> exact_start_output_refusal(const std::string &path);

// Why the exact start cannot write `codec` video (libavcodec's name) into
// `path`, a container it writes one codec into; nothing when it can.
std::optional<std::string> exact_codec_refusal(const std::string &path,
                                               std::string_view codec);

// Why a turn of the picture cannot be written into `path`, or nothing
// when its muxer writes the display matrix (MP4 and MOV).
std::optional<std::string> rotation_output_refusal(const std::string &path);

} // namespace snip::media
