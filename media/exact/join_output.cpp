#include "media/exact/join_output.hpp"

#include "media/exact/mpeg4_vol.hpp"
#include "media/libav/input.hpp"
#include "media/libav/mpeg4_vop.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstring>

namespace snip::media {

namespace {

// The source's Opus delay primes the encoder at the stream's start, which
// a cut leaves out. Kept, this FFmpeg's Matroska muxer writes it as the
// codec delay without moving the sound by it, so a player would hear the
// sound that much early: a cut starts on a whole frame without it.
void clear_opus_delay(AVCodecParameters *par) {
  constexpr int kPreSkip = 10; // in the OpusHead, little-endian
  if (par->extradata_size >= 19 &&
      std::memcmp(par->extradata, "OpusHead", 8) == 0) {
    AV_WL16(par->extradata + kPreSkip, 0);
  }
  par->initial_padding = 0;
}

} // namespace

Error write_error(int rc) {
  return Error{"Failed to write the clip: " + libav_error(rc)};
}

Output::Output(FileOutputPtr out, const JoinProgress &progress,
               double clip_secs)
    : out_(std::move(out)), progress_(progress), clip_secs_(clip_secs),
      writer_(out_.get(), PacketWriter::Order::Interleaved) {}

bool Output::edits() const {
  const std::string_view name = out_->oformat->name;
  return name == "mp4" || name == "mov";
}

bool Output::opus_padding(const AVCodecParameters *par) const {
  const std::string_view name = out_->oformat->name;
  return (name == "matroska" || name == "webm") &&
         par->codec_id == AV_CODEC_ID_OPUS;
}

bool Output::keeps_decode_times_only() const {
  return std::string_view(out_->oformat->name) == "avi";
}

Result<bool> Output::write(AVPacket *p, AVRational tb, AVStream *to) {
  const double at =
      p->pts != AV_NOPTS_VALUE ? static_cast<double>(p->pts) * av_q2d(tb) : 0.0;
  av_packet_rescale_ts(p, tb, to->time_base);
  if (to == video && packer_) {
    PacketPtr q(av_packet_alloc());
    if (!q) {
      return Error{"Out of memory"};
    }
    av_packet_move_ref(q.get(), p);
    if (auto ok = packer_->push(std::move(q)); !ok) {
      return ok.failure();
    }
    if (auto ok = put_packed(); !ok) {
      return ok.failure();
    }
  } else if (auto ok = put(p, to); !ok) {
    return ok.failure();
  }
  reached_ = std::max(reached_, at);
  return progress_(clip_secs_ > 0 ? std::min(1.0, reached_ / clip_secs_) : 1.0);
}

void Output::pack_video(std::string_view header, std::string_view first) {
  if (packer_ || !keeps_decode_times_only() ||
      (!says_packed(header) && !says_packed(first))) {
    return;
  }
  const auto bits = time_increment_bits(
      reinterpret_cast<const std::uint8_t *>(first.data()), first.size());
  if (bits) {
    packer_.emplace(*bits);
  }
}

Status Output::close() {
  if (packer_) {
    if (auto ok = packer_->finish(); !ok) {
      return ok;
    }
    if (auto ok = put_packed(); !ok) {
      return ok;
    }
  }
  if (const int rc = av_write_trailer(out_.get()); rc < 0) {
    return write_error(rc);
  }
  if (const int rc = avio_closep(&out_->pb); rc < 0) {
    return write_error(rc);
  }
  return ok_status();
}

// Decode times rise strictly across the parts, whatever lag each has;
// where two segments meet, a sound frame that would start before the last
// one written is left out: at most one frame's gap.
Status Output::put(AVPacket *p, AVStream *to) {
  if (const int rc =
          writer_.write(p, to, to == video ? Rise::Strictly : Rise::OrLeftOut);
      rc < 0) {
    return write_error(rc);
  }
  return ok_status();
}

Status Output::put_packed() {
  while (PacketPtr q = packer_->pop()) {
    if (auto ok = put(q.get(), video); !ok) {
      return ok;
    }
  }
  return ok_status();
}

namespace {

Status add_chapters(AVFormatContext *raw, const std::vector<Chapter> &chapters,
                    AVRational time_base) {
  for (const Chapter &c : chapters) {
    if (auto ok = add_chapter(raw, c.start, c.end, time_base, c.title); !ok) {
      return ok;
    }
  }
  return ok_status();
}

} // namespace

Result<Output> open_output(const AVFormatContext *f, const TrimRequest &request,
                           const ExactPlan &plan,
                           const std::vector<std::string> &parameter_sets,
                           const std::vector<Chapter> &chapters,
                           double total_secs, const std::string &write_to,
                           const JoinProgress &progress) {
  auto file = new_output(request.output_path);
  if (!file) {
    return file.failure();
  }
  AVFormatContext *raw = file->get();
  Output out(std::move(*file), progress, total_secs);
  const std::string format = raw->oformat->name;
  const int vi = plan.video_stream;
  const AVStream *video = f->streams[vi];
  for (const int i :
       kept_streams(f, request.remove_audio, request.tracks, vi)) {
    AVStream *o = avformat_new_stream(raw, nullptr);
    if (o == nullptr) {
      return Error{"Out of memory"};
    }
    if (auto ok = copy_stream_setup(f->streams[i], o); !ok) {
      return ok.failure();
    }
    if (auto ok = apply_edits(request.edits, i, i == vi, raw, o); !ok) {
      return ok.failure();
    }
    if (out.opus_padding(o->codecpar)) {
      clear_opus_delay(o->codecpar);
    }
    if (i == vi && nal_of(plan.codec)) {
      // The copy's parameter sets describe the stream; each part carries
      // its own in band, so the sample entry names in-band parameter sets
      // (avc3, hev1). VP8 and VP9 keep the source's description: a
      // keyframe says all a decoder needs.
      if (auto ok = set_extradata(o->codecpar, nal::annexb(parameter_sets));
          !ok) {
        return ok.failure();
      }
      if (format == "mp4" || format == "mov") {
        o->codecpar->codec_tag = plan.codec == ExactCodec::H264
                                     ? MKTAG('a', 'v', 'c', '3')
                                     : MKTAG('h', 'e', 'v', '1');
      }
    }
    if (i == vi) {
      out.video = o;
    }
    // Where each stream's time starts is set for each segment.
    out.kept.push_back({i, o, 0, false});
  }
  av_dict_copy(&raw->metadata, f->metadata, 0);
  if (auto ok = add_chapters(raw, chapters, video->time_base); !ok) {
    return ok.failure();
  }
  if (auto opened = open_output_file(raw, write_to); !opened) {
    return opened.failure();
  }
  // Edit lists count in the movie's time scale: the video's own, so that
  // the sound's edit ends on the picture's last frame to the tick rather
  // than to the millisecond.
  AVDictionary *options = nullptr;
  if (format == "mp4" || format == "mov") {
    av_dict_set_int(&options, "movie_timescale", video->time_base.den, 0);
  }
  const int rc = avformat_write_header(raw, &options);
  av_dict_free(&options);
  if (rc < 0) {
    return header_error(raw, rc, "Failed to write the clip");
  }
  return out;
}

Status write_covers(Output &out, const AVFormatContext *f) {
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  for (const Kept &k : out.kept) {
    const AVStream *st = f->streams[k.input];
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 &&
        st->attached_pic.size > 0) {
      if (av_packet_ref(pkt.get(), &st->attached_pic) < 0) {
        return Error{"Out of memory"};
      }
      pkt->pts = pkt->dts = 0;
      if (auto wrote = out.write(pkt.get(), st->time_base, k.out); !wrote) {
        return wrote.failure();
      }
    }
  }
  return ok_status();
}

} // namespace snip::media
