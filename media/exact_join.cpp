/*
 * Muxes a clip from two sources without decoding anything: an already encoded head, then packets
 * copied from the input, in one output container. Streams are set up and the header written first;
 * cover pictures, the head and the copied packets follow, and the trailer comes last. Video
 * packets are turned into Annex B on the way, because head and copy have different parameter sets
 * and each part must carry its own. The head and the copied packets are moved by the plan's start,
 * so the clip's first frame lands at zero, and they pass through one Writer, which also reports
 * progress.
 */
#include "media/exact_start.hpp"

#include "media/libav_input.hpp"
#include "media/libav_packet.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

namespace snip::media {

namespace {

// avformat_free_context does not close the I/O handle, so it is closed first. The pointer is null
// before the file is opened and again after the explicit close at the end of a good join.
struct OutputFree {
  void operator()(AVFormatContext *f) const {
    if (f->pb != nullptr) {
      avio_closep(&f->pb);
    }
    avformat_free_context(f);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

// Replaces the codec header data. The old buffer is freed and the size zeroed first, so a failed
// allocation leaves no size without data. libavcodec wants zeroed padding behind the bytes;
// extradata_size does not count it.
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

// Swaps a packet's bytes and keeps its timestamps, flags and side data. The new packet is complete
// before the old one is released, so on failure the caller's packet is unchanged.
Status set_payload(AVPacket *p, const std::string &data) {
  AVPacket *fresh = av_packet_alloc();
  if (fresh == nullptr ||
      av_new_packet(fresh, static_cast<int>(data.size())) < 0) {
    av_packet_free(&fresh);
    return Error{"Out of memory"};
  }
  std::memcpy(fresh->data, data.data(), data.size());
  if (av_packet_copy_props(fresh, p) < 0) {
    av_packet_free(&fresh);
    return Error{"Out of memory"};
  }
  av_packet_unref(p);
  av_packet_move_ref(p, fresh);
  av_packet_free(&fresh);
  return ok_status();
}

Error write_error(int rc) {
  return Error{"Failed to write the clip: " + libav_error(rc)};
}

// One parameter set of any kind is enough for true; to_annexb then adds none of its own.
bool has_parameter_sets(nal::Codec codec, const std::vector<nal::Unit> &units) {
  return std::any_of(units.begin(), units.end(), [&](const nal::Unit &u) {
    return nal::is_parameter_set(codec, u.type);
  });
}

// One video packet in Annex B form, with parameter sets put in front when
// asked and, for the copy's first keyframe, the random access point
// rewritten to one without leading pictures.
struct Rewrite {
  // Null leaves the packet's own units as they are; otherwise these go in front of a packet that
  // has none. Borrowed, so the list must outlive the call.
  const std::vector<std::string> *parameter_sets = nullptr;
  // Takes effect on HEVC only; an H.264 packet passes through unaltered.
  bool drop_leading = false;
};

// Splits the packet by its length prefixes, copies the units into strings and writes them back
// with start codes. The copies matter because set_payload releases the buffer the units came from.
Status to_annexb(nal::Codec codec, int length_size, AVPacket *p,
                 const Rewrite &how) {
  auto units = nal::split(codec, bytes_of(p), length_size);
  if (!units) {
    return units.failure();
  }
  std::vector<std::string> out;
  if (how.parameter_sets != nullptr && !has_parameter_sets(codec, *units)) {
    out = *how.parameter_sets;
  }
  for (const nal::Unit &u : *units) {
    if (how.drop_leading && codec == nal::Codec::Hevc &&
        nal::starts_cleanly(codec, u.type)) {
      out.push_back(
          nal::with_type(u.bytes, nal::without_leading_pictures(u.type)));
    } else {
      out.emplace_back(u.bytes);
    }
  }
  return set_payload(p, nal::annexb(out));
}

// Ties an input stream to its output stream. Once done is set, further packets of that input are
// dropped unread.
struct Kept {
  int input = 0;
  AVStream *out = nullptr;
  std::int64_t shift = 0; // the in point in this stream's time base
  bool done = false;
};

// Input stream indexes in output order. A track list is followed as given, except that
// remove_audio also drops audio tracks named in it. The indexes are used unchecked here, so
// join_exact tests their range first.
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
  // As FFmpeg chooses: the video, and the best audio unless it goes.
  kept.push_back(video);
  if (!request.remove_audio) {
    const int audio =
        av_find_best_stream(const_cast<AVFormatContext *>(f),
                            AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    // A negative result means there is no audio to keep, which is not an error: the clip then has
    // video alone.
    if (audio >= 0) {
      kept.push_back(audio);
    }
  }
  return kept;
}

Status copy_stream_setup(const AVStream *in, AVStream *out) {
  if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
    return Error{"Out of memory"};
  }
  // A codec tag belongs to the source's container; zero lets the output's muxer choose one that it
  // accepts.
  out->codecpar->codec_tag = 0;
  // Only a wish: the muxer may settle on another time base when the header is written, which is
  // why Writer rescales to the output stream's value.
  out->time_base = in->time_base;
  out->disposition = in->disposition;
  av_dict_copy(&out->metadata, in->metadata, 0);
  // Stream side data holds such things as the display matrix, without which a rotated video would
  // play unturned.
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

// Hands packets to the muxer and tracks how far the clip has got. It owns neither the context nor
// the progress callback; both must outlive it.
class Writer {
public:
  Writer(AVFormatContext *out, const JoinProgress &progress, double clip_secs)
      : out_(out), progress_(progress), clip_secs_(clip_secs) {}

  // Writes a packet whose timestamps are in `tb`; false when told to stop.
  Result<bool> write(AVPacket *p, AVRational tb, AVStream *to) {
    // Taken before the rescale, while the timestamp is still in tb: 225000 at 1/90000 is 2.5
    // seconds, a quarter of a 10 second clip.
    const double at = p->pts != AV_NOPTS_VALUE
                          ? static_cast<double>(p->pts) * av_q2d(tb)
                          : 0.0;
    av_packet_rescale_ts(p, tb, to->time_base);
    p->stream_index = to->index;
    p->pos = -1;
    // The muxer takes over the packet's reference and leaves the packet blank, so a caller may
    // unref or reuse it afterwards.
    if (const int rc = av_interleaved_write_frame(out_, p); rc < 0) {
      return write_error(rc);
    }
    // Packets arrive in decode order and from several streams, so their times can step back; the
    // maximum keeps the bar from doing so.
    reached_ = std::max(reached_, at);
    return progress_(clip_secs_ > 0 ? std::min(1.0, reached_ / clip_secs_)
                                    : 1.0);
  }

private:
  AVFormatContext *out_;
  const JoinProgress &progress_;
  double clip_secs_;
  double reached_ = 0;
};

const Status kStopped = Error{kTrimCancelled};

} // namespace

Status join_exact(const TrimRequest &request, const ExactPlan &plan,
                  const std::optional<std::string> &head_path,
                  const std::string &write_to, const JoinProgress &progress) {
  auto input = LibavInput::open_probed(request.input_path);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *f = input->get();
  // Has to come before kept_streams, which indexes the streams with these numbers.
  if (request.tracks) {
    for (const int i : *request.tracks) {
      if (i < 0 || static_cast<unsigned>(i) >= f->nb_streams) {
        return Error{"Track " + std::to_string(i) +
                     " does not exist in this file"};
      }
    }
  }
  const int vi = plan.video_stream;
  AVStream *video = f->streams[vi];
  const nal::Codec codec = plan.codec;
  auto source = nal::parse_config(codec, extradata_of(video->codecpar));
  if (!source) {
    return source.failure();
  }

  AVFormatContext *raw = nullptr;
  // The container follows from the name of the final output, while the bytes go to write_to, whose
  // name need not tell the format.
  if (avformat_alloc_output_context2(&raw, nullptr, nullptr,
                                     request.output_path.c_str()) < 0 ||
      raw == nullptr) {
    return Error{"No container is known for " + request.output_path};
  }
  const OutputPtr out(raw);
  const std::string format = out->oformat->name;
  // MPEG-TS has no file header to hold parameter sets, so its keyframes must bring them in band
  // for a player that joins midway.
  const bool in_band_everywhere = format == "mpegts";

  std::vector<Kept> kept;
  AVStream *video_out = nullptr;
  for (const int i : kept_streams(f, request, vi)) {
    AVStream *o = avformat_new_stream(out.get(), nullptr);
    if (o == nullptr) {
      return Error{"Out of memory"};
    }
    if (auto ok = copy_stream_setup(f->streams[i], o); !ok) {
      return ok;
    }
    if (i == vi) {
      video_out = o;
      // The copy's parameter sets describe the stream; the head carries its
      // own in band, and the copy's first keyframe repeats the copy's, so
      // the sample entry names in-band parameter sets (avc3, hev1).
      if (auto ok =
              set_extradata(o->codecpar, nal::annexb(source->parameter_sets));
          !ok) {
        return ok;
      }
      if (format == "mp4" || format == "mov") {
        o->codecpar->codec_tag = codec == nal::Codec::H264
                                     ? MKTAG('a', 'v', 'c', '3')
                                     : MKTAG('h', 'e', 'v', '1');
      }
    }
    // Without a copy the head is all the video there is.
    kept.push_back({i, o,
                    av_rescale_q(plan.start_pts, video->time_base,
                                 f->streams[i]->time_base),
                    i == vi && !plan.copies});
  }
  av_dict_copy(&out->metadata, f->metadata, 0);
  // The file: prefix keeps a path with a colon in it from being read as a protocol name.
  if (const int rc =
          avio_open(&out->pb, ("file:" + write_to).c_str(), AVIO_FLAG_WRITE);
      rc < 0) {
    return Error{"Failed to create " + write_to + ": " + libav_error(rc)};
  }
  if (const int rc = avformat_write_header(out.get(), nullptr); rc < 0) {
    return write_error(rc);
  }

  // The out point on the video stream's own clock. Building on start_pts takes in any offset at
  // which the file starts: at 1/90000, with start_pts 270000 shown at 2 seconds and an end of 5
  // seconds, it is 270000 + 270000 = 540000.
  const std::int64_t end_ts =
      plan.start_pts + std::llround((request.end_secs - plan.start_secs) /
                                    av_q2d(video->time_base));
  Writer writer(out.get(), progress, (request.end_secs - plan.start_secs));
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }

