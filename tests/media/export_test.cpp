// Segments exported each as its own file with the real ffmpeg: names,
// one progress bar, proofs, and a cancel at each moment of the run.

#include "media/generate.hpp"
#include "media/segments.hpp"
#include "support.hpp"

#include "process/runner.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <tuple>

using namespace snip;
using namespace snip::media;

namespace {

struct ExportRun {
  std::vector<ExportProgress> messages;
  std::optional<Status> cancel; // the answer to the cancel, where one was sent
};

// Runs the export; `cancel_when` may send a cancel from inside a message.
ExportRun
run_export(const ExportRequest &request,
           const std::function<bool(const ExportProgress &)> &cancel_when) {
  TrimProcess slot;
  ExportRun run;
  auto claim = slot.claim();
  EXPECT_TRUE(claim.has_value());
  const auto started =
      export_segments(test::ffmpeg_path(), std::move(*claim), request,
                      [&](const ExportProgress &p) {
                        run.messages.push_back(p);
                        if (!run.cancel && cancel_when && cancel_when(p)) {
                          run.cancel = slot.cancel();
                        }
                      });
  EXPECT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(slot.busy()) << "the slot is free once the run ends";
  return run;
}

class ExportSegments : public ::testing::Test {
protected:
  void SetUp() override {
    test::make_video(dir_ / "match.mp4", "-c:v libx264 -g 24 -c:a aac", 6);
    request_.input_path = dir_ / "match.mp4";
    request_.output_folder = dir_ / "out";
    std::filesystem::create_directory(dir_ / "out");
    request_.segments = {
        {1, 2, "one", {}}, {3, 4.5, "", {}}, {0.5, 1.5, "back", {}}};
  }
  test::TempDir dir_;
  ExportRequest request_;
};

TEST_F(ExportSegments, EachSegmentItsOwnFileOnOneBar) {
  const ExportRun run = run_export(request_, nullptr);
  ASSERT_FALSE(run.messages.empty());
  const ExportProgress &last = run.messages.back();
  ASSERT_EQ(last.trim.status, TrimStatus::Done) << last.trim.error.value_or("");
  const std::vector<std::string> names = {"match-1-one.mp4", "match-2.mp4",
                                          "match-3-back.mp4"};
  ASSERT_TRUE(last.outputs.has_value());
  ASSERT_EQ(last.outputs->size(), 3U);
  double bar = 0;
  std::size_t segment = 1;
  std::vector<std::string> written;
  for (const ExportProgress &m : run.messages) {
    EXPECT_GE(m.trim.progress, bar) << "one bar that never goes back";
    bar = m.trim.progress;
    if (&m == &last) {
      break;
    }
    EXPECT_EQ(m.trim.status, TrimStatus::Trimming);
    EXPECT_GE(m.segment, segment);
    segment = m.segment;
    if (m.trim.output_path) {
      written.push_back(*m.trim.output_path);
      // Each file read back as a trim's is.
      ASSERT_TRUE(m.trim.proof.has_value());
      EXPECT_GT(m.trim.proof->frames, 0U);
    }
  }
  EXPECT_EQ(segment, 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(written[i], dir_ / ("out/" + names[i]));
    EXPECT_EQ((*last.outputs)[i], written[i]);
    const double length =
        request_.segments[i].end_secs - request_.segments[i].start_secs;
    // A copy starts at the keyframe before the in point (one a second).
    EXPECT_NEAR(test::start_time(written[i]), 0, 0.1);
    EXPECT_GE(std::stod(test::ffprobe({"-v", "error", "-show_entries",
                                       "format=duration", "-of", "csv=p=0",
                                       written[i]})),
              length - 0.05)
        << names[i];
  }
  // Once written, the names are taken: the same export is refused before
  // anything runs.
  TrimProcess slot;
  const auto again = export_segments(test::ffmpeg_path(), *slot.claim(),
                                     request_, [](const ExportProgress &) {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "These files are there already: match-1-one.mp4, "
                           "match-2.mp4, match-3-back.mp4");
}

TEST_F(ExportSegments, ACancelKeepsTheFilesFinishedAndNothingElse) {
  const struct {
    const char *name;
    std::function<bool(const ExportProgress &)> when;
    bool answered;                 // the cancel's own answer
    std::vector<std::string> kept; // files left, in the final message
  } cases[] = {
      {"while the second file is written",
       [](const ExportProgress &p) {
         return p.segment == 2 && !p.trim.output_path;
       },
       true,
       {"match-1-one.mp4"}},
      {"between the first and the second",
       [](const ExportProgress &p) {
         return p.segment == 1 && p.trim.output_path.has_value();
       },
       true,
       {"match-1-one.mp4"}},
      {"after the last was kept: too late, as after a trim",
       [](const ExportProgress &p) {
         return p.segment == 3 && p.trim.output_path.has_value();
       },
       false,
       {"match-1-one.mp4", "match-2.mp4", "match-3-back.mp4"}},
  };
  for (const auto &c : cases) {
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directory(dir_ / "out");
    const ExportRun run = run_export(request_, c.when);
    ASSERT_TRUE(run.cancel.has_value()) << c.name;
    EXPECT_EQ(run.cancel->ok(), c.answered) << c.name;
    const ExportProgress &last = run.messages.back();
    EXPECT_EQ(last.trim.status,
              c.answered ? TrimStatus::Error : TrimStatus::Done)
        << c.name;
    EXPECT_EQ(last.segment, 0U);
    std::vector<std::string> kept;
    for (const auto &e : std::filesystem::directory_iterator(dir_ / "out")) {
      kept.push_back(e.path().filename().string());
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept) << c.name << ": no half-written file is left";
    ASSERT_TRUE(last.outputs.has_value());
    EXPECT_EQ(last.outputs->size(), c.kept.size()) << c.name;
  }
}

TEST_F(ExportSegments, RefusedBeforeAnythingRuns) {
  const struct {
    const char *name;
    std::function<void(ExportRequest &)> change;
    const char *error;
  } cases[] = {
      {"no segments", [](ExportRequest &r) { r.segments.clear(); },
       "There are no segments to export"},
      {"a segment that ends before it starts",
       [](ExportRequest &r) {
         r.segments[1] = {4, 3, "", {}};
       },
       "Segment 2: End time must be after start time"},
      {"names that collide",
       [](ExportRequest &r) { r.name_template = "{name}.{ext}"; }, "collide"},
      {"a join with one end exact",
       [](ExportRequest &r) {
         r.mode = SegmentMode::Join;
         r.output_path = r.output_folder + "/joined.mp4";
         r.exact_end = true;
       },
       "A join cuts both ends of every segment exactly, or neither"},
      {"a join onto its own input",
       [](ExportRequest &r) {
         r.mode = SegmentMode::Join;
         r.output_path = r.input_path;
       },
       "Output file is the same as the input file"},
  };
  for (const auto &c : cases) {
    ExportRequest r = request_;
    c.change(r);
    TrimProcess slot;
    bool sent = false;
    const auto started =
        export_segments(test::ffmpeg_path(), *slot.claim(), r,
                        [&](const ExportProgress &) { sent = true; });
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_NE(started.error().find(c.error), std::string::npos)
        << started.error();
    EXPECT_FALSE(sent) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out")) << c.name;
  }
}

// A file's video as 8-bit brightness, one string per frame in the order
// shown, with the frames' times.
struct Frames {
  std::vector<std::string> pictures;
  std::vector<double> times;
};
Frames frames_of(const std::string &file) {
  Frames out;
  auto raw =
      process::Command(test::ffmpeg_path())
          .args({"-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode",
                 "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
          .run(test::kChildLimit);
  EXPECT_TRUE(raw.ok() && raw->exit_code == 0) << file;
  if (!raw.ok()) {
    return out;
  }
  constexpr std::size_t kBytes = 160 * 120;
  for (std::size_t at = 0; at + kBytes <= raw->stdout_bytes.size();
       at += kBytes) {
    out.pictures.push_back(raw->stdout_bytes.substr(at, kBytes));
  }
  std::istringstream lines(test::ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       "frame=best_effort_timestamp_time", "-of", "csv=p=0", file}));
  const double origin = test::start_time(file);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == ",") {
      continue;
    }
    if (line.rfind("N/A", 0) != 0) {
      out.times.push_back(std::stod(line) - origin);
    } else if (out.times.size() >= 2) {
      // AVI keeps decode times only: the picture a reordering decoder
      // lets go at the end has none, and is shown a frame after the last.
      out.times.push_back(2 * out.times.back() -
                          out.times[out.times.size() - 2]);
    }
  }
  std::sort(out.times.begin(), out.times.end());
  return out;
}

