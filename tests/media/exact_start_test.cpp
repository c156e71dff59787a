// Exact start proved frame by frame: sources of each kind are cut between
// keyframes and the clip is decoded by FFmpeg and compared with the source.

#include "fake_ffmpeg.hpp"
#include "media/exact/plan.hpp"
#include "media/generate.hpp"
#include "media/libav/input.hpp"
#include "media/packed_avi.hpp"
#include "media/trim.hpp"
#include "process/runner.hpp"
#include "support.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdlib.h>
#include <tuple>

using namespace snip;
using namespace snip::media;
using snip::process::Command;
using snip::test::ffprobe;
using snip::test::make_video;
using snip::test::start_time;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr double kFrame = 1.0 / 24;
constexpr double kAudioFrame = 1024.0 / 48000;

// A file's video decoded to raw pictures in the order they are shown.
struct Decoded {
  std::vector<std::string> frames;
  std::vector<double> times; // seconds from the file's start
  // Each frame's aspect ratio and colour properties, in one line.
  std::vector<std::string> looks;
};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A frame with side data gets an empty field for it.
    while (!line.empty() && line.back() == ',') {
      line.pop_back();
    }
    if (!line.empty()) {
      out.push_back(line);
    }
  }
  return out;
}

std::vector<double> numbers(const std::string &text) {
  std::vector<double> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line != "N/A") {
      out.push_back(std::stod(line));
    }
  }
  return out;
}

Decoded decode(const std::string &file, const std::string &pix_fmt) {
  Decoded d;
  const std::string raw = file + ".yuv";
  auto out =
      Command(test::ffmpeg_path())
          .args({"-v", "error", "-y", "-i", file, "-map", "0:v:0", "-fps_mode",
                 "passthrough", "-f", "rawvideo", "-pix_fmt", pix_fmt, raw})
          .run(test::kChildLimit);
  EXPECT_TRUE(out.ok() && out->exit_code == 0)
      << "decoding " << file << ": " << (out.ok() ? "" : out.error());
  if (!out.ok()) {
    return d;
  }
  const std::string pictures = test::read_file(raw);
  const std::size_t bytes = kWidth * kHeight * 3 / 2 *
                            (pix_fmt.find("10") != std::string::npos ? 2 : 1);
  for (std::size_t at = 0; at + bytes <= pictures.size(); at += bytes) {
    d.frames.push_back(pictures.substr(at, bytes));
  }
  const double origin = start_time(file);
  for (const std::string &line : lines_of(ffprobe(
           {"-v", "error", "-select_streams", "v:0", "-show_entries",
            "frame=best_effort_timestamp_time", "-of", "csv=p=0", file}))) {
    const auto t = numbers(line);
    if (!t.empty()) {
      d.times.push_back(t[0] - origin);
    } else if (d.times.size() >= 2) {
      // AVI keeps decode times only: the picture a reordering decoder
      // lets go at the end has none, and is shown a frame after the last.
      d.times.push_back(2 * d.times.back() - d.times[d.times.size() - 2]);
    }
  }
  std::sort(d.times.begin(), d.times.end());
  d.looks = lines_of(ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       "frame=sample_aspect_ratio,color_primaries,color_transfer,color_space,"
       "color_range,interlaced_frame,top_field_first",
       "-of", "csv=p=0", file}));
  return d;
}

std::string rotation(const std::string &file) {
  return ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream_side_data=rotation", "-of", "csv=p=0", file});
}

// Peak signal to noise ratio of two pictures, in dB.
double psnr(const std::string &a, const std::string &b, bool ten_bit) {
  double sum = 0;
  std::size_t n = 0;
  if (ten_bit) {
    for (std::size_t i = 0; i + 1 < a.size(); i += 2, ++n) {
      const int x = static_cast<unsigned char>(a[i]) |
                    (static_cast<unsigned char>(a[i + 1]) << 8);
      const int y = static_cast<unsigned char>(b[i]) |
                    (static_cast<unsigned char>(b[i + 1]) << 8);
      sum += static_cast<double>(x - y) * (x - y);
    }
  } else {
    for (std::size_t i = 0; i < a.size(); ++i, ++n) {
      const int d =
          static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
      sum += static_cast<double>(d) * d;
    }
  }
  const double peak = ten_bit ? 1023 : 255;
  return sum == 0 ? 99 : 10 * std::log10(peak * peak / (sum / n));
}

struct Case {
  const char *name;
  const char *source; // file name; its extension picks the container
  const char *options;
  const char *clip; // file name of the clip
  double start;
  double end;
  bool copies; // a clean keyframe lies between the points
  const char *pix_fmt;
  // An AVI made again with its B-frames packed, as Video for Windows
  // encoders wrote them.
  bool packed = false;
};

// Keyframes every two seconds; the in point lies between two of them.
constexpr const char *kX264 = "-c:v libx264 -preset veryfast -g 48 -c:a aac";
constexpr const char *kVp9 =
    "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 48 -c:a libopus";
