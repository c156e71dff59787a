// An MP4 track's sample tables read, cut at the start, laid after another
// file's and written back: what the join of whole files by their tables
// rests on.

#include "media/mp4/sample_tables.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>

using namespace snip::media;

namespace {

// The lowest `bytes` bytes of `v`, the most significant first, as MP4 boxes store their numbers:
// big(16, 2) gives 00 10. Higher bits are dropped silently, so the value must fit.
std::string big(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) {
    out += static_cast<char>((v >> (8 * i)) & 0xffU);
  }
  return out;
}

std::string u32s(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (const std::uint32_t v : values) {
    out += big(v, 4);
  }
  return out;
}

// The size counts its own four bytes and the type's four along with the payload, so `type` must be
// exactly four characters.
std::string atom(const std::string &type, const std::string &payload) {
  return big(8 + payload.size(), 4) + type + payload;
}

// A full box of version 0.
std::string full_atom(const std::string &type, const std::string &payload) {
  return atom(type, u32s({0}) + payload);
}

// A sound description: `rate` and `channels` in its fields, `bitrate` in
// its decoder config and its bitrate box.
std::string sound_entry(std::uint32_t rate, std::uint16_t channels,
                        std::uint32_t bitrate) {
  // The rate is 16.16 fixed point: 48000 shifted by 16 still fits four bytes, while 65536 or more
  // would lose its top bits in big().
  const std::string fields = std::string(6, '\0') + big(1, 2) +
                             std::string(8, '\0') + big(channels, 2) +
                             big(16, 2) + big(0, 4) +
                             big(std::uint64_t{rate} << 16U, 4);
  // The closing bytes are the same for every call, so entries of another rate or channel count
  // differ in `fields` alone.
  const std::string config = "\x40\x15" + big(0, 3) + big(bitrate, 4) +
                             big(bitrate, 4) + "\x05\x02\x11\x90";
  // A length fits one byte only while it is below 128: `config` is 17 bytes here and `es` 22.
  const std::string es =
      big(2, 2) + '\0' + '\x04' + static_cast<char>(config.size()) + config;
  const std::string esds = full_atom(
      "esds", '\x03' + std::string(1, static_cast<char>(es.size())) + es);
  const std::string btrt = atom("btrt", u32s({0, bitrate, bitrate}));
  return full_atom("stsd", u32s({1}) + atom("mp4a", fields + esds + btrt));
}

// Six samples in three chunks (2, 3, 1), the first and fourth sync, with
// composition offsets.
std::string six_samples() {
  // The chunks cover bytes 100 to 130, 1000 to 1120 and 5000 to 5060. The 0 that opens stsz says
  // the sizes differ and are listed; each stsc triple is a first chunk, its samples per chunk and
  // its description.
  return atom("stbl",
              sound_entry(48000, 2, 128000) +
                  full_atom("stts", u32s({2, 3, 512, 3, 1024})) +
                  full_atom("stss", u32s({2, 1, 4})) +
                  full_atom("ctts", u32s({2, 1, 1024, 5, 0})) +
                  full_atom("stsc", u32s({3, 1, 2, 1, 2, 3, 1, 3, 1, 1})) +
                  full_atom("stco", u32s({3, 100, 1000, 5000})) +
                  full_atom("stsz", u32s({0, 6, 10, 20, 30, 40, 50, 60})));
}

// Steps over the stbl box's own 8-byte header, since the reader is given the contents only. A
// failed read is recorded as a failure and the caller goes on with empty tables.
mp4::SampleTables read(const std::string &stbl) {
  const mp4::Reader r(reinterpret_cast<const std::uint8_t *>(stbl.data()) + 8,
                      stbl.size() - 8);
  auto t = mp4::read_sample_tables(r, 1000);
  EXPECT_TRUE(t.has_value());
  return t.value_or(mp4::SampleTables{});
}

} // namespace

TEST(SampleTables, WrittenBackAsTheyWereRead) {
  const std::string stbl = six_samples();
  const mp4::SampleTables t = read(stbl);
  EXPECT_EQ(t.samples(), 6U);
  EXPECT_EQ(t.media_duration(), 3U * 512 + 3 * 1024);
  // From the first chunk's offset to the last one's end, 5000 + 60, the gaps between chunks
  // included.
  EXPECT_EQ(t.byte_span(),
            (std::pair<std::uint64_t, std::uint64_t>{100, 5060}));
  mp4::Writer w;
  mp4::write_sample_tables(w, t, false, 0);
  // Equality byte for byte also holds the writer to the order of the boxes and to the same
  // grouping into runs.
  EXPECT_EQ(w.data(), stbl);

  // Past 4 GB the offsets take 64 bits.
  mp4::Writer wide;
  // The last argument is added to each chunk's offset; 5 GiB alone is more than 32 bits can hold.
  mp4::write_sample_tables(wide, t, true, 5ULL << 30U);
  const mp4::SampleTables moved = read(wide.data());
  ASSERT_EQ(moved.chunks.size(), 3U);
  EXPECT_EQ(moved.chunks[2].offset, (5ULL << 30U) + 5000);
  EXPECT_EQ(moved.sizes, t.sizes);
}

TEST(SampleTables, CutAtTheStartAndLaidAfterAnother) {
  mp4::SampleTables a = read(six_samples());
  mp4::SampleTables b = a;
  // Three samples out: the first chunk's two and one of the second's.
  mp4::drop_first(b, 3);
  ASSERT_EQ(b.chunks.size(), 2U);
  // The second chunk loses its 30-byte first sample, so its data now starts that much later.
  EXPECT_EQ(b.chunks[0].offset, 1000U + 30);
  EXPECT_EQ(b.chunks[0].samples, 2U);
  EXPECT_EQ(b.sizes, (std::vector<std::uint32_t>{40, 50, 60}));
  EXPECT_EQ(b.sync, (std::vector<bool>{true, false, false}));
  b.offsets.clear(); // a file with no composition offsets
  mp4::append(a, b, 10000);
  EXPECT_EQ(a.samples(), 9U);
  EXPECT_EQ(a.chunks.back().offset, 15000U);
  EXPECT_EQ(a.offsets.size(), 9U);
  // The list must stay one entry per sample, so the three appended samples get zeros.
  EXPECT_EQ(a.offsets.back(), 0);
  EXPECT_EQ(a.sync[6], true);
}

TEST(SampleTables, DescriptionsThatDifferOnlyInBitrateFollowEachOther) {
  // One 4-byte sample, its size given once in stsz with no list, and neither stss nor ctts: only
  // the description varies between the cases.
  const auto with = [](const std::string &entry) {
    return read(atom("stbl", entry + full_atom("stts", u32s({1, 1, 1024})) +
                                 full_atom("stsc", u32s({1, 1, 1, 1})) +
                                 full_atom("stco", u32s({1, 8})) +
                                 full_atom("stsz", u32s({4, 1}))));
  };
  const mp4::SampleTables first = with(sound_entry(48000, 2, 128000));
  const struct {
    const char *name;
    std::string entry;
    bool follows;
  } cases[] = {
      {"another encoder run's bitrate", sound_entry(48000, 2, 96000), true},
      {"another rate", sound_entry(44100, 2, 128000), false},
      {"another layout", sound_entry(48000, 1, 128000), false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(mp4::can_follow(first, with(c.entry), false), c.follows)
        << c.name;
  }
}
