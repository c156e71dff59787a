// The preview's segments, read back by FFmpeg: every frame once, each
// segment decodable alone, on the core's clock (0 at the file's start).

#include "app/preview_cache.hpp"
#include "base/json.hpp"
#include "media/generate.hpp"
#include "media/libav/input.hpp"
#include "media/preview.hpp"
#include "media/preview/convert.hpp"
#include "media/probe.hpp"
#include "media/proof/decode.hpp"
#include "process/runner.hpp"
#include "support.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace snip;
using namespace snip::media;
using snip::test::ffprobe;
using snip::test::make_video;
using snip::test::start_time;

namespace {

// What FFmpeg's decoder says of a file: its errors, and the video frames'
// times in the order shown. The frames keep the file's own times (no frame
// rate imposed), so that only the file's faults are errors.
struct DecodeReport {
  std::string errors;
  std::vector<double> times;
};

DecodeReport decode(const std::string &file) {
  auto run = process::Command(test::ffmpeg_path())
                 .args({"-v", "error", "-i", file, "-fps_mode", "passthrough",
                        "-enc_time_base", "-1", "-f", "null", "-"})
                 .run();
  DecodeReport d;
  d.errors = run.ok() ? run->stderr_bytes : run.error();
  // An AVI's frames have their packets' decode times only.
  std::istringstream lines(
      ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
               "frame=pts_time,pkt_dts_time", "-of", "csv=p=0", file}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pts;
    std::string dts;
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    const std::string &t = pts != "N/A" ? pts : dts;
    if (!t.empty() && t != "N/A") {
      d.times.push_back(std::stod(t));
    } else if (t == "N/A" && d.times.size() >= 2) {
      // The picture a reordering decoder lets go at the end of a program
      // stream may come without a time: it is shown a frame after the last.
      d.times.push_back(2 * d.times.back() - d.times[d.times.size() - 2]);
    }
  }
  return d;
}

// The keyframe a window starting at `t` opens with: the last at or before
// it, or the first.
double opening(const std::vector<double> &keys, double t) {
  double k = keys.front();
  for (const double key : keys) {
    if (key <= t + 1e-6) {
      k = key;
    }
  }
  return k;
}

