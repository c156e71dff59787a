#include "media/exact/join.hpp"

#include "media/exact/annexb.hpp"
#include "media/exact/join_output.hpp"
#include "media/exact/mpeg2_seam.hpp"
#include "media/exact/mpeg4_vol.hpp"
#include "media/libav/input.hpp"
#include "media/libav/output.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/read.hpp"
#include "media/libav/shown_frames.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

// The join runs in stages, as FFmpeg's own tools split muxing: open the
// output, write the covers, write each part of the video (encoded parts
// from their own files, copied parts from the input with the other kept
// streams alongside), close the output.
namespace snip::media {

namespace {

const Status kStopped = Error{kTrimCancelled};

// Marks the samples of an audio packet from `keep` (in the stream's time
// base) on as padding a decoder drops.
Status discard_after(AVPacket *pkt, const AVStream *st, std::int64_t keep) {
  if (keep >= pkt->duration) {
    return ok_status();
  }
  const std::int64_t samples =
      av_rescale_q(pkt->duration - keep, st->time_base,
                   AVRational{1, st->codecpar->sample_rate});
  std::uint8_t *skip =
      av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 10);
  if (skip == nullptr) {
    return Error{"Out of memory"};
  }
  AV_WL32(skip + 4, static_cast<std::uint32_t>(samples));
  return ok_status();
}

// An encoded part of the video, read packet by packet so that it can be
// interleaved with the other streams: its frames, in order, take the
// source timestamps `pts` less `shift`; decode times step back by `delay`
// so that they stay below those of the part that follows and rise without
// a gap. `among_b_frames`: how many pictures the source's decoder holds
// back for its B-frames.
class EncodedPart {
public:
  static Result<EncodedPart> open(const std::string &path,
                                  const std::vector<std::int64_t> &pts,
                                  std::int64_t end, std::int64_t shift,
                                  std::int64_t delay, int among_b_frames) {
    auto input = LibavInput::open(path);
    if (!input) {
      return input.failure();
    }
    AVFormatContext *h = input->get();
    const AVStream *hs = h->nb_streams > 0 ? h->streams[0] : nullptr;
    if (hs == nullptr || hs->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      return Error{"The re-encoded part holds no video"};
    }
    auto annexb = AnnexB::open(hs->codecpar);
    if (!annexb) {
      return annexb.failure();
    }
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
      return Error{"Out of memory"};
    }
    EncodedPart part(std::move(*input), std::move(*annexb), std::move(pkt), pts,
                     end, shift, delay);
    // Among parts with B-frames (see clear_low_delay), whether or not a
    // copy follows: a decoder told low delay after a part with B-frames
    // drops the picture it holds back, the last of that part.
    part.mpeg4_with_b_frames_ =
        hs->codecpar->codec_id == AV_CODEC_ID_MPEG4 && among_b_frames > 0;
    // H.264 says so in its parameter sets (see nal::with_reorder).
    if (hs->codecpar->codec_id == AV_CODEC_ID_H264) {
      part.reorder_ = static_cast<unsigned>(among_b_frames);
    }
    return part;
  }

  // Writes the frames shown before `until` (source time, the video's time
  // base); false when told to stop.
  Result<bool> write_until(Output &out, AVRational time_base,
                           std::int64_t until) {
    for (; next_ < pts_->size() && (*pts_)[next_] < until; ++next_) {
      const int rc = av_read_frame(input_.get(), pkt_.get());
      if (rc == AVERROR_EOF) {
        return short_of();
      }
      if (rc < 0) {
        return Error{"Failed to read the re-encoded part: " + libav_error(rc)};
      }
      if (auto ok = annexb_.convert(pkt_.get()); !ok) {
        return ok.failure();
      }
      if (reorder_ > 0) {
        if (auto ok = declare_reorder(pkt_.get(), reorder_); !ok) {
          return ok.failure();
        }
      }
      if (mpeg4_with_b_frames_ && next_ == 0 &&
          (av_packet_make_writable(pkt_.get()) < 0 ||
           !clear_low_delay(pkt_->data,
                            static_cast<std::size_t>(pkt_->size)))) {
        return Error{"The re-encoded part's VOL header is not one this "
                     "program reads"};
      }
      pkt_->pts = (*pts_)[next_] - shift_;
      pkt_->dts = pkt_->pts - delay_;
      pkt_->duration = step_after(next_);
      auto wrote = out.write(pkt_.get(), time_base, out.video);
      if (!wrote || !*wrote) {
        return wrote;
      }
    }
    return true;
  }