// FFmpeg decodes `file` without a word, and GStreamer plays it through
// with `frames` pictures.
void plays_through(const std::string &file, std::size_t frames) {
  auto check = process::Command(test::ffmpeg_path())
                   .args({"-v", "error", "-i", file, "-f", "null", "-"})
                   .run(test::kChildLimit);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->stderr_bytes, "");
  auto gst =
      process::Command("/usr/bin/gst-launch-1.0")
          .args({"-v", "filesrc", "location=" + file, "!", "decodebin", "!",
                 "video/x-raw", "!", "fakesink", "silent=false", "sync=false"})
          .run(test::kChildLimit);
  ASSERT_TRUE(gst.ok()) << gst.error();
  EXPECT_EQ(gst->exit_code, 0);
  std::size_t buffers = 0;
  for (std::size_t at = gst->stdout_bytes.find("chain");
       at != std::string::npos; at = gst->stdout_bytes.find("chain", at + 1)) {
    ++buffers;
  }
  EXPECT_EQ(buffers, frames);
}

// The first sound track's packets, each from its start to its end in
// seconds on the file's own clock.
std::vector<std::pair<double, double>> sound_of(const std::string &file) {
  std::vector<std::pair<double, double>> out;
  std::istringstream packets(
      test::ffprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                     "packet=pts_time,duration_time", "-of", "csv=p=0", file}));
  for (std::string line; std::getline(packets, line);) {
    const std::size_t comma = line.find(',');
    if (comma == 0 || comma == std::string::npos) {
      continue; // a line of the program's, not a packet's
    }
    const double pts = std::stod(line.substr(0, comma));
    out.emplace_back(pts, pts + std::stod(line.substr(comma + 1)));
  }
  return out;
}