std::vector<double> sorted_once(std::vector<double> v) {
  for (double &t : v) {
    t = std::round(t * 1e4) / 1e4;
  }
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Each segment written alone after the init segment, decoded.
std::vector<DecodeReport> decode_segments(PreviewSource &preview,
                                          const std::string &init,
                                          const std::string &file) {
  std::vector<DecodeReport> out;
  for (std::size_t i = 0; i < preview.plan().count; ++i) {
    auto segment = preview.media_segment(i);
    EXPECT_TRUE(segment.ok()) << "segment " << i << ": " << segment.error();
    if (!segment) {
      break;
    }
    test::write_file(file, init + *segment);
    out.push_back(decode(file));
  }
  return out;
}

// A seek's part at `target` decodes alone, from the keyframe at `opening`
// to a quarter second past the target.
void expect_part(PreviewSource &preview, const std::string &init, double target,
                 double opening, const std::string &file) {
  const PreviewPlan &plan = preview.plan();
  const auto index = static_cast<std::size_t>((target - plan.segment_start) /
                                              plan.segment_secs);
  auto part = preview.media_segment_until(index, target);
  ASSERT_TRUE(part.ok()) << part.error();
  test::write_file(file, init + *part);
  const DecodeReport p = decode(file);
  EXPECT_EQ(p.errors, "");
  ASSERT_FALSE(p.times.empty());
  EXPECT_NEAR(p.times.front(), opening, 0.01);
  EXPECT_GE(p.times.back(), target);
  EXPECT_LT(p.times.back(), target + 0.3);
}

class Preview : public ::testing::Test {
protected:
  // A file made with `options` in the test's folder, opened for the
  // preview; nothing where it does not open.
  std::unique_ptr<PreviewSource> made_and_opened(const char *name,
                                                 const char *options) {
    const std::string file = dir_ / name;
    make_video(file, options);
    auto opened = open_preview(file);
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  test::TempDir dir_;
};

} // namespace

TEST_F(Preview, SegmentsHoldEveryFrameOnTheCoresClock) {
  const struct {
    const char *file;
    const char *options;
    const char *codecs; // the start of the MediaSource type's codecs
  } cases[] = {
      // A broadcast recording: B-frames, AAC in ADTS, a clock at one hour.
      {"tv.ts",
       "-c:v libx264 -preset ultrafast -bf 2 -g 24 -c:a aac -output_ts_offset "
       "3600",
       "avc1."},
      {"camera.mts",
       "-c:v libx264 -preset ultrafast -bf 2 -g 24 -c:a ac3 -f mpegts "
       "-mpegts_m2ts_mode 1",
       "avc1."},
      {"capture.flv", "-c:v libx264 -preset ultrafast -g 24 -c:a aac", "avc1."},
      // A DVB recording: MPEG-2 video with MP2 audio.
      {"broadcast.m2ts",
       "-c:v mpeg2video -g 24 -bf 2 -c:a mp2 -f mpegts -mpegts_m2ts_mode 1",
       "mp4v.61,mp4a.6B"},
      // A DVD recorder's program stream, which times only the pictures
      // that start a packet.
      {"recorder.mpg", "-c:v mpeg2video -g 24 -bf 2 -c:a mp2",
       "mp4v.61,mp4a.6B"},
      {"hevc.ts",
       "-c:v libx265 -preset ultrafast -g 24 -x265-params log-level=none -c:a "
       "mp2",
       "hev1.1.6.L"},
      // Files with an index: their edit lists (the B-frames' delay, the
      // AAC encoder's priming) and Opus's pre-skip start below zero.
      {"holiday.mp4", "-c:v libx264 -preset ultrafast -bf 2 -g 24 -c:a aac",
       "avc1."},
      {"holiday.mkv", "-c:v libx264 -preset ultrafast -bf 2 -g 24 -c:a libopus",
       "avc1."},
      {"phone.mov",
       "-c:v libx265 -preset ultrafast -g 24 -x265-params log-level=none -c:a "
       "aac",
       "hev1.1.6.L"},
      // AVI keeps decode times only, which are the shown ones without
      // B-frames.
      {"capture.avi", "-c:v libx264 -preset ultrafast -g 24 -c:a mp3", "avc1."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string source = dir_ / c.file;
    make_video(source, c.options);
    auto opened = open_preview(source);
    ASSERT_TRUE(opened.ok()) << opened.error();
    PreviewSource &preview = **opened;
    const PreviewPlan &plan = preview.plan();
    EXPECT_TRUE(plan.segments);
    // Six seconds and the audio's last frame, in windows from the
    // picture's first frame: the last one takes what is left.
    EXPECT_GE(plan.count, 3U);
    EXPECT_LE(plan.count, 4U);
    EXPECT_NEAR(plan.origin, start_time(source), 1e-3);
    EXPECT_NE(plan.mime.find(std::string("codecs=\"") + c.codecs),
              std::string::npos)
        << plan.mime;

    const std::vector<double> keys = test::keyframe_times(source);
    ASSERT_FALSE(keys.empty());
    auto init = preview.init_segment();
    ASSERT_TRUE(init.ok()) << init.error();
    std::string whole = *init;
    for (std::size_t i = 0; i < plan.count; ++i) {
      auto segment = preview.media_segment(i);
      ASSERT_TRUE(segment.ok()) << segment.error();
      whole += *segment;
      // Alone after the init segment, it starts on its window's keyframe,
      // shown on the core's clock. Neighbours overlap where a keyframe
      // interval crosses their boundary.
      const std::string alone = dir_ / ("alone" + std::to_string(i) + ".mp4");
      test::write_file(alone, *init + *segment);
      const DecodeReport d = decode(alone);
      EXPECT_EQ(d.errors, "") << "segment " << i;
      ASSERT_FALSE(d.times.empty());
      // The file's first frame is shown from zero (it starts a few
      // milliseconds in here).
      EXPECT_NEAR(d.times.front(),
                  i == 0 ? 0
                         : opening(keys, plan.origin + plan.segment_start +
                                             static_cast<double>(i) *
                                                 plan.segment_secs) -
                               plan.origin,
                  1e-3)
          << "segment " << i;
      if (i == 0) {
        // Every track starts on zero exactly, in whole ticks, and nothing
        // before it: a player drops a frame even a hair below zero.
        std::istringstream lines(
            ffprobe({"-v", "error", "-show_entries",
                     "packet=stream_index,pts,dts", "-of", "csv=p=0", alone}));
        std::map<int, long long> earliest;
        for (std::string line; std::getline(lines, line);) {
          std::istringstream fields(line);
          int stream = 0;
          long long pts = 0;
          long long dts = 0;
          char comma = 0;
          fields >> stream >> comma >> pts >> comma >> dts;
          earliest.try_emplace(stream, pts);
          earliest[stream] = std::min(earliest[stream], pts);
          EXPECT_GE(dts, 0) << line;
        }
        EXPECT_EQ(earliest.size(), 2U);
        for (const auto &[stream, pts] : earliest) {
          EXPECT_EQ(pts, 0) << "stream " << stream;
        }
      }
    }
    // The head, the first segment's opening frames on their own: they
    // decode alone and are the first segment's, from zero, within the
    // head's span of decoding (a B-frame shown before the span's end may
    // come after it).
    EXPECT_TRUE(plan.head);
    auto head = preview.head_segment();
    ASSERT_TRUE(head.ok()) << head.error();
    const std::string head_file = dir_ / "head.mp4";
    test::write_file(head_file, *init + *head);
    const DecodeReport h = decode(head_file);
    EXPECT_EQ(h.errors, "");
    const std::vector<double> head_times = sorted_once(h.times);
    const std::vector<double> first_times =
        sorted_once(decode(dir_ / "alone0.mp4").times);
    ASSERT_FALSE(head_times.empty());
    EXPECT_EQ(head_times.front(), 0.0);
    EXPECT_LT(head_times.size(), first_times.size());
    EXPECT_LT(head_times.back(), 0.5);
    EXPECT_TRUE(std::includes(first_times.begin(), first_times.end(),
                              head_times.begin(), head_times.end()));

    const std::string joined = dir_ / "joined.mp4";
    test::write_file(joined, whole);
    const DecodeReport all = decode(joined);
    const DecodeReport original = decode(source);
    // Laid end to end the overlaps repeat a few frames (FFmpeg says so;
    // a MediaSource replaces them); every frame of the source is there.
    std::vector<double> shown = original.times;
    for (double &t : shown) {
      t -= plan.origin;
    }
    *std::min_element(shown.begin(), shown.end()) = 0;
    EXPECT_EQ(sorted_once(all.times), sorted_once(shown));
    EXPECT_FALSE(preview.media_segment(plan.count).ok());
  }
}

TEST_F(Preview, KeyframesEveryTwoSecondsMakeSegmentsThatDoNotOverlap) {
  // The sound starts a frame of AAC before the picture: the windows start
  // from the picture's first frame, so each segment is one keyframe
  // interval.
  const std::string source = dir_ / "steady.ts";
  make_video(source,
             "-c:v libx264 -preset ultrafast -g 48 -keyint_min 48 "
             "-sc_threshold 0 -c:a aac -f mpegts",
             8);
  auto opened = open_preview(source);
  ASSERT_TRUE(opened.ok()) << opened.error();
  PreviewSource &preview = **opened;
  const PreviewPlan &plan = preview.plan();
  EXPECT_GT(plan.segment_start, 0.0);
  EXPECT_LT(plan.segment_start, 0.1);
  auto init = preview.init_segment();
  ASSERT_TRUE(init.ok()) << init.error();
  std::vector<double> all;
  const auto segments = decode_segments(preview, *init, dir_ / "steady.mp4");
  ASSERT_EQ(segments.size(), plan.count);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].errors, "") << "segment " << i;
    if (i + 1 < plan.count) {
      EXPECT_EQ(segments[i].times.size(), 48U) << "segment " << i;
    }
    all.insert(all.end(), segments[i].times.begin(), segments[i].times.end());
  }
  // Every frame once: 8 s at 24 frames a second.
  EXPECT_EQ(all.size(), 192U);
  EXPECT_EQ(sorted_once(all).size(), all.size());

  // A seek to 4.5 s gets segment 2 up to its target and a quarter second
  // on first, which decodes alone; the whole segment comes next.
  const std::string part_file = dir_ / "part.mp4";
  expect_part(preview, *init, plan.segment_start + 4.5, plan.segment_start + 4,
              part_file);
  auto whole = preview.media_segment(2);
  ASSERT_TRUE(whole.ok()) << whole.error();
  test::write_file(part_file, *init + *whole);
  EXPECT_EQ(decode(part_file).times.size(), 48U);
  EXPECT_FALSE(preview.media_segment_until(plan.count, 1).ok());
}