constexpr const char *kMpeg2 = "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2";
constexpr const char *kAv1 =
    "-c:v libaom-av1 -usage realtime -cpu-used 8 -g 48 "
    "-c:a libopus";
constexpr const char *kMpeg4Avi =
    "-c:v mpeg4 -g 48 -bf 2 -q:v 3 -c:a libmp3lame";
constexpr const char *kX265 =
    "-c:v libx265 -preset veryfast -x265-params keyint=48:log-level=error "
    "-c:a aac";

const Case kCases[] = {
    {"H264ClosedGopMp4", "a.mp4", kX264, "clip.mp4", 2.71, 5.3, true,
     "yuv420p"},
    {"H264ClosedGopMov", "a.mov", kX264, "clip.mov", 2.71, 5.3, true,
     "yuv420p"},
    {"H264ClosedGopMkv", "a.mkv", kX264, "clip.mkv", 2.71, 5.3, true,
     "yuv420p"},
    {"H264ClosedGopTs", "a.ts", kX264, "clip.ts", 2.71, 5.3, true, "yuv420p"},
    {"H264TsIntoMp4", "a.ts", kX264, "clip.mp4", 0.5, 3.2, true, "yuv420p"},
    // A phone's portrait video with a pixel aspect ratio and colour tags.
    {"H264PhoneMov", "a.mov",
     "-vf setsar=4/3 -c:v libx264 -preset veryfast -g 48 -color_primaries "
     "bt709 -color_trc bt709 -colorspace bt709 -color_range tv "
     "-metadata:s:v:0 rotate=90 -c:a aac",
     "clip.mov", 2.71, 5.3, true, "yuv420p"},
    {"H264TenBitMp4", "a.mp4",
     "-c:v libx264 -preset veryfast -g 48 -pix_fmt yuv420p10le -c:a aac",
     "clip.mp4", 2.71, 5.3, true, "yuv420p10le"},
    // Keyframes that are not IDR pictures: nothing after the in point is
    // clean, so the clip is encoded to its end.
    {"H264OpenGopMp4", "a.mp4",
     "-c:v libx264 -preset veryfast -x264-params open-gop=1:keyint=48 -c:a aac",
     "clip.mp4", 2.71, 5.3, false, "yuv420p"},
    {"H264VariableRateMp4", "a.mp4",
     "-vf select='lt(t,2)+not(mod(n,3))' -fps_mode vfr "
     "-c:v libx264 -preset veryfast -g 24 -c:a aac",
     "clip.mp4", 2.3, 5.3, true, "yuv420p"},
    // Open GOPs: the copy starts at a CRA picture whose leading pictures
    // the head shows.
    {"HevcOpenGopMkv", "a.mkv", kX265, "clip.mkv", 2.71, 5.3, true, "yuv420p"},
    {"HevcOpenGopMp4", "a.mp4", kX265, "clip.mp4", 2.71, 5.3, true, "yuv420p"},
    {"HevcTenBitMov", "a.mov",
     "-c:v libx265 -preset veryfast -pix_fmt yuv420p10le "
     "-x265-params keyint=48:log-level=error -c:a aac",
     "clip.mov", 2.71, 5.3, true, "yuv420p10le"},
    {"HevcTs", "a.ts", kX265, "clip.ts", 2.71, 5.3, true, "yuv420p"},
    {"HevcTenBitMkv", "a.mkv",
     "-c:v libx265 -preset veryfast -pix_fmt yuv420p10le "
     "-x265-params keyint=48:log-level=error -c:a aac",
     "clip.mkv", 2.71, 5.3, true, "yuv420p10le"},
    // Opus, whose ends Matroska says to the sample.
    {"H264OpusMkv", "a.mkv", "-c:v libx264 -preset veryfast -g 48 -c:a libopus",
     "clip.mkv", 2.71, 5.3, true, "yuv420p"},
    // A recording's clock that starts an hour in.
    {"H264TsAt3600", "a.ts",
     "-c:v libx264 -preset veryfast -g 48 -c:a aac -output_ts_offset 3600",
     "clip.ts", 2.71, 5.3, true, "yuv420p"},
    // Web and screen recordings: VP9 and VP8 joined frame by frame.
    {"Vp9Webm", "a.webm", kVp9, "clip.webm", 2.71, 5.3, true, "yuv420p"},
    {"Vp8Webm", "a.webm",
     "-c:v libvpx -deadline realtime -cpu-used 8 -g 48 -c:a libopus",
     "clip.webm", 2.71, 5.3, true, "yuv420p"},
    {"Vp9Mp4", "a.mp4",
     "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 48 -c:a aac",
     "clip.mp4", 2.71, 5.3, true, "yuv420p"},
    {"Vp9TenBitMkv", "a.mkv",
     "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 48 -pix_fmt "
     "yuv420p10le -c:a libopus",
     "clip.mkv", 2.71, 5.3, true, "yuv420p10le"},
    // AV1 as screen recorders and encoders of archives write it.
    {"Av1Mkv", "a.mkv", kAv1, "clip.mkv", 2.71, 5.3, true, "yuv420p"},
    // Broadcast and disc recordings: MPEG-2 in open groups of 12 with
    // B-frames, whose leading pictures the copy's first I-picture loses.
    {"Mpeg2OpenGopTs", "a.ts", kMpeg2, "clip.ts", 2.71, 5.3, true, "yuv420p"},
    {"Mpeg2Ac3M2ts", "a.m2ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a ac3",
     "clip.m2ts", 2.71, 5.3, true, "yuv420p"},
    {"Mpeg2Mkv", "a.mkv", kMpeg2, "clip.mkv", 2.71, 5.3, true, "yuv420p"},
    // A program stream, as DVD recorders and capture cards write, whose
    // muxer times only the pictures that start a packet.
    {"Mpeg2Mpg", "a.mpg", kMpeg2, "clip.mpg", 2.71, 5.3, true, "yuv420p"},
    {"Mpeg2TsIntoMpg", "a.ts", kMpeg2, "clip.mpg", 2.71, 5.3, true, "yuv420p"},
    // A DVD's VOB: MPEG-2 and AC-3 in a program stream.
    {"Mpeg2Ac3Vob", "a.vob", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a ac3",
     "clip.vob", 2.71, 5.3, true, "yuv420p"},
    // TV: interlaced H.264 (MBAFF), and MPEG-2, top field first.
    {"H264InterlacedTs", "a.ts",
     "-c:v libx264 -preset veryfast -g 48 -flags +ildct+ilme -top 1 -c:a aac",
     "clip.ts", 2.71, 5.3, true, "yuv420p"},
    {"H264InterlacedBottomFirstMkv", "a.mkv",
     "-c:v libx264 -preset veryfast -g 48 -flags +ildct+ilme -top 0 -c:a aac",
     "clip.mkv", 2.71, 5.3, true, "yuv420p"},
    {"Mpeg2InterlacedTs", "a.ts",
     "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -flags +ildct+ilme -top 1 -c:a mp2",
     "clip.ts", 2.71, 5.3, true, "yuv420p"},
    // Old camera and archive files: MPEG-4 Part 2 with B-frames.
    {"Mpeg4Mp4", "a.mp4", "-c:v mpeg4 -g 48 -bf 2 -q:v 3 -c:a aac", "clip.mp4",
     2.71, 5.3, true, "yuv420p"},
    {"Mpeg4Mkv", "a.mkv", "-c:v mpeg4 -g 48 -bf 2 -q:v 3 -c:a aac", "clip.mkv",
     2.71, 5.3, true, "yuv420p"},
    {"Av1Mp4", "a.mp4",
     "-c:v libaom-av1 -usage realtime -cpu-used 8 -g 48 -c:a aac", "clip.mp4",
     2.71, 5.3, true, "yuv420p"},
    // AVI keeps decode times only; its B-frames as FFmpeg writes them, and
    // packed.
    {"Mpeg4BframesAvi", "a.avi", kMpeg4Avi, "clip.avi", 2.71, 5.3, true,
     "yuv420p"},
    {"Mpeg4AviIntoMkv", "a.avi", kMpeg4Avi, "clip.mkv", 2.71, 5.3, true,
     "yuv420p"},
    {"Mpeg4PackedAvi", "a.avi", kMpeg4Avi, "clip.avi", 2.71, 5.3, true,
     "yuv420p", true},
    {"Mpeg4PackedAviIntoMp4", "a.avi", kMpeg4Avi, "clip.mp4", 2.71, 5.3, true,
     "yuv420p", true},
};

