#include "media/copy/write.hpp"

#include "media/libav/input.hpp"
#include "media/libav/output.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/packet_times.hpp"
#include "media/libav/packet_writer.hpp"
#include "media/libav/read.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <functional>
#include <string_view>

// The copy trim written in process, in stages as FFmpeg's own copy: open
// the output with a stream for each kept one, write the covers, filter
// and retime each packet, close the output.
namespace snip::media {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

Error write_error(int rc) {
  return Error{"Failed to write the clip: " + libav_error(rc)};
}

// Keeps the source's codec tag where the container knows it for the
// codec (an HEVC MP4's "hvc1"), as FFmpeg's copy does.
void keep_tag(const AVOutputFormat *of, const AVStream *in, AVStream *out) {
  const AVCodecParameters *par = in->codecpar;
  unsigned int tag = 0;
  if (of->codec_tag == nullptr ||
      av_codec_get_id(of->codec_tag, par->codec_tag) == par->codec_id ||
      av_codec_get_tag2(of->codec_tag, par->codec_id, &tag) == 0) {
    out->codecpar->codec_tag = par->codec_tag;
  }
}

struct Clip {
  FileOutputPtr out;
  std::vector<AVStream *> to;         // by input stream; null: not kept
  std::vector<std::int64_t> last_dts; // read, on the source's clock
  // In the source's own order, which interleaves the streams already:
  // libavformat's interleaving would hold up to seconds of large pictures
  // waiting for a sparse sound packet.
  PacketWriter writer;
  std::vector<bool> done;
};

// The input's chapters within the clip, on its clock.
Status copy_chapters(const AVFormatContext *f, const CopyPoints &p,
                     AVFormatContext *out) {
  const AVRational vtb = f->streams[p.video]->time_base;
  for (unsigned i = 0; i < f->nb_chapters; ++i) {
    const AVChapter *c = f->chapters[i];
    const std::int64_t zero = av_rescale_q(p.key_pts, vtb, c->time_base);
    const std::int64_t stop =
        p.others_until ? av_rescale_q(*p.others_until, vtb, c->time_base)
                       : c->end;
    if (c->end <= zero || c->start >= stop) {
      continue;
    }
    const AVDictionaryEntry *title =
        av_dict_get(c->metadata, "title", nullptr, 0);
    if (auto ok = add_chapter(out, std::max(c->start, zero) - zero,
                              std::min(c->end, stop) - zero, c->time_base,
                              title != nullptr ? title->value : "");
        !ok) {
      return ok;
    }
  }
  return ok_status();
}

// Stage one: the container, a stream for each kept one, the header.
Result<Clip> open_clip(const AVFormatContext *f, const CopyPoints &p,
                       const std::string &named_as,
                       const std::string &write_to) {
  auto file = new_output(named_as);
  if (!file) {
    return file.failure();
  }
  AVFormatContext *writes_to = file->get();
  Clip clip{std::move(*file), std::vector<AVStream *>(f->nb_streams, nullptr),
            std::vector<std::int64_t>(f->nb_streams, AV_NOPTS_VALUE),
            PacketWriter(writes_to, PacketWriter::Order::Source),
            std::vector<bool>(f->nb_streams, false)};
  AVFormatContext *out = clip.out.get();
  for (const int i : p.streams) {
    AVStream *o = avformat_new_stream(out, nullptr);
    if (o == nullptr) {
      return Error{"Out of memory"};
    }
    if (auto ok = copy_stream_setup(f->streams[i], o); !ok) {
      return ok.failure();
    }
    if (auto ok = apply_edits(p.edits, i, i == p.video, out, o); !ok) {
      return ok.failure();
    }
    keep_tag(out->oformat, f->streams[i], o);
    clip.to[static_cast<std::size_t>(i)] = o;
  }
  av_dict_copy(&out->metadata, f->metadata, 0);
  if (auto ok = copy_chapters(f, p, out); !ok) {
    return ok.failure();
  }
  if (auto opened = open_output_file(out, write_to); !opened) {
    return opened.failure();
  }
  // Matroska's optional CRC-32 elements cost half the copy's time (a
  // checksum over every cluster); other muxers leave them out too.
  AVDictionary *options = nullptr;
  if (std::string_view name = out->oformat->name;
      name == "matroska" || name == "webm") {
    av_dict_set(&options, "write_crc32", "0", 0);
  }
  const int rc = avformat_write_header(out, &options);
  av_dict_free(&options);
  if (rc < 0) {
    return header_error(out, rc, "Failed to write the clip");
  }
  return clip;
}

// Stage two: each kept cover's one picture, first.
Status write_covers(Clip &clip, const AVFormatContext *f) {
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  for (std::size_t i = 0; i < clip.to.size(); ++i) {
    const AVStream *st = f->streams[i];
    if (clip.to[i] == nullptr ||
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      continue;
    }
    clip.done[i] = true;
    if (st->attached_pic.size <= 0) {
      continue;
    }
    if (av_packet_ref(pkt.get(), &st->attached_pic) < 0) {
      return Error{"Out of memory"};
    }
    pkt->pts = pkt->dts = 0;
    pkt->stream_index = clip.to[i]->index;
    if (const int rc = av_interleaved_write_frame(clip.out.get(), pkt.get());
        rc < 0) {
      return write_error(rc);
    }
  }
  return ok_status();
}

// What becomes of one packet read.
enum class Verdict { Write, Skip, Last };

// The video from the keyframe, in decode order, up to the window's end;
// `at_key` says whether the keyframe has been read.
Verdict video_verdict(const CopyPoints &p, const AVStream *st, AVPacket *pkt,
                      bool &at_key) {
  if (!at_key) {
    at_key = pkt->pts == p.key_pts;
    if (!at_key) {
      return Verdict::Skip;
    }
  }
  if (p.video_until_us && pkt->dts != AV_NOPTS_VALUE &&
      av_rescale_q(pkt->dts, st->time_base, kMicroseconds) >=
          *p.video_until_us) {
    return Verdict::Last;
  }
  return Verdict::Write;
}

// The other streams from the keyframe's time to the first frame left out.
Verdict other_verdict(const CopyPoints &p, const AVStream *video,
                      const AVStream *st, const AVPacket *pkt) {
  const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (ts == AV_NOPTS_VALUE ||
      av_compare_ts(ts, st->time_base, p.key_pts, video->time_base) < 0) {
    return Verdict::Skip;
  }
  if (p.others_until && av_compare_ts(ts, st->time_base, *p.others_until,
                                      video->time_base) >= 0) {
    const auto type = st->codecpar->codec_type;
    return type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO
               ? Verdict::Last
               : Verdict::Skip;
  }
  return Verdict::Write;
}

// A packet onto the clip's clock, as every copy places its packets, and
// written.
int write_retimed(Clip &clip, const CopyPoints &p, const AVStream *video,
                  const AVStream *st, AVPacket *pkt) {
  const auto si = static_cast<std::size_t>(pkt->stream_index);
  fill_decode_time(st, pkt, clip.last_dts[si]);
  shift_packet(pkt, st, clip.to[si],
               av_rescale_q(p.zero, video->time_base, st->time_base));
  return clip.writer.write(pkt, clip.to[si], Rise::AsContainerAllows);
}

bool all_done(const Clip &clip, const AVFormatContext *f) {
  for (std::size_t i = 0; i < clip.to.size(); ++i) {
    const auto type = f->streams[i]->codecpar->codec_type;
    if (clip.to[i] != nullptr && !clip.done[i] &&
        (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)) {
      return false;
    }
  }
  return true;
}

// Whether the video read after a seek starts at or before the keyframe.
Result<bool> lands_before(AVFormatContext *f, const CopyPoints &p) {
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  while (av_read_frame(f, pkt.get()) >= 0) {
    const bool ours = pkt->stream_index == p.video;
    const std::int64_t pts = pkt->pts;
    const std::int64_t dts = pkt->dts;
    av_packet_unref(pkt.get());
    if (ours && (pts != AV_NOPTS_VALUE || dts != AV_NOPTS_VALUE)) {
      return pts == p.key_pts ||
             (dts != AV_NOPTS_VALUE ? dts <= p.zero : pts <= p.key_pts);
    }
  }
  return false;
}

// The plan's seek again. Where it read from the file's start (a seek
// before the start, which some demuxers refuse, from a fresh opening),
// the first of these that lands before the keyframe: a seek to the
// keyframe itself (an AVI), the lowest time an MP4 with an edit list
// takes, a transport stream's first byte.
Status seek_as_planned(AVFormatContext *f, const CopyPoints &p) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t us = p.seek_us;
  if (us != kLowest && avformat_seek_file(f, -1, kLowest, us, us, 0) >= 0) {
    return ok_status();
  }
  if (us != kLowest && us > f->start_time) {
    return Error{"Failed to seek in the video"};
  }
  const std::function<bool()> seeks[] = {
      [&] { return seek_before(f, p.video, p.key_pts).ok(); },
      [&] {
        return avformat_seek_file(f, -1, kLowest, kLowest / 2, kLowest / 2,
                                  0) >= 0;
      },
      [&] { return av_seek_frame(f, -1, 0, AVSEEK_FLAG_BYTE) >= 0; }};
  for (const auto &seek : seeks) {
    if (!seek()) {
      continue;
    }
    auto landed = lands_before(f, p);
    if (!landed) {
      return landed.failure();
    }
    if (*landed && seek()) {
      return ok_status();
    }
  }
  return Error{"Failed to seek to the video's start"};
}

