#include "media/segments/whole_mp4.hpp"

#include "base/copy_range.hpp"
#include "base/iso_box.hpp"
#include "base/os_error.hpp"
#include "base/read_at.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "media/formats.hpp"
#include "media/mp4/boxes.hpp"
#include "media/mp4/chapters.hpp"
#include "media/mp4/sample_tables.hpp"
#include "media/nal/nal.hpp"
#include "media/segments/titles.hpp"
#include "media/trim.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>

// Files a camera split one take into, joined at the speed of copying them:
// their samples stay where each file has them, in the same order, and only
// the tables that say where they are and when they are shown are new.
namespace snip::media {

namespace {

using mp4::Box;
using mp4::Reader;

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

struct WholeFile {
  std::string path;
  std::string title; // its chapter's
  double end_secs = 0;
};

struct TrackIn {
  std::uint32_t id = 0;
  bool video = false;
  std::uint32_t timescale = 0;
  // Where its edit shows it from, in media units; none without an edit list.
  std::optional<std::int64_t> edit_start;
  std::uint64_t edit_length = 0;  // movie units
  std::uint64_t empty_length = 0; // movie units before it starts
  mp4::SampleTables tables;
  std::uint64_t media = 0;   // its length before any cut
  std::uint64_t dropped = 0; // media units cut at its start
};

struct FileIn {
  std::string path;
  UniqueFd fd;
  std::vector<std::uint8_t> moov;
  std::string file_type;
  std::uint32_t movie_scale = 0;
  std::vector<TrackIn> tracks;
  std::uint64_t lo = 0, hi = 0; // where its samples lie
  // Once placed: each track's media laid down before this file's, and
  // where each track starts in the joined movie, in seconds.
  std::vector<std::uint64_t> placed;
  std::vector<double> starts;
};

bool is_version_1(Reader r) { return r.version() == 1; }

// An edit list of one shift, after empty edits where the track starts
// later than the movie; false for any other.
bool read_edit(std::optional<Reader> elst, TrackIn &t) {
  if (!elst) {
    return true;
  }
  const auto list = mp4::read_edit_list(*elst);
  if (!list || !list->shifted) {
    return false;
  }
  t.empty_length = list->empty_length;
  t.edit_start = list->media_time;
  t.edit_length = list->shown_length;
  return true;
}

std::optional<TrackIn> read_track(Reader trak, std::uint64_t max_samples) {
  TrackIn t;
  for (const Box &b : mp4::children(trak)) {
    if (b.type != "tkhd" && b.type != "edts" && b.type != "mdia" &&
        b.type != "udta" && b.type != "tapt") {
      return std::nullopt; // references and the like: not for here
    }
  }
  auto tkhd = mp4::child(trak, "tkhd");
  auto mdhd = mp4::path(trak, {"mdia", "mdhd"});
  auto hdlr = mp4::path(trak, {"mdia", "hdlr"});
  const auto stbl = mp4::path(trak, {"mdia", "minf", "stbl"});
  if (!tkhd || !mdhd || !hdlr || !stbl ||
      !read_edit(mp4::path(trak, {"edts", "elst"}), t)) {
    return std::nullopt;
  }
  t.id = tkhd->u32(is_version_1(*tkhd) ? 20 : 12);
  t.timescale = mdhd->u32(is_version_1(*mdhd) ? 20 : 12);
  t.video = hdlr->type(8) == "vide";
  auto tables = mp4::read_sample_tables(*stbl, max_samples);
  if (!tkhd->ok() || !mdhd->ok() || t.timescale == 0 || !tables ||
      tables->samples() == 0 || (!t.video && hdlr->type(8) != "soun")) {
    return std::nullopt;
  }
  t.tables = std::move(*tables);
  t.media = t.tables.media_duration();
  return t;
}

std::optional<FileIn> read_file(const std::string &path) {
  FileIn f;
  f.path = path;
  f.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!f.fd || ::fstat(f.fd.get(), &st) != 0) {
    return std::nullopt;
  }
  const auto movie = mp4::find_movie(f.fd.get(), st.st_size);
  auto moov = movie ? mp4::read_movie(f.fd.get(), *movie) : std::nullopt;
  if (!moov || movie->file_type.empty()) {
    return std::nullopt;
  }
  f.moov = std::move(*moov);
  f.file_type = movie->file_type;
  const Reader root(f.moov.data(), f.moov.size());
  auto mvhd = mp4::child(root, "mvhd");
  if (!mvhd || mp4::child(root, "mvex")) {
    return std::nullopt;
  }
  f.movie_scale = mvhd->u32(is_version_1(*mvhd) ? 20 : 12);
  f.lo = std::numeric_limits<std::uint64_t>::max();
  for (const Box &b : mp4::children(root)) {
    if (b.type != "trak") {
      continue;
    }
    auto t = read_track(b.body, static_cast<std::uint64_t>(st.st_size));
    if (!t) {
      return std::nullopt;
    }
    const auto [lo, hi] = t->tables.byte_span();
    f.lo = std::min(f.lo, lo);
    f.hi = std::max(f.hi, hi);
    f.tracks.push_back(std::move(*t));
  }
  if (f.tracks.empty() || f.movie_scale == 0 || !mvhd->ok() ||
      f.hi > static_cast<std::uint64_t>(st.st_size)) {
    return std::nullopt;
  }
  return f;
}

// Where a track's shown part starts in its own media: its edit's start, or
// without one the media's.
std::int64_t origin(const TrackIn &t) { return t.edit_start.value_or(0); }

double frame_secs(const TrackIn &t) {
  return static_cast<double>(t.tables.durations.front()) / t.timescale;
}

// How a picture's NAL units are framed: the codec and the length's size,
// from the sample description; nothing for other codecs.
std::optional<std::pair<nal::Codec, int>>
framing_of(const mp4::SampleTables &t) {
  const auto *bytes =
      reinterpret_cast<const std::uint8_t *>(t.description.data());
  const Reader stsd(bytes, t.description.size());
  const std::vector<Box> entries = mp4::children(
      stsd.sub(16, stsd.size() - std::min<std::size_t>(16, stsd.size())));
  if (entries.size() != 1) {
    return std::nullopt;
  }
  const std::string_view type = entries.front().type;
  const bool avc = type == "avc1" || type == "avc3";
  if (!avc && type != "hvc1" && type != "hev1") {
    return std::nullopt;
  }
  // The boxes after a visual sample entry's fields.
  const Reader entry = entries.front().body;
  const auto config = mp4::child(
      entry.sub(78, entry.size() - std::min<std::size_t>(78, entry.size())),
      avc ? "avcC" : "hvcC");
  if (!config) {
    return std::nullopt;
  }
  const nal::Codec codec = avc ? nal::Codec::H264 : nal::Codec::Hevc;
  auto parsed = nal::parse_config(codec, config->rest(0));
  if (!parsed || parsed->length_size == 0) {
    return std::nullopt;
  }
  return std::pair{codec, parsed->length_size};
}

// The first picture is shown where the file's shown part starts, and a
// decoder can start on it: an IDR picture (a HEVC file starting on a CRA
// is copied packet by packet, which makes it a BLA).
bool video_starts_cleanly(const FileIn &f, const TrackIn &t) {
  const mp4::SampleTables &tb = t.tables;
  const auto framing = framing_of(tb);
  if (!framing || (!tb.sync.empty() && !tb.sync.front())) {
    return false;
  }
  std::int64_t dts = 0;
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < std::min<std::size_t>(tb.samples(), 64); ++i) {
    first = std::min(first, dts + (tb.offsets.empty() ? 0 : tb.offsets[i]));
    dts += tb.durations[i];
  }
  std::string data(tb.sizes.front(), '\0');
  const auto got = read_at(f.fd.get(), data.data(), data.size(),
                           static_cast<long long>(tb.chunks.front().offset));
  if (first != origin(t) || !got || *got != data.size()) {
    return false;
  }
  const auto [codec, length_size] = *framing;
  const auto units = nal::split(codec, data, length_size);
  if (!units) {
    return false;
  }
  for (const nal::Unit &u : *units) {
    if (nal::is_slice(codec, u.type)) {
      return nal::is_idr(codec, u.type);
    }
  }
  return false;
}