  // Writes the rest; fails when the encoder gave fewer frames than asked.
  Status finish(Output &out, AVRational time_base) {
    auto wrote =
        write_until(out, time_base, std::numeric_limits<std::int64_t>::max());
    if (!wrote) {
      return wrote.failure();
    }
    return *wrote ? ok_status() : kStopped;
  }

private:
  EncodedPart(LibavInput input, AnnexB annexb, PacketPtr pkt,
              const std::vector<std::int64_t> &pts, std::int64_t end,
              std::int64_t shift, std::int64_t delay)
      : input_(std::move(input)), annexb_(std::move(annexb)),
        pkt_(std::move(pkt)), pts_(&pts), end_(end), shift_(shift),
        delay_(delay) {}

  // How long frame `i` is shown: to the next, and the last to `end_`. An
  // MP4 ends the track's edit there, so a clip ending on an encoded frame
  // keeps it for every player.
  [[nodiscard]] std::int64_t step_after(std::size_t i) const {
    const std::vector<std::int64_t> &p = *pts_;
    if (i + 1 < p.size()) {
      return p[i + 1] - p[i];
    }
    if (end_ > p[i]) {
      return end_ - p[i];
    }
    return i > 0 ? p[i] - p[i - 1] : 0;
  }

  [[nodiscard]] Error short_of() const {
    return Error{"The re-encoded part has " + std::to_string(next_) +
                 " frames where " + std::to_string(pts_->size()) +
                 " were expected"};
  }

  LibavInput input_;
  AnnexB annexb_;
  PacketPtr pkt_;
  const std::vector<std::int64_t> *pts_;
  std::int64_t end_; // where the frame after the last is shown
  std::int64_t shift_;
  std::int64_t delay_;
  std::size_t next_ = 0;
  bool mpeg4_with_b_frames_ = false;
  unsigned reorder_ = 0; // H.264: pictures its SPS says are held back
};