// Stage three: the packets from the seek on, each kept one retimed and
// written, until every stream has passed its end.
Result<CopyWritten> copy_packets(Clip &clip, AVFormatContext *f,
                                 const CopyPoints &p,
                                 const CopyProgress &progress) {
  const AVStream *video = f->streams[p.video];
  if (auto sought = seek_as_planned(f, p); !sought) {
    return sought.failure();
  }
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  CopyWritten wrote;
  bool at_key = false;
  while (!all_done(clip, f)) {
    auto read = read_next(f, pkt.get(), "the video");
    if (!read) {
      return read.failure();
    }
    if (!*read) {
      break;
    }
    const auto si = static_cast<std::size_t>(pkt->stream_index);
    const AVStream *st = f->streams[si];
    Verdict verdict = Verdict::Skip;
    if (si < clip.to.size() && clip.to[si] != nullptr && !clip.done[si]) {
      verdict = st == video ? video_verdict(p, st, pkt.get(), at_key)
                            : other_verdict(p, video, st, pkt.get());
    }
    if (verdict != Verdict::Write) {
      clip.done[si] = clip.done[si] || verdict == Verdict::Last;
      av_packet_unref(pkt.get());
      continue;
    }
    if (st == video) {
      ++wrote.frames;
      if (pkt->pts != AV_NOPTS_VALUE) {
        wrote.out_secs =
            std::max(wrote.out_secs,
                     static_cast<double>(pkt->pts + pkt->duration - p.key_pts) *
                         av_q2d(st->time_base));
      }
    }
    if (const int written = write_retimed(clip, p, video, st, pkt.get());
        written < 0) {
      return write_error(written);
    }
    if (!progress(wrote.out_secs)) {
      return Error{kTrimCancelled};
    }
  }
  if (!at_key) {
    return Error{"The keyframe the copy starts from was not found again"};
  }
  return wrote;
}

} // namespace

