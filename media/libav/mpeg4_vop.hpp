#pragma once

#include <optional>
#include <string>
#include <string_view>

// The VOPs (pictures) of MPEG-4 Part 2 as AVI files pack them.
namespace snip::media {

enum class VopType { Intra, Predicted, Bidirectional, Sprite };

// The coding type of the first VOP in a packet; nothing without one.
std::optional<VopType> first_vop_type(std::string_view packet);

// Whether a packet's first VOP is a B-frame.
bool is_b_frame(std::string_view packet);

// How many VOPs a packet holds.
int vop_count(std::string_view packet);

// Whether the stream's user data says its B-frames are packed: each one
// after a reference picture rides in that picture's packet, and a VOP
// that codes nothing takes the slot the reference is shown in (the
// encoders for Video for Windows write "DivX503b1393p").
bool says_packed(std::string_view bytes);

// The VOP that codes nothing and is shown where `anchor`'s first VOP is:
// its header, with `time_bits` bits of time increment (from the VOL), up
// to a "not coded" flag. Nothing where the header is cut short.
std::optional<std::string> not_coded_vop(std::string_view anchor,
                                         int time_bits);

} // namespace snip::media
