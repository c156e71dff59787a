#include "media/exact_start.hpp"
#include "media/libav_module.hpp"

#include "base/text.hpp"

#include "media/ffmpeg_path.hpp"
#include "media/libav_input.hpp"
#include "media/libav_packet.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace snip::media {

namespace {

nal::Codec codec_of(const AVCodecParameters *par) {
  return par->codec_id == AV_CODEC_ID_HEVC ? nal::Codec::Hevc
                                           : nal::Codec::H264;
}

std::string h264_profile(int profile) {
  switch (profile & ~FF_PROFILE_H264_CONSTRAINED) {
  case FF_PROFILE_H264_BASELINE:
    return "baseline";
  case FF_PROFILE_H264_MAIN:
    return "main";
  case FF_PROFILE_H264_HIGH:
    return "high";
  case FF_PROFILE_H264_HIGH_10:
    return "high10";
  case FF_PROFILE_H264_HIGH_422:
    return "high422";
  case FF_PROFILE_H264_HIGH_444_PREDICTIVE:
    return "high444";
  default:
    return "";
  }
}

std::string hevc_profile(int profile) {
  switch (profile) {
  case FF_PROFILE_HEVC_MAIN:
    return "main";
  case FF_PROFILE_HEVC_MAIN_10:
    return "main10";
  default:
    return "";
  }
}

std::string level_text(const AVCodecParameters *par) {
  if (par->level <= 0) {
    return "";
  }
  // H.264 counts tenths (41); HEVC thirtieths of a level (123).
  const int tenths =
      par->codec_id == AV_CODEC_ID_HEVC ? par->level / 3 : par->level;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

template <class F, class V> std::string name_or_empty(F name_of, V value) {
  const char *name = name_of(value);
  return name != nullptr ? name : "";
}

HeadEncoding encoding_for(const AVCodecParameters *par) {
  HeadEncoding e;
  const bool hevc = par->codec_id == AV_CODEC_ID_HEVC;
  e.encoder = hevc ? "libx265" : "libx264";
  e.pix_fmt = name_or_empty(av_get_pix_fmt_name,
                            static_cast<AVPixelFormat>(par->format));
  e.profile = hevc ? hevc_profile(par->profile) : h264_profile(par->profile);
  e.level = level_text(par);
  if (par->color_primaries != AVCOL_PRI_UNSPECIFIED) {
    e.color_primaries =
        name_or_empty(av_color_primaries_name, par->color_primaries);
  }
  if (par->color_trc != AVCOL_TRC_UNSPECIFIED) {
    e.color_trc = name_or_empty(av_color_transfer_name, par->color_trc);
  }
  if (par->color_space != AVCOL_SPC_UNSPECIFIED) {
    e.colorspace = name_or_empty(av_color_space_name, par->color_space);
  }
  if (par->color_range != AVCOL_RANGE_UNSPECIFIED) {
    e.color_range = name_or_empty(av_color_range_name, par->color_range);
  }
  return e;
}

// The video stream the clip starts exactly: the first kept one that is not
// a cover picture.
int choose_video(const AVFormatContext *f,
                 const std::optional<std::vector<int>> &tracks) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream *st = f->streams[i];
    const bool kept =
        !tracks || std::find(tracks->begin(), tracks->end(),
                             static_cast<int>(i)) != tracks->end();
    if (kept && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::int64_t origin_of(const AVFormatContext *f, const AVStream *st) {
  return f->start_time != AV_NOPTS_VALUE
             ? av_rescale_q(f->start_time, AVRational{1, AV_TIME_BASE},
                            st->time_base)
             : 0;
}

std::int64_t to_ts(double secs, const AVStream *st) {
  return std::llround(secs / av_q2d(st->time_base));
}

// Whether a keyframe packet begins with a picture a decoder can start
// from on its own.
bool starts_cleanly(nal::Codec codec, int length_size, const AVPacket *p) {
  auto units = nal::split(codec, bytes_of(p), length_size);
  if (!units) {
    return false;
  }
  for (const nal::Unit &u : *units) {
    if (nal::is_slice(codec, u.type)) {
      return nal::starts_cleanly(codec, u.type);
    }
  }
  return false;
}

struct Seen {
  std::int64_t pts = 0;
  std::int64_t dts = AV_NOPTS_VALUE;
  bool key = false;
  bool clean = false;
};

constexpr int kReorderWindow = 64;

// The video packets from a seek point on, until every frame the plan needs
// has gone by: the in point's frame, the first clean keyframe after it
// with its leading pictures, or the out point when there is none.
Result<std::vector<Seen>> scan(AVFormatContext *f, const AVStream *st,
                               int length_size, std::int64_t s_ts,
                               std::int64_t e_ts) {
  const nal::Codec codec = codec_of(st->codecpar);
  std::vector<Seen> seen;
  const PacketPtr pkt(av_packet_alloc());
  std::optional<std::int64_t> clean_after; // a clean keyframe past S
  int past = 0;
  for (;;) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read the video at the in point: " +
                   libav_error(rc)};
    }
    if (pkt->stream_index != st->index) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (pkt->pts == AV_NOPTS_VALUE) {
      av_packet_unref(pkt.get());
      return Error{"The video has frames without timestamps; exact start "
                   "needs them"};
    }
    Seen s{pkt->pts, pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0, false};
    if (s.key) {
      s.clean = starts_cleanly(codec, length_size, pkt.get());
    }
    av_packet_unref(pkt.get());
    seen.push_back(s);
    if (s.clean && s.pts > s_ts && !clean_after) {
      clean_after = s.pts;
    }
    // Once decoding has passed a time, no frame shown before it follows.
    const std::int64_t limit =
        clean_after ? std::min(*clean_after, e_ts) : e_ts;
    if (s.dts != AV_NOPTS_VALUE ? s.dts >= limit : s.pts >= limit) {
      if (s.dts != AV_NOPTS_VALUE || ++past > kReorderWindow) {
        break;
      }
    }
  }
  return seen;
}

} // namespace