// A seek's part starts at the keyframe its target decodes from, not at its
// segment's first; and segments whose keyframes drift from the windows
// still hold every frame.
TEST_F(Preview, ASeeksPartStartsAtItsTargetsKeyframe) {
  const struct {
    const char *name;
    int gop; // frames at 24 a second
    double target;
    double opening; // the part's first frame, from segment_start
  } cases[] = {
      {"one-second", 24, 3.5, 3.0},
      // Keyframes at 0, 2.08, 4.17, 6.25: each segment opens on the
      // keyframe before its window.
      {"drifting", 50, 7.9, 6.25},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir_ / (std::string(c.name) + ".ts");
    make_video(source,
               "-c:v libx264 -preset ultrafast -g " + std::to_string(c.gop) +
                   " -keyint_min " + std::to_string(c.gop) +
                   " -sc_threshold 0 -c:a aac -f mpegts",
               10);
    auto opened = open_preview(source);
    ASSERT_TRUE(opened.ok()) << opened.error();
    PreviewSource &preview = **opened;
    const PreviewPlan &plan = preview.plan();
    auto init = preview.init_segment();
    ASSERT_TRUE(init.ok()) << init.error();
    std::vector<double> all;
    for (const DecodeReport &d :
         decode_segments(preview, *init, dir_ / "alone.mp4")) {
      EXPECT_EQ(d.errors, "");
      all.insert(all.end(), d.times.begin(), d.times.end());
    }
    // Every frame once, on one time in every segment that holds it.
    EXPECT_EQ(sorted_once(all).size(), 240U);
    expect_part(preview, *init, plan.segment_start + c.target,
                plan.segment_start + c.opening, dir_ / "part.mp4");
  }
}