// The whole samples of sound before the shown part (an encoder's priming),
// which a file after the first would play in the middle of the join.
void cut_priming(TrackIn &t) {
  if (t.video || !t.edit_start) {
    return;
  }
  const auto start = static_cast<std::uint64_t>(*t.edit_start);
  std::uint64_t at = 0;
  std::size_t n = 0;
  while (n + 1 < t.tables.samples() && at + t.tables.durations[n] <= start) {
    at += t.tables.durations[n++];
  }
  mp4::drop_first(t.tables, n);
  t.dropped = at;
}

// Each file's tracks match the first's, one for one.
bool same_tracks(const std::vector<FileIn> &files) {
  const FileIn &a = files.front();
  return std::all_of(files.begin(), files.end(), [&](const FileIn &f) {
    if (f.tracks.size() != a.tracks.size() || f.movie_scale != a.movie_scale) {
      return false;
    }
    for (std::size_t i = 0; i < f.tracks.size(); ++i) {
      const TrackIn &x = a.tracks[i];
      const TrackIn &y = f.tracks[i];
      if (x.video != y.video || x.timescale != y.timescale ||
          x.edit_start.has_value() != y.edit_start.has_value() ||
          !mp4::can_follow(x.tables, y.tables, x.video)) {
        return false;
      }
    }
    return true;
  });
}