// Open groups of pictures (HEVC CRA keyframes): a segment that ends on one
// keeps it and the leading pictures shown before it, which are decoded
// after it, and segments that meet on a keyframe are copied as one; each
// frame once, none lost, one frame's step apart.
TEST_F(ExportSegments, JoinedOpenGroupsLoseNoFrameAtTheirEnds) {
  const std::string source = dir_ / "open.mkv";
  test::make_video(source,
                   "-c:v libx265 -preset veryfast -x265-params "
                   "keyint=24:open-gop=1:log-level=error -c:a aac",
                   6);
  const Frames src = frames_of(source);
  const double lead = src.times.front(); // the points count from it
  request_.input_path = source;
  request_.mode = SegmentMode::Join;
  request_.output_path = dir_ / "out/open.mkv";
  // Snapped to 1 to 2, 3 to 4 and 4 to 5 s: the last two meet.
  request_.segments = {{lead + 1.2, lead + 1.9, "", {}},
                       {lead + 3.3, lead + 3.9, "", {}},
                       {lead + 4.0, lead + 4.6, "", {}}};
  const ExportRun run = run_export(request_, nullptr);
  ASSERT_EQ(run.messages.back().trim.status, TrimStatus::Done)
      << run.messages.back().trim.error.value_or("");
  const Frames out = frames_of(request_.output_path);
  // Each run from its keyframe to the one at its end, which it keeps.
  std::vector<std::size_t> expected;
  for (const auto &[from, to] : {std::pair{1.0, 2.0}, std::pair{3.0, 5.0}}) {
    for (std::size_t i = 0; i < src.times.size(); ++i) {
      if (src.times[i] >= lead + from - 0.001 &&
          src.times[i] < lead + to + 0.001) {
        expected.push_back(i);
      }
    }
  }
  ASSERT_EQ(out.pictures.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_TRUE(out.pictures[j] == src.pictures[expected[j]])
        << "joined frame " << j << " against source frame " << expected[j];
    if (j > 0) {
      EXPECT_NEAR(out.times[j] - out.times[j - 1], 1.0 / 24, 0.001)
          << "one frame's step at frame " << j;
    }
  }
  plays_through(request_.output_path, expected.size());
}

void check_copy_join(const std::string &input, const std::string &output);

TEST_F(ExportSegments, JoinedInOnePassOnWholeKeyframeIntervals) {
  // Out of order, and each snapped out to keyframes (one a second): 3 to
  // 5, 0 to 2, and 5 to the end, which touches the first.
  request_.mode = SegmentMode::Join;
  request_.output_path = dir_ / "out/joined.mp4";
  request_.segments = {
      {3.2, 4.5, "c", {}}, {0.5, 1.5, "a", {}}, {5.0, 5.8, "", {}}};
  request_.chapters = true;
  const ExportRun run = run_export(request_, nullptr);
  const ExportProgress &last = run.messages.back();
  ASSERT_EQ(last.trim.status, TrimStatus::Done) << last.trim.error.value_or("");
  EXPECT_EQ(*last.outputs, std::vector<std::string>{request_.output_path});
  // Nothing but the file in the folder: no copies of the segments.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "out"),
                          std::filesystem::directory_iterator{}),
            1);

  check_copy_join(request_.input_path, request_.output_path);

  // A chapter for each segment, named by its label.
  EXPECT_EQ(test::ffprobe({"-v", "error", "-show_entries",
                           "chapter=start_time"
                           ":chapter_tags=title",
                           "-of", "csv=p=0", request_.output_path}),
            "0.000000,c\n2.000000,a\n4.000000,Segment 3\n");

  // The same from an MPEG-TS whose clock starts at an hour (its seeks land
  // on bytes, past the keyframe at times) and from Matroska (no decode
  // times after a seek), into each.
  const std::string source = request_.input_path;
  for (const auto &[ext, offset] :
       {std::pair{"ts", "3600"}, std::pair{"mkv", "0"}}) {
    const std::string copy = dir_ / ("match." + std::string(ext));
    auto made = process::Command(test::ffmpeg_path())
                    .args({"-v", "error", "-y", "-i", source, "-c", "copy",
                           "-output_ts_offset", offset, copy})
                    .run(test::kChildLimit);
    ASSERT_TRUE(made.ok() && made->exit_code == 0);
    for (const char *into : {"ts", "mkv", "mp4"}) {
      SCOPED_TRACE(std::string(ext) + " into " + into);
      request_.input_path = copy;
      // The points from the video's first frame: the sound opens a
      // transport stream's clock a little before it.
      const double lead = frames_of(copy).times.front();
      request_.segments = {{lead + 3.2, lead + 4.5, "c", {}},
                           {lead + 0.5, lead + 1.5, "a", {}},
                           {lead + 5.0, lead + 5.8, "", {}}};
      request_.output_path =
          dir_ / ("out/joined-" + std::string(ext) + "." + into);
      const ExportRun joined = run_export(request_, nullptr);
      ASSERT_EQ(joined.messages.back().trim.status, TrimStatus::Done)
          << joined.messages.back().trim.error.value_or("");
      check_copy_join(request_.input_path, request_.output_path);
    }
  }
  request_.input_path = source;
  request_.segments = {
      {3.2, 4.5, "c", {}}, {0.5, 1.5, "a", {}}, {5.0, 5.8, "", {}}};

  // Segments that share frames once at keyframes are refused, and nothing
  // is left.
  request_.segments = {{0.5, 1.5, "", {}}, {1.8, 2.5, "", {}}};
  request_.output_path = dir_ / "out/overlap.mp4";
  const ExportRun refused = run_export(request_, nullptr);
  EXPECT_EQ(refused.messages.back().trim.status, TrimStatus::Error);
  EXPECT_NE(refused.messages.back().trim.error->find(
                "Segments 1 and 2 overlap once their ends are at keyframes"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(request_.output_path));
}