// A copied part: the video from the clean keyframe `key_pts` to `video_to`,
// and every other kept stream from the in point to `others_to` (the video
// stream's time base).
// With `video_until` (exact end) the video stops before the packet shown
// then, and `tail`, the encoded frames after it, is interleaved with the
// other streams.
struct CopiedPart {
  std::int64_t key_pts = 0;
  std::int64_t others_from = 0; // where the other streams start
  std::int64_t video_to = 0;
  std::int64_t others_to = 0;
  bool exact_end = false;
  std::optional<std::int64_t> video_until;
  EncodedPart *tail = nullptr;
  // The file's first start and last end, where an edit list may cut the
  // sound inside a frame; between two segments the frames meet whole.
  bool file_start = true;
  bool file_end = true;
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

// What becomes of a packet of a copied part.
enum class Step { Write, Skip, Held };

// The state of one copied part's read.
struct CopyRead {
  std::optional<AnnexB> annexb;
  std::optional<Mpeg2Seam> seam; // MPEG-2 only
  bool at_key = false;
  std::deque<PacketPtr> beyond; // past the out point, kept while needed
};

// What the copy's video goes through, as its codec needs.
Result<CopyRead> copy_read_for(const ExactPlan &plan, const AVStream *video) {
  CopyRead r;
  auto annexb = AnnexB::open(video->codecpar);
  if (!annexb) {
    return annexb.failure();
  }
  r.annexb.emplace(std::move(*annexb));
  if (plan.codec == ExactCodec::Mpeg2) {
    r.seam.emplace(std::string(extradata_of(video->codecpar)));
  }
  return r;
}

// A video packet: from the clean keyframe (its leading pictures are in the
// encoded head), relabelled for a clean start where HEVC needs it, up to
// the stop; past the out point held while a frame before it may refer to
// it, and the held ones written before the next kept one.
Result<Step> video_step(Output &out, const ExactPlan &plan,
                        const CopiedPart &part, Kept &k, const AVStream *st,
                        AVPacket *pkt, CopyRead &r) {
  const bool first = !r.at_key && pkt->pts == part.key_pts;
  r.at_key = r.at_key || first;
  if (!r.at_key ||
      (!first && pkt->pts != AV_NOPTS_VALUE && pkt->pts < part.key_pts)) {
    return Step::Skip;
  }
  if (auto ok = r.annexb->convert(pkt); !ok) {
    return ok.failure();
  }
  if (first && plan.codec == ExactCodec::Hevc) {
    if (auto ok = drop_leading_pictures(pkt); !ok) {
      return ok.failure();
    }
  }
  if (r.seam) {
    if (auto ok = r.seam->mend(pkt, first); !ok) {
      return ok.failure();
    }
  }
  if (first && plan.codec == ExactCodec::Mpeg4) {
    if (auto ok = put_config_first(pkt, extradata_of(st->codecpar)); !ok) {
      return ok.failure();
    }
    out.pack_video(extradata_of(st->codecpar), bytes_of(pkt));
  }
  if (part.exact_end) {
    // Every packet before the stop is shown before the out point.
    if (part.video_until && pkt->pts == *part.video_until) {
      k.done = true;
      return Step::Skip;
    }
  } else if (pkt->pts >= part.video_to) {
    // Shown after the out point, yet a frame before it may refer to it.
    const bool past_decode =
        pkt->dts != AV_NOPTS_VALUE && pkt->dts >= part.video_to;
    if (past_decode ||
        r.beyond.size() > static_cast<std::size_t>(kReorderWindow)) {
      k.done = true;
      return Step::Skip;
    }
    PacketPtr held(av_packet_alloc());
    av_packet_move_ref(held.get(), pkt);
    r.beyond.push_back(std::move(held));
    return Step::Held;
  }
  for (PacketPtr &held : r.beyond) {
    held->pts -= k.shift;
    held->dts =
        held->dts != AV_NOPTS_VALUE ? held->dts - k.shift : AV_NOPTS_VALUE;
    if (auto wrote = out.write(held.get(), st->time_base, k.out); !wrote) {
      return wrote.failure();
    }
  }
  r.beyond.clear();
  return Step::Write;
}

// Another stream's packet: from the in point to the part's end. Where the
// container can say it, the audio frames across the points are kept whole
// and the edit list cuts the sound at the picture's first and last frame;
// elsewhere the sound starts with the first frame from the in point. Once
// the copied video has ended, the encoded tail's frames shown by then go
// first.
Result<Step> other_step(Output &out, const CopiedPart &part, Kept &k,
                        const AVStream *st, const AVStream *video,
                        AVPacket *pkt, bool video_done) {
  const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  const bool audio =
      st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && pkt->duration > 0;
  const bool whole_start = audio && out.edits();
  const bool whole_end =
      audio && (out.edits() || out.opus_padding(st->codecpar));
  const bool before =
      ts == AV_NOPTS_VALUE ||
      (whole_start && part.file_start
           ? av_compare_ts(ts + pkt->duration, st->time_base, part.others_from,
                           video->time_base) <= 0
           : av_compare_ts(ts, st->time_base, part.others_from,
                           video->time_base) < 0);
  if (before) {
    return Step::Skip;
  }
  if (av_compare_ts(ts, st->time_base, part.others_to, video->time_base) >= 0) {
    k.done = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
             st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    return Step::Skip;
  }
  if (whole_end && part.file_end) {
    // The last frame lasts, for the track, up to the picture's end.
    const std::int64_t end =
        av_rescale_q(part.others_to, video->time_base, st->time_base);
    if (out.opus_padding(st->codecpar)) {
      if (auto ok = discard_after(pkt, st, end - ts); !ok) {
        return ok.failure();
      }
    } else {
      pkt->duration = std::min(pkt->duration, end - ts);
    }
  }
  if (part.tail != nullptr && video_done) {
    auto wrote = part.tail->write_until(
        out, video->time_base,
        av_rescale_q(ts, st->time_base, video->time_base));
    if (!wrote) {
      return wrote.failure();
    }
    if (!*wrote) {
      return Error{kTrimCancelled};
    }
  }
  return Step::Write;
}

Kept *find_kept(Output &out, int input) {
  const auto it = std::find_if(out.kept.begin(), out.kept.end(),
                               [&](const Kept &k) { return k.input == input; });
  return it == out.kept.end() ? nullptr : &*it;
}

// A packet after its step: written at its place in the clip, or left.
// False when told to stop.
Result<bool> write_step(Output &out, const Kept &k, const AVStream *st,
                        AVPacket *pkt, const Result<Step> &step) {
  if (!step) {
    return step.failure();
  }
  if (*step == Step::Held) {
    return true;
  }
  if (*step == Step::Skip) {
    av_packet_unref(pkt);
    return true;
  }
  if (pkt->pts != AV_NOPTS_VALUE) {
    pkt->pts -= k.shift;
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    pkt->dts -= k.shift;
  }
  return out.write(pkt, st->time_base, k.out);
}

Status write_copied(Output &out, AVFormatContext *f, const ExactPlan &plan,
                    const CopiedPart &part, const std::string &path) {
  const int vi = plan.video_stream;
  const AVStream *video = f->streams[vi];
  auto opened = copy_read_for(plan, video);
  if (!opened) {
    return opened.failure();
  }
  CopyRead &r = *opened;
  const double margin_secs = 3;
  if (auto sought = seek_before_or_start(
          f, vi,
          plan.start_pts -
              std::llround(margin_secs / av_q2d(video->time_base)));
      !sought) {
    return sought;
  }
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  // The video by the frames shown, each with its time.
  auto reader = ShownReader::open(f, vi, ShownFrames::Hidden::Joined);
  if (!reader) {
    return reader.failure();
  }
  const Kept *const video_kept = find_kept(out, vi);
  while (!all_done(out, f)) {
    const int rc = reader->read(pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read " + path + ": " + libav_error(rc)};
    }
    Kept *k = find_kept(out, pkt->stream_index);
    if (k == nullptr || k->done) {
      av_packet_unref(pkt.get());
      continue;
    }
    const AVStream *st = f->streams[k->input];
    auto wrote = write_step(
        out, *k, st, pkt.get(),
        k->input == vi ? video_step(out, plan, part, *k, st, pkt.get(), r)
                       : other_step(out, part, *k, st, video, pkt.get(),
                                    video_kept != nullptr && video_kept->done));
    if (!wrote) {
      return wrote.failure();
    }
    if (!*wrote) {
      return kStopped;
    }
  }
  if (plan.copies && !r.at_key) {
    return Error{"The keyframe the copy starts from was not found again"};
  }
  return ok_status();
}

// Stage three for one segment: its encoded head, its copy with the other
// streams and its encoded tail, `offset` (the video's time base) into the
// joined file.
Status write_segment(Output &out, AVFormatContext *f, const ExactSegment &seg,
                     std::int64_t offset, bool first, bool last) {
  const ExactPlan &plan = seg.plan;
  const AVStream *video = f->streams[plan.video_stream];
  // AVI keeps a decode slot a packet and no other time: the copy's leading
  // pictures, now in the head, leave their slots, and the head's frames
  // take the slots just before the copy's keyframe, one frame early, as
  // a decoder that reorders shows them. Its first picture is shown a frame
  // after its first slot, and so the sound starts a frame early, as it
  // does in the source.
  const AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate
                                                        : video->r_frame_rate;
  const std::int64_t slot =
      out.keeps_decode_times_only() && rate.num > 0 && rate.den > 0 &&
              video->codecpar->video_delay > 0
          ? av_rescale_q(1, av_inv_q(rate), video->time_base)
          : 0;
  const std::int64_t shift = plan.start_pts - slot - offset;
  for (Kept &k : out.kept) {
    const AVRational tb = f->streams[k.input]->time_base;
    k.shift = av_rescale_q(plan.start_pts - slot, video->time_base, tb) -
              av_rescale_q(offset, video->time_base, tb);
    // Without a copy the head is all the video there is.
    k.done = k.input == plan.video_stream && !plan.copies;
  }
  const int b_frames = video->codecpar->video_delay;
  std::int64_t lag = plan.copies ? plan.key_pts - plan.key_dts : 0;
  if (slot > 0) {
    lag = slot;
  }
  if (seg.head_path) {
    auto head = EncodedPart::open(*seg.head_path, plan.head.pts,
                                  plan.copies ? plan.key_pts : plan.end_pts,
                                  shift, lag, b_frames);
    if (!head) {
      return head.failure();
    }
    if (auto ok = head->finish(out, video->time_base); !ok) {
      return ok;
    }
  }
  std::optional<EncodedPart> tail;
  if (seg.tail_path) {
    // Its frames are shown after every copied one; their decode times lag
    // as the copy's do, so none passes the track's end (where an MP4
    // player stops reading).
    auto opened = EncodedPart::open(*seg.tail_path, plan.tail.pts, plan.end_pts,
                                    shift, lag, b_frames);
    if (!opened) {
      return opened.failure();
    }
    tail = std::move(*opened);
  }
  const std::int64_t end_ts =
      plan.start_pts + std::llround((seg.request.end_secs - plan.start_secs) /
                                    av_q2d(video->time_base));
  CopiedPart rest{plan.key_pts,
                  plan.start_pts - slot,
                  end_ts,
                  plan.exact_end ? plan.end_pts : end_ts,
                  plan.exact_end,
                  plan.copy_until,
                  tail ? &*tail : nullptr};
  rest.file_start = first;
  rest.file_end = last;
  if (auto ok = write_copied(out, f, plan, rest, seg.request.input_path); !ok) {
    return ok;
  }
  if (tail) {
    return tail->finish(out, video->time_base);
  }
  return ok_status();
}

// How long a segment lasts in the joined file, in the video's time base.
std::int64_t length_of(const ExactSegment &seg, const AVStream *video) {
  const ExactPlan &plan = seg.plan;
  const std::int64_t end =
      plan.exact_end
          ? plan.end_pts
          : plan.start_pts +
                std::llround((seg.request.end_secs - plan.start_secs) /
                             av_q2d(video->time_base));
  return end - plan.start_pts;
}

} // namespace

