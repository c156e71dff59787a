/*
 * Puts copied packets into an output file while keeping decode times rising within a stream. write
 * has rise correct or refuse the packet against the stream's entry in last_, then passes it to
 * libavformat. Calls share that record, so a stream's packets must come in decode order.
 */
#include "media/libav/packet_writer.hpp"

#include <algorithm>

namespace snip::media {

PacketWriter::PacketWriter(AVFormatContext *out, Order order)
    : out_(out), order_(order), last_(out->nb_streams, AV_NOPTS_VALUE) {}

void PacketWriter::from_zero(int index) {
  // As if -1 had been written: under Strictly, a first packet at -5 goes out at 0.
  last_.at(static_cast<std::size_t>(index)) = -1;
}

bool PacketWriter::rise(AVPacket *pkt, int index, Rise rise) {
  if (pkt->dts == AV_NOPTS_VALUE) {
    return true;
  }
  std::int64_t &last = last_.at(static_cast<std::size_t>(index));
  if (last != AV_NOPTS_VALUE) {
    if (rise == Rise::OrLeftOut && pkt->dts <= last) {
      return false;
    }
    const bool equal_ok = rise == Rise::AsContainerAllows &&
                          (out_->oformat->flags & AVFMT_TS_NONSTRICT) != 0;
    const std::int64_t least = last + (equal_ok ? 0 : 1);
    // With 100 written last under Strictly, a packet decoded at 98 and shown at 99 moves to 101
    // for both, since a packet may not be shown before it is decoded.
    if (pkt->dts < least) {
      pkt->dts = least;
      if (pkt->pts != AV_NOPTS_VALUE) {
        pkt->pts = std::max(pkt->pts, least);
      }
    }
  }
  last = pkt->dts;
  return true;
}

int PacketWriter::write(AVPacket *pkt, const AVStream *to, Rise rise) {
  // Streams may be added to the output after the writer is made; their entries start with no time.
  if (to->index >= static_cast<int>(last_.size())) {
    last_.resize(out_->nb_streams, AV_NOPTS_VALUE);
  }
  if (!this->rise(pkt, to->index, rise)) {
    av_packet_unref(pkt);
    return 0;
  }
  pkt->stream_index = to->index;
  pkt->pos = -1;
  const int rc = order_ == Order::Source
                     ? av_write_frame(out_, pkt)
                     : av_interleaved_write_frame(out_, pkt);
  // av_write_frame leaves the packet as it was; the interleaver takes it.
  av_packet_unref(pkt);
  return rc;
}

} // namespace snip::media
