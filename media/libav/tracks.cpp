/*
 * Describes a file's streams as the core's Track records. probe_tracks opens and probes the file,
 * then track_of fills one record for each stream, in stream order, from its codec parameters,
 * metadata and disposition. It also tries the stream against the known formats, to tell which
 * containers cannot take it as a copy.
 */
#include "media/tracks.hpp"
#include "media/libav/module.hpp"

#include "media/exact/encode.hpp"
#include "media/formats.hpp"
#include "media/libav/input.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

#include <array>
#include <cmath>

namespace snip::media {

namespace {

std::string kind_of(AVMediaType type) {
  switch (type) {
  case AVMEDIA_TYPE_VIDEO:
    return "video";
  case AVMEDIA_TYPE_AUDIO:
    return "audio";
  case AVMEDIA_TYPE_SUBTITLE:
    return "subtitle";
  case AVMEDIA_TYPE_ATTACHMENT:
    return "attachment";
  // Data streams and types libav does not know both end here.
  default:
    return "data";
  }
}

std::string tag(const AVStream *st, const char *key) {
  // With no flags the key must match whole, but its case does not matter.
  const AVDictionaryEntry *e = av_dict_get(st->metadata, key, nullptr, 0);
  return e != nullptr ? e->value : "";
}

std::string layout_of(const AVCodecParameters *par) {
  std::array<char, 128> text{};
  // A layout that cannot be described leaves the text empty; the track is still listed.
  if (av_channel_layout_describe(&par->ch_layout, text.data(), text.size()) <
      0) {
    return "";
  }
  return text.data();
}

// Whether the muxer for `extension` can hold the stream as it is. The
// muxer's own codec query decides; where it does not know, the copy is
// tried. Attachments go only where Matroska's attachments exist.
bool container_holds(const std::string &extension, const AVStream *st) {
  if (st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
    return extension == "mkv";
  }
  const std::string name = "clip." + extension;
  // Only the name's extension matters to the guess; no such file is opened.
  const AVOutputFormat *format =
      av_guess_format(nullptr, name.c_str(), nullptr);
  if (format == nullptr) {
    return false;
  }
  // The query answers 1 for yes, 0 for no and a negative code where the muxer cannot tell, so only
  // 0 refuses.
  return avformat_query_codec(format, st->codecpar->codec_id,
                              FF_COMPLIANCE_NORMAL) != 0;
}

Track track_of(const AVStream *st) {
  const AVCodecParameters *par = st->codecpar;
  Track t;
  t.index = st->index;
  t.kind = kind_of(par->codec_type);
  t.codec = avcodec_get_name(par->codec_id);
  t.language = tag(st, "language");
  t.title = tag(st, "title");
  t.is_default = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
  t.cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    t.channel_layout = layout_of(par);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    t.rotation = rotation_of(st);
    // The size is given as shown: 1920 by 1080 stored with a turn of 90 or 270 degrees becomes
    // 1080 by 1920.
    const bool sideways = t.rotation % 180 != 0;
    t.width = static_cast<std::uint32_t>(sideways ? par->height : par->width);
    t.height = static_cast<std::uint32_t>(sideways ? par->width : par->height);
    const AVRational rate =
        st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    // 0 stands for an unknown rate, and the check keeps a zero denominator out of the division.
    t.frame_rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    // A cover is a still picture and not what main_video picks, so the question of an exact start
    // is not put for it.
    if (!t.cover) {
      t.exact_start_refusal = exact_start_refusal(st);
    }
  }
  // Lists the formats that refuse the stream, so an empty list means that a copy may be tried into
  // each of them.
  for (const Format &f : formats()) {
    const std::string ext(f.extension);
    if (!container_holds(ext, st)) {
      t.cannot_copy_into.push_back(ext);
    }
  }
  return t;
}

} // namespace

Result<std::vector<Track>> libav::probe_tracks(const std::string &path) {
  auto input = LibavInput::open_probed(path);
  if (!input) {
    // Only a failed open or probe fails the whole call; a tag or layout that is absent leaves its
    // field empty.
    return input.failure();
  }
  const AVFormatContext *f = input->get();
  std::vector<Track> tracks;
  tracks.reserve(f->nb_streams);
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    tracks.push_back(track_of(f->streams[i]));
  }
  return tracks;
}

} // namespace snip::media