std::optional<std::string> exact_start_refusal(const AVStream *video) {
  const AVCodecParameters *par = video->codecpar;
  if (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC) {
    return std::string("Exact start works on H.264 and HEVC video; this "
                       "video is ") +
           avcodec_get_name(par->codec_id);
  }
  if (par->field_order != AV_FIELD_UNKNOWN &&
      par->field_order != AV_FIELD_PROGRESSIVE) {
    return "Exact start does not handle interlaced video";
  }
  const HeadEncoding e = encoding_for(par);
  const AVCodec *encoder = avcodec_find_encoder_by_name(e.encoder.c_str());
  if (encoder == nullptr) {
    return "This FFmpeg has no " + e.encoder + " encoder";
  }
  if (e.pix_fmt.empty()) {
    return std::string("The video's pixel format is unknown");
  }
  bool can = encoder->pix_fmts == nullptr;
  for (const AVPixelFormat *f = encoder->pix_fmts;
       f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
    can = can || *f == par->format;
  }
  if (!can) {
    return "The " + e.encoder + " encoder cannot write " + e.pix_fmt + " video";
  }
  return std::nullopt;
}

std::optional<std::string>
libav::exact_start_output_refusal(const std::string &path) {
  const AVOutputFormat *format =
      av_guess_format(nullptr, path.c_str(), nullptr);
  const std::string name = format != nullptr ? format->name : "";
  if (name == "mp4" || name == "mov" || name == "matroska" ||
      name == "mpegts") {
    return std::nullopt;
  }
  return std::string("Exact start writes MP4, MOV, MKV and MPEG-TS files: "
                     "save the clip as .mp4, .mov, .mkv or .ts");
}

