#include "media/exact/join.hpp"

#include "media/exact/annexb.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

// The join runs in stages, as FFmpeg's own tools split muxing: open the
// output, write the covers, write each part of the video (encoded parts
// from their own files, copied parts from the input with the other kept
// streams alongside), close the output.
namespace snip::media {

namespace {

struct FileOutputFree {
  void operator()(AVFormatContext *f) const {
    if (f->pb != nullptr) {
      avio_closep(&f->pb);
    }
    avformat_free_context(f);
  }
};
using FileOutputPtr = std::unique_ptr<AVFormatContext, FileOutputFree>;

Error write_error(int rc) {
  return Error{"Failed to write the clip: " + libav_error(rc)};
}

const Status kStopped = Error{kTrimCancelled};

Status set_extradata(AVCodecParameters *par, const std::string &data) {
  av_freep(&par->extradata);
  par->extradata_size = 0;
  auto *copy = static_cast<std::uint8_t *>(
      av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (copy == nullptr) {
    return Error{"Out of memory"};
  }
  std::copy(data.begin(), data.end(), copy);
  par->extradata = copy;
  par->extradata_size = static_cast<int>(data.size());
  return ok_status();
}

Status copy_stream_setup(const AVStream *in, AVStream *out) {
  if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
    return Error{"Out of memory"};
  }
  out->codecpar->codec_tag = 0;
  out->time_base = in->time_base;
  out->disposition = in->disposition;
  av_dict_copy(&out->metadata, in->metadata, 0);
  for (int i = 0; i < in->nb_side_data; ++i) {
    const AVPacketSideData &sd = in->side_data[i];
    std::uint8_t *dst = av_stream_new_side_data(out, sd.type, sd.size);
    if (dst == nullptr) {
      return Error{"Out of memory"};
    }
    std::memcpy(dst, sd.data, sd.size);
  }
  return ok_status();
}

// The streams the clip keeps: the request's, or as FFmpeg chooses (the
// video, and the best audio unless it goes).
std::vector<int> kept_streams(const AVFormatContext *f,
                              const TrimRequest &request, int video) {
  std::vector<int> kept;
  if (request.tracks) {
    for (const int i : *request.tracks) {
      const bool audio =
          f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      if (!(audio && request.remove_audio)) {
        kept.push_back(i);
      }
    }
    return kept;
  }
  kept.push_back(video);
  if (!request.remove_audio) {
    const int audio =
        av_find_best_stream(const_cast<AVFormatContext *>(f),
                            AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    if (audio >= 0) {
      kept.push_back(audio);
    }
  }
  return kept;
}

struct Kept {
  int input = 0;
  AVStream *out = nullptr;
  std::int64_t shift = 0; // the in point in this stream's time base
  bool done = false;
};

// The output file, its streams and where the clip's time runs to.
class Output {
public:
  Output(FileOutputPtr out, const JoinProgress &progress, double clip_secs)
      : out_(std::move(out)), progress_(progress), clip_secs_(clip_secs) {}

  [[nodiscard]] AVFormatContext *get() const { return out_.get(); }
  std::vector<Kept> kept;
  AVStream *video = nullptr;

  // Writes a packet whose timestamps are in `tb`; false when told to stop.
  Result<bool> write(AVPacket *p, AVRational tb, AVStream *to) {
    const double at = p->pts != AV_NOPTS_VALUE
                          ? static_cast<double>(p->pts) * av_q2d(tb)
                          : 0.0;
    av_packet_rescale_ts(p, tb, to->time_base);
    p->stream_index = to->index;
    p->pos = -1;
    const int rc = av_interleaved_write_frame(out_.get(), p);
    av_packet_unref(p);
    if (rc < 0) {
      return write_error(rc);
    }
    reached_ = std::max(reached_, at);
    return progress_(clip_secs_ > 0 ? std::min(1.0, reached_ / clip_secs_)
                                    : 1.0);
  }

  Status close() {
    if (const int rc = av_write_trailer(out_.get()); rc < 0) {
      return write_error(rc);
    }
    if (const int rc = avio_closep(&out_->pb); rc < 0) {
      return write_error(rc);
    }
    return ok_status();
  }

private:
  FileOutputPtr out_;
  const JoinProgress &progress_;
  double clip_secs_;
  double reached_ = 0;
};

// Stage one: the container, a stream for each kept one, the header.
Result<Output> open_output(const AVFormatContext *f, const TrimRequest &request,
                           const ExactPlan &plan,
                           const std::vector<std::string> &parameter_sets,
                           const std::string &write_to,
                           const JoinProgress &progress) {
  AVFormatContext *raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, nullptr,
                                     request.output_path.c_str()) < 0 ||
      raw == nullptr) {
    return Error{"No container is known for " + request.output_path};
  }
  Output out(FileOutputPtr(raw), progress, request.end_secs - plan.start_secs);
  const std::string format = raw->oformat->name;
  const int vi = plan.video_stream;
  const AVStream *video = f->streams[vi];
  for (const int i : kept_streams(f, request, vi)) {
    AVStream *o = avformat_new_stream(raw, nullptr);
    if (o == nullptr) {
      return Error{"Out of memory"};
    }
    if (auto ok = copy_stream_setup(f->streams[i], o); !ok) {
      return ok.failure();
    }
    if (i == vi) {
      out.video = o;
      // The copy's parameter sets describe the stream; each part carries
      // its own in band, so the sample entry names in-band parameter sets
      // (avc3, hev1).
      if (auto ok = set_extradata(o->codecpar, nal::annexb(parameter_sets));
          !ok) {
        return ok.failure();
      }
      if (format == "mp4" || format == "mov") {
        o->codecpar->codec_tag = plan.codec == nal::Codec::H264
                                     ? MKTAG('a', 'v', 'c', '3')
                                     : MKTAG('h', 'e', 'v', '1');
      }
    }
    // Without a copy the head is all the video there is.
    out.kept.push_back({i, o,
                        av_rescale_q(plan.start_pts, video->time_base,
                                     f->streams[i]->time_base),
                        i == vi && !plan.copies});
  }
  av_dict_copy(&raw->metadata, f->metadata, 0);
  if (const int rc =
          avio_open(&raw->pb, ("file:" + write_to).c_str(), AVIO_FLAG_WRITE);
      rc < 0) {
    return Error{"Failed to create " + write_to + ": " + libav_error(rc)};
  }
  if (const int rc = avformat_write_header(raw, nullptr); rc < 0) {
    return write_error(rc);
  }
  return out;
}

// Stage two: covers, the one picture each, first.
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

// An encoded part of the video: its frames, in order, take the source
// timestamps `pts` less `shift`; decode times step back by `delay` so that
// they stay below those of the part that follows and rise without a gap.
struct EncodedPart {
  std::string path;
  const std::vector<std::int64_t> *pts = nullptr;
  std::int64_t shift = 0;
  std::int64_t delay = 0;
};

Status write_encoded(Output &out, const EncodedPart &part,
                     AVRational time_base) {
  auto input = LibavInput::open(part.path);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *h = input->get();
  const AVStream *hs = h->nb_streams > 0 ? h->streams[0] : nullptr;
  if (hs == nullptr || hs->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    return Error{"The re-encoded start holds no video"};
  }
  auto annexb = AnnexB::open(hs->codecpar);
  if (!annexb) {
    return annexb.failure();
  }
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  const std::vector<std::int64_t> &pts = *part.pts;
  std::size_t n = 0;
  for (;; ++n) {
    const int rc = av_read_frame(h, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read the re-encoded start: " + libav_error(rc)};
    }
    if (n >= pts.size()) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (auto ok = annexb->convert(pkt.get()); !ok) {
      return ok;
    }
    pkt->pts = pts[n] - part.shift;
    pkt->dts = pkt->pts - part.delay;
    pkt->duration = 0;
    auto wrote = out.write(pkt.get(), time_base, out.video);
    if (!wrote) {
      return wrote.failure();
    }
    if (!*wrote) {
      return kStopped;
    }
  }
  if (n != pts.size()) {
    return Error{"The re-encoded start has " + std::to_string(n) +
                 " frames where " + std::to_string(pts.size()) +
                 " were expected"};
  }
  return ok_status();
}

// A copied part: the video from the clean keyframe `key_pts` to `video_to`,
// and every other kept stream from the in point to `others_to` (the video
// stream's time base).
struct CopiedPart {
  std::int64_t key_pts = 0;
  std::int64_t video_to = 0;
  std::int64_t others_to = 0;
};

bool all_done(const Output &out, const AVFormatContext *f) {
  return std::all_of(out.kept.begin(), out.kept.end(), [&](const Kept &k) {
    const AVStream *st = f->streams[k.input];
    const auto type = st->codecpar->codec_type;
    return k.done ||
           (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) ||
           (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  });
}

Status write_copied(Output &out, AVFormatContext *f, const ExactPlan &plan,
                    const CopiedPart &part, const std::string &path) {
  const int vi = plan.video_stream;
  const AVStream *video = f->streams[vi];
  auto annexb = AnnexB::open(video->codecpar);
  if (!annexb) {
    return annexb.failure();
  }
  const double margin_secs = 3;
  if (auto sought =
          seek_before(f, vi,
                      plan.start_pts -
                          std::llround(margin_secs / av_q2d(video->time_base)));
      !sought) {
    return sought;
  }
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  bool at_key = false;
  std::deque<PacketPtr> beyond; // past the out point, kept while needed
  while (!all_done(out, f)) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read " + path + ": " + libav_error(rc)};
    }
    auto it =
        std::find_if(out.kept.begin(), out.kept.end(), [&](const Kept &k) {
          return k.input == pkt->stream_index;
        });
    if (it == out.kept.end() || it->done) {
      av_packet_unref(pkt.get());
      continue;
    }
    const AVStream *st = f->streams[it->input];
    if (it->input == vi) {
      // Frames before the keyframe, and its leading pictures, are in the
      // encoded part.
      const bool first = !at_key && pkt->pts == part.key_pts;
      at_key = at_key || first;
      if (!at_key ||
          (!first && pkt->pts != AV_NOPTS_VALUE && pkt->pts < part.key_pts)) {
        av_packet_unref(pkt.get());
        continue;
      }
      if (auto ok = annexb->convert(pkt.get()); !ok) {
        return ok;
      }
      if (first && plan.codec == nal::Codec::Hevc) {
        if (auto ok = drop_leading_pictures(pkt.get()); !ok) {
          return ok;
        }
      }
      if (pkt->pts >= part.video_to) {
        // Shown after the out point, yet a frame before it may refer to it.
        const bool past_decode =
            pkt->dts != AV_NOPTS_VALUE && pkt->dts >= part.video_to;
        if (past_decode ||
            beyond.size() > static_cast<std::size_t>(kReorderWindow)) {
          it->done = true;
          av_packet_unref(pkt.get());
          continue;
        }
        PacketPtr held(av_packet_alloc());
        av_packet_move_ref(held.get(), pkt.get());
        beyond.push_back(std::move(held));
        continue;
      }
      for (PacketPtr &held : beyond) {
        held->pts -= it->shift;
        held->dts = held->dts != AV_NOPTS_VALUE ? held->dts - it->shift
                                                : AV_NOPTS_VALUE;
        if (auto wrote = out.write(held.get(), st->time_base, it->out);
            !wrote) {
          return wrote.failure();
        }
      }
      beyond.clear();
    } else {
      const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts == AV_NOPTS_VALUE ||
          av_compare_ts(ts, st->time_base, plan.start_pts, video->time_base) <
              0) {
        av_packet_unref(pkt.get());
        continue;
      }
      if (av_compare_ts(ts, st->time_base, part.others_to, video->time_base) >=
          0) {
        it->done = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
                   st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        av_packet_unref(pkt.get());
        continue;
      }
    }
    if (pkt->pts != AV_NOPTS_VALUE) {
      pkt->pts -= it->shift;
    }
    if (pkt->dts != AV_NOPTS_VALUE) {
      pkt->dts -= it->shift;
    }
    auto wrote = out.write(pkt.get(), st->time_base, it->out);
    if (!wrote) {
      return wrote.failure();
    }
    if (!*wrote) {
      return kStopped;
    }
  }
  if (plan.copies && !at_key) {
    return Error{"The keyframe the copy starts from was not found again"};
  }
  return ok_status();
}

} // namespace