std::size_t video_of(const FileIn &f) {
  for (std::size_t i = 0; i < f.tracks.size(); ++i) {
    if (f.tracks[i].video) {
      return i;
    }
  }
  return 0;
}

// Where each track of a file starts in the joined movie, in seconds;
// `placed` is each track's media laid down before it.
std::vector<double> starts_of(const FileIn &first, const FileIn &f,
                              const std::vector<std::uint64_t> &placed) {
  std::vector<double> out;
  for (std::size_t i = 0; i < f.tracks.size(); ++i) {
    const TrackIn &t = f.tracks[i];
    const TrackIn &lead = first.tracks[i];
    const auto at =
        static_cast<double>(placed[i]) + static_cast<double>(origin(t)) -
        static_cast<double>(t.dropped) - static_cast<double>(origin(lead));
    out.push_back(static_cast<double>(lead.empty_length) / first.movie_scale +
                  at / t.timescale);
  }
  return out;
}

// Each file's place in the joined movie, worked out once its priming is
// cut.
void place_tracks(std::vector<FileIn> &files) {
  const FileIn &first = files.front();
  std::vector<std::uint64_t> placed(first.tracks.size(), 0);
  for (FileIn &f : files) {
    f.placed = placed;
    f.starts = starts_of(first, f, placed);
    for (std::size_t i = 0; i < f.tracks.size(); ++i) {
      placed[i] += f.tracks[i].tables.media_duration();
    }
  }
}

// Where the file itself starts in the joined movie: where its picture
// starts, less the picture's own delay in it.
double file_start(const FileIn &f, const std::vector<double> &starts,
                  std::size_t v) {
  return starts[v] -
         static_cast<double>(f.tracks[v].empty_length) / f.movie_scale;
}

// A file before a seam shows each track to its end (an edit that hides a
// tail would show it here) and its last picture lasts about a frame.
bool ends_whole(const FileIn &f) {
  return std::all_of(f.tracks.begin(), f.tracks.end(), [&](const TrackIn &t) {
    const std::uint32_t frame = t.tables.durations.front();
    if (t.video && (t.tables.durations.back() * 2 < frame ||
                    t.tables.durations.back() > 2ULL * frame)) {
      return false;
    }
    if (!t.edit_start) {
      return true;
    }
    const double shown_end =
        static_cast<double>(*t.edit_start) +
        static_cast<double>(t.edit_length) * t.timescale / f.movie_scale;
    return shown_end + frame >= static_cast<double>(t.media);
  });
}

// At every seam each track starts within one of its frames of where it
// starts in its own file, from the picture's start.
bool seams_meet(const std::vector<FileIn> &files) {
  const FileIn &first = files.front();
  const std::size_t v = video_of(first);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const FileIn &f = files[k];
    const std::vector<double> &starts = f.starts;
    const double begins = file_start(f, starts, v);
    for (std::size_t i = 0; i < f.tracks.size(); ++i) {
      const double wanted =
          begins +
          static_cast<double>(f.tracks[i].empty_length) / f.movie_scale;
      if (std::abs(starts[i] - wanted) > frame_secs(f.tracks[i]) + 1e-9) {
        return false;
      }
    }
    if (k + 1 < files.size() && !ends_whole(f)) {
      return false;
    }
  }
  return true;
}