// The probe's figures read from the plan's opening of the file are those
// FFmpeg's own report gives, on either path.
TEST_F(Preview, TheProbeFromThePlansOpeningIsFfmpegsReport) {
  const struct {
    const char *name;
    const char *options;
    double seconds;
  } files[] = {
      {"holiday.mp4", "-c:v libx264 -preset ultrafast -c:a aac", 3},
      {"phone.mp4",
       "-c:v libx264 -preset ultrafast -metadata:s:v:0 rotate=90 -c:a aac", 2},
      {"late.ts",
       "-c:v libx264 -preset ultrafast -c:a aac -output_ts_offset "
       "3600 -f mpegts",
       3},
      {"camera.m2ts", "-c:v mpeg2video -c:a mp2 -f mpegts -mpegts_m2ts_mode 1",
       2},
      {"clip.webm", "-c:v libvpx -threads 1 -deadline realtime -c:a libopus",
       2},
      {"old.flv", "-c:v libx264 -preset ultrafast -c:a aac -f flv", 2.5},
      {"old.avi", "-c:v mpeg4 -c:a mp3", 2},
      // The indexed files' plans probe only half a second, without
      // decoding a frame.
      {"film.mkv", "-c:v libx264 -preset veryfast -c:a aac", 3},
      {"camera.mov", "-c:v libx264 -preset veryfast -c:a aac -f mov", 2},
      {"capture.avi", "-c:v libx264 -preset ultrafast -c:a mp3", 2},
  };
  PreviewCache cache(test::ffmpeg_path());
  for (const auto &f : files) {
    const std::string file = dir_ / f.name;
    make_video(file, f.options, f.seconds);
    EXPECT_FALSE(cache.probe(file).has_value()) << f.name << ": not open yet";
    auto plan = cache.answer(file, "plan");
    ASSERT_TRUE(plan.ok()) << f.name << ": " << plan.error();
    const auto shared = cache.probe(file);
    const auto own = probe_video(test::ffmpeg_path(), file);
    ASSERT_TRUE(shared.has_value()) << f.name;
    ASSERT_TRUE(own.ok()) << f.name << ": " << own.error();
    EXPECT_EQ(to_json(*shared), to_json(*own)) << f.name;
  }
}

// A file shorter than the head's span has no head: its first segment is
// all there is, made when asked for like any other.
TEST_F(Preview, AFileShorterThanTheHeadHasNone) {
  const std::string ts = dir_ / "blink.ts";
  make_video(ts, "-c:v libx264 -preset ultrafast -c:a aac -f mpegts", 0.2);
  auto opened = open_preview(ts);
  ASSERT_TRUE(opened.ok()) << opened.error();
  PreviewSource &preview = **opened;
  EXPECT_TRUE(preview.plan().segments);
  EXPECT_FALSE(preview.plan().head);
  EXPECT_FALSE(preview.head_segment().ok());
  auto init = preview.init_segment();
  auto first = preview.media_segment(0);
  ASSERT_TRUE(init.ok() && first.ok());
  const std::string file = dir_ / "blink.mp4";
  test::write_file(file, *init + *first);
  const DecodeReport d = decode(file);
  EXPECT_EQ(d.errors, "");
  EXPECT_EQ(d.times.size(), 5U); // 0.2 s at 24 frames a second
}

