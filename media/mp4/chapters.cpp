/*
 * Serialises chapter marks in both MP4 forms through a box Writer. write_chapter_track nests the
 * header, media and table helpers inside one trak box, and its size table repeats the arithmetic
 * of chapter_samples, so both must get the same chapters and change together. The caller stores
 * the string from chapter_samples in the file and passes its position as `offset`. Times arrive in
 * seconds and leave as movie units, milliseconds or hundreds of nanoseconds, depending on the box.
 */
#include "media/mp4/chapters.hpp"

#include <algorithm>
#include <cmath>

namespace snip::media::mp4 {

namespace {

// Units a second in the text track's own media; the mdhd duration and the stts durations both
// count in it.
constexpr std::uint32_t kMillis = 1000;

// A title cut to `most` bytes, not inside a character.
std::string_view cut_title(std::string_view title, std::size_t most) {
  if (title.size() <= most) {
    return title;
  }
  // title[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back to the lead byte: with `most` 255 and a two-byte character
  // at 254 and 255, n ends at 254.
  std::size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(title[n]) & 0xC0U) == 0x80U) {
    --n;
  }
  return title.substr(0, n);
}

std::uint32_t millis(double secs) {
  return static_cast<std::uint32_t>(
      std::llround(std::max(0.0, secs) * kMillis));
}

void write_unity_matrix(Writer &w) {
  for (const std::uint32_t v :
       {0x10000U, 0U, 0U, 0U, 0x10000U, 0U, 0U, 0U, 0x40000000U}) {
    w.u32(v);
  }
}

void write_header_boxes(Writer &w, std::uint32_t id, std::uint32_t movie_scale,
                        double length) {
  // Present in the movie, not shown as a track of its own.
  std::size_t box = w.open_full("tkhd", 0, 2);
  w.u32(0);
  w.u32(0);
  w.u32(id);
  w.u32(0);
  // Movie units, where mdhd takes milliseconds: 90.5 s at a movie scale of 600 is 54300 here and
  // 90500 there.
  w.u32(static_cast<std::uint32_t>(std::llround(length * movie_scale)));
  w.u64(0);
  w.u32(0); // layer, alternate group
  w.u32(0); // volume, reserved
  write_unity_matrix(w);
  w.u64(0); // width, height
  w.close(box);
  box = w.open("edts");
  // A single edit at normal rate (0x10000 is 1.0 in 16.16) shows the media from its time 0 for the
  // whole length.
  const std::size_t elst = w.open_full("elst", 0, 0);
  w.u32(1);
  w.u32(static_cast<std::uint32_t>(std::llround(length * movie_scale)));
  w.u32(0);
  w.u32(0x10000);
  w.close(elst);
  w.close(box);
}

void write_media_header(Writer &w, double length) {
  std::size_t box = w.open_full("mdhd", 0, 0);
  w.u64(0);
  w.u32(kMillis);
  w.u32(millis(length));
  w.u32(0); // language, quality
  w.close(box);
  box = w.open_full("hdlr", 0, 0);
  w.u32(0);
  w.bytes("text");
  w.u64(0);
  w.u32(0);
  w.bytes("SubtitleHandler");
  w.u8(0); // the name ends
  w.close(box);
}

void write_text_header(Writer &w) {
  const std::size_t gmhd = w.open("gmhd");
  const std::size_t gmin = w.open_full("gmin", 0, 0);
  w.u16(0x40); // copy
  for (int i = 0; i < 3; ++i) {
    w.u16(0x8000);
  }
  w.u32(0); // balance, reserved
  w.close(gmin);
  const std::size_t text = w.open("text");
  write_unity_matrix(w);
  w.close(text);
  w.close(gmhd);
  const std::size_t dinf = w.open("dinf");
  const std::size_t dref = w.open_full("dref", 0, 0);
  w.u32(1);
  w.close(w.open_full("url ", 0, 1)); // the data is in this file
  w.close(dref);
  w.close(dinf);
}

void write_text_description(Writer &w) {
  const std::size_t stsd = w.open_full("stsd", 0, 0);
  w.u32(1);
  const std::size_t entry = w.open("text");
  w.u32(0);
  w.u16(0);
  w.u16(1); // data reference
  w.u32(1); // display flags
  // Justification, background colour, text box, style's first and last
  // character: none.
  for (int i = 0; i < 9; ++i) {
    w.u16(0);
  }
  w.u16(1); // the style's font
  w.u32(0); // face, size, colour
  w.u16(0);
  // The font table's one entry, number 1 with an empty name, is the font the style above refers
  // to.
  const std::size_t ftab = w.open("ftab");
  w.u16(1);
  w.u16(1);
  w.u8(0);
  w.close(ftab);
  w.close(entry);
  w.close(stsd);
}

