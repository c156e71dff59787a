#include "media/keyframes/mp4.hpp"
#include "media/libav/times.hpp"

#include "base/iso_box.hpp"
#include "base/read_at.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace snip::media {

namespace {

// Movie boxes of a few hours hold some megabytes; a larger one is not
// read here.
constexpr std::uint64_t kMaxMovieBox = 512ULL << 20U;

bool read_whole(int fd, long long offset, void *out, std::size_t n) {
  const auto got = read_at(fd, out, n, offset);
  return got && *got == n;
}

// A bounded view of box bytes; every read past its end fails the reader.
class Reader {
public:
  Reader(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) {}
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t size() const { return n_; }
  std::uint32_t u32(std::size_t at) {
    if (at + 4 > n_) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint32_t>(p_[at]) << 24U |
           static_cast<std::uint32_t>(p_[at + 1]) << 16U |
           static_cast<std::uint32_t>(p_[at + 2]) << 8U | p_[at + 3];
  }
  std::uint64_t u64(std::size_t at) {
    return static_cast<std::uint64_t>(u32(at)) << 32U | u32(at + 4);
  }
  [[nodiscard]] std::string_view type(std::size_t at) const {
    return at + 4 <= n_
               ? std::string_view(reinterpret_cast<const char *>(p_ + at), 4)
               : std::string_view();
  }
  // The bytes from `at` to the end.
  [[nodiscard]] std::string_view rest(std::size_t at) const {
    return at <= n_ ? std::string_view(reinterpret_cast<const char *>(p_ + at),
                                       n_ - at)
                    : std::string_view();
  }
  [[nodiscard]] Reader sub(std::size_t at, std::size_t n) const {
    if (at > n_ || n > n_ - at) {
      return {p_, 0};
    }
    return {p_ + at, n};
  }

private:
  const std::uint8_t *p_;
  std::size_t n_;
  bool ok_ = true;
};

struct Box {
  std::string_view type;
  Reader body;
};

// The child boxes of `r`.
std::vector<Box> children(Reader r) {
  std::vector<Box> out;
  std::size_t at = 0;
  while (at < r.size()) {
    const std::string_view rest = r.rest(at);
    const auto box = iso::box_header(rest, rest.size());
    if (!box) {
      break;
    }
    out.push_back(
        {box->type, r.sub(at + box->header, box->size - box->header)});
    at += box->size;
  }
  return out;
}

std::optional<Reader> child(Reader r, std::string_view type) {
  for (const Box &b : children(r)) {
    if (b.type == type) {
      return b.body;
    }
  }
  return std::nullopt;
}

std::optional<Reader> path(Reader r,
                           std::initializer_list<std::string_view> types) {
  std::optional<Reader> at = r;
  for (const auto t : types) {
    at = child(*at, t);
    if (!at) {
      return std::nullopt;
    }
  }
  return at;
}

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
  Reader r = *elst;
  const bool wide = (r.u32(0) >> 24U) == 1;
  const std::uint32_t n = r.u32(4);
  const std::size_t entry = wide ? 20 : 12;
  std::size_t at = 8;
  int shown = 0;
  for (std::uint32_t i = 0; i < n && r.ok(); ++i, at += entry) {
    const std::uint64_t duration = wide ? r.u64(at) : r.u32(at);
    const std::int64_t time = wide ? static_cast<std::int64_t>(r.u64(at + 8))
                                   : static_cast<std::int32_t>(r.u32(at + 4));
    const std::uint32_t rate = r.u32(at + (wide ? 16 : 8));
    if (time == -1) {
      if (shown > 0 || movie_scale == 0) {
        return std::nullopt;
      }
      e.empty_secs += static_cast<double>(duration) / movie_scale;
      continue;
    }
    if (++shown > 1 || rate != 0x10000 || time < 0) {
      return std::nullopt;
    }
    e.media_time = time;
    if (movie_scale != 0) {
      e.shown_secs = static_cast<double>(duration) / movie_scale;
    }
  }
  if (!r.ok()) {
    return std::nullopt;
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

// Where the one movie box lies (its body's offset and size): nothing for a
// file of fragments, of two movie boxes or of no known first box.
std::optional<std::pair<long long, std::uint64_t>> find_movie(int fd,
                                                              long long size) {
  long long at = 0;
  std::optional<std::pair<long long, std::uint64_t>> movie;
  for (int boxes = 0; at + 8 <= size && boxes < 100000; ++boxes) {
    char h[16];
    const std::size_t n =
        size - at < 16 ? static_cast<std::size_t>(size - at) : 16;
    if (!read_whole(fd, at, h, n)) {
      return std::nullopt;
    }
    // A box that runs past the end is a file cut short: read the slow
    // way, which tells how far it goes.
    const auto header = iso::box_header(std::string_view(h, n),
                                        static_cast<std::uint64_t>(size - at));
    if (!header) {
      return std::nullopt;
    }
    const std::uint64_t box = header->size;
    const std::string_view type = header->type;
    if (boxes == 0 && type != "ftyp" && type != "moov" && type != "wide" &&
        type != "free" && type != "mdat" && type != "skip") {
      return std::nullopt;
    }
    if (type == "moof" || (type == "moov" && movie)) {
      return std::nullopt;
    }
    if (type == "moov") {
      movie = {at + static_cast<long long>(header->header),
               box - header->header};
    }
    at += static_cast<long long>(
        std::min<std::uint64_t>(box, static_cast<std::uint64_t>(size)));
  }
  if (!movie || movie->second > kMaxMovieBox ||
      movie->first + static_cast<long long>(movie->second) > size) {
    return std::nullopt;
  }
  return movie;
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
  const auto movie = find_movie(fd, size);
  if (!movie) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> moov(movie->second);
  if (!read_whole(fd, movie->first, moov.data(), moov.size())) {
    return std::nullopt;
  }
  const Reader root(moov.data(), moov.size());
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
