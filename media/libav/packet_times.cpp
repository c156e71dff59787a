/*
 * Prepares packet times for writing: fill_decode_time supplies missing decode times from the ones
 * before, through a last_read the caller keeps and starts at AV_NOPTS_VALUE, and shift_packet
 * moves packets to the output's start and time base.
 */
#include "media/libav/packet_times.hpp"

#include "media/libav/streams.hpp"

#include <algorithm>

namespace snip::media {

void fill_decode_time(const AVStream *in, AVPacket *pkt,
                      std::int64_t &last_read) {
  if (pkt->dts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) {
    const bool video = in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const std::int64_t frame =
        video ? std::max<std::int64_t>(1, frame_length(in)) : 1;
    // With frames 40 long and a video_delay of 1, a first pts of 40 gives a dts of 0, and the next
    // missing one becomes 40.
    pkt->dts = last_read == AV_NOPTS_VALUE
                   ? pkt->pts - (video ? in->codecpar->video_delay : 0) * frame
                   : last_read + frame;
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    last_read = pkt->dts;
  }
}

void shift_packet(AVPacket *pkt, const AVStream *in, const AVStream *out,
                  std::int64_t shift) {
  if (pkt->pts != AV_NOPTS_VALUE) {
    pkt->pts -= shift;
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    pkt->dts -= shift;
  }
  // The shift is in the input's time base, so it must be taken off before rescaling.
  av_packet_rescale_ts(pkt, in->time_base, out->time_base);
}

} // namespace snip::media
