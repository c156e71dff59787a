#include "media/keyframes/mp4.hpp"
#include "media/libav/times.hpp"

#include "media/mp4/boxes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace snip::media {

namespace {

using mp4::Box;
using mp4::child;
using mp4::children;
using mp4::path;
using mp4::Reader;

struct Edit {
  double empty_secs = 0;       // an empty edit first: the track starts later
  std::int64_t media_time = 0; // where the shown part starts, media units
  double shown_secs = -1;      // how long the shown part lasts; -1: no edit
};

struct TrakTimes {
  bool video = false;
  std::uint32_t timescale = 0;
  std::vector<std::int64_t> pts;   // per sample, media units, edit applied
  std::vector<std::uint32_t> sync; // 1-based; empty: every sample
  bool has_sync_table = false;
  std::optional<double> shown_from; // with an edit list: where it shows
};

std::optional<Edit> read_edits(std::optional<Reader> elst,
                               std::uint32_t movie_scale) {
  Edit e;
  if (!elst) {
    return e;
  }
  const auto list = mp4::read_edit_list(*elst);
  if (!list || (list->empty_length > 0 && movie_scale == 0)) {
    return std::nullopt;
  }
  if (list->empty_length > 0) {
    e.empty_secs = static_cast<double>(list->empty_length) / movie_scale;
  }
  e.media_time = list->media_time;
  if (list->shifted && movie_scale != 0) {
    e.shown_secs = static_cast<double>(list->shown_length) / movie_scale;
  }
  return e;
}

// The samples' decoding times from the time-to-sample table `st`, and
// where the last ends (`end`); false for a table that lies.
bool decode_times(Reader st, std::uint64_t max_samples,
                  std::vector<std::int64_t> &pts, std::int64_t &end) {
  for (std::uint32_t i = 0, n = st.u32(4); i < n && st.ok(); ++i) {
    const std::uint32_t count = st.u32(8 + std::size_t{i} * 8);
    const std::uint32_t delta = st.u32(12 + std::size_t{i} * 8);
    if (pts.size() + count > max_samples) {
      return false;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      pts.push_back(end);
      end += delta;
    }
  }
  return st.ok();
}

// The composition offsets of `ct` added; false where one is negative
// (libavformat moves decoding times for those) or the table lies.
bool add_offsets(Reader ct, std::vector<std::int64_t> &pts) {
  std::size_t sample = 0;
  for (std::uint32_t i = 0, n = ct.u32(4); i < n && ct.ok(); ++i) {
    const std::uint32_t count = ct.u32(8 + std::size_t{i} * 8);
    const auto offset =
        static_cast<std::int32_t>(ct.u32(12 + std::size_t{i} * 8));
    if (offset < 0) {
      return false;
    }
    for (std::uint32_t k = 0; k < count && sample < pts.size(); ++k) {
      pts[sample++] += offset;
    }
  }
  return ct.ok();
}

std::optional<TrakTimes> read_track(Reader trak, std::uint32_t movie_scale,
                                    std::uint64_t max_samples) {
  TrakTimes t;
  const auto mdhd = path(trak, {"mdia", "mdhd"});
  const auto hdlr = path(trak, {"mdia", "hdlr"});
  const auto stbl = path(trak, {"mdia", "minf", "stbl"});
  if (!mdhd || !hdlr || !stbl) {
    return std::nullopt;
  }
  Reader md = *mdhd;
  t.timescale = md.u32((md.u32(0) >> 24U) == 1 ? 20 : 12);
  Reader hd = *hdlr;
  t.video = hd.type(8) == "vide";
  if (t.timescale == 0 || !md.ok()) {
    return std::nullopt;
  }
  const auto edit = read_edits(path(trak, {"edts", "elst"}), movie_scale);
  if (!edit) {
    return std::nullopt;
  }

  // Decoding times from the time-to-sample table, then the composition
  // offsets.
  const auto stts = child(*stbl, "stts");
  if (!stts) {
    return std::nullopt;
  }
  std::int64_t dts = 0;
  if (!decode_times(*stts, max_samples, t.pts, dts)) {
    return std::nullopt;
  }
  // A video's shown part must run to its end, as a shift alone does.
  Reader first = *stts;
  const double frame = first.u32(12); // the first sample's duration
  if (t.video && edit->shown_secs >= 0 &&
      edit->shown_secs * t.timescale + 2 * frame <
          static_cast<double>(dts - edit->media_time)) {
    return std::nullopt;
  }
  if (const auto ctts = child(*stbl, "ctts");
      ctts && !add_offsets(*ctts, t.pts)) {
    return std::nullopt;
  }
  if (edit->shown_secs >= 0) {
    t.shown_from = edit->empty_secs;
  }
  const std::int64_t empty = std::llround(edit->empty_secs * t.timescale);
  for (auto &p : t.pts) {
    p += empty - edit->media_time;
  }
  if (const auto stss = child(*stbl, "stss")) {
    Reader ss = *stss;
    t.has_sync_table = true;
    for (std::uint32_t i = 0, n = ss.u32(4); i < n && ss.ok(); ++i) {
      t.sync.push_back(ss.u32(8 + std::size_t{i} * 4));
    }
    if (!ss.ok()) {
      return std::nullopt;
    }
  }
  return t;
}

// Where a track's clock starts: where its edit list shows it (audio
// priming is cut there), else its earliest presentation time. The file's
// start is the earliest of its tracks', as libavformat's start time.
double first_time(const TrakTimes &t) {
  if (t.shown_from) {
    return *t.shown_from;
  }
  const std::size_t n = std::min<std::size_t>(t.pts.size(), 64);
  const auto lowest =
      *std::min_element(t.pts.begin(), t.pts.begin() + static_cast<long>(n));
  return static_cast<double>(lowest) / t.timescale;
}

// The video's keyframes on the file's clock, from its start among every
// track's; nothing where one lies before the shown part.
std::optional<KeyframeList> keyframes_of(const std::vector<TrakTimes> &tracks,
                                         const TrakTimes &video) {
  double start = 0;
  bool found = false;
  for (const TrakTimes &t : tracks) {
    if (!t.pts.empty()) {
      start = found ? std::min(start, first_time(t)) : first_time(t);
      found = true;
    }
  }
  KeyframeList list;
  const auto add = [&](std::size_t sample) {
    const double t = static_cast<double>(video.pts[sample]) / video.timescale;
    list.times.push_back(to_microseconds(t - start));
  };
  if (!video.has_sync_table) {
    for (std::size_t i = 0; i < video.pts.size(); ++i) {
      add(i);
    }
  } else {
    for (const std::uint32_t s : video.sync) {
      if (s >= 1 && s <= video.pts.size()) {
        add(s - 1);
      }
    }
  }
  // A keyframe before the shown part is one libavformat hides or times
  // otherwise: that file is read the slow way.
  if (!list.times.empty() &&
      *std::min_element(list.times.begin(), list.times.end()) < -1e-6) {
    return std::nullopt;
  }
  sort_unique(list.times);
  return list;
}

} // namespace

