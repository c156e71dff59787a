/*
 * Decides whether files can be joined by turning each property of each file into a short text and
 * comparing the texts, which also serve as the wording of the refusal. check_joinable takes the
 * functions from properties one at a time, runs each over all files, and hands a mismatch to
 * differences. Nothing but these texts is compared, so two values that read the same count as the
 * same.
 */
#include "media/libav/joinable.hpp"

#include "base/text.hpp"

#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <functional>
#include <map>

// The properties two files must share to be one stream, each said as a
// person reads it ("48 kHz audio"), so that a refusal can name the odd
// file out.
namespace snip::media {

namespace {

// Also decides equality: rates that text::decimal writes alike count as equal.
std::string number(double v) { return text::decimal(v, 3); }

const char *kind_name(AVMediaType type) {
  const char *name = av_get_media_type_string(type);
  return name != nullptr ? name : "unknown";
}

// Track order counts too: "2 tracks (video, audio)" and "2 tracks (audio, video)" are different
// texts, so such files are refused.
std::string tracks_of(const AVFormatContext *f) {
  std::string kinds;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    kinds += std::string(kinds.empty() ? "" : ", ") +
             kind_name(f->streams[i]->codecpar->codec_type);
  }
  return std::to_string(f->nb_streams) + " tracks (" + kinds + ")";
}

// Later audio tracks are not examined; they show up only in the tracks_of text.
const AVStream *first_audio(const AVFormatContext *f) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      return f->streams[i];
    }
  }
  return nullptr;
}

// Only the first letter of the interlaced constants matters here, so files marked TT and TB
// compare as equal.
const char *field_order(AVFieldOrder order) {
  switch (order) {
  case AV_FIELD_PROGRESSIVE:
    return "progressive";
  case AV_FIELD_TT:
  case AV_FIELD_TB:
    return "top field first";
  case AV_FIELD_BB:
  case AV_FIELD_BT:
    return "bottom field first";
  default:
    return "unknown field order";
  }
}

using Said = std::function<std::string(const AVFormatContext *)>;

// A file without video gives the same text for every video property, so files that all lack it
// agree, while one that lacks it among others that have it differs on each.
std::string video_said(const AVFormatContext *f,
                       const std::function<std::string(const AVStream *)> &of) {
  const int vi = main_video(f);
  return vi < 0 ? "no video" : of(f->streams[vi]);
}

std::string audio_said(const AVFormatContext *f,
                       const std::function<std::string(const AVStream *)> &of) {
  const AVStream *st = first_audio(f);
  return st == nullptr ? "no audio" : of(st);
}

// Each property, said for one file.
std::vector<Said> properties(bool with_audio) {
  // The order here is the order of the reasons in the refusal. The track list is compared even
  // when with_audio is false, so audio tracks still count there.
  std::vector<Said> said = {
      [](const AVFormatContext *f) { return tracks_of(f); },
      [](const AVFormatContext *f) {
        return video_said(f, [](const AVStream *st) {
          return std::string(avcodec_get_name(st->codecpar->codec_id)) +
                 " video";
        });
      },
      [](const AVFormatContext *f) {
        return video_said(f, [](const AVStream *st) {
          const char *p = avcodec_profile_name(st->codecpar->codec_id,
                                               st->codecpar->profile);
          return std::string(p != nullptr ? p : "no") + " profile video";
        });
      },
      [](const AVFormatContext *f) {
        return video_said(f, [](const AVStream *st) {
          return std::to_string(st->codecpar->width) + "x" +
                 std::to_string(st->codecpar->height) + " video";
        });
      },
      [](const AVFormatContext *f) {
        return video_said(f, [](const AVStream *st) {
          const char *p = av_get_pix_fmt_name(
              static_cast<AVPixelFormat>(st->codecpar->format));
          return std::string(p != nullptr ? p : "unknown") + " pixels";
        });
      },
      [](const AVFormatContext *f) {
        return video_said(f, [](const AVStream *st) {
          // An unset average rate has a numerator of 0, and r_frame_rate is then used in its
          // place.
          const AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate
                                                          : st->r_frame_rate;
          return number(av_q2d(r)) + " frames a second";
        });
      },
      [](const AVFormatContext *f) {
        return video_said(f, [](const AVStream *st) {
          return "a video time base of " + std::to_string(st->time_base.num) +
                 "/" + std::to_string(st->time_base.den);
        });
      },
      [](const AVFormatContext *f) {
        return video_said(f, [](const AVStream *st) {
          return std::string(field_order(st->codecpar->field_order)) + " video";
        });
      },
  };
  if (!with_audio) {
    return said;
  }
  said.push_back([](const AVFormatContext *f) {
    return audio_said(f, [](const AVStream *st) {
      return std::string(avcodec_get_name(st->codecpar->codec_id)) + " audio";
    });
  });
  said.push_back([](const AVFormatContext *f) {
    return audio_said(f, [](const AVStream *st) {
      return number(st->codecpar->sample_rate / 1000.0) + " kHz audio";
    });
  });
  said.push_back([](const AVFormatContext *f) {
    return audio_said(f, [](const AVStream *st) {
      char layout[64] = "unknown";
      av_channel_layout_describe(&st->codecpar->ch_layout, layout,
                                 sizeof layout);
      return std::string(layout) + " audio";
    });
  });
  return said;
}

// "2 of 3 files have 48 kHz audio; c.mp4 has 44.1 kHz audio", or with no
// value shared by most, each file's.
std::string differences(const std::vector<JoinedFile> &files,
                        const std::vector<std::string> &values) {
  std::map<std::string, std::size_t> count;
  for (const std::string &v : values) {
    ++count[v];
  }
  // The values must not be empty, or most would be the end iterator. On a tie the first key in
  // text order wins: with two files each, "1280x720 video" comes before "1920x1080 video".
  const auto most = std::max_element(
      count.begin(), count.end(),
      [](const auto &a, const auto &b) { return a.second < b.second; });
  std::string text;
  // Two equal files are enough to count as shared. With none, as for two files that differ, the
  // text is "a.mp4 has 1280x720 video, b.mp4 has 1920x1080 video".
  const bool shared = most->second >= 2;
  if (shared) {
    text = std::to_string(most->second) + " of " +
           std::to_string(files.size()) + " files have " + most->first;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (shared && values[i] == most->first) {
      continue;
    }
    text += (text.empty() ? ""
             : shared     ? "; "
                          : ", ") +
            files[i].name + " has " + values[i];
  }
  return text;
}

} // namespace

Status check_joinable(const std::vector<JoinedFile> &files, bool with_audio) {
  std::string why;
  for (const Said &said : properties(with_audio)) {
    std::vector<std::string> values;
    values.reserve(files.size());
    for (const JoinedFile &file : files) {
      values.push_back(said(file.f));
    }
    // With no files there is nothing to compare, so front() is not reached and the answer is ok; a
    // single file passes too.
    if (std::any_of(values.begin(), values.end(), [&](const std::string &v) {
          return v != values.front();
        })) {
      why += (why.empty() ? "" : ". ") + differences(files, values);
    }
  }
  if (why.empty()) {
    return ok_status();
  }
  return Error{"These files cannot be joined into one stream: " + why};
}

} // namespace snip::media