TEST_F(Preview, FilesWithAnIndexTakeTheSegmentsUnlessTheyWouldLoseSomething) {
  // Which way each file goes: the segments where they carry it whole,
  // the player reading the file itself where they would not.
  const struct {
    const char *file;
    const char *options;
    const char *direct_because; // nullptr: the segments
  } paths[] = {
      {"holiday.mp4", "-c:v libx264 -preset ultrafast -c:a aac", nullptr},
      {"holiday.mkv", "-c:v libx264 -preset ultrafast -c:a libopus", nullptr},
      {"silent.mov", "-c:v libx264 -preset ultrafast -an", nullptr},
      // The segments convert its sound.
      {"studio.mov", "-c:v libx264 -preset ultrafast -c:a pcm_s16le", nullptr},
      {"holiday.webm", "-c:v libvpx -threads 1 -deadline realtime -c:a libopus",
       "the player reads the file's index (vp8 video)"},
      {"holiday.avi", "-c:v libx264 -preset ultrafast -c:a mp3", nullptr},
      {"bframes.avi", "-c:v libx264 -preset ultrafast -bf 2 -c:a mp3",
       "the player reads the file's index (AVI with B-frames)"},
      {"old.mkv", "-c:v mpeg4 -c:a aac",
       "the player reads the file's index (mpeg4 video)"},
  };
  for (const auto &c : paths) {
    SCOPED_TRACE(c.file);
    const auto opened = made_and_opened(c.file, c.options);
    ASSERT_NE(opened, nullptr);
    const PreviewPlan &plan = opened->plan();
    EXPECT_EQ(plan.segments, c.direct_because == nullptr);
    EXPECT_EQ(plan.reason,
              c.direct_because != nullptr
                  ? c.direct_because
                  : "the core reads a seek's keyframe interval faster than "
                    "the player");
    EXPECT_EQ(opened->init_segment().ok(), plan.segments);
  }

  // Copies of one file by ffmpeg, most with a fact the segments would
  // lose.
  const std::string whole = dir_ / "whole.mp4";
  make_video(whole, "-c:v libx264 -preset ultrafast -g 48 -c:a aac");
  const std::string avi = dir_ / "from-mp4.avi";
  const struct {
    const char *file;
    std::vector<std::string> args; // around the input
    const char *direct_because;    // nullptr: the segments
  } copies[] = {
      // A cut by stream copy: its edit list starts the picture after a
      // keyframe, whose frames are there for the decoder only.
      {"cut.mp4",
       {"-ss", "1.3", "-i", whole, "-c", "copy"},
       "the player reads the file's index (an edit list starts it after a "
       "keyframe)"},
      // A phone's portrait video.
      {"phone.mp4",
       {"-i", whole, "-c", "copy", "-metadata:s:v:0", "rotate=90"},
       "the player reads the file's index (a rotated picture)"},
      {"from-mp4.avi",
       {"-i", whole, "-c", "copy", "-bsf:v", "h264_mp4toannexb"},
       nullptr},
      // From one AVI to another, AAC's times come by its bytes.
      {"from-avi.avi",
       {"-i", avi, "-c", "copy"},
       "the player reads the file's index (AVI sound timed by its bytes)"},
  };
  for (const auto &c : copies) {
    SCOPED_TRACE(c.file);
    const std::string file = dir_ / c.file;
    std::vector<std::string> args = {"-v", "error"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    ASSERT_TRUE(process::Command(test::ffmpeg_path()).args(args).run().ok());
    auto opened = open_preview(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ((*opened)->plan().segments, c.direct_because == nullptr);
    if (c.direct_because != nullptr) {
      EXPECT_EQ((*opened)->plan().reason, c.direct_because);
    }
  }

  // A file the segments cannot start on (its media cut off after the
  // index) goes to the player, which may show what there is, and says why.
  const std::string cut_off = dir_ / "cut-off.mp4";
  make_video(cut_off, "-c:v libx264 -preset ultrafast -movflags +faststart");
  std::string bytes = test::read_file(cut_off);
  const auto media = bytes.find("mdat");
  ASSERT_NE(media, std::string::npos);
  bytes.resize(media + 64);
  test::write_file(cut_off, bytes);
  auto fallen_back = open_preview(cut_off);
  ASSERT_TRUE(fallen_back.ok()) << fallen_back.error();
  EXPECT_FALSE((*fallen_back)->plan().segments);
  EXPECT_EQ((*fallen_back)->plan().reason,
            "the player reads the file's index (Failed to make the preview: "
            "no keyframe to start from)");

  // Where the player's clock stands against the core's on the direct path:
  // as WebKit's demuxers count (an MP4's timestamps as they stand, a
  // Matroska file's from its start unless that lies below zero).
  const struct {
    const char *file;
    const char *options;
    bool offset_is_origin;
  } clocks[] = {
      {"late.mp4", "-c:v mpeg4 -output_ts_offset 10", true},
      {"late.mkv", "-c:v mpeg4 -output_ts_offset 10", false},
      {"opus.webm", "-c:v libvpx -threads 1 -deadline realtime -c:a libopus",
       true},
  };
  for (const auto &c : clocks) {
    SCOPED_TRACE(c.file);
    const auto opened = made_and_opened(c.file, c.options);
    ASSERT_NE(opened, nullptr);
    const PreviewPlan &plan = opened->plan();
    EXPECT_FALSE(plan.segments);
    EXPECT_NEAR(plan.origin, start_time(dir_ / c.file), 1e-6);
    EXPECT_NE(plan.origin, 0.0);
    EXPECT_EQ(plan.clock_offset, c.offset_is_origin ? plan.origin : 0.0);
  }
  // On the segments the player's clock is the core's.
  const auto segments = made_and_opened(
      "late-h264.mp4", "-c:v libx264 -preset ultrafast -output_ts_offset 10");
  ASSERT_NE(segments, nullptr);
  EXPECT_TRUE(segments->plan().segments);
  EXPECT_EQ(segments->plan().clock_offset, 0.0);

  // Sorenson's H.263 in FLV: neither copied nor converted.
  const std::string sorenson = dir_ / "old.flv";
  make_video(sorenson, "-c:v flv -c:a mp3");
  auto refused = open_preview(sorenson);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "The preview cannot show flv1 video yet");

  EXPECT_FALSE(open_preview(dir_ / "missing.ts").ok());
}

namespace {

// FFmpeg's PSNR of a JPEG (full range) against the source's frame number
// `n` in the order shown.
double psnr_against(const std::string &picture, const std::string &source,
                    int n) {
  auto run =
      process::Command(test::ffmpeg_path())
          .args({"-v", "info", "-i", picture, "-i", source, "-frames:v", "1",
                 "-lavfi",
                 "[0:v]scale=160:120:out_range=tv,format=yuv420p[a];[1:v]"
                 "select=eq(n\\," +
                     std::to_string(n) + "),format=yuv420p[b];[a][b]psnr",
                 "-f", "null", "-"})
          .run();
  if (!run.ok()) {
    return 0;
  }
  const auto at = run->stderr_bytes.find("average:");
  return at == std::string::npos ? 0
                                 : std::stod(run->stderr_bytes.substr(at + 8));
}

} // namespace

TEST_F(Preview, AFileNoPlayerShowsGetsTheCoresStillFrame) {
  // MPEG-1 in MPEG-TS: no player path shows it, and the container's clock
  // does not start at 0.
  const std::string old = dir_ / "old.ts";
  make_video(old, "-c:v mpeg1video -q:v 2 -an");
  ASSERT_GT(start_time(old), 0.5);
  const std::string ffmpeg = test::ffmpeg_path();
  auto still = still_frame(ffmpeg, old, 2.5);
  ASSERT_TRUE(still.ok()) << still.error();
  ASSERT_GT(still->size(), 2U);
  EXPECT_EQ(still->substr(0, 2), "\xFF\xD8"); // a JPEG
  const std::string jpeg = dir_ / "still.jpg";
  test::write_file(jpeg, *still);
  // The frame at 2.5 s on the core's clock (the 61st at 24 a second), not
  // its neighbours.
  EXPECT_GT(psnr_against(jpeg, old, 60), 35);
  EXPECT_LT(psnr_against(jpeg, old, 59), 30);
  EXPECT_LT(psnr_against(jpeg, old, 61), 30);

  // A large picture comes at most 1280 pixels wide.
  const std::string wide = dir_ / "wide.ts";
  make_video(wide, "-c:v mpeg1video -an", 0.5,
             "testsrc2=size=1920x1080:rate=24");
  auto small = still_frame(ffmpeg, wide, 0);
  ASSERT_TRUE(small.ok()) << small.error();
  test::write_file(jpeg, *small);
  EXPECT_EQ(ffprobe({"-v", "error", "-show_entries", "stream=width,height",
                     "-of", "csv=p=0", jpeg}),
            "1280,720\n");

  for (const auto &[path, secs] : std::vector<std::pair<std::string, double>>{
           {old, -1}, {old, std::nan("")}, {dir_ / "missing.ts", 1}}) {
    EXPECT_FALSE(still_frame(ffmpeg, path, secs).ok()) << path << " " << secs;
  }
}

TEST_F(Preview, TheWarmUpClipIsTwoFramesOfH264ThatDecode) {
  auto clip = warm_up_clip();
  ASSERT_TRUE(clip.ok()) << clip.error();
  EXPECT_EQ(clip->mime.rfind("video/mp4; codecs=\"avc1.", 0), 0U) << clip->mime;
  const std::string file = dir_ / "warm.mp4";
  test::write_file(file, clip->bytes);
  const DecodeReport d = decode(file);
  EXPECT_EQ(d.errors, "");
  EXPECT_EQ(d.times.size(), 2U);
}

// A film with its sound in two languages: the preview plays the track
// chosen, named by its stream as probe_tracks numbers it, and refuses one
// that is not sound.
TEST_F(Preview, ThePreviewPlaysTheSoundTrackChosen) {
  const std::string film = dir_ / "film.mkv";
  auto made =
      process::Command(test::ffmpeg_path())
          .args({"-v",      "error",
                 "-f",      "lavfi",
                 "-i",      "testsrc2=size=160x120:rate=24",
                 "-f",      "lavfi",
                 "-i",      "sine=frequency=440",
                 "-f",      "lavfi",
                 "-i",      "sine=frequency=660,aformat=channel_layouts=stereo",
                 "-t",      "3",
                 "-map",    "0:v",
                 "-map",    "1:a",
                 "-map",    "2:a",
                 "-c:v",    "libx264",
                 "-preset", "ultrafast",
                 "-c:a",    "aac",
                 film})
          .run(test::kChildLimit);
  ASSERT_TRUE(made.ok() && made->exit_code == 0) << film;
  // The channels of the sound a preview's first segment carries.
  const auto channels = [&](const std::string &what_init,
                            const std::string &what_first) {
    PreviewCache cache{Result<std::string>(test::ffmpeg_path())};
    auto init = cache.answer(film, what_init);
    auto first = cache.answer(film, what_first);
    EXPECT_TRUE(init.ok() && first.ok()) << what_init;
    if (!init || !first) {
      return std::string();
    }
    const std::string fragment = dir_ / "fragment.mp4";
    test::write_file(fragment, init->body + first->body);
    return ffprobe({"-v", "error", "-select_streams", "a", "-show_entries",
                    "stream=channels", "-of", "csv=p=0", fragment});
  };
  EXPECT_EQ(channels("init", "0"), "1\n") << "the file's own choice: the first";
  EXPECT_EQ(channels("a2:init", "a2:0"), "2\n");
  EXPECT_EQ(channels("a1:init", "a1:0"), "1\n");

  for (const int not_sound : {0, 3}) {
    auto refused = open_preview(film, not_sound);
    ASSERT_FALSE(refused.ok()) << not_sound;
    EXPECT_EQ(refused.error(),
              "The file has no sound track " + std::to_string(not_sound));
  }

  using Kind = PreviewCache::Part::Kind;
  const auto part = PreviewCache::part_named("a2:3@1.5");
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->kind, Kind::SegmentUntil);
  EXPECT_EQ(part->index, 3U);
  EXPECT_EQ(part->secs, 1.5);
  EXPECT_EQ(part->sound, 2);
  EXPECT_EQ(PreviewCache::part_named("plan")->sound, kDefaultSound);
  for (const char *bad :
       {"a:plan", "ax:plan", "a2:a1:plan", "a2:", "a-1:plan"}) {
    EXPECT_FALSE(PreviewCache::part_named(bad).has_value()) << bad;
  }
}

