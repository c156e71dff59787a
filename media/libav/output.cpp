/*
 * Sets up a file for libavformat to write: choosing its container, opening it, and describing its
 * streams, tags and chapters. For each stream, copy_stream_setup has to come before apply_edits,
 * because it overwrites the disposition and tags that the edits change. kept_streams picks which
 * input streams to carry over, and header_error turns a refused header into words the user can act
 * on. Failures are returned without freeing the context, which stays with its FileOutputPtr.
 */
#include "media/libav/output.hpp"

#include "media/formats.hpp"
#include "media/libav/input.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
}

#include <cstring>
#include <string_view>

namespace snip::media {

Result<FileOutputPtr> new_output(const std::string &named_as) {
  AVFormatContext *raw = nullptr;
  // Chooses the container from the name alone and opens nothing, so the file written can have
  // another name.
  if (avformat_alloc_output_context2(&raw, nullptr, nullptr, named_as.c_str()) <
          0 ||
      raw == nullptr) {
    return Error{"No container is known for " + named_as};
  }
  return FileOutputPtr(raw);
}

Status open_output_file(AVFormatContext *out, const std::string &write_to) {
  // The prefix makes FFmpeg take the rest as a plain path; without it, a name such as "a:b.mp4"
  // could be read as a protocol.
  if (const int rc =
          avio_open(&out->pb, ("file:" + write_to).c_str(), AVIO_FLAG_WRITE);
      rc < 0) {
    return Error{"Failed to create " + write_to + ": " + libav_error(rc)};
  }
  return ok_status();
}

Error header_error(const AVFormatContext *out, int rc,
                   const std::string &what) {
  for (unsigned i = 0; i < out->nb_streams; ++i) {
    const AVCodecParameters *par = out->streams[i]->codecpar;
    // Zero means the container cannot hold the codec. A negative answer means libavformat does not
    // know, so such a stream is not blamed.
    if (avformat_query_codec(out->oformat, par->codec_id,
                             FF_COMPLIANCE_NORMAL) == 0) {
      const std::string ext = extension_of(out->url != nullptr ? out->url : "");
      const char *kind = av_get_media_type_string(par->codec_type);
      return Error{
          "A ." + (ext.empty() ? std::string(out->oformat->name) : ext) +
          " file cannot hold " + avcodec_get_name(par->codec_id) + " " +
          (kind != nullptr ? kind : "") + ": save the clip as .mkv"};
    }
  }
  return Error{what + ": " + libav_error(rc)};
}

Status apply_edits(const OutputEdits &edits, int index, bool main_video,
                   const AVFormatContext *file, AVStream *out) {
  if (edits.rotation && main_video) {
    // A display matrix is nine 32-bit values. The stream owns this memory, and a matrix copied
    // from the input before is replaced.
    auto *matrix = reinterpret_cast<std::int32_t *>(av_stream_new_side_data(
        out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (matrix == nullptr) {
      return Error{"Out of memory"};
    }
    // The matrix turns counterclockwise; the edit says how far clockwise.
    av_display_rotation_set(matrix, -static_cast<double>(*edits.rotation));
  }
  // The loop does not stop at a match: several edits may name one track, and the later value wins.
  for (const TrackEdit &e : edits.tracks) {
    if (e.index != index) {
      continue;
    }
    if (e.language) {
      av_dict_set(&out->metadata, "language", e.language->c_str(), 0);
    }
    if (e.title) {
      av_dict_set(&out->metadata, "title", e.title->c_str(), 0);
      // MP4 and MOV name a track by its handler's name.
      const std::string_view format = file->oformat->name;
      if (format == "mp4" || format == "mov" || format == "ipod") {
        av_dict_set(&out->metadata, "handler_name", e.title->c_str(), 0);
      }
    }
    if (e.is_default) {
      // An absent value keeps what the input had, true sets the flag and false clears it; the
      // other disposition flags stay.
      out->disposition = *e.is_default
                             ? out->disposition | AV_DISPOSITION_DEFAULT
                             : out->disposition & ~AV_DISPOSITION_DEFAULT;
    }
  }
  return ok_status();
}

Status copy_stream_setup(const AVStream *in, AVStream *out) {
  if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
    return Error{"Out of memory"};
  }
  // The input container's tag may not be valid in the output's; zero lets the muxer choose its
  // own.
  out->codecpar->codec_tag = 0;
  // The container's pixel aspect, which VP8 and VP9 carry nowhere else
  // (an MP4's pasp, a Matroska file's display size).
  if (out->codecpar->sample_aspect_ratio.num == 0) {
    out->codecpar->sample_aspect_ratio = in->sample_aspect_ratio;
  }
  out->sample_aspect_ratio = out->codecpar->sample_aspect_ratio;
  // Only a wish: the muxer may choose another time base when it writes the header, so packets must
  // be rescaled to the one the stream has by then.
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

Status add_chapter(AVFormatContext *out, std::int64_t start, std::int64_t end,
                   AVRational time_base, const std::string &title) {
  // When this fails the old array is still valid and still belongs to the context, so the result
  // is checked before it replaces the pointer.
  auto **grown = static_cast<AVChapter **>(av_realloc_array(
      out->chapters, out->nb_chapters + 1, sizeof(AVChapter *)));
  if (grown == nullptr) {
    return Error{"Out of memory"};
  }
  // Stored before the next allocation, as the old array may already be gone. The count has not
  // grown yet, so a failure there leaves no empty entry to be freed.
  out->chapters = grown;
  auto *ch = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
  if (ch == nullptr) {
    return Error{"Out of memory"};
  }
  // The file's context frees it from here.
  out->chapters[out->nb_chapters++] = ch;
  // The count has just been raised, so the first chapter is numbered 1.
  ch->id = out->nb_chapters;
  ch->time_base = time_base;
  ch->start = start;
  ch->end = end;
  if (av_dict_set(&ch->metadata, "title", title.c_str(), 0) < 0) {
    return Error{"Out of memory"};
  }
  return ok_status();
}

std::vector<int> kept_streams(const AVFormatContext *f, bool remove_audio,
                              const std::optional<std::vector<int>> &tracks,
                              int video) {
  std::vector<int> kept;
  if (tracks) {
    // Keeps the caller's order and does not add the video by itself. The indexes must be valid for
    // this file, as they are used unchecked.
    for (const int i : *tracks) {
      const bool audio =
          f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      if (!(audio && remove_audio)) {
        kept.push_back(i);
      }
    }
    return kept;
  }
  kept.push_back(video);
  if (!remove_audio) {
    // Passing the video as the related stream makes FFmpeg prefer audio from the same program. A
    // negative result means there is no usable audio, and the video is kept alone.
    const int audio =
        av_find_best_stream(const_cast<AVFormatContext *>(f),
                            AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    if (audio >= 0) {
      kept.push_back(audio);
    }
  }
  return kept;
}

Status set_extradata(AVCodecParameters *par, const std::string &data) {
  av_freep(&par->extradata);
  par->extradata_size = 0;
  // Codec parsers may read a little past the end, so libavcodec asks for zeroed padding there;
  // extradata_size leaves it out. The old data is already gone, so a failure here leaves the
  // stream with none.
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

} // namespace snip::media
