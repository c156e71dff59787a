// The player is served an MP4 or MOV with its index before its media: every
// packet reads back as it stands, and anything unusual is served as it is.

#include "media/generate.hpp"
#include "process/runner.hpp"
#include "server/moov_first.hpp"
#include "support.hpp"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace snip;
using namespace snip::server;

namespace {

// Writes v big-endian by filling from the last byte back, so be(9, 4) gives 00 00 00 09. Bits that
// do not fit in the given number of bytes are dropped.
std::string be(std::uint64_t v, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}

// The size field counts its own 8-byte header, so box("ftyp", "isom") is 12 bytes long. It is 32
// bits wide, so media of 4 GiB needs a header built by hand.
std::string box(const std::string &type, const std::string &payload) {
  return be(8 + payload.size(), 4) + type + payload;
}

// A chunk offset table of 4- or 8-byte entries.
std::string chunks(int width, const std::vector<std::uint64_t> &offsets) {
  // Four zero bytes for version and flags, then the entry count. With the box header in front, the
  // first entry starts at byte 16 of the finished table.
  std::string payload = be(0, 4) + be(offsets.size(), 4);
  for (const auto o : offsets) {
    payload += be(o, width);
  }
  return box(width == 4 ? "stco" : "co64", payload);
}

// The table sits at the innermost level with nothing after it at any level, so its last entry is
// also the last bytes of the index. The test past 4 GiB reads the entry back from there.
std::string index_with(const std::string &table) {
  return box("moov",
             box("mvhd", std::string(20, '\0')) +
                 box("trak", box("mdia", box("minf", box("stbl", table)))));
}

// The descriptor is closed before the view is returned, so a view has to be usable without it.
// bytes_of opens the file again by its path.
std::optional<FileView> view_of(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const auto size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
  auto view = moov_first(fd, size);
  ::close(fd);
  return view;
}

// The view's bytes, one piece after another.
std::string bytes_of(const FileView &view, const std::string &file) {
  const std::string all = test::read_file(file);
  std::string out;
  for (const auto &p : view.pieces) {
    // Pieces must join without gap or overlap: each one starts where the bytes gathered so far
    // end.
    EXPECT_EQ(p.at, out.size());
    // A made piece brings its own bytes; any other is a range of the original file.
    out += p.made ? p.made->substr(0, p.length) : all.substr(p.from, p.length);
  }
  EXPECT_EQ(out.size(), view.size);
  return out;
}

// Hops from header to header by the 32-bit size and never looks inside a box. Fewer than 8 bytes
// at the end are ignored.
std::vector<std::string> top_boxes(const std::string &mp4) {
  std::vector<std::string> types;
  for (std::size_t at = 0; at + 8 <= mp4.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) {
      size = size << 8 | static_cast<unsigned char>(mp4[at + i]);
    }
    types.push_back(mp4.substr(at + 4, 4));
    // A size under 8 cannot lead to a next header, and 0 would keep the loop in place forever. The
    // type is already recorded by then.
    if (size < 8) {
      break;
    }
    at += size;
  }
  return types;
}

// Every packet of every stream, with its times and a hash of its bytes.
std::string packets(const std::string &file) {
  // Copying streams without decoding makes framemd5 hash the packets as stored, and "-map 0" takes
  // every stream instead of ffmpeg's default pick. Equal output therefore means that times and
  // bytes both survived the move.
  auto out = process::Command(test::ffmpeg_path())
                 .args({"-v", "error", "-i", file, "-map", "0", "-c", "copy",
                        "-f", "framemd5", "-"})
                 .run(test::kChildLimit);
  EXPECT_TRUE(out.ok() && out->exit_code == 0)
      << (out.ok() ? out->stderr_bytes : out.error());
  return out.ok() ? out->stdout_bytes : "";
}

} // namespace

TEST(MoovFirst, FilesWithTheIndexLastReadBackPacketForPacket) {
  const test::TempDir dir;
  const struct {
    const char *name;
    const char *options;
    std::vector<std::string> boxes; // the view's, or none for no view
  } cases[] = {
      {"last.mp4",
       "-c:v libx264 -g 12 -c:a aac",
       {"ftyp", "free", "moov", "mdat"}},
      {"last.mov",
       "-c:v libx264 -g 12 -c:a pcm_s16le",
       {"ftyp", "wide", "moov", "mdat"}},
      {"first.mp4", "-c:v libx264 -c:a aac -movflags +faststart", {}},
      {"fragments.mp4",
       "-c:v libx264 -c:a aac -movflags frag_keyframe+empty_moov",
       {}},
      {"other.mkv", "-c:v libx264 -c:a aac", {}},
  };
  // The last three files get no view: one has its index in front already, one is fragmented, and
  // one is not an MP4 at all. Their empty box list stands for that.
  for (const auto &c : cases) {
    const std::string file = dir / c.name;
    test::make_video(file, c.options, 2);
    const auto view = view_of(file);
    ASSERT_EQ(view.has_value(), !c.boxes.empty()) << c.name;
    if (!view) {
      continue;
    }
    const std::string moved = dir / (std::string("moved-") + c.name);
    test::write_file(moved, bytes_of(*view, file));
    EXPECT_EQ(top_boxes(test::read_file(moved)), c.boxes) << c.name;
    const std::string want = packets(file);
    // Two failed runs would both give empty text and compare equal, so the original must yield
    // packets first.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(packets(moved), want) << c.name;
  }
}