namespace {

// The init segment and every segment after it, as a player appends them.
std::string played_through(PreviewSource &preview, const std::string &init) {
  std::string all = init;
  for (std::size_t i = 0; i < preview.plan().count; ++i) {
    auto segment = preview.media_segment(i);
    EXPECT_TRUE(segment.ok()) << i;
    all += segment ? *segment : "";
  }
  return all;
}

// The first channel of the first sound track of `file`, at 48 kHz.
std::vector<float> samples_of(const std::string &file) {
  auto run = process::Command(test::ffmpeg_path())
                 .args({"-v", "error", "-i", file, "-map", "0:a:0", "-af",
                        "pan=mono|c0=c0", "-ar", "48000", "-f", "f32le", "-"})
                 .run(test::kChildLimit);
  std::vector<float> out;
  if (run.ok()) {
    out.resize(run->stdout_bytes.size() / sizeof(float));
    std::memcpy(out.data(), run->stdout_bytes.data(),
                out.size() * sizeof(float));
  }
  return out;
}

// The segments' sound as a player's source buffer keeps it (each segment
// appended takes the place of what was there over its own span), decoded
// in one run as the player plays it through: the first channel.
std::vector<float> heard_through(PreviewSource &preview,
                                 const std::string &init,
                                 const std::string &file) {
  std::map<std::int64_t, PacketPtr> buffer; // by time shown, microseconds
  std::vector<float> out;
  CodecPtr decoder;
  for (std::size_t i = 0; i < preview.plan().count; ++i) {
    auto segment = preview.media_segment(i);
    EXPECT_TRUE(segment.ok()) << i;
    test::write_file(file, init + (segment ? *segment : ""));
    auto input = LibavInput::open(file);
    EXPECT_TRUE(input.ok()) << i;
    if (!input) {
      return out;
    }
    const int a = av_find_best_stream(input->get(), AVMEDIA_TYPE_AUDIO, -1, -1,
                                      nullptr, 0);
    if (a < 0) {
      ADD_FAILURE() << "no sound in segment " << i;
      return out;
    }
    const AVStream *st = input->get()->streams[a];
    if (!decoder) {
      auto opened = open_decoder(st, "the sound");
      EXPECT_TRUE(opened.ok());
      decoder = opened ? std::move(*opened) : nullptr;
    }
    std::vector<PacketPtr> packets;
    for (PacketPtr p(av_packet_alloc());
         av_read_frame(input->get(), p.get()) >= 0;
         p.reset(av_packet_alloc())) {
      if (p->stream_index == a) {
        av_packet_rescale_ts(p.get(), st->time_base, kMicroseconds);
        packets.push_back(std::move(p));
      }
    }
    if (packets.empty()) {
      continue;
    }
    const std::int64_t lo = packets.front()->pts;
    const std::int64_t hi = packets.back()->pts + packets.back()->duration;
    buffer.erase(buffer.lower_bound(lo), buffer.lower_bound(hi));
    for (PacketPtr &p : packets) {
      buffer[p->pts] = std::move(p);
    }
  }
  const FramePtr frame(av_frame_alloc());
  for (auto &[at, p] : buffer) {
    if (!decoder || avcodec_send_packet(decoder.get(), p.get()) < 0) {
      continue;
    }
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      const auto *samples = reinterpret_cast<const float *>(frame->data[0]);
      out.insert(out.end(), samples, samples + frame->nb_samples);
    }
  }
  return out;
}

