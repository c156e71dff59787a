#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

// One packet's times from an input stream onto an output's clock, the
// step every copy shares (the copy trim, the segment join): FFmpeg's own
// copy fixes times the same way.
namespace snip::media {

// Where the demuxer gives a packet no decode time (Matroska's right after
// a seek): the first is decoded its stream's reorder delay before it is
// shown, each after it a frame later. `last_read` is the stream's decode
// time read before it, and becomes this one's.
void fill_decode_time(const AVStream *in, AVPacket *pkt,
                      std::int64_t &last_read);

// The packet less `shift` (the input's time base), in the output stream's
// time base; PacketWriter then keeps its decode time rising.
void shift_packet(AVPacket *pkt, const AVStream *in, const AVStream *out,
                  std::int64_t shift);

} // namespace snip::media