struct TrackOut {
  mp4::SampleTables tables; // its chunks placed from the data's start
  std::optional<std::int64_t> edit_start;
  std::uint64_t empty = 0;  // movie units before it starts
  std::uint64_t length = 0; // movie units it shows

  [[nodiscard]] std::uint64_t duration() const { return empty + length; }
};

struct MovieOut {
  const FileIn *first = nullptr;
  std::vector<TrackOut> tracks;
  std::vector<mp4::ChapterMark> chapters;
  std::uint64_t length = 0;          // movie units
  std::uint32_t next_id = 0;         // the chapter track's, when there is one
  std::uint64_t base = 0;            // where the data starts in the file
  std::vector<std::uint64_t> places; // each file's media, then the end
  bool wide = false;                 // 64-bit chunk offsets
};

// Where each file's media goes, from the data's start, and where the data
// ends: after the last file's, moved on to the same place in a block as
// in its own file, so that file systems that share extents share whole
// blocks. `base` is where the data starts in the file.
std::vector<std::uint64_t> place_files(const std::vector<FileIn> &files,
                                       std::uint64_t base) {
  constexpr std::uint64_t kBlock = 4096;
  std::vector<std::uint64_t> out;
  std::uint64_t end = 0;
  for (const FileIn &f : files) {
    end += (f.lo % kBlock + kBlock - (base + end) % kBlock) % kBlock;
    out.push_back(end);
    end += f.hi - f.lo;
  }
  out.push_back(end);
  return out;
}

// Each track of the files laid end to end, each file's media bytes where
// `places` puts them.
std::vector<TrackOut> merge_tracks(const std::vector<FileIn> &files,
                                   const std::vector<std::uint64_t> &places) {
  const FileIn &first = files.front();
  std::vector<TrackOut> out(first.tracks.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    const FileIn &f = files[k];
    for (std::size_t i = 0; i < f.tracks.size(); ++i) {
      const TrackIn &t = f.tracks[i];
      TrackOut &o = out[i];
      mp4::append(o.tables, t.tables,
                  static_cast<std::int64_t>(places[k]) -
                      static_cast<std::int64_t>(f.lo));
      if (&f == &first) {
        o.tables.description = t.tables.description;
        o.tables.group_box = t.tables.group_box;
        o.tables.group_type = t.tables.group_type;
        o.edit_start = t.edit_start;
      }
      // The last file's edit ends the track, from where it starts.
      const double end =
          t.edit_start
              ? f.starts[i] + static_cast<double>(t.edit_length) / f.movie_scale
              : static_cast<double>(f.placed[i] + t.tables.media_duration()) /
                    t.timescale;
      o.empty = first.tracks[i].empty_length;
      o.length = static_cast<std::uint64_t>(std::llround(end * f.movie_scale)) -
                 std::min(o.empty, static_cast<std::uint64_t>(
                                       std::llround(end * f.movie_scale)));
    }
  }
  return out;
}

// A chapter a file, from where its picture starts.
std::vector<mp4::ChapterMark> chapters_of(const std::vector<FileIn> &files,
                                          const std::vector<WholeFile> &whole,
                                          const MovieOut &m) {
  const FileIn &first = files.front();
  const std::size_t v = video_of(first);
  std::vector<mp4::ChapterMark> out;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const double start = file_start(files[k], files[k].starts, v);
    if (!out.empty()) {
      out.back().end_secs = start;
    }
    out.push_back({start, 0, whole[k].title});
  }
  out.back().end_secs =
      static_cast<double>(m.tracks[v].duration()) / first.movie_scale;
  return out;
}

// The movie's header, tracks' and media headers' lengths must fit the
// first file's boxes (32 bits in their first version).
bool lengths_fit(const MovieOut &m) {
  const Reader root(m.first->moov.data(), m.first->moov.size());
  const auto fits = [](std::optional<Reader> box, std::uint64_t v) {
    return box && (box->version() == 1 || v <= kMax32);
  };
  std::size_t i = 0;
  bool ok = fits(mp4::child(root, "mvhd"), m.length);
  for (const Box &b : mp4::children(root)) {
    if (b.type == "trak" && i < m.tracks.size()) {
      const TrackOut &t = m.tracks[i++];
      ok = ok && fits(mp4::child(b.body, "tkhd"), t.duration()) &&
           fits(mp4::path(b.body, {"mdia", "mdhd"}), t.tables.media_duration());
    }
  }
  return ok && m.chapters.size() <= 255;
}