// GStreamer decoding a clip to the end. Its threaded decoders now and then
// never end a stream (seen on HEVC here, once in some hundred runs): a run
// that hangs is asked once more.
Result<process::Output> gst_decode(const std::string &clip) {
  const Command gst =
      Command("/usr/bin/gst-launch-1.0")
          .args({"-v", "filesrc", "location=" + clip, "!", "decodebin", "!",
                 "video/x-raw", "!", "fakesink", "silent=false", "sync=false"});
  constexpr std::chrono::seconds kLimit{30};
  auto out = gst.run(kLimit);
  if (!out.ok()) {
    std::cerr << "GStreamer gave " << out.error() << " on " << clip
              << "; asked once more\n";
    out = gst.run(kLimit);
  }
  return out;
}

// Random cut points: SNIP_EXACT_SEED repeats a run's draw, which a failure
// names.
unsigned draw_seed() {
  const char *given = std::getenv("SNIP_EXACT_SEED"); // NOLINT
  return given != nullptr
             ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
             : std::random_device{}();
}
const unsigned kSeed = draw_seed();

// Which ends are cut on the exact frame.
enum class Ends { Start, Both, End };

class ExactStart : public ::testing::TestWithParam<std::tuple<Case, Ends>> {
protected:
  test::TempDir dir_;
};