Status join_exact_segments(LibavInput &input,
                           const std::vector<ExactSegment> &segments,
                           bool chapters, const std::string &write_to,
                           const JoinProgress &progress) {
  if (segments.empty()) {
    return Error{"There are no segments to join"};
  }
  AVFormatContext *f = input.get();
  const TrimRequest &first = segments.front().request;
  const ExactPlan &plan = segments.front().plan;
  if (first.tracks) {
    for (const int i : *first.tracks) {
      if (i < 0 || static_cast<unsigned>(i) >= f->nb_streams) {
        return Error{"Track " + std::to_string(i) +
                     " does not exist in this file"};
      }
    }
  }
  const AVStream *video = f->streams[plan.video_stream];
  std::vector<std::string> parameter_sets;
  if (const auto codec = nal_of(plan.codec)) {
    auto source = nal::parse_config(*codec, extradata_of(video->codecpar));
    if (!source) {
      return source.failure();
    }
    parameter_sets = std::move(source->parameter_sets);
  }
  std::vector<Chapter> marks;
  std::int64_t at = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::int64_t length = length_of(segments[i], video);
    marks.push_back({at, at + length,
                     segments[i].label.empty()
                         ? "Segment " + std::to_string(i + 1)
                         : segments[i].label});
    at += length;
  }
  const double total = static_cast<double>(at) * av_q2d(video->time_base);
  auto out = open_output(f, first, plan, parameter_sets,
                         chapters ? marks : std::vector<Chapter>{}, total,
                         write_to, progress);
  if (!out) {
    return out.failure();
  }
  if (auto ok = write_covers(*out, f); !ok) {
    return ok;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    AVFormatContext *from =
        segments[i].input != nullptr ? segments[i].input->get() : f;
    if (auto ok = write_segment(*out, from, segments[i], marks[i].start, i == 0,
                                i + 1 == segments.size());
        !ok) {
      return ok;
    }
  }
  return out->close();
}

Status join_exact(LibavInput &input, const TrimRequest &request,
                  const ExactPlan &plan,
                  const std::optional<std::string> &head_path,
                  const std::optional<std::string> &tail_path,
                  const std::string &write_to, const JoinProgress &progress) {
  return join_exact_segments(
      input, {ExactSegment{request, plan, head_path, tail_path, "", nullptr}},
      false, write_to, progress);
}

} // namespace snip::media