// 3.2 to 4.5, 0.5 to 1.5 and 5.0 to 5.8 joined, each snapped out to
// keyframes (one a second): every frame the source's, copied, one frame's
// step apart, and the sound carried on across the joins.
void check_copy_join(const std::string &input, const std::string &output) {
  const Frames src = frames_of(input);
  const Frames out = frames_of(output);
  const double lead = src.times.front();
  const std::pair<double, double> spans[] = {
      {lead + 3, lead + 5}, {lead, lead + 2}, {lead + 5, 99}};
  std::vector<std::size_t> expected; // the source frame of each joined one
  for (const auto &[from, to] : spans) {
    for (std::size_t i = 0; i < src.times.size(); ++i) {
      if (src.times[i] >= from - 0.001 && src.times[i] < to - 0.001) {
        expected.push_back(i);
      }
    }
  }
  ASSERT_EQ(out.pictures.size(), expected.size());
  ASSERT_EQ(out.times.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_TRUE(out.pictures[j] == src.pictures[expected[j]])
        << "joined frame " << j << " is not the source's, copied";
    if (j > 0) {
      EXPECT_NEAR(out.times[j] - out.times[j - 1], 1.0 / 24, 0.001)
          << "one frame's step at frame " << j;
    }
  }
  EXPECT_NEAR(out.times.front(), 0, 0.001);

  // FFmpeg and GStreamer play it through without a word.
  plays_through(output, expected.size());

  // The sound carries on across the joins: no gap or overlap past one
  // audio frame.
  const auto sound = sound_of(output);
  ASSERT_FALSE(sound.empty());
  for (std::size_t i = 1; i < sound.size(); ++i) {
    EXPECT_NEAR(sound[i].first, sound[i - 1].second, 1024.0 / 48000 + 0.001)
        << "sound packet " << i;
  }
  // The file's clock may not start at 0 (a transport stream's does not).
  EXPECT_NEAR(sound.back().second - test::start_time(output),
              out.times.back() + 1.0 / 24, 1024.0 / 48000 + 0.001);
}

} // namespace

// 8-bit pictures compared: the peak signal-to-noise ratio in dB, 99 when
// they are the same.
double psnr(const std::string &a, const std::string &b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d =
        static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    sum += d * d;
  }
  if (sum == 0) {
    return 99;
  }
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// With exact ends each segment runs from the frame shown at its in point to
// the one before the frame shown at its out point, and the next follows one
// frame's step later: no frame repeated or lost at a join.
void join_exactly(const std::string &input, const std::string &output) {
  ExportRequest request;
  request.input_path = input;
  request.mode = SegmentMode::Join;
  request.output_path = output;
  request.segments = {
      {3.3, 4.4, "c", {}}, {0.55, 1.7, "", {}}, {4.6, 5.5, "e", {}}};
  request.exact_start = request.exact_end = true;
  request.chapters = true;
  const ExportRun run = run_export(request, nullptr);
  const ExportProgress &last = run.messages.back();
  ASSERT_EQ(last.trim.status, TrimStatus::Done) << last.trim.error.value_or("");

  const Frames src = frames_of(request.input_path);
  const Frames out = frames_of(request.output_path);
  std::vector<std::size_t> expected;
  std::vector<double> starts; // each segment's start in the joined file
  for (const Segment &s : request.segments) {
    std::size_t first = 0;
    for (std::size_t i = 0; i < src.times.size(); ++i) {
      if (src.times[i] <= s.start_secs + 1e-6) {
        first = i;
      }
    }
    starts.push_back(static_cast<double>(expected.size()) / 24);
    // Up to the frame shown at the out point, which is left out.
    for (std::size_t i = first;
         i + 1 < src.times.size() && src.times[i + 1] <= s.end_secs + 1e-6;
         ++i) {
      expected.push_back(i);
    }
  }
  ASSERT_EQ(out.pictures.size(), expected.size());
  ASSERT_EQ(out.times.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_GE(psnr(out.pictures[j], src.pictures[expected[j]]), 40)
        << "joined frame " << j << " against source frame " << expected[j];
    if (j > 0) {
      EXPECT_NEAR(out.times[j] - out.times[j - 1], 1.0 / 24, 0.001)
          << "one frame's step at frame " << j;
    }
  }
  // AVI keeps decode slots only: a decoder that reorders shows the first
  // picture a frame after the sound starts, in the source as here.
  const bool slots = output.ends_with(".avi");
  const double sound_ahead = slots ? 1.0 / 24 : 0;
  EXPECT_NEAR(out.times.front(), sound_ahead, 0.001);

  plays_through(request.output_path, expected.size());

  // The sound carries on across the joins, within one audio frame, and
  // starts with the picture (the file's clock may not be at 0: an MPEG-TS
  // starts later).
  const auto sound = sound_of(request.output_path);
  ASSERT_FALSE(sound.empty());
  EXPECT_NEAR(sound.front().first - test::start_time(output),
              out.times.front() - sound_ahead, 1024.0 / 48000 + 0.001);
  for (std::size_t i = 1; i < sound.size(); ++i) {
    EXPECT_NEAR(sound[i].first, sound[i - 1].second, 1024.0 / 48000 + 0.001)
        << "sound packet " << i;
  }

  // A chapter a segment, where each starts (an MPEG-TS, an MPG and an AVI
  // have none).
  if (output.ends_with(".ts") || output.ends_with(".mpg") || slots) {
    return;
  }
  // Matroska keeps the chapters' times to its clock's millisecond.
  std::istringstream chapters(test::ffprobe(
      {"-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title",
       "-of", "csv=p=0", request.output_path}));
  std::size_t i = 0;
  for (std::string line; std::getline(chapters, line); ++i) {
    ASSERT_LT(i, starts.size()) << line;
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    EXPECT_NEAR(std::stod(line.substr(0, comma)), starts[i], 0.0005);
    EXPECT_EQ(line.substr(comma + 1), request.segments[i].label.empty()
                                          ? "Segment " + std::to_string(i + 1)
                                          : request.segments[i].label);
  }
  EXPECT_EQ(i, starts.size()) << "a chapter a segment";
}