Result<ExactPlan> plan_exact_start(const TrimRequest &request) {
  auto input = LibavInput::open_probed(request.input_path);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *f = input->get();
  const int vi = choose_video(f, request.tracks);
  if (vi < 0) {
    return Error{"Exact start needs a video track"};
  }
  AVStream *st = f->streams[vi];
  if (auto why = exact_start_refusal(st)) {
    return Error{*why};
  }
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    f->streams[i]->discard =
        static_cast<int>(i) == vi ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  auto config =
      nal::parse_config(codec_of(st->codecpar), extradata_of(st->codecpar));
  if (!config) {
    return config.failure();
  }
  const std::int64_t origin = origin_of(f, st);
  // A frame counts as shown at the in point within a millisecond: the
  // page's times are rounded.
  const std::int64_t tolerance = std::max<std::int64_t>(1, to_ts(0.001, st));
  const std::int64_t s_ts = origin + to_ts(request.start_secs, st) + tolerance;
  const std::int64_t e_ts = origin + to_ts(request.end_secs, st);

  std::vector<Seen> seen;
  for (const double margin : {1.0, 10.0, 60.0, -1.0}) {
    const std::int64_t target = margin < 0
                                    ? std::numeric_limits<std::int64_t>::min()
                                    : s_ts - to_ts(margin, st);
    if (av_seek_frame(f, vi, std::max(target, origin), AVSEEK_FLAG_BACKWARD) <
            0 &&
        avformat_seek_file(f, vi, std::numeric_limits<std::int64_t>::min(),
                           origin, origin, 0) < 0) {
      return Error{"Failed to seek in the video"};
    }
    auto got = scan(f, st, config->length_size, s_ts, e_ts);
    if (!got) {
      return got.failure();
    }
    seen = std::move(*got);
    // A decoder must find a keyframe at or before the in point.
    const bool reaches_back =
        std::any_of(seen.begin(), seen.end(),
                    [&](const Seen &s) { return s.key && s.pts <= s_ts; });
    if (reaches_back || margin < 0 || target <= origin) {
      break;
    }
  }
  if (seen.empty()) {
    return Error{"The clip is empty: the input holds nothing between the in "
                 "and out points"};
  }

  ExactPlan plan;
  plan.video_stream = vi;
  plan.codec = codec_of(st->codecpar);
  plan.encoding = encoding_for(st->codecpar);
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> before;
  std::int64_t first = seen.front().pts;
  for (const Seen &s : seen) {
    first = std::min(first, s.pts);
    if (s.pts <= s_ts && (!start || s.pts > *start)) {
      start = s.pts;
    }
  }
  plan.start_pts = start.value_or(first);
  for (const Seen &s : seen) {
    if (s.pts < plan.start_pts && (!before || s.pts > *before)) {
      before = s.pts;
    }
  }
  std::int64_t head_end = e_ts;
  for (const Seen &s : seen) {
    if (s.clean && s.pts >= plan.start_pts && s.pts < e_ts) {
      plan.copies = true;
      plan.key_pts = s.pts;
      plan.key_dts = s.dts != AV_NOPTS_VALUE ? s.dts : s.pts;
      head_end = s.pts;
      break;
    }
  }
  for (const Seen &s : seen) {
    if (s.pts >= plan.start_pts && s.pts < head_end) {
      plan.head_pts.push_back(s.pts);
    }
  }
  std::sort(plan.head_pts.begin(), plan.head_pts.end());
  plan.head_pts.erase(std::unique(plan.head_pts.begin(), plan.head_pts.end()),
                      plan.head_pts.end());
  if (plan.head_pts.empty() && !plan.copies) {
    return Error{"The clip is empty: the input holds nothing between the in "
                 "and out points"};
  }
  const double tb = av_q2d(st->time_base);
  plan.start_secs = static_cast<double>(plan.start_pts - origin) * tb;
  plan.keyframe_secs =
      static_cast<double>((plan.copies ? plan.key_pts : e_ts) - origin) * tb;
  // The encoder keeps frames from halfway back to the frame before, by
  // their own timestamps: FFmpeg's seeks count from other origins in some
  // containers (the file's first packet of any stream, the first frame).
  const double gap = before ? static_cast<double>(plan.start_pts - *before)
                            : static_cast<double>(to_ts(0.001, st));
  plan.select_from = (static_cast<double>(plan.start_pts) - gap / 2) * tb;
  // Its input opens at the keyframe before the in point. A transport
  // stream has no index: the seek lands on a byte position before the time
  // asked for and decoding starts at the next keyframe, so it asks for a
  // time before that keyframe, with room for how far the muxer set video
  // from audio.
  std::optional<std::int64_t> key;
  for (const Seen &s : seen) {
    if (s.key && s.pts <= plan.start_pts && (!key || s.pts > *key)) {
      key = s.pts;
    }
  }
  const bool unindexed = std::string_view(f->iformat->name) == "mpegts";
  constexpr double kMuxSpread = 1.0;
  const double key_secs = key ? static_cast<double>(*key - origin) * tb : 0.0;
  plan.input_seek_secs = std::max(
      0.0, unindexed ? key_secs - kMuxSpread : plan.start_secs - gap / 2 * tb);

  // Rough rates on a small machine: the encoder's pixels a second, and the
  // copy's bytes a second.
  constexpr double kX264PixelsPerSec = 25e6;
  constexpr double kX265PixelsPerSec = 6e6;
  constexpr double kCopyBytesPerSec = 300e6;
  const double pixels = static_cast<double>(st->codecpar->width) *
                        st->codecpar->height *
                        static_cast<double>(plan.head_pts.size());
  const double encode =
      pixels /
      (plan.codec == nal::Codec::H264 ? kX264PixelsPerSec : kX265PixelsPerSec);
  const double duration =
      f->duration > 0 ? static_cast<double>(f->duration) / AV_TIME_BASE : 0;
  const double copy =
      duration > 0 ? static_cast<double>(input->size()) *
                         std::max(0.0, request.end_secs - plan.keyframe_secs) /
                         duration / kCopyBytesPerSec
                   : 0.1;
  plan.head_weight = encode + copy > 0 ? encode / (encode + copy) : 0;
  return plan;
}

