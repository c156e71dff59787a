/*
 * Checks how a clip's facts are read out of the text that ffmpeg prints about it. The parser tests
 * hand report text straight to the functions for the duration, the video stream and the last
 * progress time, and one test pins the JSON form of the result. The ProbeVideo tests then run
 * probe_video as a whole against a FakeFfmpeg, whose script decides what is printed, on which
 * stream and with which exit code. The duration is taken from the report before the file itself is
 * read, so that order decides which error a caller sees.
 */
#include "base/json.hpp"
#include "fake_ffmpeg.hpp"
#include "media/probe.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace snip;
using namespace snip::media;

namespace {
// This text is also pasted into a fake's script, which holds one command per line, so it must not
// contain a line break of its own.
constexpr const char *kDurationLine =
    "  Duration: 00:01:23.45, start: 0.000000, bitrate: 5000 kb/s";
constexpr const char *kStreamLine =
    "  Stream #0:0(und): Video: h264 (High), yuv420p(tv, bt709), 1920x1080 "
    "[SAR 1:1 DAR 16:9], 25 fps";
} // namespace

// The three fields are hours, minutes and seconds: 00:01:23.45 gives 0 + 60 + 23.45 = 83.45, and a
// fraction is accepted in the hours too, so 1.5:00:00 is 5400. An N/A on the first duration line
// settles the answer, even with a good line after it. A missing field, a blank inside a field or a
// lower-case key gives no value.
TEST(ParseDuration, ReadsOnlyTheFirstDurationLine) {
  const struct {
    std::string report;
    std::optional<double> secs;
  } cases[] = {
      {std::string(kDurationLine) + "\n", 83.45},
      {"Duration: 1.5:00:00\n", 5400},
      {"Duration:01:00:00.5\r\n\n", 3600.5},
      {"Duration: 00:00:10", 10},
      {"Duration: N/A, start: 0\nDuration: 00:00:10\n", std::nullopt},
      {"Duration: 01:23.45\n", std::nullopt},
      {"Duration: 00: 01:23.45\n", std::nullopt},
      {"Duration: ::\n", std::nullopt},
      {"duration: 00:00:01\n", std::nullopt},
      {"no report at all\n", std::nullopt},
  };
  for (const auto &c : cases) {
    const auto secs = parse_duration(c.report);
    // Both must agree on having a value before either is dereferenced below.
    ASSERT_EQ(secs.has_value(), c.secs.has_value()) << c.report;
    if (secs) {
      EXPECT_DOUBLE_EQ(*secs, *c.secs) << c.report;
    }
  }
}

// Both sides must be over 100 to count as a size: 100x720 is passed over and 101x101 is taken.
// That also keeps a tag such as 0x31637661 from being read as a width of 0. A chain like
// 1280x720x3 is skipped whole and the next candidate, 640x480, is used. 4294967295 still fits the
// 32-bit width, while 4294967296 does not and leaves 0 by 0. The codec ends at the first comma or
// blank, so it may be empty.
TEST(ParseVideoStream, CodecAndFirstFrameSizeAbove100) {
  const struct {
    std::string line;
    std::string codec;
    std::uint32_t width, height;
  } cases[] = {
      {kStreamLine, "h264", 1920, 1080},
      {"Stream #0:0: Video: mjpeg, yuvj420p", "mjpeg", 0, 0},
      {"Stream #0:1: Video: vp9, 100x720", "vp9", 0, 0},
      {"Stream #0:1: Video: vp9, 1280x100", "vp9", 0, 0},
      {"Stream #0:1: Video: vp9, 101x101", "vp9", 101, 101},
      {"Stream #0:1: Video: hevc, 1280x720, more", "hevc", 1280, 720},
      {"Stream #0:1: Video: a, +1280x+720", "a", 1280, 720},
      {"Stream #0:1: Video: a, 1280x720x3 640x480", "a", 640, 480},
      {"Stream #0:1: Video: h264 (avc1 / 0x31637661), 320x240", "h264", 320,
       240},
      {"Stream #0:1: Video: ,,, 4294967295x200", "", 4294967295U, 200},
      {"Stream #0:1: Video: x 4294967296x200", "x", 0, 0},
      {"Stream #0:1: Video: h264 Video: other 640x360", "h264", 640, 360},
  };
  for (const auto &c : cases) {
    const auto s = parse_video_stream(c.line + "\n");
    ASSERT_TRUE(s.has_value()) << c.line;
    EXPECT_EQ(s->codec, c.codec) << c.line;
    EXPECT_EQ(s->width, c.width) << c.line;
    EXPECT_EQ(s->height, c.height) << c.line;
  }
  EXPECT_FALSE(parse_video_stream("Stream #0:0: Audio: aac\n").has_value());
  // A video line with nothing but blanks after its colon ends the search without a result,
  // although the next line names h264.
  EXPECT_FALSE(
      parse_video_stream("Stream #0:0: Video:   \nStream #0:1: Video: h264\n")
          .has_value());
}