TEST_F(ExportSegments, JoinedWithExactEndsFrameToFrame) {
  // The same video as an MPEG-TS whose clock starts at an hour.
  auto ts = process::Command(test::ffmpeg_path())
                .args({"-v", "error", "-i", dir_ / "match.mp4", "-c", "copy",
                       "-output_ts_offset", "3600", dir_ / "match.ts"})
                .run(test::kChildLimit);
  ASSERT_TRUE(ts.ok() && ts->exit_code == 0);
  for (const char *ext : {"mp4", "ts"}) {
    SCOPED_TRACE(ext);
    join_exactly(dir_ / ("match." + std::string(ext)),
                 dir_ / ("out/exact." + std::string(ext)));
  }
  // A web recording (VP9 and Opus in WebM), a broadcast (MPEG-2 in open
  // groups with B-frames, and MP2), a recorder's program stream and an
  // archive, joined frame by frame.
  for (const auto &[name, options] :
       {std::pair{"web.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 "
                              "-g 48 -c:a libopus"},
        std::pair{"broadcast.ts",
                  "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2"},
        std::pair{"recorder.mpg",
                  "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2"},
        std::pair{"archive.avi",
                  "-c:v mpeg4 -g 48 -bf 2 -q:v 3 -c:a libmp3lame"}}) {
    SCOPED_TRACE(name);
    const std::string source = dir_ / name;
    test::make_video(source, options, 7);
    join_exactly(source, dir_ / (std::string("out/exact-") + name));
  }
  // Segments that share a frame are refused, and nothing is left.
  request_.mode = SegmentMode::Join;
  request_.exact_start = request_.exact_end = true;
  request_.segments = {{0.5, 1.5, "", {}}, {1.4, 2.5, "", {}}};
  request_.output_path = dir_ / "out/overlap.mp4";
  const ExportRun refused = run_export(request_, nullptr);
  EXPECT_EQ(refused.messages.back().trim.status, TrimStatus::Error);
  EXPECT_NE(
      refused.messages.back().trim.error->find("Segments 1 and 2 overlap"),
      std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(request_.output_path));
}

namespace {

// The sound carries on across every join, within one audio frame.
void sound_carries_on(const std::string &file) {
  const auto sound = sound_of(file);
  ASSERT_FALSE(sound.empty());
  for (std::size_t i = 1; i < sound.size(); ++i) {
    EXPECT_NEAR(sound[i].first, sound[i - 1].second, 1024.0 / 48000 + 0.001)
        << "sound packet " << i;
  }
}

// Frame times one frame's step apart from 0 to the end.
void one_step_apart(const Frames &out, double step) {
  ASSERT_FALSE(out.times.empty());
  EXPECT_NEAR(out.times.front(), 0, 0.001);
  for (std::size_t i = 1; i < out.times.size(); ++i) {
    EXPECT_NEAR(out.times[i] - out.times[i - 1], step, 0.001)
        << "one frame's step at frame " << i;
  }
}

// Whether the file's movie box comes before its media, as the join by the
// files' sample tables writes it (the packet by packet join puts it last).
bool index_first(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[4] = {};
  in.read(reinterpret_cast<char *>(head), sizeof head);
  const std::streamoff first = static_cast<std::streamoff>(head[0]) << 24U |
                               head[1] << 16U | head[2] << 8U | head[3];
  in.seekg(first + 4);
  std::string type(4, '\0');
  in.read(type.data(), 4);
  return type == "moov";
}

// A stream's packets, as the hashes of their bytes in decode order.
std::vector<std::string> packet_hashes(const std::string &file,
                                       const char *stream) {
  std::istringstream lines(test::ffprobe(
      {"-v", "error", "-select_streams", stream, "-show_entries",
       "packet=data_hash", "-show_data_hash", "md5", "-of", "csv=p=0", file}));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    // ffprobe may put a line of its own before a packet's on one line.
    const std::size_t hash = line.rfind("MD5:");
    if (hash != std::string::npos) {
      out.push_back(line.substr(hash));
    }
  }
  return out;
}

} // namespace

