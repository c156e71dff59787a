#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The VOL header of MPEG-4 Part 2, where an exact cut's head meets the
// copy.
namespace snip::media {

// Clears the low-delay flag of the VOL header in `data`, if it has one
// that carries its control parameters: the head is encoded without
// B-frames, and says so, and FFmpeg's decoder, told low delay by the
// head's VOL and not by the copy's that follows, loses a frame where they
// meet. Decoding a stream without B-frames as one that may have them
// only delays each picture by one. True where the flag was found.
bool clear_low_delay(std::uint8_t *data, std::size_t size);

// How many bits a VOP's time increment takes under the first VOL header
// in `data`: enough for the VOL's clock rate less one. Nothing when
// there is no whole VOL header.
std::optional<int> time_increment_bits(const std::uint8_t *data,
                                       std::size_t size);

} // namespace snip::media