TEST(ProbeReport, TextInsideTheFileIsNotTheReport) {
  // Tags, a title and the file's own name stand in the report too, on
  // lines of their own; a cover picture is a video stream of its own.
  const std::string report =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/v/Video: 1280x720.mp4':\n"
      "  Metadata:\n"
      "    title           : Music Video: Big 4000x3000\n"
      "    comment         : Duration: 5 min\n"
      "  Duration: 00:00:05.00, start: 0.000000, bitrate: 1000 kb/s\n"
      "  Stream #0:0[0x1](und): Video: mjpeg (Baseline), yuvj420p, 600x600 "
      "(attached pic)\n"
      "  Stream #0:1[0x2](und): Video: h264 (High), yuv420p, 320x240, 25 fps\n"
      "    Metadata:\n"
      "      handler_name    : Video: 9999x9999\n";
  // The comment tag's "Duration: 5 min" stands earlier in the report. A search that matched in the
  // middle of a line would stop there and find no time.
  EXPECT_EQ(parse_duration(report), 5.0);
  const auto stream = parse_video_stream(report);
  ASSERT_TRUE(stream.has_value());
  // The input name, the title and the attached picture all offer a size before the real stream
  // does, and the handler name offers one after it. Only the 320x240 line is both a stream line
  // and not a cover.
  EXPECT_EQ(stream->codec, "h264");
  EXPECT_EQ(stream->width, 320U);
  EXPECT_EQ(stream->height, 240U);
  // Only a cover picture: no video.
  EXPECT_FALSE(parse_video_stream("  Stream #0:0: Video: png, rgb24, 500x500 "
                                  "(attached pic)\n")
                   .has_value());
}

// An N/A duration and a report with no duration line both leave parse_duration empty, and
// duration_not_given tells them apart. The last timestamp is in microseconds, so 2500000 gives
// 2.5, and the N/A between the two good values does no harm.
TEST(ProbeReport, AnUnknownDurationAndTheLastTimestamp) {
  EXPECT_TRUE(duration_not_given("  Duration: N/A, start: 0.000000\n"));
  EXPECT_FALSE(duration_not_given("  Duration: 00:00:01.00, start: 0\n"));
  EXPECT_FALSE(duration_not_given("nothing\n"));
  EXPECT_EQ(last_progress_time("out_time_us=1000000\nprogress=continue\n"
                               "out_time_us=N/A\nout_time_us=2500000\n"
                               "progress=end\n"),
            2.5);
  // A timestamp of zero counts as none, so the result is empty and not 0.
  EXPECT_FALSE(last_progress_time("out_time_us=0\nprogress=end\n"));
  EXPECT_FALSE(last_progress_time(""));
}

TEST(VideoInfoJson, KeysInOrderAndNonFiniteAsNull) {
  VideoInfo info{83.45, "h264", 1920, 1080, 52428800, "holiday.mp4"};
  EXPECT_EQ(dump_json(to_json(info)),
            R"({"duration_secs":83.45,"codec":"h264","width":1920,)"
            R"("height":1080,"file_size_bytes":52428800,)"
            R"("file_name":"holiday.mp4"})");
  // A whole number of seconds keeps its fraction in the JSON, 10.0, so the key reads as a
  // floating-point value whatever the length.
  info.duration_secs = 10;
  EXPECT_NE(dump_json(to_json(info)).find(R"("duration_secs":10.0,)"),
            std::string::npos);
  // JSON has no way to write infinity, so the value becomes null while the key stays in place.
  info.duration_secs = std::numeric_limits<double>::infinity();
  EXPECT_NE(dump_json(to_json(info)).find(R"("duration_secs":null,)"),
            std::string::npos);
}