std::optional<KeyframeList> read_mp4_keyframes(int fd, long long size) {
  const auto movie = mp4::find_movie(fd, size);
  if (!movie) {
    return std::nullopt;
  }
  const auto moov = mp4::read_movie(fd, *movie);
  if (!moov) {
    return std::nullopt;
  }
  const Reader root(moov->data(), moov->size());
  if (child(root, "mvex")) {
    return std::nullopt;
  }
  std::uint32_t movie_scale = 0;
  if (auto mvhd = child(root, "mvhd")) {
    movie_scale = mvhd->u32((mvhd->u32(0) >> 24U) == 1 ? 20 : 12);
  }
  // A sample takes at least a byte of the file; more than that, or more
  // than some days of video, is a table that lies (or not one for here).
  const auto max_samples = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(size), std::uint64_t{16} << 20U);
  std::vector<TrakTimes> tracks;
  for (const Box &b : children(root)) {
    if (b.type != "trak") {
      continue;
    }
    auto t = read_track(b.body, movie_scale, max_samples);
    if (!t) {
      return std::nullopt;
    }
    tracks.push_back(std::move(*t));
  }
  const auto video =
      std::find_if(tracks.begin(), tracks.end(), [](const TrakTimes &t) {
        return t.video && !t.pts.empty();
      });
  if (video == tracks.end()) {
    return std::nullopt;
  }
  return keyframes_of(tracks, *video);
}

} // namespace snip::media