TEST(MoovFirst, AFileCutShortIsServedAsItStands) {
  const test::TempDir dir;
  const std::string file = dir / "cut.mp4";
  test::make_video(file, "-c:v libx264 -c:a aac", 2);
  std::string bytes = test::read_file(file);
  // Without faststart the index is written last, so the cut falls in it and its box claims more
  // bytes than the file has left.
  bytes.resize(bytes.size() - 100);
  test::write_file(file, bytes);
  EXPECT_FALSE(view_of(file).has_value());
}

TEST(MoovFirst, ChunkOffsetsMoveOnlyWhereTheMediaMoves) {
  const test::TempDir dir;
  const std::string ftyp = box("ftyp", "isom");
  const std::string media = box("mdat", std::string(100, 'd'));
  // The first byte of media payload: 12 bytes of ftyp and 8 of mdat header put it at 20.
  const std::uint64_t in_media = ftyp.size() + 8;
  const struct {
    const char *name;
    std::string table;
    bool moves;
  } cases[] = {
      {"32-bit offsets", chunks(4, {in_media, in_media + 50}), true},
      {"64-bit offsets, one past the file's end",
       chunks(8, {in_media, 1ULL << 33}), true},
      {"an offset into the index itself",
       chunks(4, {ftyp.size() + media.size() + 4}), false},
      {"a table longer than its box", box("stco", be(0, 4) + be(9, 4)), false},
      {"fragments", box("mvex", ""), false},
  };
  // The file is ftyp (0 to 12), media (12 to 120), index, then tail. In the third case the offset
  // is 124, inside the index that would be moved, so no view may be made.
  for (const auto &c : cases) {
    const std::string index = index_with(c.table);
    // A box behind the index shows that only the media shifts: the index jumps ahead of it, and
    // whatever follows both keeps its place.
    const std::string tail = box("free", "after");
    const std::string file = dir / "made.mp4";
    test::write_file(file, ftyp + media + index + tail);
    const auto view = view_of(file);
    ASSERT_EQ(view.has_value(), c.moves) << c.name;
    if (!view) {
      continue;
    }
    const std::string moved = bytes_of(*view, file);
    EXPECT_EQ(top_boxes(moved),
              (std::vector<std::string>{"ftyp", "moov", "mdat", "free"}));
    // The table's entries, read back from the moved index.
    const std::size_t table = moved.find(c.table.substr(4, 4)) + 12;
    const int width = c.table.substr(4, 4) == "stco" ? 4 : 8;
    // 16 bytes come before the entries: a table of two 4-byte offsets is 24 long, and (24 - 16) /
    // 4 is 2.
    const std::size_t count =
        (c.table.size() - 16) / static_cast<std::size_t>(width);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t was = 0;
      std::uint64_t now = 0;
      for (int b = 0; b < width; ++b) {
        was =
            was << 8 | static_cast<unsigned char>(c.table[16 + i * width + b]);
        now =
            now << 8 | static_cast<unsigned char>(moved[table + i * width + b]);
      }
      const bool into_media =
          was >= ftyp.size() && was < ftyp.size() + media.size();
      // With two 4-byte entries the index is 92 bytes, so the offset 20 becomes 112: ftyp's 12,
      // the index's 92 and the mdat header's 8. The entry at 1 << 33 points outside the media and
      // must stay unchanged.
      EXPECT_EQ(now, into_media ? was + index.size() : was)
          << c.name << " " << i;
    }
  }
}

TEST(MoovFirst, AnOffsetMovedPastFourGiBNeeds64Bits) {
  const test::TempDir dir;
  const std::string ftyp = box("ftyp", "isom");
  // Media of 4 GiB, a hole in the file but for its header.
  const std::uint64_t media_size = (1ULL << 32) + 16;
  // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes this
  // header 16 bytes long.
  const std::string media_head = be(1, 4) + "mdat" + be(media_size, 8);
  // Fits in 32 bits, but lies only 16 below 1 << 32, so adding the length of any index built here
  // overflows a 4-byte entry.
  const std::uint64_t last_chunk = 0xfffffff0ULL;
  for (const int width : {4, 8}) {
    const std::string index = index_with(chunks(width, {last_chunk}));
    const std::string file = dir / "big.mp4";
    {
      // The inner scope closes the stream, so everything is written out before view_of opens the
      // file. Truncating clears the previous round's content.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << ftyp << media_head;
      out.seekp(static_cast<std::streamoff>(ftyp.size() + media_size));
      out << index;
    }
    const auto view = view_of(file);
    ASSERT_EQ(view.has_value(), width == 8);
    if (view) {
      // Piece 0 is the ftyp and piece 1 the rebuilt index. Its last 8 bytes are the only entry:
      // 4294967280 + 92 = 4294967372.
      const std::string &moved = *view->pieces[1].made;
      EXPECT_EQ(moved.substr(moved.size() - 8),
                be(last_chunk + index.size(), 8));
    }
  }
}