std::optional<MovieOut> plan_movie(const std::vector<FileIn> &files,
                                   const std::vector<WholeFile> &whole,
                                   bool chapters) {
  MovieOut m;
  m.first = &files.front();
  m.places = place_files(files, 0);
  m.tracks = merge_tracks(files, m.places);
  std::uint32_t top = 0;
  for (const TrackOut &t : m.tracks) {
    m.length = std::max(m.length, t.duration());
  }
  for (const TrackIn &t : m.first->tracks) {
    top = std::max(top, t.id);
  }
  m.next_id = top + 1;
  if (chapters) {
    m.chapters = chapters_of(files, whole, m);
  }
  if (!lengths_fit(m)) {
    return std::nullopt;
  }
  return m;
}

// A box copied with numbers put in its body: at each offset, 32 bits, or
// 64 in a box of the second version.
std::string
patched(const Box &b,
        std::initializer_list<std::pair<std::size_t, std::uint64_t>> fields) {
  std::string s(b.whole);
  Reader body = b.body;
  const bool v1 = is_version_1(body);
  const std::size_t header = b.whole.size() - body.size();
  for (const auto &[at, v] : fields) {
    iso::put_big_endian(s.data() + header + at, v, v1 ? 8 : 4);
  }
  return s;
}

void write_edit(mp4::Writer &w, const TrackOut &t) {
  const bool v1 =
      t.duration() > kMax32 || *t.edit_start > std::int64_t{0x7fffffff};
  const std::size_t edts = w.open("edts");
  const std::size_t elst = w.open_full("elst", v1 ? 1 : 0, 0);
  w.u32(t.empty > 0 ? 2 : 1);
  const auto entry = [&](std::uint64_t length, std::int64_t start) {
    if (v1) {
      w.u64(length);
      w.u64(static_cast<std::uint64_t>(start));
    } else {
      w.u32(static_cast<std::uint32_t>(length));
      w.u32(static_cast<std::uint32_t>(start));
    }
    w.u32(0x10000);
  };
  if (t.empty > 0) {
    entry(t.empty, -1);
  }
  entry(t.length, *t.edit_start);
  w.close(elst);
  w.close(edts);
}

void write_media(mp4::Writer &w, const Box &mdia, const TrackOut &t,
                 const MovieOut &m) {
  const std::size_t box = w.open("mdia");
  for (const Box &b : mp4::children(mdia.body)) {
    if (b.type == "mdhd") {
      Reader r = b.body;
      w.bytes(
          patched(b, {{is_version_1(r) ? 24 : 16, t.tables.media_duration()}}));
    } else if (b.type == "minf") {
      const std::size_t minf = w.open("minf");
      for (const Box &c : mp4::children(b.body)) {
        if (c.type == "stbl") {
          mp4::write_sample_tables(w, t.tables, m.wide, m.base);
        } else {
          w.bytes(c.whole);
        }
      }
      w.close(minf);
    } else {
      w.bytes(b.whole);
    }
  }
  w.close(box);
}

void write_track(mp4::Writer &w, const Box &trak, const TrackOut &t,
                 const MovieOut &m) {
  const std::size_t box = w.open("trak");
  for (const Box &b : mp4::children(trak.body)) {
    if (b.type == "tkhd") {
      Reader r = b.body;
      w.bytes(patched(b, {{is_version_1(r) ? 28 : 20, t.duration()}}));
      if (!m.chapters.empty()) {
        const std::size_t tref = w.open("tref");
        const std::size_t chap = w.open("chap");
        w.u32(m.next_id);
        w.close(chap);
        w.close(tref);
      }
    } else if (b.type == "edts") {
      write_edit(w, t);
    } else if (b.type == "mdia") {
      write_media(w, b, t, m);
    } else {
      w.bytes(b.whole);
    }
  }
  w.close(box);
}