std::vector<std::string> head_arguments(const TrimRequest &request,
                                        const ExactPlan &plan,
                                        const std::string &write_to) {
  const HeadEncoding &e = plan.encoding;
  const std::string frames = std::to_string(plan.head_pts.size());
  // The stored frames as they are: no turning by the display matrix (the
  // clip keeps the matrix), no frames dropped or repeated for a frame rate.
  std::vector<std::string> args = {"-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-progress",
                                   "pipe:1",
                                   "-noautorotate",
                                   "-noaccurate_seek",
                                   "-ss",
                                   text::fixed(plan.input_seek_secs, 6),
                                   "-copyts",
                                   "-i",
                                   file_argument(request.input_path),
                                   "-map",
                                   "0:" + std::to_string(plan.video_stream),
                                   "-vf",
                                   "select='gte(t," +
                                       text::fixed(plan.select_from, 9) + ")'",
                                   "-map_metadata",
                                   "-1",
                                   "-map_chapters",
                                   "-1",
                                   "-frames:v",
                                   frames,
                                   "-fps_mode",
                                   "passthrough",
                                   "-c:v",
                                   e.encoder,
                                   "-pix_fmt",
                                   e.pix_fmt};
  if (!e.profile.empty()) {
    args.insert(args.end(), {"-profile:v", e.profile});
  }
  const std::pair<const char *, const std::string *> colours[] = {
      {"-color_primaries", &e.color_primaries},
      {"-color_trc", &e.color_trc},
      {"-colorspace", &e.colorspace},
      {"-color_range", &e.color_range}};
  for (const auto &[option, value] : colours) {
    if (!value->empty()) {
      args.insert(args.end(), {option, *value});
    }
  }
  // No B-frames: the head's frames come out in the order they are shown,
  // one keyframe opens it, and nothing waits in the decoder at the seam.
  const std::string keyint = std::to_string(plan.head_pts.size() + 1);
  // Visually lossless: x265 needs a lower CRF than x264 for the same PSNR.
  args.insert(args.end(), {"-preset", "fast", "-crf",
                           plan.codec == nal::Codec::H264 ? "15" : "10"});
  if (plan.codec == nal::Codec::H264) {
    args.insert(args.end(), {"-bf", "0", "-g", keyint});
    if (!e.level.empty()) {
      args.insert(args.end(), {"-level", e.level});
    }
  } else {
    // No level: given one, x265 caps the bitrate at the level's limit, and
    // the head loses the quality it is there for. It names the level its
    // stream needs.
    const std::string params =
        "bframes=0:keyint=" + keyint + ":info=0:log-level=error";
    args.insert(args.end(), {"-x265-params", params});
  }
  args.insert(args.end(), {"-f", "matroska", file_argument(write_to)});
  return args;
}

} // namespace snip::media