  // Covers: the one picture, first.
  for (const Kept &k : kept) {
    const AVStream *st = f->streams[k.input];
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 &&
        st->attached_pic.size > 0) {
      // A new reference, since the write consumes the packet and the stream keeps its own picture.
      if (av_packet_ref(pkt.get(), &st->attached_pic) < 0) {
        return Error{"Out of memory"};
      }
      pkt->pts = pkt->dts = 0;
      auto wrote = writer.write(pkt.get(), st->time_base, k.out);
      av_packet_unref(pkt.get());
      if (!wrote) {
        return wrote.failure();
      }
    }
  }

  // The head: its frames take the source's timestamps, in order; the
  // decode times step back by the copy's reorder delay so that they stay
  // below the keyframe's and rise without a gap in order.
  const std::int64_t delay = plan.copies ? plan.key_pts - plan.key_dts : 0;
  if (head_path) {
    auto head = LibavInput::open(*head_path);
    if (!head) {
      return head.failure();
    }
    AVFormatContext *h = head->get();
    const AVStream *hs = h->nb_streams > 0 ? h->streams[0] : nullptr;
    if (hs == nullptr || hs->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      return Error{"The re-encoded start holds no video"};
    }
    // The encoder's parameter sets and length size can differ from the source's, so the head is
    // split and completed with its own.
    auto head_config = nal::parse_config(codec, extradata_of(hs->codecpar));
    if (!head_config) {
      return head_config.failure();
    }
    std::size_t n = 0;
    for (;;) {
      const int rc = av_read_frame(h, pkt.get());
      if (rc == AVERROR_EOF) {
        break;
      }
      if (rc < 0) {
        return Error{"Failed to read the re-encoded start: " + libav_error(rc)};
      }
      // Surplus frames are not written but still counted, so the error below can give the true
      // number.
      if (n >= plan.head_pts.size()) {
        av_packet_unref(pkt.get());
        ++n;
        continue;
      }
      Rewrite how;
      how.parameter_sets = &head_config->parameter_sets;
      if (auto ok = to_annexb(codec, head_config->length_size, pkt.get(), how);
          !ok) {
        return ok;
      }
      // Packet n takes the nth timestamp, which holds only while the head's packets come in
      // display order, that is, without B-frames.
      pkt->pts = plan.head_pts[n] - plan.start_pts;
      pkt->dts = pkt->pts - delay;
      // The encoded duration is in the head file's time base, not the source's; zero marks it as
      // unknown.
      pkt->duration = 0;
      ++n;
      auto wrote = writer.write(pkt.get(), video->time_base, video_out);
      av_packet_unref(pkt.get());
      if (!wrote) {
        return wrote.failure();
      }
      if (!*wrote) {
        return kStopped;
      }
    }
    // A short head would leave a gap before the copied keyframe, so any difference in number fails
    // the join.
    if (n != plan.head_pts.size()) {
      return Error{"The re-encoded start has " + std::to_string(n) +
                   " frames where " + std::to_string(plan.head_pts.size()) +
                   " were expected"};
    }
  }