// How cleanly each 10 ms of `x` is a 440 Hz tone: the tone fitted to the
// block against what is left (dB). A seam that loses or repeats samples,
// or a frame decoded without the one before, leaves a block far below
// the rest.
std::vector<double> tone_clarity(const std::vector<float> &x) {
  constexpr std::size_t kBlock = 480;
  const double w = 2 * M_PI * 440 / 48000;
  std::vector<double> out;
  for (std::size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t i = at; i < at + kBlock; ++i) {
      const double s = std::sin(w * static_cast<double>(i));
      const double c = std::cos(w * static_cast<double>(i));
      ss += s * s;
      sc += s * c;
      cc += c * c;
      xs += x[i] * s;
      xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double tone = 0, rest = 0;
    for (std::size_t i = at; i < at + kBlock; ++i) {
      const double fit = a * std::sin(w * static_cast<double>(i)) +
                         b * std::cos(w * static_cast<double>(i));
      tone += fit * fit;
      rest += (x[i] - fit) * (x[i] - fit);
    }
    out.push_back(10 * std::log10(tone / std::max(rest, 1e-12)));
  }
  return out;
}

} // namespace

// Sound the fragments cannot carry (PCM, FLAC, Vorbis, DTS, TrueHD) is
// made again as AAC for the preview:
// every segment's, each decodable alone, and their sound, played one
// after another, one unbroken tone as long as the source's. (The Vorbis
// file's keyframes lie 3 ms past the windows: its segments overlap.)
TEST_F(Preview, SoundTheFragmentsCannotCarryIsHeardAsAac) {
  const struct {
    const char *file;
    const char *options;
  } cases[] = {
      {"studio.mov", "-c:v libx264 -preset ultrafast -g 48 -c:a pcm_s16le"},
      {"film.mkv", "-c:v libx264 -preset ultrafast -g 48 -c:a flac"},
      {"web.mkv", "-c:v libx264 -preset ultrafast -g 48 -c:a libvorbis"},
      {"disc.m2ts",
       "-c:v libx264 -preset ultrafast -g 48 -c:a dca -strict -2 -ac 2"},
      {"movie.mkv",
       "-c:v libx264 -preset ultrafast -g 48 -c:a truehd -strict -2 -ac 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string source = dir_ / c.file;
    make_video(source, c.options, 6);
    auto opened = open_preview(source);
    ASSERT_TRUE(opened.ok()) << opened.error();
    PreviewSource &preview = **opened;
    ASSERT_TRUE(preview.plan().segments) << preview.plan().reason;
    EXPECT_NE(preview.plan().mime.find(",mp4a.40.2\""), std::string::npos)
        << preview.plan().mime;
    auto init = preview.init_segment();
    ASSERT_TRUE(init.ok()) << init.error();
    const std::string alone = dir_ / "alone.mp4";
    for (const DecodeReport &d : decode_segments(preview, *init, alone)) {
      EXPECT_EQ(d.errors, "");
    }
    const std::vector<float> heard =
        heard_through(preview, *init, dir_ / "part.mp4");
    EXPECT_NEAR(static_cast<double>(heard.size()),
                static_cast<double>(samples_of(source).size()), 2048);
    const std::vector<double> clarity = tone_clarity(heard);
    ASSERT_GT(clarity.size(), 20U);
    // The first 40 ms and the last 20 hold the encoders' start and end
    // (Vorbis's own, in the source, takes 30 ms to settle).
    const auto worst = std::min_element(clarity.begin() + 4, clarity.end() - 2);
    EXPECT_GT(*worst, 25.0) << "at " << (worst - clarity.begin()) * 10 << " ms";
  }

  // A camera's PCM in MOV: what is heard is the source's, at its times.
  const std::string camera =
      std::string(REAL_WORLD_DIR) + "/sowt-with-video.mov";
  if (!std::filesystem::exists(camera)) {
    return;
  }
  auto opened = open_preview(camera);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE((*opened)->plan().segments);
  auto init = (*opened)->init_segment();
  ASSERT_TRUE(init.ok()) << init.error();
  for (const DecodeReport &d :
       decode_segments(**opened, *init, dir_ / "alone.mp4")) {
    EXPECT_EQ(d.errors, "");
  }
  const std::vector<float> heard =
      heard_through(**opened, *init, dir_ / "part.mp4");
  const std::vector<float> source = samples_of(camera);
  ASSERT_NEAR(static_cast<double>(heard.size()),
              static_cast<double>(source.size()), 2048);
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < std::min(heard.size(), source.size()); ++i) {
    signal += double(source[i]) * source[i];
    noise += double(heard[i] - source[i]) * (heard[i] - source[i]);
  }
  EXPECT_GT(10 * std::log10(signal / std::max(noise, 1e-12)), 15);
}