// The end of the last audio packet, in seconds.
double audio_end(const std::string &file) {
  double end = 0;
  for (const std::string &line : lines_of(ffprobe(
           {"-v", "error", "-select_streams", "a:0", "-show_entries",
            "packet=pts_time,duration_time", "-of", "csv=p=0", file}))) {
    const std::size_t comma = line.find(',');
    if (comma != std::string::npos) {
      end = std::max(end, std::stod(line.substr(0, comma)) +
                              std::stod(line.substr(comma + 1)));
    }
  }
  return end;
}

// When the decoded sound ends, in seconds: what a decoder gives after the
// padding it is told to drop.
double decoded_audio_end(const std::string &file) {
  const auto rate =
      numbers(ffprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                       "stream=sample_rate", "-of", "csv=p=0", file}));
  double end = 0;
  for (const std::string &line : lines_of(
           ffprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                    "frame=pts_time,nb_samples", "-of", "csv=p=0", file}))) {
    double at = 0;
    int samples = 0;
    if (!rate.empty() &&
        std::sscanf(line.c_str(), "%lf,%d", &at, &samples) == 2) {
      end = std::max(end, at + samples / rate[0]);
    }
  }
  return end;
}

TEST_P(ExactStart, ClipStartsOnTheInPointAndCopiesTheRestUnchanged) {
  const auto &[c, ends] = GetParam();
  SCOPED_TRACE(::testing::Message() << "cut from " << c.start << " to " << c.end
                                    << " s (SNIP_EXACT_SEED=" << kSeed << ")");
  const bool exact_start = ends != Ends::End;
  const bool exact_end = ends != Ends::Start;
  const std::string source = dir_ / c.source;
  const std::string clip = dir_ / c.clip;
  make_video(source, c.options, 7);
  if (c.packed) {
    test::pack_b_frames(source);
  }

  TrimRequest request{source, clip, c.start,     c.end,
                      false,  {},   exact_start, exact_end};
  auto input = LibavInput::open_probed(source);
  ASSERT_TRUE(input.ok()) << input.error();
  auto plan = plan_exact(*input, request);
  ASSERT_TRUE(plan.ok()) << plan.error();
  if (ends == Ends::Start) {
    EXPECT_EQ(plan->copies, c.copies);
  }
  TrimProcess slot;
  std::vector<TrimProgress> messages;
  ASSERT_TRUE(trim_video(test::ffmpeg_path(), slot, request,
                         [&](const TrimProgress &p) { messages.push_back(p); })
                  .ok());
  ASSERT_FALSE(messages.empty());
  ASSERT_EQ(messages.back().status, TrimStatus::Done)
      << messages.back().error.value_or("");
  double last = 0;
  for (const TrimProgress &m : messages) {
    EXPECT_GE(m.progress, last) << "one bar that never goes back";
    last = m.progress;
  }

  // FFmpeg decodes the clip without a word.
  auto check = Command(test::ffmpeg_path())
                   .args({"-v", "error", "-i", clip, "-f", "null", "-"})
                   .run(test::kChildLimit);
  ASSERT_TRUE(check.ok()) << "ffmpeg's decode: " << check.error();
  EXPECT_EQ(check->exit_code, 0);
  EXPECT_EQ(check->stderr_bytes, "");

  // So does the player's GStreamer, every frame of it.
  auto gst = gst_decode(clip);
  ASSERT_TRUE(gst.ok()) << "GStreamer's decode: " << gst.error();
  EXPECT_EQ(gst->exit_code, 0) << gst->stderr_bytes;
  EXPECT_EQ(gst->stdout_bytes.find("ERROR"), std::string::npos);
  std::size_t buffers = 0;
  for (std::size_t at = gst->stdout_bytes.find("chain");
       at != std::string::npos; at = gst->stdout_bytes.find("chain", at + 1)) {
    ++buffers;
  }

  const bool ten_bit = std::string(c.pix_fmt).find("10") != std::string::npos;
  const Decoded src = decode(source, c.pix_fmt);
  const Decoded out = decode(clip, c.pix_fmt);
  ASSERT_EQ(src.frames.size(), src.times.size());
  ASSERT_FALSE(out.frames.empty());
  EXPECT_EQ(buffers, out.frames.size());
  EXPECT_EQ(rotation(clip), rotation(source));

  // The clip's first frame: the one shown at the in point, or the keyframe
  // a copy starts from; then the frames up to the out point.
  const double from = exact_start ? c.start : plan->start_secs;
  // The frame shown at the in point is the last whose time, to the
  // microsecond, is at or before it: the clip's first. The frame shown at
  // the out point is the first left out, wherever in it the point falls.
  const auto shown_at = [&](double t) {
    const auto micros = [](double x) { return std::llround(x * 1e6); };
    std::size_t at = 0;
    for (std::size_t i = 0; i < src.times.size(); ++i) {
      at = micros(src.times[i]) <= micros(t) ? i : at;
    }
    return at;
  };
  const std::size_t first = shown_at(from);
  const std::size_t before_end = shown_at(c.end);
  const std::size_t wanted = before_end - first;
  EXPECT_NEAR(plan->start_secs, src.times[first], 0.001);
  // Every message of the run says how many frames it encodes: at the
  // start, those shown from the in point up to the copy's keyframe.
  for (const TrimProgress &m : messages) {
    if (m.status != TrimStatus::Trimming) {
      continue;
    }
    ASSERT_TRUE(m.encoded_frames.has_value());
    EXPECT_EQ(m.encoded_frames->first, plan->head.pts.size());
    EXPECT_EQ(m.encoded_frames->second, plan->tail.pts.size());
  }
  if (exact_start && plan->copies) {
    // (ffprobe's times come rounded to the microsecond.)
    EXPECT_EQ(plan->head.pts.size(),
              shown_at(plan->keyframe_secs + 1e-5) - first);
  }
  ASSERT_EQ(src.looks.size(), src.frames.size());
  ASSERT_EQ(out.looks.size(), out.frames.size());
  EXPECT_EQ(out.looks.front(), src.looks[first])
      << "the encoded frames keep the aspect ratio and colours";
  if (exact_end) {
    EXPECT_EQ(out.frames.size(), wanted)
        << "each frame shown from in to out once, and no other";
  } else {
    // A copy ends on whole packets: past the frames before the out point's
    // come at most that frame and the two pictures the last ones refer to
    // (B-frames as references).
    EXPECT_GE(out.frames.size(), wanted);
    EXPECT_LE(out.frames.size(), wanted + 3);
  }

  // The done message tells what the clip was read back to hold.
  const auto &proof = messages.back().proof;
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->frames, out.frames.size());
  EXPECT_EQ(proof->decode_errors, std::vector<std::string>{});
  ASSERT_TRUE(proof->first_secs.has_value() && proof->last_secs.has_value());
  EXPECT_NEAR(*proof->first_secs, src.times[first], 0.001);
  // The clip's pictures are the source's from its first on, less the ones
  // a copy leaves out past the out point.
  EXPECT_NEAR(*proof->last_secs,
              src.times[first] + out.times.back() - out.times.front(), 0.001);
  ASSERT_TRUE(proof->audio_start.has_value() && proof->audio_end.has_value());
  // AVI keeps decode slots only: a decoder that reorders shows the first
  // picture a frame after the sound starts, in the source as in the clip.
  const bool slots = std::string(c.clip).ends_with(".avi");
  EXPECT_NEAR(*proof->audio_start, slots ? -kFrame : 0, kAudioFrame + 0.0005);
  if (exact_end) {
    EXPECT_NEAR(*proof->audio_end, 0, kAudioFrame + 0.0005);
  }

  // The done box's pictures: the clip's ends as a player shows them,
  // stretched by the pixel aspect and turned.
  const auto shape = lines_of(ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=width,height,sample_aspect_ratio", "-of", "csv=p=0", source}));
  ASSERT_FALSE(shape.empty());
  double aspect = 0;
  {
    int w = 0, h = 0, sn = 1, sd = 1;
    std::sscanf(shape[0].c_str(), "%d,%d,%d:%d", &w, &h, &sn, &sd);
    aspect = static_cast<double>(w) * std::max(sn, 1) / std::max(sd, 1) / h;
  }
  const auto turns = numbers(rotation(source));
  if (!turns.empty() && std::lround(std::abs(turns[0])) % 180 == 90) {
    aspect = 1 / aspect;
  }
  for (const std::string *url : {&proof->first_picture, &proof->last_picture}) {
    ASSERT_EQ(url->rfind("data:image/jpeg;base64,", 0), 0U);
    const auto size =
        lines_of(ffprobe({"-v", "error", "-show_entries", "stream=width,height",
                          "-of", "csv=p=0", *url}));
    ASSERT_EQ(size.size(), 1U) << "the picture decodes";
    int w = 0, h = 0;
    std::sscanf(size[0].c_str(), "%d,%d", &w, &h);
    EXPECT_NEAR(static_cast<double>(w) / h, aspect, 0.03) << size[0];
  }

  // Encoded at the start up to the copy's keyframe, and at the end the
  // tail; everything between copied bit for bit.
  const std::size_t key =
      plan->copies ? static_cast<std::size_t>(
                         std::lower_bound(src.times.begin(), src.times.end(),
                                          plan->keyframe_secs - 0.0005) -
                         src.times.begin()) -
                         first
                   : out.frames.size();
  EXPECT_EQ(key, plan->copies ? plan->head.pts.size() : key);
  const std::size_t tail_from =
      wanted - std::min(wanted, plan->tail.pts.size());
  if (exact_start) {
    ASSERT_GT(key, 0U) << "the in point lies between keyframes";
  }
  for (std::size_t j = 0; j < wanted && j < out.frames.size(); ++j) {
    if (j < key || j >= tail_from) {
      EXPECT_GE(psnr(out.frames[j], src.frames[first + j], ten_bit), 40.0)
          << "encoded frame " << j;
    } else {
      EXPECT_TRUE(out.frames[j] == src.frames[first + j])
          << "copied frame " << j << " differs from the source's";
    }
  }

  // Audio starts with the picture, and the clip lasts from in to out.
  std::vector<double> starts;
  for (const char *kind : {"v:0", "a:0"}) {
    const auto s = numbers(
        ffprobe({"-v", "error", "-select_streams", kind, "-show_entries",
                 "stream=start_time", "-of", "csv=p=0", clip}));
    ASSERT_FALSE(s.empty()) << kind;
    starts.push_back(s.front());
  }
  EXPECT_NEAR(starts[0], starts[1], kAudioFrame + 0.0005);
  // An MP4 or MOV says exactly where the sound starts and ends: with the
  // picture's first and last frames.
  const std::string kind = std::filesystem::path(clip).extension().string();
  const bool edits = kind == ".mp4" || kind == ".mov";
  if (edits && exact_start) {
    EXPECT_NEAR(starts[0], starts[1], 0.0005);
    EXPECT_NEAR(*proof->audio_start, 0, 0.0005);
  }
  // Matroska's discard padding says where Opus ends, to its millisecond
  // clock: the decoded sound ends with the picture.
  const bool opus = std::string(c.options).find("libopus") != std::string::npos;
  // The last frame lasts as long as it does in the source (a variable
  // rate's frames differ).
  const std::size_t last_src = first + out.frames.size() - 1;
  const double last_length = last_src + 1 < src.times.size()
                                 ? src.times[last_src + 1] - src.times[last_src]
                                 : kFrame;
  const double lasts = out.times.back() + last_length - out.times.front();
  // To where the first frame left out would be shown, at least.
  if (before_end < src.times.size()) {
    EXPECT_GE(lasts, src.times[before_end] - src.times[first] - 0.001);
  }
  if (exact_end) {
    EXPECT_LE(lasts, c.end - src.times[first] + kFrame + 0.001);
    // ...and ends with it, where the first frame left out would be shown.
    ASSERT_LT(before_end, src.times.size());
    // From the first frame's own time: Matroska's stream start, as
    // ffprobe tells it, is at times the sound's. AVI keeps no packet's
    // time shown: its frames tell it.
    const auto shown = numbers(
        ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                 clip.ends_with(".avi") ? "frame=best_effort_timestamp_time"
                                        : "packet=pts_time",
                 "-of", "csv=p=0", clip}));
    ASSERT_FALSE(shown.empty());
    const double video_end = *std::min_element(shown.begin(), shown.end()) +
                             src.times[before_end] - src.times[first];
    EXPECT_NEAR(audio_end(clip), video_end,
                edits ? 0.0005 : kAudioFrame + 0.0005);
    if (edits) {
      EXPECT_NEAR(*proof->audio_end, 0, 0.0005);
    }
    if (opus) {
      EXPECT_NEAR(decoded_audio_end(clip), video_end, 0.0015);
      EXPECT_NEAR(*proof->audio_end, 0, 0.0015);
    }
  } else {
    // The copy's last frames may refer to a picture shown up to a reorder
    // depth (four frames here) after the out point, which the clip keeps.
    EXPECT_LE(lasts, c.end - src.times[first] + 5 * kFrame + 0.001);
  }
}

