// A clip of two tiny frames for the page to play once at start-up: the web
// view builds its decoding side (decoder, sink) with the first picture it
// shows, most of a second on a small machine, and this moves that off the
// first file the user opens.
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/preview.hpp"
#include "media/preview/boxes.hpp"
#include "media/preview/codecs.hpp"
#include "media/preview/memory_mp4.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace snip::media {

namespace {

constexpr int kSide = 64;
constexpr int kFrames = 2;

Error clip_failed(const char *step, int rc) {
  return Error{std::string("No warm-up clip (") + step +
               "): " + libav_error(rc)};
}

using EncoderPtr = CodecPtr;

// A one-thread ultrafast H.264 encoder of small grey pictures.
Result<EncoderPtr> open_encoder() {
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    return Error{"No warm-up clip: no H.264 encoder"};
  }
  EncoderPtr enc(avcodec_alloc_context3(codec));
  if (!enc) {
    return Error{"Out of memory"};
  }
  enc->width = kSide;
  enc->height = kSide;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, 25};
  enc->framerate = AVRational{25, 1};
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the sample entry's avcC
  enc->thread_count = 1;
  av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
  if (const int rc = avcodec_open2(enc.get(), codec, nullptr); rc < 0) {
    return clip_failed("the encoder", rc);
  }
  return enc;
}

// The clip's stream in the fragmented MP4, its header written.
Result<AVStream *> open_stream(AVFormatContext *out,
                               const AVCodecContext *enc) {
  AVStream *st = avformat_new_stream(out, nullptr);
  if (st == nullptr || avcodec_parameters_from_context(st->codecpar, enc) < 0) {
    return Error{"Out of memory"};
  }
  st->time_base = enc->time_base;
  AVDictionary *opts = nullptr;
  av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof",
              0);
  const int header = avformat_write_header(out, &opts);
  av_dict_free(&opts);
  if (header < 0) {
    return clip_failed("the header", header);
  }
  return st;
}

// Every frame in, then the rest out (the encoder holds a few back), each
// packet written.
Status encode_frames(AVCodecContext *enc, AVFormatContext *out,
                     const AVStream *st) {
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) {
    return Error{"Out of memory"};
  }
  frame->format = enc->pix_fmt;
  frame->width = kSide;
  frame->height = kSide;
  if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) {
    return clip_failed("a frame", rc);
  }
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? kSide : kSide / 2;
    std::memset(frame->data[plane], 128,
                static_cast<std::size_t>(frame->linesize[plane]) *
                    static_cast<std::size_t>(rows));
  }
  for (int i = 0; i <= kFrames; ++i) {
    if (i < kFrames) {
      frame->pts = i;
    }
    if (const int rc =
            avcodec_send_frame(enc, i < kFrames ? frame.get() : nullptr);
        rc < 0) {
      return clip_failed("encoding", rc);
    }
    while (avcodec_receive_packet(enc, packet.get()) == 0) {
      packet->duration = 1;
      av_packet_rescale_ts(packet.get(), enc->time_base, st->time_base);
      packet->stream_index = st->index;
      if (const int rc = av_interleaved_write_frame(out, packet.get());
          rc < 0) {
        return clip_failed("a packet", rc);
      }
    }
  }
  return ok_status();
}

} // namespace

namespace libav {

Result<WarmUpClip> warm_up_clip() {
  // The library's own messages would fill standard error, as elsewhere.
  av_log_set_level(AV_LOG_QUIET);
  auto enc = open_encoder();
  if (!enc) {
    return enc.failure();
  }
  int made = 0;
  MemoryOutputPtr out = memory_mp4(made);
  if (!out) {
    return clip_failed("the output", made);
  }
  auto st = open_stream(out.get(), enc->get());
  if (!st) {
    return st.failure();
  }
  if (auto ok = encode_frames(enc->get(), out.get(), *st); !ok) {
    return ok.failure();
  }
  if (const int rc = av_write_trailer(out.get()); rc < 0) {
    return clip_failed("the end", rc);
  }
  WarmUpClip clip;
  clip.bytes = take_written(*out);
  const Boxes boxes = split_boxes(clip.bytes);
  if (boxes.init.empty() || boxes.media.empty()) {
    return Error{"No warm-up clip: the muxer wrote no fragment"};
  }
  clip.mime = mime_type(boxes.init, (*st)->codecpar, nullptr);
  return clip;
}

} // namespace libav

} // namespace snip::media
