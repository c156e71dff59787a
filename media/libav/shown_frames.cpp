/*
 * Turns a video stream's stored packets into packets that carry the times they are shown, or joins
 * VP9's hidden frames. ShownFrames runs a packet through an optional bitstream filter, then
 * through optional ShowTimes; with neither, it passes the packet on. ShownReader drives it over a
 * whole file, taking out what is ready before it reads and sends more. A null send at the end lets
 * out what the filter and the show times still hold.
 */
#include "media/libav/shown_frames.hpp"

#include "media/libav/input.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <string_view>

namespace snip::media {

namespace {

// AVI keeps one time a packet: the slot it is decoded in.
bool in_avi(const AVFormatContext *f, const AVStream *st) {
  return std::string_view(f->iformat->name) == "avi" &&
         st->codecpar->codec_id == AV_CODEC_ID_MPEG4;
}

// A program stream times a picture only where it starts a packet.
bool in_program_stream(const AVFormatContext *f, const AVStream *st) {
  const AVCodecID id = st->codecpar->codec_id;
  return std::string_view(f->iformat->name) == "mpeg" &&
         (id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO);
}

// Takes over the packet's contents without copying its data and leaves `p` blank; null when out of
// memory, with `p` untouched.
PacketPtr moved(AVPacket *p) {
  PacketPtr q(av_packet_alloc());
  if (q) {
    av_packet_move_ref(q.get(), p);
  }
  return q;
}

} // namespace

bool ShownFrames::retimes(const AVFormatContext *f, const AVStream *st) {
  // Without a reorder delay pictures are shown in the order they are decoded, so there is nothing
  // to work out.
  return st->codecpar->video_delay > 0 &&
         (in_avi(f, st) || in_program_stream(f, st));
}

bool ShownFrames::changes(const AVFormatContext *f, const AVStream *st,
                          Hidden hidden) {
  return retimes(f, st) || (st->codecpar->codec_id == AV_CODEC_ID_VP9 &&
                            hidden == Hidden::Joined);
}

Result<ShownFrames> ShownFrames::open(const AVFormatContext *f,
                                      const AVStream *video, Hidden hidden) {
  const AVCodecParameters *par = video->codecpar;
  std::optional<ShowTimes> times;
  const char *filter = nullptr;
  // AVI's times are made again, because its one time is the decode slot; a program stream's own
  // times are kept and only the gaps are filled.
  if (retimes(f, video) && in_avi(f, video)) {
    filter = "mpeg4_unpack_bframes";
    times.emplace(ShowTimes::Pictures::Mpeg4, ShowTimes::Given::MadeAgain);
  } else if (retimes(f, video)) {
    times.emplace(ShowTimes::Pictures::Mpeg12, ShowTimes::Given::Kept);
  } else if (par->codec_id == AV_CODEC_ID_VP9 && hidden == Hidden::Joined) {
    filter = "vp9_superframe";
  }
  if (filter == nullptr) {
    // No filter is needed: send then hands packets straight to the show times, or to passed_ when
    // there are none.
    return ShownFrames(BsfPtr(), std::move(times));
  }
  auto bsf = open_bsf(filter, par, AVRational{0, 0},
                      std::string("Failed to read the ") +
                          avcodec_get_name(par->codec_id) + " video");
  if (!bsf) {
    return bsf.failure();
  }
  return ShownFrames(std::move(*bsf), std::move(times));
}

// Empties the filter after each send, as one packet in may give several out, and the filter
// refuses new input while it still holds some.
Status ShownFrames::timed() {
  for (;;) {
    PacketPtr p(av_packet_alloc());
    if (!p) {
      return Error{"Out of memory"};
    }
    const int rc = av_bsf_receive_packet(bsf_.get(), p.get());
    // EAGAIN means the filter wants more input and EOF that it is flushed; neither is a failure.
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
  if (bsf_) {
    // A null packet tells the filter that the stream has ended.
    if (const int rc = av_bsf_send_packet(bsf_.get(), p); rc < 0) {
      return Error{"A video packet is damaged: " + libav_error(rc)};
    }
    if (times_) {
      if (auto ok = timed(); !ok) {
        return ok;
      }
    }
  } else if (p != nullptr) {
    PacketPtr q = moved(p);
    if (!q) {
      return Error{"Out of memory"};
    }
    if (times_) {
      times_->push(std::move(q));
    } else {
      // There is room for one packet only: without a receive in between, a second send would
      // replace the first.
      passed_ = std::move(q);
    }
  }
  // This comes after the filter has been emptied above, so that the last reference picture is
  // timed against all the packets.
  if (p == nullptr && times_) {
    times_->finish();
  }
  return ok_status();
}

Result<bool> ShownFrames::receive(AVPacket *p) {
  // With show times the filter's output was already taken in send, so the queue is the only place
  // to look.
  if (times_) {
    PacketPtr out = times_->pop();
    if (!out) {
      return false;
    }
    av_packet_move_ref(p, out.get());
    return true;
  }
  if (!bsf_) {
    if (!passed_) {
      return false;
    }
    av_packet_move_ref(p, passed_.get());
    passed_.reset();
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

Result<ShownReader> ShownReader::open(AVFormatContext *f, int video,
                                      ShownFrames::Hidden hidden) {
  std::optional<ShownFrames> shown;
  // A stream that would come out unchanged gets no ShownFrames, and read then gives its packets
  // straight from the demuxer.
  if (video >= 0 && ShownFrames::changes(f, f->streams[video], hidden)) {
    auto opened = ShownFrames::open(f, f->streams[video], hidden);
    if (!opened) {
      return opened.failure();
    }
    shown.emplace(std::move(*opened));
  }
  return ShownReader(f, video, std::move(shown));
}

int ShownReader::read(AVPacket *p) {
  for (;;) {
    // What is ready goes out before anything is read: this keeps the filter free for the next send
    // and, once the file has ended, lets out the packets held back.
    if (shown_) {
      auto got = shown_->receive(p);
      if (!got) {
        return AVERROR_INVALIDDATA;
      }
      if (*got) {
        return 0;
      }
    }
    // Checked after the receive above, so the end is told only when nothing is left; later calls
    // answer the same without reading again.
    if (ended_) {
      return AVERROR_EOF;
    }
    const int rc = av_read_frame(f_, p);
    if (rc < 0 && rc != AVERROR_EOF) {
      return rc;
    }
    if (rc == AVERROR_EOF) {
      ended_ = true;
      if (!shown_) {
        return rc;
      }
      if (!shown_->send(nullptr)) {
        return AVERROR_INVALIDDATA;
      }
      continue;
    }
    // Other streams' packets go out at once, even while earlier video packets wait for their
    // times.
    if (!shown_ || p->stream_index != video_) {
      return 0;
    }
    if (!shown_->send(p)) {
      return AVERROR_INVALIDDATA;
    }
  }
}

} // namespace snip::media