std::string name_of(const ::testing::TestParamInfo<std::tuple<Case, Ends>> &p) {
  const auto &[c, ends] = p.param;
  const char *suffix[] = {"", "BothEnds", "EndOnly"};
  return std::string(c.name) + suffix[static_cast<int>(ends)];
}

INSTANTIATE_TEST_SUITE_P(Sources, ExactStart,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Ends::Start,
                                                              Ends::Both)),
                         name_of);

// The same sources cut at points drawn at random between keyframes (every
// two seconds).
std::vector<Case> random_points(std::initializer_list<Case> sources) {
  std::mt19937 draw(kSeed);
  std::uniform_int_distribution<int> interval(0, 2);
  std::uniform_real_distribution<double> within(0.1, 1.9);
  std::vector<Case> cases;
  for (Case c : sources) {
    const int from = interval(draw);
    c.start = std::round((2.0 * from + within(draw)) * 1000) / 1000;
    const int to = std::uniform_int_distribution<int>(from, 3)(draw);
    c.end = std::round((2.0 * to + within(draw)) * 1000) / 1000;
    c.end = std::min(6.9, std::max(c.end, c.start + 0.3));
    cases.push_back(c);
  }
  return cases;
}

const std::vector<Case> kRandom =
    random_points({kCases[0], kCases[7], kCases[13], kCases[14]});