void write_user_data(mp4::Writer &w, const Box *udta, const MovieOut &m) {
  const std::size_t box = w.open("udta");
  if (udta != nullptr) {
    for (const Box &b : mp4::children(udta->body)) {
      if (b.type != "chpl") {
        w.bytes(b.whole);
      }
    }
  }
  if (!m.chapters.empty()) {
    mp4::write_chapter_list(w, m.chapters);
  }
  w.close(box);
}

// The movie box: the first file's, with the joined tables and lengths.
void write_movie(mp4::Writer &w, const MovieOut &m) {
  const Reader root(m.first->moov.data(), m.first->moov.size());
  const std::vector<Box> boxes = mp4::children(root);
  const std::size_t moov = w.open("moov");
  std::size_t track = 0;
  const Box *udta = nullptr;
  for (const Box &b : boxes) {
    if (b.type == "mvhd") {
      Reader r = b.body;
      const bool v1 = is_version_1(r);
      const std::uint32_t next = m.next_id + (m.chapters.empty() ? 0 : 1);
      std::string mvhd = patched(b, {{v1 ? 24 : 16, m.length}});
      // The next track's number, the last field in either version.
      iso::put_big_endian(mvhd.data() + mvhd.size() - 4, next, 4);
      w.bytes(mvhd);
    } else if (b.type == "trak") {
      write_track(w, b, m.tracks[track++], m);
      if (track == m.tracks.size() && !m.chapters.empty()) {
        mp4::write_chapter_track(w, m.next_id, m.first->movie_scale, m.chapters,
                                 m.base + m.places.back(), m.wide);
      }
    } else if (b.type == "udta") {
      udta = &b;
    } else {
      w.bytes(b.whole);
    }
  }
  if (udta != nullptr || !m.chapters.empty()) {
    write_user_data(w, udta, m);
  }
  w.close(moov);
}

// The file's head: the first file's type, the movie box and the media
// box's header. The movie box is measured first: its size places the
// media, which its offsets then name.
std::string write_head(MovieOut &m, std::uint64_t data) {
  const std::string &type = m.first->file_type;
  const bool large = data + 8 > kMax32;
  const std::uint64_t mdat_header = large ? 16 : 8;
  m.wide = true;
  mp4::Writer probe;
  write_movie(probe, m);
  m.wide = type.size() + probe.size() + mdat_header + data > kMax32;
  if (!m.wide) {
    probe = {};
    write_movie(probe, m);
  }
  m.base = type.size() + probe.size() + mdat_header;
  mp4::Writer w;
  w.bytes(type);
  write_movie(w, m);
  if (large) {
    w.u32(1);
    w.bytes("mdat");
    w.u64(data + 16);
  } else {
    w.u32(static_cast<std::uint32_t>(data + 8));
    w.bytes("mdat");
  }
  return w.data();
}

// The head, with each file's media placed after it; placing them may move
// the head's size (padding, wider offsets) and so the places once more.
std::string place_media(const std::vector<FileIn> &files, MovieOut &m,
                        std::uint64_t tail) {
  std::string head = write_head(m, m.places.back() + tail);
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<std::uint64_t> places = place_files(files, m.base);
    if (places == m.places) {
      break;
    }
    m.places = std::move(places);
    m.tracks = merge_tracks(files, m.places);
    head = write_head(m, m.places.back() + tail);
  }
  return head;
}