void write_text_tables(Writer &w, const std::vector<ChapterMark> &chapters,
                       std::uint64_t offset, bool wide) {
  const std::size_t stbl = w.open("stbl");
  write_text_description(w);
  std::size_t box = w.open_full("stts", 0, 0);
  w.u32(static_cast<std::uint32_t>(chapters.size()));
  for (const ChapterMark &c : chapters) {
    w.u32(1);
    // Subtracting rounded ends keeps chapters that abut from drifting: ends at 1.0006 and 2.0012 s
    // give 1001 and 1000, which add up to 2001. Ends that round to the same millisecond would give
    // 0, so such a sample lasts 1.
    w.u32(
        std::max<std::uint32_t>(1, millis(c.end_secs) - millis(c.start_secs)));
  }
  w.close(box);
  box = w.open_full("stsc", 0, 0);
  w.u32(1);
  w.u32(1);
  w.u32(static_cast<std::uint32_t>(chapters.size()));
  w.u32(1);
  w.close(box);
  box = w.open_full("stsz", 0, 0);
  w.u32(0);
  w.u32(static_cast<std::uint32_t>(chapters.size()));
  for (const ChapterMark &c : chapters) {
    // Two bytes of length, the title, then the 12-byte encd box (8 of header, 4 of value): "Intro"
    // takes 19. The cut must be the one chapter_samples makes, or players would look for later
    // titles at the wrong bytes.
    w.u32(
        static_cast<std::uint32_t>(2 + cut_title(c.title, 0xffff).size() + 12));
  }
  w.close(box);
  // All samples lie in one chunk, so one offset is enough. Without `wide` it is kept in 32 bits,
  // so the caller has to choose `wide` for a larger one.
  box = w.open_full(wide ? "co64" : "stco", 0, 0);
  w.u32(1);
  if (wide) {
    w.u64(offset);
  } else {
    w.u32(static_cast<std::uint32_t>(offset));
  }
  w.close(box);
  w.close(stbl);
}

} // namespace

std::string chapter_samples(const std::vector<ChapterMark> &chapters) {
  Writer w;
  for (const ChapterMark &c : chapters) {
    const std::string_view title = cut_title(c.title, 0xffff);
    w.u16(static_cast<std::uint16_t>(title.size()));
    w.bytes(title);
    // The text is UTF-8.
    const std::size_t encd = w.open("encd");
    w.u32(0x100);
    w.close(encd);
  }
  return w.data();
}

void write_chapter_track(Writer &w, std::uint32_t id, std::uint32_t movie_scale,
                         const std::vector<ChapterMark> &chapters,
                         std::uint64_t offset, bool wide) {
  // The last mark's end stands for the track's length, which expects the chapters in time order.
  const double length = chapters.empty() ? 0 : chapters.back().end_secs;
  const std::size_t trak = w.open("trak");
  write_header_boxes(w, id, movie_scale, length);
  const std::size_t mdia = w.open("mdia");
  write_media_header(w, length);
  const std::size_t minf = w.open("minf");
  write_text_header(w);
  write_text_tables(w, chapters, offset, wide);
  w.close(minf);
  w.close(mdia);
  w.close(trak);
}

void write_chapter_list(Writer &w, const std::vector<ChapterMark> &chapters) {
  const std::size_t box = w.open_full("chpl", 1, 0);
  w.u32(0);
  // The count is a single byte, as is each title's length below, so chapters past 255 are left out
  // and titles are cut to 255 bytes.
  const std::size_t n = std::min<std::size_t>(chapters.size(), 255);
  w.u8(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // In hundreds of nanoseconds.
    w.u64(static_cast<std::uint64_t>(
        std::llround(std::max(0.0, chapters[i].start_secs) * 1e7)));
    const std::string_view title = cut_title(chapters[i].title, 255);
    w.u8(static_cast<std::uint8_t>(title.size()));
    w.bytes(title);
  }
  w.close(box);
}

} // namespace snip::media::mp4