// MPEG-1 video, which no player here shows, is made again as H.264 at
// the source's size: each segment decodes alone from a keyframe, and the
// segments show every frame of the source once, at its time.
TEST_F(Preview, MpegOneVideoIsShownAsH264) {
  const std::string old = dir_ / "old.ts";
  // Open groups of 12 with B-frames, as broadcast and disc encoders write.
  make_video(old, "-c:v mpeg1video -g 12 -bf 2 -q:v 3 -c:a mp2", 5);
  auto opened = open_preview(old);
  ASSERT_TRUE(opened.ok()) << opened.error();
  PreviewSource &preview = **opened;
  ASSERT_TRUE(preview.plan().segments);
  EXPECT_EQ(preview.plan().mime.rfind("video/mp4; codecs=\"avc1.", 0), 0U)
      << preview.plan().mime;
  auto init = preview.init_segment();
  ASSERT_TRUE(init.ok()) << init.error();
  std::vector<double> shown;
  for (const DecodeReport &d :
       decode_segments(preview, *init, dir_ / "alone.mp4")) {
    EXPECT_EQ(d.errors, "");
    shown.insert(shown.end(), d.times.begin(), d.times.end());
  }
  std::vector<double> source = decode(old).times;
  const double origin = start_time(old);
  for (double &t : source) {
    t -= origin;
  }
  // The first frame is shown from zero, with the sound.
  ASSERT_FALSE(source.empty());
  std::sort(source.begin(), source.end());
  EXPECT_LT(source.front(), 0.1);
  source.front() = 0;
  EXPECT_EQ(sorted_once(shown), sorted_once(source));
  EXPECT_EQ(shown.size(), source.size()) << "a frame in two segments";
  const std::string whole = dir_ / "whole.mp4";
  test::write_file(whole, played_through(preview, *init));
  EXPECT_EQ(
      ffprobe({"-v", "error", "-select_streams", "v", "-show_entries",
               "stream=codec_name,width,height", "-of", "csv=p=0", whole}),
      "h264,160,120\n");
  // Each frame's picture is its source frame's.
  auto compared =
      process::Command(test::ffmpeg_path())
          .args({"-v", "info", "-i", whole, "-i", old, "-lavfi",
                 "[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a]["
                 "b]psnr",
                 "-f", "null", "-"})
          .run(test::kChildLimit);
  ASSERT_TRUE(compared.ok());
  const auto least = compared->stderr_bytes.find(" min:");
  ASSERT_NE(least, std::string::npos) << compared->stderr_bytes;
  EXPECT_GT(std::stod(compared->stderr_bytes.substr(least + 5)), 30);
}
