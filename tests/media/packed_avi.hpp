#pragma once

#include <string>

namespace snip::test {

// Rewrites the AVI at `path`, MPEG-4 Part 2 with B-frames as FFmpeg writes
// it, as the encoders for Video for Windows did: each B-frame after a
// reference picture packed into its packet, a VOP coding nothing in the
// slot the reference is shown in, and user data that says so.
void pack_b_frames(const std::string &path);

} // namespace snip::test