Status join_exact(LibavInput &input, const TrimRequest &request,
                  const ExactPlan &plan,
                  const std::optional<std::string> &head_path,
                  const std::string &write_to, const JoinProgress &progress) {
  AVFormatContext *f = input.get();
  if (request.tracks) {
    for (const int i : *request.tracks) {
      if (i < 0 || static_cast<unsigned>(i) >= f->nb_streams) {
        return Error{"Track " + std::to_string(i) +
                     " does not exist in this file"};
      }
    }
  }
  const AVStream *video = f->streams[plan.video_stream];
  auto source = nal::parse_config(plan.codec, extradata_of(video->codecpar));
  if (!source) {
    return source.failure();
  }
  auto out =
      open_output(f, request, plan, source->parameter_sets, write_to, progress);
  if (!out) {
    return out.failure();
  }
  if (auto ok = write_covers(*out, f); !ok) {
    return ok;
  }
  if (head_path) {
    const EncodedPart head{*head_path, &plan.head_pts, plan.start_pts,
                           plan.copies ? plan.key_pts - plan.key_dts : 0};
    if (auto ok = write_encoded(*out, head, video->time_base); !ok) {
      return ok;
    }
  }
  const std::int64_t end_ts =
      plan.start_pts + std::llround((request.end_secs - plan.start_secs) /
                                    av_q2d(video->time_base));
  const CopiedPart rest{plan.key_pts, end_ts, end_ts};
  if (auto ok = write_copied(*out, f, plan, rest, request.input_path); !ok) {
    return ok;
  }
  return out->close();
}

} // namespace snip::media