INSTANTIATE_TEST_SUITE_P(RandomPoints, ExactStart,
                         ::testing::Combine(::testing::ValuesIn(kRandom),
                                            ::testing::Values(Ends::Both)),
                         name_of);

// Without an exact start the copy starts at the keyframe before the in
// point and ends exactly all the same.
const Case kEndOnly[] = {kCases[0], kCases[3], kCases[7], kCases[9]};
INSTANTIATE_TEST_SUITE_P(Copies, ExactStart,
                         ::testing::Combine(::testing::ValuesIn(kEndOnly),
                                            ::testing::Values(Ends::End)),
                         name_of);

} // namespace

namespace {

// Points the trim's private folder at a folder the test can look into.
class ScopedTmpdir {
public:
  explicit ScopedTmpdir(const std::string &path) {
    const char *old = std::getenv("TMPDIR"); // NOLINT
    if (old != nullptr) {
      old_ = old;
    }
    ::setenv("TMPDIR", path.c_str(), 1); // NOLINT
  }
  ScopedTmpdir(const ScopedTmpdir &) = delete;
  ScopedTmpdir &operator=(const ScopedTmpdir &) = delete;
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1); // NOLINT
    } else {
      ::unsetenv("TMPDIR"); // NOLINT
    }
  }

private:
  std::optional<std::string> old_;
};

} // namespace