  // The copy, and every other kept stream from the in point.
  const double margin_secs = 3;
  // Other streams may be stored a little ahead of the video they belong to. Starting early costs
  // only some reading, as packets before the start are dropped below.
  const std::int64_t seek_to =
      plan.start_pts - std::llround(margin_secs / av_q2d(video->time_base));
  if (av_seek_frame(f, vi, seek_to, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(f, vi, std::numeric_limits<std::int64_t>::min(),
                         seek_to, seek_to, 0) < 0) {
    return Error{"Failed to seek in the video"};
  }
  bool at_key = false;
  std::deque<PacketPtr> beyond; // past the out point, kept while needed
  for (;;) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read " + request.input_path + ": " +
                   libav_error(rc)};
    }
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept &k) {
      return k.input == pkt->stream_index;
    });
    if (it == kept.end() || it->done) {
      av_packet_unref(pkt.get());
      continue;
    }
    const AVStream *st = f->streams[it->input];
    if (it->input == vi) {
      if (!at_key) {
        // Matched by exact timestamp. Video packets read before this one are skipped, since the
        // copy can begin only at the planned keyframe.
        at_key = pkt->pts == plan.key_pts;
        if (!at_key) {
          av_packet_unref(pkt.get());
          continue;
        }
        Rewrite how;
        how.parameter_sets = &source->parameter_sets;
        how.drop_leading = true;
        if (auto ok = to_annexb(codec, source->length_size, pkt.get(), how);
            !ok) {
          return ok;
        }
      } else {
        // These were decoded after the keyframe but are shown before it, and writing them would
        // show the same moments twice.
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < plan.key_pts) {
          // A leading picture of the keyframe: the head shows it.
          av_packet_unref(pkt.get());
          continue;
        }
        Rewrite how;
        if (in_band_everywhere && (pkt->flags & AV_PKT_FLAG_KEY) != 0) {
          how.parameter_sets = &source->parameter_sets;
        }
        if (auto ok = to_annexb(codec, source->length_size, pkt.get(), how);
            !ok) {
          return ok;
        }
      }
      // A frame is not shown before it is decoded, so once decoding reaches the out point no later
      // packet can belong to the clip. Streams without decode times end by the limit on held
      // packets instead.
      const bool past_decode = pkt->dts != AV_NOPTS_VALUE && pkt->dts >= end_ts;
      if (pkt->pts >= end_ts) {
        // Shown after the out point, yet a frame before it may refer to it.
        if (past_decode || beyond.size() > 64) {
          it->done = true;
          av_packet_unref(pkt.get());
          continue;
        }
        // With the out point at 9000, a frame shown at 12000 but decoded at 3000 waits here. If a
        // frame shown at 6000 follows in decode order, the held one is written ahead of it, as a
        // possible reference; if none follows, it is left out.
        PacketPtr held(av_packet_alloc());
        av_packet_move_ref(held.get(), pkt.get());
        beyond.push_back(std::move(held));
        continue;
      }
      // Held packets go first to keep decode order. They skipped the shift further down, so it is
      // applied here; their pts needs no check, because only packets with a real one past the out
      // point are held.
      for (PacketPtr &held : beyond) {
        held->pts -= it->shift;
        held->dts = held->dts != AV_NOPTS_VALUE ? held->dts - it->shift
                                                : AV_NOPTS_VALUE;
        auto wrote = writer.write(held.get(), st->time_base, it->out);
        if (!wrote) {
          return wrote.failure();
        }
      }
      beyond.clear();
    } else {
      // Other streams are cut at whole packets, judged by display time or, without one, decode
      // time. A packet with neither cannot be placed and is dropped.
      const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts == AV_NOPTS_VALUE ||
          av_compare_ts(ts, st->time_base, plan.start_pts, video->time_base) <
              0) {
        av_packet_unref(pkt.get());
        continue;
      }
      // Compared across time bases without converting first, so no rounding moves the cut. Audio
      // and video end at the first packet past the out point; other kinds only lose that packet.
      if (av_compare_ts(ts, st->time_base, end_ts, video->time_base) >= 0) {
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
    auto wrote = writer.write(pkt.get(), st->time_base, it->out);
    av_packet_unref(pkt.get());
    if (!wrote) {
      return wrote.failure();
    }
    if (!*wrote) {
      return kStopped;
    }
    const bool all_done =
        std::all_of(kept.begin(), kept.end(), [&](const Kept &k) {
          // Subtitle and data streams can be sparse and a cover has only its one picture, so the
          // end of reading does not wait for them.
          const auto type = f->streams[k.input]->codecpar->codec_type;
          return k.done ||
                 (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) ||
                 (f->streams[k.input]->disposition &
                  AV_DISPOSITION_ATTACHED_PIC) != 0;
        });
    if (all_done) {
      break;
    }
  }
  // Without this check a keyframe that never matched would leave a clip that holds the head and no
  // copied video.
  if (plan.copies && !at_key) {
    return Error{"The keyframe the copy starts from was not found again"};
  }
  if (const int rc = av_write_trailer(out.get()); rc < 0) {
    return write_error(rc);
  }
  // Closed by hand because the last buffered bytes may fail to be written here, and the deleter
  // would lose that error.
  if (const int rc = avio_closep(&out->pb); rc < 0) {
    return write_error(rc);
  }
  return ok_status();
}

} // namespace snip::media