// Whole MP4s joined by their sample tables: every picture's bytes as its
// file has them, each later file's sound from where its own file shows it
// (the encoder's priming before it left out), so that it starts with its
// picture at the seam; the index in front. A cancel leaves nothing.
TEST_F(ExportSegments, WholeMp4sJoinByTheirTablesPacketForPacket) {
  std::vector<std::string> pictures;
  std::vector<std::string> sound;
  request_.segments.clear();
  int n = 0;
  for (const double secs : {2.0, 3.0, 2.5}) {
    const std::string piece = dir_ / ("GX0" + std::to_string(++n) + ".MP4");
    test::make_video(piece, "-c:v libx264 -bf 2 -g 24 -c:a aac -f mp4", secs);
    for (const std::string &h : packet_hashes(piece, "v:0")) {
      pictures.push_back(h);
    }
    const std::vector<std::string> own = packet_hashes(piece, "a:0");
    sound.insert(sound.end(), own.begin() + (n > 1 ? 1 : 0), own.end());
    // As the command line asks for a file to its end.
    request_.segments.push_back({0, 1e9, "", piece});
  }
  request_.input_path.clear();
  request_.mode = SegmentMode::Join;
  request_.chapters = true;
  request_.output_path = dir_ / "out/tables.mp4";
  const ExportRun run = run_export(request_, nullptr);
  ASSERT_EQ(run.messages.back().trim.status, TrimStatus::Done)
      << run.messages.back().trim.error.value_or("");
  EXPECT_TRUE(index_first(request_.output_path));
  EXPECT_EQ(packet_hashes(request_.output_path, "v:0"), pictures);
  EXPECT_EQ(packet_hashes(request_.output_path, "a:0"), sound);
  const auto joined = sound_of(request_.output_path);
  for (const double seam : {2.0, 5.0}) {
    EXPECT_TRUE(std::any_of(
        joined.begin(), joined.end(),
        [&](const auto &p) { return std::abs(p.first - seam) < 0.001; }))
        << "a sound packet starts with the picture at " << seam;
  }
  plays_through(request_.output_path, 24 * 7 + 12);
  std::filesystem::remove(request_.output_path);

  const ExportRun cancelled = run_export(request_, [](const ExportProgress &p) {
    return p.trim.status == TrimStatus::Trimming;
  });
  EXPECT_EQ(cancelled.messages.back().trim.status, TrimStatus::Error);
  EXPECT_EQ(cancelled.messages.back().trim.error, kTrimCancelled);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
}

// A camera's recording in pieces, joined whole into each container: every
// frame of each once, one frame's step at each seam, the sound continuous,
// and a chapter named by each file.
TEST_F(ExportSegments, WholeFilesOfOneRecordingJoinSeamlessly) {
  const std::vector<std::pair<std::string, double>> pieces = {
      {"GX010001.mp4", 2}, {"GX020001.mp4", 3}, {"GX030001.mp4", 2.5}};
  std::size_t frames = 0;
  request_.segments.clear();
  for (const auto &[name, secs] : pieces) {
    test::make_video(dir_ / name, "-c:v libx264 -g 24 -c:a aac", secs);
    frames += frames_of(dir_ / name).pictures.size();
    request_.segments.push_back({0, secs, "", dir_ / name});
  }
  request_.input_path.clear();
  request_.mode = SegmentMode::Join;
  request_.chapters = true;
  for (const char *ext : {"mp4", "mkv", "ts"}) {
    SCOPED_TRACE(ext);
    request_.output_path = dir_ / ("out/whole." + std::string(ext));
    const ExportRun run = run_export(request_, nullptr);
    ASSERT_EQ(run.messages.back().trim.status, TrimStatus::Done)
        << run.messages.back().trim.error.value_or("");
    const Frames out = frames_of(request_.output_path);
    EXPECT_EQ(out.pictures.size(), frames);
    one_step_apart(out, 1.0 / 24);
    if (std::string(ext) == "mp4") {
      EXPECT_TRUE(index_first(request_.output_path)) << "joined by the tables";
    }
    plays_through(request_.output_path, frames);
    sound_carries_on(request_.output_path);
    if (std::string(ext) != "ts") {
      EXPECT_EQ(test::ffprobe({"-v", "error", "-show_entries",
                               "chapter=start_time:chapter_tags=title", "-of",
                               "csv=p=0", request_.output_path}),
                "0.000000,GX010001.mp4\n2.000000,GX020001.mp4\n"
                "5.000000,GX030001.mp4\n");
    }
  }
}

// Two encoder runs of other settings: each file's parameter sets go in
// band at its keyframes, so decoders play across the seam.
TEST_F(ExportSegments, FilesWithOtherParameterSetsJoinInBand) {
  test::make_video(dir_ / "a.mp4", "-c:v libx264 -crf 18 -g 24 -c:a aac", 2);
  test::make_video(dir_ / "b.mp4",
                   "-c:v libx264 -crf 35 -g 24 -pix_fmt yuv420p -c:a aac", 2,
                   "testsrc=size=160x120:rate=24");
  request_.segments = {{0, 2, "", dir_ / "a.mp4"},
                       {0.5, 1.6, "part", dir_ / "b.mp4"}};
  request_.mode = SegmentMode::Join;
  for (const char *ext : {"mp4", "mkv", "ts"}) {
    SCOPED_TRACE(ext);
    request_.output_path = dir_ / ("out/two-runs." + std::string(ext));
    const ExportRun run = run_export(request_, nullptr);
    ASSERT_EQ(run.messages.back().trim.status, TrimStatus::Done)
        << run.messages.back().trim.error.value_or("");
    // b.mp4's keyframe intervals: from 0 to 2 s.
    plays_through(request_.output_path, 48 + 48);
  }
  EXPECT_EQ(test::ffprobe({"-v", "error", "-select_streams", "v:0",
                           "-show_entries", "stream=codec_tag_string", "-of",
                           "csv=p=0", dir_ / "out/two-runs.mp4"}),
            "avc3\n");
}

