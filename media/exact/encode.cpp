#include "media/exact/encode.hpp"

#include "base/text.hpp"
#include "media/ffmpeg/arguments.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <utility>

namespace snip::media {

namespace {

// The constrained flag is masked off first, so constrained baseline (66 with bit 9 set, 578) gives
// "baseline". Other flags stay: an intra-only High 10 matches no case and gives an empty name.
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
  // FFmpeg marks an unknown level with a negative number, which would otherwise be printed as a
  // level.
  if (par->level <= 0) {
    return "";
  }
  // H.264 counts tenths (41); HEVC thirtieths of a level (123).
  const int tenths =
      par->codec_id == AV_CODEC_ID_HEVC ? par->level / 3 : par->level;
  // HEVC 123 became 41 above and gives "4.1", as H.264 41 does; 40 gives "4.0".
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// libvpx and libaom at a quality you cannot tell from the source
// (50 dB and more on a test picture): constant quality, every frame shown
// (no hidden reference frames, nothing held back), one keyframe first.
// libaom's real-time mode: a tenth of the time of its "good" one, at
// 54 dB against 60.
void add_frame_codec_settings(std::vector<std::string> &args, ExactCodec codec,
                              const std::string &keyint) {
  args.insert(args.end(),
              {"-lag-in-frames", "0", "-g", keyint, "-keyint_min", keyint});
  if (codec == ExactCodec::Mpeg4) {
    // Its VOL header in band, before its first picture: the copy's comes
    // after it, and each part is decoded by its own. Counted on the
    // source's clock: Matroska's milliseconds, rounded to the frame
    // rate's ticks, would give two frames one time.
    args.insert(args.end(),
                {"-q:v", "2", "-bf", "0", "-sc_threshold", "1000000000",
                 "-enc_time_base", "-1", "-bsf:v", "dump_extra=freq=keyframe"});
    return;
  }
  if (codec == ExactCodec::Mpeg2) {
    // A fixed quantiser of 2: 45 dB and more on a test picture. Closed
    // groups need the scene-cut detection off.
    args.insert(args.end(),
                {"-q:v", "2", "-bf", "0", "-sc_threshold", "1000000000"});
    return;
  }
  if (codec == ExactCodec::Av1) {
    args.insert(args.end(), {"-usage", "realtime", "-cpu-used", "7", "-crf",
                             "8", "-b:v", "0", "-row-mt", "1"});
    return;
  }
  // Real time at its fastest: a ninth of the time of "good" at its
  // second speed, for 0.2 to 2 dB less (42 dB on noise, 52 on a test
  // picture).
  args.insert(args.end(), {"-deadline", "realtime", "-cpu-used", "8",
                           "-auto-alt-ref", "0"});
  if (codec == ExactCodec::Vp9) {
    args.insert(args.end(), {"-crf", "12", "-b:v", "0", "-row-mt", "1"});
  } else {
    // VP8's CRF is a floor under a bitrate it keeps to.
    args.insert(args.end(),
                {"-crf", "4", "-b:v", "200M", "-qmin", "0", "-qmax", "24"});
  }
}

// The libav name functions return null for a value they don't know, and a std::string must not be
// built from null.
template <class F, class V> std::string name_or_empty(F name_of, V value) {
  const char *name = name_of(value);
  return name != nullptr ? name : "";
}

} // namespace

HeadEncoding encoding_for(const AVCodecParameters *par) {
  HeadEncoding e;
  e.pix_fmt = name_or_empty(av_get_pix_fmt_name,
                            static_cast<AVPixelFormat>(par->format));
  switch (par->codec_id) {
  case AV_CODEC_ID_HEVC:
    e.encoder = "libx265";
    e.profile = hevc_profile(par->profile);
    e.level = level_text(par);
    break;
  case AV_CODEC_ID_VP8:
    e.encoder = "libvpx";
    break;
  case AV_CODEC_ID_VP9:
    // Its profile follows from the pixel format, as the source's did.
    e.encoder = "libvpx-vp9";
    break;
  case AV_CODEC_ID_AV1:
    e.encoder = "libaom-av1";
    break;
  case AV_CODEC_ID_MPEG2VIDEO:
    // Its profile (Main, 4:2:2) follows from the pixel format.
    e.encoder = "mpeg2video";
    break;
  case AV_CODEC_ID_MPEG4:
    e.encoder = "mpeg4";
    break;
  default:
    e.encoder = "libx264";
    e.profile = h264_profile(par->profile);
    e.level = level_text(par);
    break;
  }
  // Fields coded as the source's (the field order of its first frames).
  if (par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_TB) {
    e.field_order = "tt";
  } else if (par->field_order == AV_FIELD_BB ||
             par->field_order == AV_FIELD_BT) {
    e.field_order = "bb";
  }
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

std::optional<std::string> exact_start_refusal(const AVStream *video) {
  const AVCodecParameters *par = video->codecpar;
  const AVCodecID id = par->codec_id;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC &&
      id != AV_CODEC_ID_VP8 && id != AV_CODEC_ID_VP9 && id != AV_CODEC_ID_AV1 &&
      id != AV_CODEC_ID_MPEG2VIDEO && id != AV_CODEC_ID_MPEG4) {
    return std::string("Exact start works on H.264, HEVC, VP8, VP9, AV1, "
                       "MPEG-2 and MPEG-4 Part 2 video; this video is ") +
           avcodec_get_name(id);
  }
  // Interlaced H.264 and MPEG-2 as TV and discs record them; the head is
  // coded in fields in the source's order (x264's MBAFF for H.264).
  if (par->field_order != AV_FIELD_UNKNOWN &&
      par->field_order != AV_FIELD_PROGRESSIVE &&
      id != AV_CODEC_ID_MPEG2VIDEO && id != AV_CODEC_ID_H264) {
    return std::string("Exact start handles interlaced H.264 and MPEG-2 "
                       "video; this video is interlaced ") +
           avcodec_get_name(id);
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

namespace {

// What the head's pictures must share with the source's: profile,
// colours, fields.
void add_picture_settings(std::vector<std::string> &args,
                          const ExactPlan &plan) {
  const HeadEncoding &e = plan.encoding;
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
  // MPEG-2's groups closed (one option for every flag: the last given
  // wins); interlaced, field-based coding (field DCT and motion) in the
  // source's field order.
  std::string flags = plan.codec == ExactCodec::Mpeg2 ? "+cgop" : "";
  if (!e.field_order.empty()) {
    flags += "+ildct+ilme";
    args.insert(args.end(), {"-top", e.field_order == "tt" ? "1" : "0",
                             "-field_order", e.field_order});
  }
  if (!flags.empty()) {
    args.insert(args.end(), {"-flags", flags});
  }
}

} // namespace

std::vector<std::string> encode_arguments(const TrimRequest &request,
                                          const ExactPlan &plan,
                                          const EncodedSpan &span,
                                          const std::string &write_to) {
  const HeadEncoding &e = plan.encoding;
  const std::string frames = std::to_string(span.pts.size());
  // The stored frames as they are: no turning by the display matrix (the
  // clip keeps the matrix), no frames dropped or repeated for a frame rate.
  std::vector<std::string> args = {"-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-progress",
                                   "pipe:1",
                                   "-noautorotate",
                                   "-copyts",
                                   "-i",
                                   file_argument(request.input_path),
                                   "-map",
                                   "0:" + std::to_string(plan.video_stream),
                                   "-vf",
                                   "select='gte(t," +
                                       text::fixed(span.select_from, 9) + ")'",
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
  // From the start, no seek: an FLV without an index decodes nothing
  // after one.
  if (span.input_seek_secs > 0) {
    const auto input = std::find(args.begin(), args.end(), "-copyts");
    args.insert(input, {"-noaccurate_seek", "-ss",
                        text::fixed(span.input_seek_secs, 6)});
  }
  add_picture_settings(args, plan);
  // No B-frames: the span's frames come out in the order they are shown,
  // one keyframe opens it, and nothing waits in the decoder at a seam.
  const std::string keyint = std::to_string(span.pts.size() + 1);
  if (!nal_of(plan.codec)) {
    add_frame_codec_settings(args, plan.codec, keyint);
    args.insert(args.end(), {"-f", "matroska", file_argument(write_to)});
    return args;
  }
  // Visually lossless: x265 needs a lower CRF than x264 for the same PSNR.
  args.insert(args.end(), {"-preset", "fast", "-crf",
                           plan.codec == ExactCodec::H264 ? "14" : "10"});
  if (plan.codec == ExactCodec::H264) {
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