TEST(ExactStartRun, EveryStepEndsWithNothingLeftBehind) {
  const test::TempDir dir;
  const std::string source = dir / "a.mp4";
  make_video(source, kX264, 7);
  const struct {
    const char *name;
    const char *fake; // script of a fake FFmpeg; null runs the real one
    double start;     // 2.0 is a keyframe: nothing to encode
    bool cancel;      // on the first progress message
    const char *last; // the last message's status and error
  } cases[] = {
      {"encoded and joined", nullptr, 2.71, false, "done"},
      {"encoder missing", "err Unknown encoder 'libx264'\nexit 1\n", 2.71,
       false, "error: ffmpeg exited with code Some(1): Unknown encoder"},
      {"cancel while encoding", "out progress=continue\\n\nhang\n", 2.71, true,
       "error: ffmpeg exited with code None"},
      {"cancel while joining", nullptr, 2.0, true, "error: Trim cancelled"},
  };
  for (const auto &c : cases) {
    const test::TempDir out_dir;
    const test::TempDir tmp;
    std::optional<test::FakeFfmpeg> fake;
    if (c.fake != nullptr) {
      fake.emplace(c.fake);
    }
    const ScopedTmpdir scoped(tmp.path());
    const std::string out = out_dir / "out.mp4";
    test::write_file(out, "old clip");
    TrimProcess slot;
    std::vector<TrimProgress> messages;
    const auto status =
        trim_video(fake ? fake->ffmpeg() : test::ffmpeg_path(), slot,
                   TrimRequest{source, out, c.start, 5.3, false, {}, true},
                   [&](const TrimProgress &p) {
                     if (c.cancel && messages.empty()) {
                       EXPECT_TRUE(slot.cancel().ok()) << c.name;
                     }
                     messages.push_back(p);
                   });
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
    ASSERT_FALSE(messages.empty()) << c.name;
    const TrimProgress &last = messages.back();
    const std::string said =
        status_text(last.status) + (last.error ? ": " + *last.error : "");
    EXPECT_TRUE(said.starts_with(c.last)) << c.name << ": " << said;
    EXPECT_EQ(test::names_in(out_dir.path()),
              std::vector<std::string>{"out.mp4"})
        << c.name;
    EXPECT_EQ(test::read_file(out) == "old clip",
              last.status != TrimStatus::Done)
        << c.name;
    EXPECT_TRUE(test::names_in(tmp.path()).empty()) << c.name;
    EXPECT_FALSE(slot.busy()) << c.name;
  }
}

TEST(ExactStartRun, FilesItCannotHandleAreRefusedBeforeAnythingRuns) {
  const test::TempDir dir;
  const std::string flv = dir / "old.flv";
  make_video(flv, "-c:v flv -c:a mp3", 2);
  const std::string h264 = dir / "a.mp4";
  make_video(h264, kX264, 2);
  const std::string interlaced = dir / "i.mkv";
  make_video(interlaced, "-c:v mpeg4 -flags +ildct+ilme -top 1", 2);
  const struct {
    const char *input, *output, *error;
  } cases[] = {
      {"old.flv", "out.mkv",
       "Exact start works on H.264, HEVC, VP8, VP9, AV1, MPEG-2 and MPEG-4 "
       "Part 2 video; this video is flv1"},
      {"i.mkv", "out.mkv",
       "Exact start handles interlaced H.264 and MPEG-2 video; this video "
       "is interlaced mpeg4"},
      {"a.mp4", "out.flv",
       "Exact start writes MP4, MOV, MKV, WebM, MPEG-TS, AVI, MPG and VOB "
       "files: save the clip as .mp4, .mov, .mkv, .webm, .ts, .avi, .mpg or "
       ".vob"},
      // AVI keeps decode times only, which MPEG-4 Part 2 is written for.
      {"a.mp4", "out.avi",
       "Exact start writes AVI files of MPEG-4 Part 2 video; this video is "
       "h264: save the clip as .mkv"},
  };
  for (const auto &c : cases) {
    TrimProcess slot;
    bool sent = false;
    const auto status = trim_video(
        test::ffmpeg_path(), slot,
        TrimRequest{dir / c.input, dir / c.output, 0.5, 1.5, false, {}, true},
        [&](const TrimProgress &) { sent = true; });
    ASSERT_FALSE(status.ok()) << c.output;
    EXPECT_EQ(status.error(), c.error);
    EXPECT_FALSE(sent);
    EXPECT_FALSE(std::filesystem::exists(dir / c.output));
    EXPECT_FALSE(slot.busy());
  }
}

