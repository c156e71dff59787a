#include "media/libav/shown_frames.hpp"

#include "media/libav/input.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <string_view>

namespace snip::media {

bool ShownFrames::retimes(const AVFormatContext *f, const AVStream *st) {
  // AVI keeps one time a packet: the slot it is decoded in.
  return std::string_view(f->iformat->name) == "avi" &&
         st->codecpar->codec_id == AV_CODEC_ID_MPEG4 &&
         st->codecpar->video_delay > 0;
}

Result<ShownFrames> ShownFrames::open(const AVFormatContext *f,
                                      const AVStream *video, Hidden hidden) {
  const AVCodecParameters *par = video->codecpar;
  const char *filter = nullptr;
  const bool times = retimes(f, video);
  if (times) {
    filter = "mpeg4_unpack_bframes";
  } else if (par->codec_id == AV_CODEC_ID_VP9 && hidden == Hidden::Joined) {
    filter = "vp9_superframe";
  }
  if (filter == nullptr) {
    return ShownFrames(BsfPtr(), false);
  }
  auto bsf = open_bsf(filter, par, AVRational{0, 0},
                      std::string("Failed to read the ") +
                          avcodec_get_name(par->codec_id) + " video");
  if (!bsf) {
    return bsf.failure();
  }
  return ShownFrames(std::move(*bsf), times);
}

Status ShownFrames::timed() {
  for (;;) {
    PacketPtr p(av_packet_alloc());
    if (!p) {
      return Error{"Out of memory"};
    }
    const int rc = av_bsf_receive_packet(bsf_.get(), p.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      return ok_status();
    }
    if (rc < 0) {
      return Error{"A video packet is damaged: " + libav_error(rc)};
    }
    times_->push(std::move(p));
  }
}

Status ShownFrames::send(AVPacket *p) {
  if (!bsf_) {
    if (p != nullptr) {
      passed_.reset(av_packet_alloc());
      if (!passed_) {
        return Error{"Out of memory"};
      }
      av_packet_move_ref(passed_.get(), p);
    }
    return ok_status();
  }
  if (const int rc = av_bsf_send_packet(bsf_.get(), p); rc < 0) {
    return Error{"A video packet is damaged: " + libav_error(rc)};
  }
  if (!times_) {
    return ok_status();
  }
  if (auto ok = timed(); !ok) {
    return ok;
  }
  if (p == nullptr) {
    times_->finish();
  }
  return ok_status();
}

Result<bool> ShownFrames::receive(AVPacket *p) {
  if (!bsf_) {
    if (!passed_) {
      return false;
    }
    av_packet_move_ref(p, passed_.get());
    passed_.reset();
    return true;
  }
  if (times_) {
    PacketPtr out = times_->pop();
    if (!out) {
      return false;
    }
    av_packet_move_ref(p, out.get());
    return true;
  }
  const int rc = av_bsf_receive_packet(bsf_.get(), p);
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
    return false;
  }
  if (rc < 0) {
    return Error{"A video packet is damaged: " + libav_error(rc)};
  }
  return true;
}

} // namespace snip::media
