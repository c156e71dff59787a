// The one writer every copied file goes through: its decode times must
// rise as the muxer and the seams need, read back from FFmpeg's frame
// checksum muxer (which, like Matroska, accepts equal decode times).

#include "media/libav/packet_writer.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace snip::media;

namespace {

struct Case {
  const char *name;
  Rise rise;
  bool from_zero;
  std::vector<std::int64_t> dts;
  std::vector<std::int64_t> written; // the decode times that went out
};

// Writes one stream of packets (pts two frames after dts) and answers the
// decode times the file holds.
std::vector<std::int64_t> written_dts(const Case &c, const std::string &path) {
  AVFormatContext *out = nullptr;
  EXPECT_GE(
      avformat_alloc_output_context2(&out, nullptr, "framecrc", path.c_str()),
      0);
  AVStream *st = avformat_new_stream(out, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  st->time_base = {1, 25};
  EXPECT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  EXPECT_GE(avformat_write_header(out, nullptr), 0);
  PacketWriter writer(out, PacketWriter::Order::Source);
  if (c.from_zero) {
    writer.from_zero(0);
  }
  for (const std::int64_t dts : c.dts) {
    AVPacket *pkt = av_packet_alloc();
    EXPECT_GE(av_new_packet(pkt, 4), 0);
    pkt->dts = dts;
    pkt->pts = dts + 2;
    EXPECT_EQ(writer.write(pkt, st, c.rise), 0);
    EXPECT_EQ(pkt->size, 0) << "the packet is left empty";
    av_packet_free(&pkt);
  }
  EXPECT_GE(av_write_trailer(out), 0);
  avio_closep(&out->pb);
  avformat_free_context(out);
  // Lines: stream, dts, pts, duration, size, checksum.
  std::ifstream in(path);
  std::vector<std::int64_t> times;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    std::string stream, dts;
    std::getline(fields, stream, ',');
    std::getline(fields, dts, ',');
    times.push_back(std::stoll(dts));
  }
  return times;
}

} // namespace

TEST(PacketWriter, DecodeTimesRiseAsEachStreamNeeds) {
  const std::vector<Case> cases = {
      {"equal kept where the container allows",
       Rise::AsContainerAllows,
       false,
       {0, 0, 1, 1},
       {0, 0, 1, 1}},
      {"a time gone back raised",
       Rise::AsContainerAllows,
       false,
       {0, 3, 2, 4},
       {0, 3, 3, 4}},
      {"strictly: each after the last",
       Rise::Strictly,
       false,
       {0, 0, 0, 5},
       {0, 1, 2, 5}},
      {"the sound at a seam: a frame behind left out",
       Rise::OrLeftOut,
       false,
       {0, 5, 3, 5, 6},
       {0, 5, 6}},
      {"from zero: nothing below it",
       Rise::Strictly,
       true,
       {-2, -1, 0, 4},
       {0, 1, 2, 4}},
  };
  const std::string path =
      (std::filesystem::temp_directory_path() / "snip-packet-writer.crc")
          .string();
  for (const Case &c : cases) {
    EXPECT_EQ(written_dts(c, path), c.written) << c.name;
  }
  std::filesystem::remove(path);
}
