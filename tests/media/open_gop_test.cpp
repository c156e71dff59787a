// Open groups in the preview (MPEG-2 as FFmpeg writes it by default): the
// frames shown before a keyframe but decoded after it need the group
// before. WebKit's player starts a seek's decoding at the last keyframe
// before the target in decoding order; here that is done with FFmpeg's
// decoder, frame by frame, against the whole segment's decoding.

#include "media/generate.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/preview.hpp"
#include "support.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/adler32.h>
}

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <vector>

using namespace snip;
using namespace snip::media;

namespace {

struct CodecFree {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

// A segment's video as the player holds it: packets in decoding order with
// their keyframe flags, and the decoder's parameters.
struct VideoTrack {
  std::vector<PacketPtr> packets;
  CodecPtr codec;
  const AVCodecParameters *par = nullptr;
  AVRational time_base{1, 1};
  std::optional<LibavInput> input;
};

VideoTrack read_track(const std::string &file) {
  VideoTrack t;
  auto in = LibavInput::open_probed(file);
  EXPECT_TRUE(in.ok()) << in.error();
  if (!in.ok()) {
    return t;
  }
  t.input.emplace(std::move(*in));
  AVFormatContext *f = t.input->get();
  const int video =
      av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(video, 0);
  t.par = f->streams[video]->codecpar;
  t.time_base = f->streams[video]->time_base;
  for (PacketPtr p(av_packet_alloc()); av_read_frame(f, p.get()) >= 0;
       p.reset(av_packet_alloc())) {
    if (p->stream_index == video) {
      t.packets.push_back(std::move(p));
    } else {
      av_packet_unref(p.get());
    }
  }
  return t;
}

std::uint32_t picture_sum(const AVFrame *frame) {
  unsigned long sum = 1;
  for (int y = 0; y < frame->height; ++y) {
    sum = av_adler32_update(sum, frame->data[0] + y * frame->linesize[0],
                            static_cast<std::size_t>(frame->width));
  }
  return static_cast<std::uint32_t>(sum);
}

struct Picture {
  std::uint32_t sum;
  bool intra;
};

// The pictures decoded from packet `from` on, by presentation time.
std::map<std::int64_t, Picture> decode_from(const VideoTrack &t,
                                            std::size_t from) {
  std::map<std::int64_t, Picture> shown;
  const AVCodec *codec = avcodec_find_decoder(t.par->codec_id);
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), t.par) < 0 ||
      avcodec_open2(c.get(), codec, nullptr) < 0) {
    ADD_FAILURE() << "no decoder";
    return shown;
  }
  FramePtr frame(av_frame_alloc());
  const auto drain = [&] {
    while (avcodec_receive_frame(c.get(), frame.get()) >= 0) {
      shown[frame->best_effort_timestamp] = {
          picture_sum(frame.get()), frame->pict_type == AV_PICTURE_TYPE_I};
    }
  };
  for (std::size_t i = from; i < t.packets.size(); ++i) {
    avcodec_send_packet(c.get(), t.packets[i].get());
    drain();
  }
  avcodec_send_packet(c.get(), nullptr);
  drain();
  return shown;
}

bool is_key(const AVPacket &p) { return (p.flags & AV_PKT_FLAG_KEY) != 0; }

class OpenGroups : public ::testing::Test {
protected:
  test::TempDir dir_;
};

} // namespace

TEST_F(OpenGroups, ASeekFromTheKeyframeBeforeItsFrameShowsThatFrame) {
  // Groups of 12 frames, two B-frames, 2.5 s a window's worth: segment
  // boundaries fall inside groups.
  const std::string source = dir_ / "dvb.m2ts";
  test::make_video(source,
                   "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts "
                   "-mpegts_m2ts_mode 1",
                   7);
  auto opened = open_preview(source);
  ASSERT_TRUE(opened.ok()) << opened.error();
  PreviewSource &preview = **opened;
  const PreviewPlan &plan = preview.plan();
  ASSERT_TRUE(plan.segments);
  auto init = preview.init_segment();
  ASSERT_TRUE(init.ok()) << init.error();

  // Each segment's first frame, where the next segment opens.
  std::vector<std::string> files;
  std::vector<std::int64_t> openings;
  for (std::size_t i = 0; i < plan.count; ++i) {
    auto segment = preview.media_segment(i);
    ASSERT_TRUE(segment.ok()) << segment.error();
    files.push_back(dir_ / ("segment" + std::to_string(i) + ".mp4"));
    test::write_file(files.back(), *init + *segment);
  }
  for (const std::string &file : files) {
    const VideoTrack t = read_track(file);
    ASSERT_GT(t.packets.size(), 20U);
    openings.push_back(t.packets.front()->pts);
  }
  // A seek's part, up to a frame shown just before a keyframe, and a
  // quarter second on: from the keyframe that frame decodes from, within
  // a group (12 frames at 25 a second) before it.
  const double target = plan.segment_start + 3.0;
  auto part = preview.media_segment_until(1, target);
  ASSERT_TRUE(part.ok()) << part.error();
  files.push_back(dir_ / "part.mp4");
  test::write_file(files.back(), *init + *part);
  const VideoTrack taken = read_track(files.back());
  ASSERT_FALSE(taken.packets.empty());
  const double opening =
      static_cast<double>(taken.packets.front()->pts) * av_q2d(taken.time_base);
  EXPECT_LE(opening, target + 1e-3);
  EXPECT_GT(opening, target - 0.48);

  int leading = 0;
  for (std::size_t s = 0; s < files.size(); ++s) {
    SCOPED_TRACE(files[s]);
    const VideoTrack t = read_track(files[s]);
    const auto whole = decode_from(t, 0);
    const std::int64_t first = t.packets.front()->pts;
    ASSERT_TRUE(is_key(*t.packets.front()));
    std::size_t key = 0;        // the last one flagged a keyframe
    std::int64_t intra = first; // the last intra picture's time
    for (std::size_t i = 0; i < t.packets.size(); ++i) {
      const AVPacket &p = *t.packets[i];
      if (is_key(p)) {
        key = i;
      }
      // Those of the segment's first keyframe are the segment before's to
      // show (and do not decode here).
      if (p.pts < first) {
        continue;
      }
      const auto want = whole.find(p.pts);
      ASSERT_NE(want, whole.end()) << p.pts;
      if (want->second.intra) {
        intra = p.pts;
        continue;
      }
      // Those of the segment's first keyframe are the segment before's to
      // show. The next segment opens on a keyframe too, and both copies of
      // it must agree, as the player keeps one: its leading frames are the
      // ones a seek still cannot show.
      if (p.pts < first ||
          (p.pts < intra && std::find(openings.begin(), openings.end(),
                                      intra) != openings.end())) {
        continue;
      }
      leading += p.pts < intra ? 1 : 0;
      const auto seek = decode_from(t, key);
      const auto frame = seek.find(p.pts);
      EXPECT_TRUE(frame != seek.end() && frame->second.sum == want->second.sum)
          << "the frame at " << p.pts << " from the keyframe at "
          << t.packets[key]->pts;
    }
  }
  // Frames shown before an intra picture in the middle of a segment were
  // among them.
  EXPECT_GT(leading, 8);
}
