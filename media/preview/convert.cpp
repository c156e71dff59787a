/*
 * Picks the streams that must be decoded for the preview and runs their decoders. A caller asks
 * converts_for_preview, then open_conversion, which hands the stream to the sound or the picture
 * side. open_decoder_of and decode_all are the decoding steps: the first gives an opened context,
 * the second pushes packets through it and passes each frame to a callback.
 */
#include "media/preview/convert.hpp"

#include "media/libav/input.hpp"
#include "media/preview/codecs.hpp"
#include "media/preview/convert_parts.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace snip::media {

bool converts_for_preview(const AVCodecParameters *par) {
  // A stream that can be copied is never converted, so the two tests cannot both hold for one
  // stream.
  if (copies_into_preview(par) ||
      avcodec_find_decoder(par->codec_id) == nullptr) {
    return false;
  }
  switch (par->codec_type) {
  case AVMEDIA_TYPE_AUDIO:
    return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
  case AVMEDIA_TYPE_VIDEO:
    // What no player path shows; VP8, VP9 and AV1 the player reads itself.
    return par->codec_id == AV_CODEC_ID_MPEG1VIDEO ||
           par->codec_id == AV_CODEC_ID_VC1 ||
           par->codec_id == AV_CODEC_ID_WMV3;
  default:
    return false;
  }
}

Result<CodecPtr> open_decoder_of(const AVStream *in, int threads) {
  const AVCodec *codec = avcodec_find_decoder(in->codecpar->codec_id);
  // With no decoder the context stays null, and the check below reports both cases.
  CodecPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!c || avcodec_parameters_to_context(c.get(), in->codecpar) < 0) {
    return Error{std::string("No decoder for ") +
                 avcodec_get_name(in->codecpar->codec_id)};
  }
  c->pkt_timebase = in->time_base;
  // Has to be set before avcodec_open2, which starts the threads.
  c->thread_count = threads;
  if (const int rc = avcodec_open2(c.get(), codec, nullptr); rc < 0) {
    return Error{std::string("Failed to open the decoder of ") +
                 avcodec_get_name(in->codecpar->codec_id) + ": " +
                 libav_error(rc)};
  }
  return c;
}

namespace {

Status drain(AVCodecContext *decoder,
             const std::function<Status(const AVFrame *)> &take) {
  const FramePtr frame(av_frame_alloc());
  if (!frame) {
    return Error{"Out of memory"};
  }
  // Any negative code ends the loop, be it a wish for more input or the end of the stream.
  while (avcodec_receive_frame(decoder, frame.get()) >= 0) {
    auto s = take(frame.get());
    // The frame is reused, so take must copy or reference what it wants to keep. It is released
    // before the status is looked at, on failure too.
    av_frame_unref(frame.get());
    if (!s) {
      return s;
    }
  }
  return ok_status();
}

} // namespace

Status decode_all(AVCodecContext *decoder,
                  const std::vector<const AVPacket *> &packets,
                  const std::function<Status(const AVFrame *)> &take) {
  for (const AVPacket *p : packets) {
    // A packet the decoder refuses is skipped and the next one tried. Draining after each accepted
    // packet makes room for the next.
    if (avcodec_send_packet(decoder, p) >= 0) {
      if (auto s = drain(decoder, take); !s) {
        return s;
      }
    }
  }
  // The null packet makes the decoder give out the frames it still holds back, such as those
  // delayed by reordering. It then takes no more packets until it is flushed.
  avcodec_send_packet(decoder, nullptr);
  return drain(decoder, take);
}

Result<std::unique_ptr<Conversion>> open_conversion(const AVStream *in) {
  return in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
             ? open_sound_conversion(in)
             : open_picture_conversion(in);
}

} // namespace snip::media