std::vector<int> default_streams(const AVFormatContext *f, int video, int audio,
                                 const std::string &named_as) {
  std::vector<int> streams{video};
  if (audio >= 0) {
    streams.push_back(audio);
  }
  const AVOutputFormat *of =
      av_guess_format(nullptr, named_as.c_str(), nullptr);
  for (unsigned i = 0; of != nullptr && i < f->nb_streams; ++i) {
    const AVCodecParameters *par = f->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) {
      continue;
    }
    // FFmpeg takes the first one; one the container cannot hold would
    // fail the whole copy, and is left.
    const int holds =
        avformat_query_codec(of, par->codec_id, FF_COMPLIANCE_NORMAL);
    if (holds == 1 || (holds < 0 && par->codec_id == of->subtitle_codec)) {
      streams.push_back(static_cast<int>(i));
    }
    break;
  }
  return streams;
}

Result<CopyWritten> write_copy(AVFormatContext *f, const CopyPoints &p,
                               const std::string &named_as,
                               const std::string &write_to,
                               const CopyProgress &progress) {
  auto clip = open_clip(f, p, named_as, write_to);
  if (!clip) {
    return clip.failure();
  }
  if (auto ok = write_covers(*clip, f); !ok) {
    return ok.failure();
  }
  auto wrote = copy_packets(*clip, f, p, progress);
  if (!wrote) {
    return wrote;
  }
  AVFormatContext *out = clip->out.get();
  if (const int rc = av_write_trailer(out); rc < 0) {
    return write_error(rc);
  }
  if (const int rc = avio_closep(&out->pb); rc < 0) {
    return write_error(rc);
  }
  return wrote;
}

} // namespace snip::media