// Exact segments of two files: each runs from the frame shown at its in
// point to the one before its out point's, as its own file shows them.
TEST_F(ExportSegments, ExactSegmentsOfTwoFilesJoinFrameToFrame) {
  test::make_video(dir_ / "b.mp4",
                   "-c:v libx264 -g 24 -pix_fmt yuv420p -c:a aac", 4,
                   "testsrc=size=160x120:rate=24");
  request_.segments = {{1.3, 2.4, "", dir_ / "match.mp4"},
                       {0.55, 2.7, "", dir_ / "b.mp4"}};
  request_.mode = SegmentMode::Join;
  request_.exact_start = request_.exact_end = true;
  request_.output_path = dir_ / "out/exact-two.mkv";
  const ExportRun run = run_export(request_, nullptr);
  ASSERT_EQ(run.messages.back().trim.status, TrimStatus::Done)
      << run.messages.back().trim.error.value_or("");
  const Frames out = frames_of(request_.output_path);
  std::vector<std::string> expected;
  for (const Segment &s : request_.segments) {
    const Frames src = frames_of(s.input_path);
    for (std::size_t i = 0; i < src.times.size(); ++i) {
      const bool shown_at_in =
          src.times[i] <= s.start_secs + 1e-6 &&
          (i + 1 == src.times.size() || src.times[i + 1] > s.start_secs + 1e-6);
      const bool inside = src.times[i] > s.start_secs + 1e-6 &&
                          src.times[i] <= s.end_secs - 1.0 / 24 + 1e-6;
      if (shown_at_in || inside) {
        expected.push_back(src.pictures[i]);
      }
    }
  }
  ASSERT_EQ(out.pictures.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_GE(psnr(out.pictures[j], expected[j]), 40) << "joined frame " << j;
  }
  one_step_apart(out, 1.0 / 24);
  plays_through(request_.output_path, expected.size());
}

// Files that cannot share one stream are refused before anything is
// written, naming the file and what differs.
TEST_F(ExportSegments, FilesThatDifferAreRefusedNamingWhatDiffers) {
  test::make_video(dir_ / "big.mp4", "-c:v libx264 -g 24 -c:a aac", 2,
                   "testsrc2=size=320x240:rate=24");
  test::make_video(dir_ / "cd.mp4", "-c:v libx264 -g 24 -c:a aac -ar 44100", 2);
  test::make_video(dir_ / "same.mp4", "-c:v libx264 -g 24 -c:a aac", 2);
  const struct {
    const char *odd;
    bool exact;
    const char *said;
  } cases[] = {
      {"big.mp4", false,
       "2 of 3 files have 160x120 video; big.mp4 has 320x240 video"},
      {"cd.mp4", false,
       "2 of 3 files have 48 kHz audio; cd.mp4 has 44.1 kHz audio"},
      {"cd.mp4", true,
       "2 of 3 files have 48 kHz audio; cd.mp4 has 44.1 kHz audio"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.odd);
    request_.segments = {{0, 1, "", dir_ / "match.mp4"},
                         {0, 1, "", dir_ / c.odd},
                         {0, 1, "", dir_ / "same.mp4"}};
    request_.mode = SegmentMode::Join;
    request_.exact_start = request_.exact_end = c.exact;
    request_.output_path = dir_ / "out/refused.mp4";
    const ExportRun run = run_export(request_, nullptr);
    ASSERT_EQ(run.messages.back().trim.status, TrimStatus::Error);
    EXPECT_NE(run.messages.back().trim.error->find(c.said), std::string::npos)
        << *run.messages.back().trim.error;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
  }
  // Without the sound, its rate does not matter.
  request_.exact_start = request_.exact_end = false;
  request_.segments[1].input_path = dir_ / "cd.mp4";
  request_.remove_audio = true;
  const ExportRun silent = run_export(request_, nullptr);
  EXPECT_EQ(silent.messages.back().trim.status, TrimStatus::Done)
      << silent.messages.back().trim.error.value_or("");
}

namespace {

struct BatchRun {
  std::vector<ExportProgress> messages;
  Status started = ok_status();
};

BatchRun run_batch(const BatchRequest &request,
                   const std::function<bool(const ExportProgress &)> &cancel) {
  TrimProcess slot;
  BatchRun run;
  bool sent = false;
  run.started = export_batch(test::ffmpeg_path(), *slot.claim(), request,
                             [&](const ExportProgress &p) {
                               run.messages.push_back(p);
                               if (!sent && cancel && cancel(p)) {
                                 sent = slot.cancel().ok();
                               }
                             });
  EXPECT_FALSE(slot.busy());
  return run;
}

// The frames a cut on the marked frames holds: from the one shown at the
// in point to the one before the frame shown at the out point.
std::vector<std::string> one_frame_rule(const Frames &src, double in,
                                        double out) {
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < src.times.size(); ++i) {
    const bool next_after_in =
        i + 1 == src.times.size() || src.times[i + 1] > in + 1e-6;
    const bool from_in = src.times[i] > in + 1e-6 || next_after_in;
    const bool before_out = i + 1 < src.times.size()
                                ? src.times[i + 1] <= out + 1e-6
                                : src.times[i] < out - 1e-6;
    if (from_in && before_out) {
      frames.push_back(src.pictures[i]);
    }
  }
  return frames;
}

} // namespace