Status write_output(std::vector<FileIn> &files, MovieOut &m,
                    const std::string &write_to,
                    const SegmentJoinProgress &progress) {
  std::uint64_t media = 0;
  for (const FileIn &f : files) {
    media += f.hi - f.lo;
  }
  const std::string samples = mp4::chapter_samples(m.chapters);
  const std::string head = place_media(files, m, samples.size());
  // Not truncated when empty, as a new temporary file is: ext4 writes a
  // file truncated and written again out on its close.
  const UniqueFd out(
      ::open(write_to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  struct stat st {};
  if (!out || ::fstat(out.get(), &st) != 0 ||
      (st.st_size > 0 && ::ftruncate(out.get(), 0) != 0)) {
    return Error{"Failed to create " + write_to + ": " + os_error_text(errno)};
  }
  const auto failed = [](const std::string &why) {
    return Error{"Failed to write the joined file: " + why};
  };
  if (auto wrote = write_at(out.get(), head, 0); !wrote) {
    return failed(wrote.error());
  }
  std::uint64_t at = 0; // bytes copied
  for (std::size_t k = 0; k < files.size(); ++k) {
    const FileIn &f = files[k];
    auto copied =
        copy_range(f.fd.get(), f.lo, out.get(), m.base + m.places[k],
                   f.hi - f.lo, [&](std::uint64_t done) {
                     return progress(static_cast<double>(at + done) /
                                         static_cast<double>(
                                             std::max<std::uint64_t>(media, 1)),
                                     k + 1);
                   });
    if (!copied) {
      return failed(f.path + ": " + copied.error());
    }
    if (!*copied) {
      return Error{kTrimCancelled};
    }
    at += f.hi - f.lo;
  }
  if (auto wrote = write_at(out.get(), samples, m.base + m.places.back());
      !wrote) {
    return failed(wrote.error());
  }
  return ok_status();
}

// Where the file's last keyframe is shown, on the clock the segments are
// given in (from the earliest track's start), as a keyframe join sees it:
// a segment that ends after it takes the file to its end.
double last_key_secs(const FileIn &f) {
  double start = std::numeric_limits<double>::infinity();
  double key = 0;
  for (const TrackIn &t : f.tracks) {
    const double delay = static_cast<double>(t.empty_length) / f.movie_scale;
    start = std::min(start, delay);
    const mp4::SampleTables &tb = t.tables;
    std::int64_t dts = 0;
    for (std::size_t i = 0; t.video && i < tb.samples(); ++i) {
      if (tb.sync.empty() || tb.sync[i]) {
        const std::int64_t pts = dts + (tb.offsets.empty() ? 0 : tb.offsets[i]);
        key = std::max(key, delay + static_cast<double>(pts - origin(t)) /
                                        t.timescale);
      }
      dts += tb.durations[i];
    }
  }
  return key - start;
}

// Every file whole, each picture starting cleanly, each later file's
// priming cut, and every seam meeting.
bool ready_to_join(std::vector<FileIn> &in, const std::vector<WholeFile> &files,
                   const std::optional<std::vector<int>> &tracks) {
  if (in.empty() || !same_tracks(in)) {
    return false;
  }
  if (tracks) {
    for (std::size_t i = 0; i < in.front().tracks.size(); ++i) {
      if (std::find(tracks->begin(), tracks->end(), static_cast<int>(i)) ==
          tracks->end()) {
        return false;
      }
    }
  }
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (files[k].end_secs <= last_key_secs(in[k]) + 1e-3) {
      return false;
    }
    for (TrackIn &t : in[k].tracks) {
      if (t.video && !video_starts_cleanly(in[k], t)) {
        return false;
      }
      if (k > 0) {
        cut_priming(t);
      }
    }
  }
  place_tracks(in);
  return seams_meet(in);
}

// The files a request names, a segment each from its start, in the
// output's own kind; nothing for a request this does not join.
std::optional<std::vector<WholeFile>>
whole_files(const ExportRequest &request) {
  const std::string ext = extension_of(request.output_path);
  if ((ext != "mp4" && ext != "mov" && ext != "m4v") || request.exact_start ||
      request.exact_end || request.remove_audio || request.segments.empty() ||
      !request.edits.empty()) {
    return std::nullopt;
  }
  std::vector<WholeFile> files;
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    const Segment &s = request.segments[i];
    const std::string &path = input_of(request, s);
    if (s.start_secs > 1e-3 || extension_of(path) != ext) {
      return std::nullopt;
    }
    files.push_back({path, chapter_title(request, i), s.end_secs});
  }
  return files;
}

} // namespace

Result<bool> join_whole_files(const ExportRequest &request,
                              const std::string &write_to,
                              const SegmentJoinProgress &progress) {
  const auto files = whole_files(request);
  if (!files) {
    return false;
  }
  std::vector<FileIn> in;
  for (const WholeFile &w : *files) {
    auto f = read_file(w.path);
    if (!f) {
      return false;
    }
    in.push_back(std::move(*f));
  }
  if (!ready_to_join(in, *files, request.tracks)) {
    return false;
  }
  auto movie = plan_movie(in, *files, request.chapters);
  if (!movie) {
    return false;
  }
  if (auto wrote = write_output(in, *movie, write_to, progress); !wrote) {
    return wrote.failure();
  }
  return true;
}

} // namespace snip::media
