/*
 * Turns H.264 and HEVC packets into start-code form and edits single NAL units inside them. The
 * filter is chosen once from the stream's parameters, then each packet goes through it in place.
 * The two edits at the end share one helper that splits a packet, rebuilds its units and swaps the
 * result in, so they need packets that have already been converted.
 */
#include "media/exact/annexb.hpp"

#include "media/nal/h264_sps.hpp"

#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include <cstring>

namespace snip::media {

Result<AnnexB> AnnexB::open(const AVCodecParameters *par) {
  // No configuration record: the packets carry start codes already. Video
  // without NAL units (VP8, VP9) passes as it is.
  const std::string_view extradata = extradata_of(par);
  // The lengths are given because the literals hold zero bytes, at which a plain C string would
  // end. An avcC record begins with byte 1, matches neither pattern and goes on to the filter.
  if ((par->codec_id != AV_CODEC_ID_H264 &&
       par->codec_id != AV_CODEC_ID_HEVC) ||
      extradata.empty() ||
      extradata.substr(0, 3) == std::string_view("\0\0\1", 3) ||
      extradata.substr(0, 4) == std::string_view("\0\0\0\1", 4)) {
    // The null filter is what convert tests to leave packets untouched.
    return AnnexB(BsfPtr());
  }
  const char *name = par->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                       : "h264_mp4toannexb";
  auto bsf = open_bsf(name, par, AVRational{0, 0},
                      "The video's configuration record is not one this "
                      "program reads");
  if (!bsf) {
    return bsf.failure();
  }
  return AnnexB(std::move(*bsf));
}

Status AnnexB::convert(AVPacket *p) {
  if (!bsf_) {
    return ok_status();
  }
  // One packet in, one out: both filters keep the packet's timing.
  if (const int rc = av_bsf_send_packet(bsf_.get(), p); rc < 0) {
    return Error{"A video packet is cut short: " + libav_error(rc)};
  }
  // A successful send took the packet's reference and left it blank, so the same packet can
  // receive the output.
  if (const int rc = av_bsf_receive_packet(bsf_.get(), p); rc < 0) {
    return Error{"A video packet is cut short: " + libav_error(rc)};
  }
  return ok_status();
}

namespace {

// The packet's NAL units, each as `rewrite` makes it again.
template <class Rewrite>
Status rewrite_units(AVPacket *p, nal::Codec codec, Rewrite rewrite) {
  auto units = nal::split(codec, bytes_of(p), 0);
  if (!units) {
    return units.failure();
  }
  std::vector<std::string> out;
  for (const nal::Unit &u : *units) {
    out.push_back(rewrite(u));
  }
  const std::string bytes = nal::annexb(out);
  const PacketPtr fresh(av_packet_alloc());
  if (!fresh ||
      av_new_packet(fresh.get(), static_cast<int>(bytes.size())) < 0 ||
      av_packet_copy_props(fresh.get(), p) < 0) {
    return Error{"Out of memory"};
  }
  std::memcpy(fresh->data, bytes.data(), bytes.size());
  // Timing, flags and side data were copied above, while the old packet still held them. It is
  // released before the move, which overwrites its target without freeing it; an earlier failure
  // leaves it unchanged.
  av_packet_unref(p);
  av_packet_move_ref(p, fresh.get());
  return ok_status();
}

} // namespace

Status drop_leading_pictures(AVPacket *p) {
  constexpr auto kCodec = nal::Codec::Hevc;
  return rewrite_units(p, kCodec, [](const nal::Unit &u) {
    return nal::starts_cleanly(kCodec, u.type)
               ? nal::with_type(u.bytes, nal::without_leading_pictures(u.type))
               : std::string(u.bytes);
  });
}

Status declare_reorder(AVPacket *p, unsigned reorder) {
  constexpr int kSps = 7;
  return rewrite_units(p, nal::Codec::H264, [&](const nal::Unit &u) {
    if (u.type != kSps) {
      return std::string(u.bytes);
    }
    return nal::with_reorder(u.bytes, reorder).value_or(std::string(u.bytes));
  });
}

} // namespace snip::media