// A frame is shown from its time, to the microsecond, until the next one's:
// points 0.4 ms either side of frame times pick the frames on either side,
// for the clip's first frame and for the first one left out at its end,
// and an out point at or past the last frame's end keeps that frame.
TEST(ExactPoints, AFrameIsShownFromItsTimeToTheNextOnes) {
  test::TempDir dir;
  struct Point {
    std::size_t frame; // 0.4 ms from this frame's time, to the microsecond
    double off;
    std::size_t at; // the frame shown there
  };
  // 144 frames, the last shown from 143/24 s to 6 s.
  const Point points[] = {
      {48, -0.0004, 47},  {48, 0.0004, 48},   {50, 0, 50},
      {100, -0.0004, 99}, {100, 0.0004, 100}, {143, 0.0004, 143},
  };
  for (const char *name : {"a.mp4", "a.ts"}) {
    const std::string source = dir / name;
    make_video(source, kX264, 6);
    auto input = LibavInput::open_probed(source);
    ASSERT_TRUE(input.ok()) << input.error();
    const Decoded src = decode(source, "yuv420p");
    ASSERT_EQ(src.times.size(), 144U) << name;
    const auto plan = [&](double in, double out) {
      TrimRequest request{source, dir / "clip.mp4", in, out, false, {}, true,
                          true};
      return plan_exact(*input, request);
    };
    // Where the clip's picture ends: the first frame left out.
    const auto end_secs = [&](const ExactPlan &p) {
      const AVRational tb = input->get()->streams[p.video_stream]->time_base;
      return p.start_secs +
             static_cast<double>(p.end_pts - p.start_pts) * tb.num / tb.den;
    };
    const double end = src.times.back() + kFrame;
    for (const Point &p : points) {
      const double t = src.times[p.frame] + p.off;
      SCOPED_TRACE(::testing::Message() << name << " at " << t);
      if (p.at < 143) {
        auto started = plan(t, end);
        ASSERT_TRUE(started.ok()) << started.error();
        EXPECT_NEAR(started->start_secs, src.times[p.at], 1e-6);
      }
      auto ended = plan(1.0, t);
      ASSERT_TRUE(ended.ok()) << ended.error();
      EXPECT_NEAR(end_secs(*ended), src.times[p.at], 1e-6);
    }
    // At the very end and past it, the last frame is kept: the picture
    // ends where it stops being shown.
    for (const double out : {end, end + 1.5}) {
      auto ended = plan(1.0, out);
      ASSERT_TRUE(ended.ok()) << ended.error();
      EXPECT_GT(end_secs(*ended), src.times.back() + 0.001) << name << out;
    }
  }
}

// A recording picked up mid-stream (a transport stream cut at a byte inside
// a group of pictures): nothing before its first keyframe decodes, so a
// cut from a point before it starts there, exact or copied, and holds each
// frame from there once.
TEST(ExactStartRun, AStreamPickedUpMidGroupStartsOnItsFirstKeyframe) {
  test::TempDir dir;
  const std::string whole = dir / "whole.ts";
  make_video(whole, kX264, 6);
  const std::string bytes = test::read_file(whole);
  const std::string mid = dir / "mid.ts";
  test::write_file(mid, bytes.substr(bytes.size() / 188 / 5 * 188));
  const Decoded src = decode(mid, "yuv420p");
  ASSERT_GT(src.times.size(), 30U);
  ASSERT_GT(src.times.front(), 0.2) << "the cut lies inside a group";
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "exact" : "copied");
    const std::string clip = dir / (exact ? "exact.ts" : "copy.ts");
    TrimRequest request{mid,   clip, 0.1,   src.times[20] + 0.01,
                        false, {},   exact, exact};
    TrimProcess slot;
    std::vector<TrimProgress> messages;
    ASSERT_TRUE(
        trim_video(test::ffmpeg_path(), slot, request,
                   [&](const TrimProgress &p) { messages.push_back(p); })
            .ok());
    ASSERT_EQ(messages.back().status, TrimStatus::Done)
        << messages.back().error.value_or("");
    const Decoded out = decode(clip, "yuv420p");
    ASSERT_FALSE(out.frames.empty());
    EXPECT_TRUE(out.frames.front() == src.frames.front())
        << "the first keyframe, copied";
    if (exact) {
      EXPECT_EQ(out.frames.size(), 20U);
    } else {
      EXPECT_GE(out.frames.size(), 20U);
      EXPECT_LE(out.frames.size(), 24U);
    }
    for (std::size_t j = 1; j < out.times.size(); ++j) {
      EXPECT_NEAR(out.times[j] - out.times[j - 1], kFrame, 0.002)
          << "no frame lost or repeated at " << j;
    }
  }
}
