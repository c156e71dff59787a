/*
 * Turns an AVI into its packed form in place, by remuxing without re-encoding. The input is
 * renamed aside and read packet by packet; video goes through the packer and other streams are
 * written straight on, into a new file at the old path. The video's extradata gets a user data tag
 * before the header is written.
 */
#include "media/packed_avi.hpp"

#include "media/exact/mpeg4_packed.hpp"
#include "media/exact/mpeg4_vol.hpp"
#include "media/libav/packet.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace snip::test {

namespace {

struct InputClose {
  void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
struct OutputFree {
  void operator()(AVFormatContext *f) const {
    avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

// The user data of a packed stream after the VOL header.
void tag_packed(AVCodecParameters *par) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the D
  // would join B2.
  static const char kTag[] = "\x00\x00\x01\xB2"
                             "DivX503b1393p";
  // Drops the literal's terminating null: 4 start code bytes and 13 characters give 17.
  const int tag = sizeof kTag - 1;
  const int n = par->extradata_size;
  // FFmpeg requires zeroed padding after extradata, not counted in extradata_size.
  auto *data = static_cast<std::uint8_t *>(av_mallocz(
      static_cast<std::size_t>(n + tag) + AV_INPUT_BUFFER_PADDING_SIZE));
  ASSERT_NE(data, nullptr);
  if (n > 0) {
    std::memcpy(data, par->extradata, static_cast<std::size_t>(n));
  }
  std::memcpy(data + n, kTag, static_cast<std::size_t>(tag));
  av_free(par->extradata);
  par->extradata = data;
  par->extradata_size = n + tag;
}

} // namespace

void pack_b_frames(const std::string &path) {
  using media::PacketPtr;
  const std::string from = path + ".unpacked.avi";
  std::filesystem::rename(path, from);
  AVFormatContext *raw = nullptr;
  ASSERT_EQ(avformat_open_input(&raw, from.c_str(), nullptr, nullptr), 0);
  const std::unique_ptr<AVFormatContext, InputClose> in(raw);
  ASSERT_GE(avformat_find_stream_info(in.get(), nullptr), 0);
  raw = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str()),
            0);
  const std::unique_ptr<AVFormatContext, OutputFree> out(raw);
  const int video =
      av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(video, 0);
  const AVCodecParameters *vpar = in->streams[video]->codecpar;
  // Read from the VOL header in the extradata; the packer cannot be built without it.
  const auto bits = media::time_increment_bits(
      vpar->extradata, static_cast<std::size_t>(vpar->extradata_size));
  ASSERT_TRUE(bits.has_value()) << "a VOL header in the stream's header";
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream *s = avformat_new_stream(out.get(), nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar),
              0);
    s->time_base = in->streams[i]->time_base;
    if (static_cast<int>(i) == video) {
      tag_packed(s->codecpar);
    }
  }
  ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media::Mpeg4Packer packer(*bits);
  // One push may make no packet ready or several, so this pops until the packer returns null.
  const auto drain = [&] {
    while (PacketPtr q = packer.pop()) {
      q->stream_index = video;
      ASSERT_GE(av_interleaved_write_frame(out.get(), q.get()), 0);
    }
  };
  const PacketPtr pkt(av_packet_alloc());
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index != video) {
      ASSERT_GE(av_interleaved_write_frame(out.get(), pkt.get()), 0);
      continue;
    }
    PacketPtr q(av_packet_alloc());
    // Moving the reference leaves pkt blank for the next read, while the packer owns q.
    av_packet_move_ref(q.get(), pkt.get());
    ASSERT_TRUE(packer.push(std::move(q)).ok());
    drain();
  }
  ASSERT_TRUE(packer.finish().ok());
  // Packets released by finish must be written before the trailer closes the file.
  drain();
  ASSERT_GE(av_write_trailer(out.get()), 0);
  std::filesystem::remove(from);
}

} // namespace snip::test