TEST(ProbeVideo, ReadsTheReportOnStandardErrorWhateverTheExitCode) {
  // Each script line is one command: err and out choose the stream, exit sets the code. The
  // doubled backslash leaves an escape for the fake to turn into a line break, while the plain one
  // ends the command. Real ffmpeg also exits with 1 when it is given an input and no output, so
  // the code cannot decide success here.
  test::FakeFfmpeg fake(std::string("err ") + kDurationLine + "\\n\n" + "err " +
                        kStreamLine + "\\r\\n\nout noise\\n\nexit 1\n");
  const std::string clip = fake.dir / "holiday.mp4";
  test::write_file(clip, "");
  // Sets the length to 50 MiB (50 x 1024 x 1024) without writing that much data.
  std::filesystem::resize_file(clip, 52428800);
  auto info = probe_video(fake.ffmpeg(), clip);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->duration_secs, 83.45);
  EXPECT_EQ(info->codec, "h264");
  EXPECT_EQ(info->width, 1920U);
  EXPECT_EQ(info->height, 1080U);
  EXPECT_EQ(info->file_size_bytes, 52428800U);
  EXPECT_EQ(info->file_name, "holiday.mp4");
  // The "file:" prefix makes ffmpeg take the rest as a path whatever characters it holds, and
  // -nostdin keeps it from reading the caller's input.
  EXPECT_EQ(fake.args(),
            (std::vector<std::string>{"-nostdin", "-i", "file:" + clip}));
}

TEST(ProbeVideo, Failures) {
  const struct {
    const char *script;
    bool make_file;
    const char *error;
  } cases[] = {
      {"err no duration here\\n\n", true, "Could not determine video duration"},
      // The duration is read before the file, so a missing path reports it.
      {"err x: No such file or directory\\n\n", false,
       "Could not determine video duration"},
      {"err Duration: 00:00:01.00\\n\n", false,
       "Cannot read file: No such file or directory (os error 2)"},
  };
  for (const auto &c : cases) {
    test::FakeFfmpeg fake(c.script);
    const std::string clip = fake.dir / "in.mp4";
    // With the file present, the first case's error can only come from the report.
    if (c.make_file) {
      test::write_file(clip, "x");
    }
    auto info = probe_video(fake.ffmpeg(), clip);
    ASSERT_FALSE(info.ok()) << c.script;
    EXPECT_EQ(info.error(), c.error);
  }
}

// A report with a duration but no video stream is still a success: the codec reads "unknown" and
// the size stays 0.
TEST(ProbeVideo, AudioOnlyReportGivesUnknownCodec) {
  test::FakeFfmpeg fake(
      "err   Duration: 00:00:02.50, start\\n  Stream #0:0: Audio: aac\\n\n");
  const std::string clip = fake.dir / "a.m4a";
  test::write_file(clip, "abc");
  auto info = probe_video(fake.ffmpeg(), clip);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->codec, "unknown");
  EXPECT_EQ(info->width, 0U);
  EXPECT_EQ(info->file_size_bytes, 3U);
}

// The folder is empty, so starting the program fails with error 2. The input does not exist
// either, but the failed start is what gets reported.
TEST(ProbeVideo, MissingFfmpegCannotRun) {
  const test::TempDir dir;
  auto info = probe_video(dir / "ffmpeg", "/x.mp4");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(),
            "Failed to run ffmpeg: No such file or directory (os error 2)");
}

// The fake prints nothing and does not end by itself, so only the time limit can bring probe_video
// back. The child must be gone by then too.
TEST(ProbeVideo, AnFfmpegThatHangsIsStoppedInTime) {
  test::FakeFfmpeg fake("hang\n");
  const std::string clip = fake.dir / "slow.mp4";
  test::write_file(clip, "x");
  auto info = probe_video(
      fake.ffmpeg(), clip,
      {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Failed to run ffmpeg: no answer after 300 ms");
  EXPECT_TRUE(test::no_children());
}