// One list over five files: ten files, each its segment's frames; an
// unreadable input fails alone, a segment past an input's end is clipped
// and said so.
TEST_F(ExportSegments, ABatchCutsTheListFromEveryFile) {
  BatchRequest batch;
  for (int i = 1; i <= 5; ++i) {
    const std::string path = dir_ / ("ep" + std::to_string(i) + ".mp4");
    test::make_video(path, "-c:v libx264 -g 24 -c:a aac", i == 5 ? 2.5 : 4);
    batch.input_paths.push_back(path);
  }
  std::ofstream(dir_ / "broken.mp4") << "not a video";
  batch.input_paths.insert(batch.input_paths.begin() + 2, dir_ / "broken.mp4");
  batch.segments = {{0.3, 1.45, "intro", {}}, {2.2, 3.1, "", {}}};
  batch.output_folder = dir_ / "out";
  batch.exact_start = batch.exact_end = true;
  const BatchRun run = run_batch(batch, nullptr);
  ASSERT_TRUE(run.started.ok()) << run.started.error();
  const ExportProgress &last = run.messages.back();
  ASSERT_EQ(last.trim.status, TrimStatus::Done) << last.trim.error.value_or("");
  ASSERT_TRUE(last.outputs && last.failed && last.notes);
  EXPECT_EQ(last.outputs->size(), 10U);
  ASSERT_EQ(last.failed->size(), 1U);
  EXPECT_EQ(last.failed->front().first, dir_ / "broken.mp4");
  EXPECT_FALSE(last.failed->front().second.empty());
  ASSERT_EQ(last.notes->size(), 1U);
  EXPECT_NE(last.notes->front().find("ep5.mp4: segment 2 ends after its end"),
            std::string::npos)
      << last.notes->front();
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "ep" + std::to_string(i);
    const Frames src = frames_of(dir_ / (name + ".mp4"));
    const double end = i == 5 ? src.times.back() + 1.0 / 24 : 3.1;
    for (const auto &[file, in, out] :
         {std::tuple{name + "-1-intro.mp4", 0.3, 1.45},
          std::tuple{name + "-2.mp4", 2.2, end}}) {
      SCOPED_TRACE(file);
      const Frames clip = frames_of(dir_ / ("out/" + file));
      const auto want = one_frame_rule(src, in, out);
      ASSERT_EQ(clip.pictures.size(), want.size());
      EXPECT_GE(psnr(clip.pictures.front(), want.front()), 40);
      EXPECT_GE(psnr(clip.pictures.back(), want.back()), 40);
    }
  }
  // Every progress message names its input.
  for (const ExportProgress &m : run.messages) {
    if (m.trim.status == TrimStatus::Trimming) {
      EXPECT_GE(m.input, 1U);
      EXPECT_LE(m.input, 6U);
    }
  }
  // The same again: every name is taken now, and nothing runs.
  const BatchRun again = run_batch(batch, nullptr);
  ASSERT_FALSE(again.started.ok());
  EXPECT_NE(again.started.error().find("there already"), std::string::npos);
  EXPECT_TRUE(again.messages.empty());
}

// Two inputs of one name in two folders would write one file twice: the
// batch is refused before anything runs. A cancel keeps what is finished
// and leaves no temporary file.
TEST_F(ExportSegments, ABatchRefusesCollisionsAndKeepsWhatACancelFinished) {
  std::filesystem::create_directory(dir_ / "b");
  test::make_video(dir_ / "b/match.mp4", "-c:v libx264 -g 24 -c:a aac", 6);
  BatchRequest batch;
  batch.input_paths = {dir_ / "match.mp4", dir_ / "b/match.mp4"};
  batch.segments = {{1, 2, "", {}}};
  batch.output_folder = dir_ / "out";
  const BatchRun refused = run_batch(batch, nullptr);
  ASSERT_FALSE(refused.started.ok());
  EXPECT_NE(refused.started.error().find("collide"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));

  for (int i = 1; i <= 3; ++i) {
    const std::string path = dir_ / ("take" + std::to_string(i) + ".mkv");
    test::make_video(path, "-c:v libx264 -g 24 -c:a aac", 6);
    batch.input_paths.push_back(path);
  }
  batch.input_paths.erase(batch.input_paths.begin(),
                          batch.input_paths.begin() + 2);
  batch.mode = SegmentMode::Join;
  batch.segments = {{0.5, 2, "", {}}, {3, 4.5, "", {}}};
  // Cancelled once the second input's join is under way.
  const BatchRun run = run_batch(batch, [](const ExportProgress &p) {
    return p.input == 2 && p.trim.status == TrimStatus::Trimming;
  });
  ASSERT_TRUE(run.started.ok()) << run.started.error();
  const ExportProgress &last = run.messages.back();
  EXPECT_EQ(last.trim.status, TrimStatus::Error);
  EXPECT_EQ(last.trim.error.value_or(""), kTrimCancelled);
  ASSERT_TRUE(last.outputs);
  EXPECT_EQ(*last.outputs,
            std::vector<std::string>{dir_ / "out/take1-joined.mkv"});
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(dir_ / "out")) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"take1-joined.mkv"});
}
