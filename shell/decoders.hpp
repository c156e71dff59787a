#pragma once

#include <optional>
#include <string>

namespace snip::shell {

// The player's GStreamer feature ranks with FFmpeg's VP8 decoder put
// above libvpx's, from the ranks the user set (null: none); nothing where
// the user ranked either decoder already.
std::optional<std::string> ranks_with_vp8(const char *current);

// Sets those ranks for the web view's processes, before they start.
// Returns what was chosen, for the log; empty where the user chose
// already. Called first, before any thread.
std::string choose_decoders();

} // namespace snip::shell
