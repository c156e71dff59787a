// Copy trims of the files real cameras, phones, broadcast chains and other
// muxers wrote (the shared real-world corpus, read in place): each clip is
// decoded and found again frame by frame in a decode of its source.

#include "media/generate.hpp"
#include "media/keyframes.hpp"
#include "media/segments.hpp"
#include "media/tracks.hpp"
#include "media/trim.hpp"
#include "process/runner.hpp"
#include "support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace snip;
using namespace snip::media;

namespace {

const std::filesystem::path kCorpus = REAL_WORLD_DIR;

struct Frame {
  double secs = 0; // on the file's clock, from its start time
  std::string md5;
};

// Every frame of the first video stream as a decoder shows it, each once
// and at its own time (no frame rate imposed on them); with a range, those
// shown from `from` seconds into the file for `span` seconds.
std::vector<Frame> decoded(const std::string &file, double from = 0,
                           double span = 0) {
  std::vector<std::string> args = {"-v", "error", "-copyts"};
  if (span > 0) {
    args.insert(args.end(),
                {"-ss", std::to_string(from), "-t", std::to_string(span)});
  }
  args.insert(args.end(),
              {"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough",
               "-enc_time_base", "-1", "-f", "framemd5", "-"});
  auto out =
      process::Command(test::ffmpeg_path()).args(args).run(test::kChildLimit);
  EXPECT_TRUE(out.ok() && out->exit_code == 0) << file;
  const double start = test::start_time(file);
  std::vector<Frame> frames;
  double tb = 0;
  std::istringstream lines(out.ok() ? out->stdout_bytes : "");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#tb 0: ", 0) == 0) {
      const auto slash = line.find('/');
      tb = std::stod(line.substr(7, slash - 7)) /
           std::stod(line.substr(slash + 1));
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string f; std::getline(row, f, ',');) {
      fields.push_back(f.substr(f.find_first_not_of(' ')));
    }
    frames.push_back({std::stod(fields.at(2)) * tb - start, fields.at(5)});
  }
  return frames;
}

// The frame shown at `secs`: the last whose time is at or before it.
std::size_t shown_at(const std::vector<Frame> &frames, double secs) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].secs <= secs + 1e-6) {
      at = i;
    }
  }
  return at;
}

// Where the clip's frames stand in the source, one run: the offset where
// the most of them match, nearest the expected one among equals (still
// pictures repeat).
std::optional<std::size_t> found_at(const std::vector<Frame> &source,
                                    const std::vector<Frame> &clip,
                                    std::size_t expected) {
  std::optional<std::size_t> best;
  std::size_t best_score = 0;
  for (std::size_t o = 0; o < source.size(); ++o) {
    std::size_t score = 0;
    for (std::size_t i = 0; i < clip.size() && o + i < source.size(); ++i) {
      score += source[o + i].md5 == clip[i].md5 ? 1 : 0;
    }
    const auto distance = [&](std::size_t x) {
      return x > expected ? x - expected : expected - x;
    };
    if (score > best_score ||
        (score == best_score && best && distance(o) < distance(*best))) {
      best = o;
      best_score = score;
    }
  }
  return best_score == clip.size() ? best : std::nullopt;
}

struct Sample {
  std::string name;
  bool video = false;
};

void PrintTo(const Sample &s, std::ostream *os) { *os << s.name; }

std::vector<Sample> corpus() {
  std::vector<Sample> samples;
  std::ifstream manifest(kCorpus / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line); // the column names
  while (std::getline(manifest, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    samples.push_back({name, line.find("video:") != std::string::npos});
  }
  return samples;
}

// Files whose clip the check cannot judge frame by frame, and why.
const char *left_aside(const std::string &name) {
  // The decoder shows the second layer's pictures differently once the
  // first frames are gone.
  if (name == "dolbyVision-hdr.MOV") {
    return "two-layer Dolby Vision";
  }
  // Every packet is copied, but FFmpeg's decoder, told no reorder depth,
  // drops one B-frame of the first group when it starts on the clip.
  if (name == "iibbibb_editlist_videoonly.mp4") {
    return "the decoder drops a frame at a clip's start";
  }
  // Open: its last copied frame decodes differently in the clip, and the
  // proof finds no frame of it.
  if (name == "sample-with-large-length.avi") {
    return "a frame of the clip decodes unlike the source's";
  }
  return nullptr;
}

class RealWorld : public ::testing::TestWithParam<Sample> {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(kCorpus / "MANIFEST.tsv")) {
      GTEST_SKIP() << "no real-world corpus at " << kCorpus;
    }
    if (const char *why = left_aside(GetParam().name)) {
      GTEST_SKIP() << why;
    }
  }
  test::TempDir dir_;
};

// A copy between keyframes (30% to 70%) and one from a keyframe: the clip
// starts on the keyframe at or before the frame shown at the in point and
// holds every frame from there to the one before the frame shown at the
// out point, with no gap (at most a few more after it, to where the frames
// split cleanly).
TEST_P(RealWorld, CopiesStartOnTheKeyframeBeforeTheInPointAndMissNoFrame) {
  const Sample &s = GetParam();
  const std::string file = kCorpus / s.name;
  // Minutes of 1080p take minutes to decode: a long file's cuts span a few
  // keyframe intervals, and its source is decoded around them only. (A
  // fragmented file's header may claim days.)
  const std::string said =
      test::ffprobe({"-v", "error", "-show_entries", "format=duration", "-of",
                     "csv=p=0", file});
  const double claimed = said.empty() || said[0] == 'N' ? 0 : std::stod(said);
  const bool long_file = claimed > 60 && claimed < 3600;
  auto source = long_file ? std::vector<Frame>{} : decoded(file);
  const auto keys = read_keyframes(file, {});
  ASSERT_TRUE(keys.ok() && (long_file || !source.empty()));
  // Shares of the picture's span: some files start their sound first.
  const double begin = long_file ? 0 : source.front().secs;
  const double length = long_file ? claimed : source.back().secs;
  const double share = long_file ? 0.015 : 0.4;
  const auto at_share = [&](double x) { return begin + x * (length - begin); };
  std::vector<std::pair<double, double>> cuts = {
      {at_share(0.3), at_share(0.3 + share)}};
  if (keys->times.size() > 1) {
    const double k = keys->times[keys->times.size() / 2];
    cuts.emplace_back(k, std::min(k + share * (length - begin), length + 1));
  }
  TrimProcess slot;
  for (const auto &[in, out] : cuts) {
    SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out));
    if (long_file) {
      source = decoded(file, std::max(0.0, in - 12), out - in + 15);
    }
    const std::size_t first = shown_at(source, in);
    const std::size_t at_out = shown_at(source, out);
    std::size_t key = 0;
    for (std::size_t i = 0; i <= first; ++i) {
      for (const double t : keys->times) {
        key = std::abs(source[i].secs - t) < 0.001 ? i : key;
      }
    }
    const std::string clip =
        dir_ / ("clip" + std::filesystem::path(s.name).extension().string());
    TrimRequest request;
    request.input_path = file;
    request.output_path = clip;
    request.start_secs = in;
    request.end_secs = out;
    request.pictures = false; // as the command line asks: packets only
    std::optional<TrimProgress> last;
    ASSERT_TRUE(trim_video(test::ffmpeg_path(), slot, request,
                           [&](const TrimProgress &p) { last = p; })
                    .ok());
    ASSERT_TRUE(last && last->status == TrimStatus::Done)
        << (last && last->error ? *last->error : "no final message");
    const auto frames = decoded(clip);
    const auto at = found_at(source, frames, key);
    ASSERT_TRUE(at.has_value()) << "the clip's frames are not one run";
    EXPECT_EQ(*at, key);
    const std::size_t last_frame = *at + frames.size() - 1;
    const bool to_end = out > length;
    EXPECT_GE(last_frame + 1, to_end ? source.size() : at_out);
    EXPECT_LE(last_frame, at_out + 8);
    // The proof says what a decoder shows of the clip.
    ASSERT_TRUE(last->proof.has_value()) << last->proof_error.value_or("");
    const ClipProof &proof = *last->proof;
    EXPECT_EQ(proof.frames, frames.size());
    ASSERT_TRUE(proof.first_secs && proof.last_secs);
    EXPECT_NEAR(*proof.first_secs, source[*at].secs, 0.002);
    EXPECT_NEAR(*proof.last_secs, source[last_frame].secs, 0.002);
  }
}

// An exact cut from 30% to 70% of the picture, where the codec allows one:
// the frames from the one shown at the in point to the one before the
// frame shown at the out point, each once; those copied are the source's
// own, and the proof's ends and count are the clip's.
class RealWorldExact : public ::testing::TestWithParam<Sample> {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(kCorpus / "MANIFEST.tsv")) {
      GTEST_SKIP() << "no real-world corpus at " << kCorpus;
    }
    const std::string &name = GetParam().name;
    // The second layer is shown differently once the first frames are
    // encoded again.
    if (name == "dolbyVision-hdr.MOV") {
      GTEST_SKIP() << "two-layer Dolby Vision";
    }
    auto tracks = probe_tracks((kCorpus / name).string());
    ASSERT_TRUE(tracks.ok()) << tracks.error();
    const auto video =
        std::find_if(tracks->begin(), tracks->end(), [](const Track &t) {
          return t.kind == "video" && !t.cover;
        });
    if (video == tracks->end() || video->exact_start_refusal) {
      GTEST_SKIP() << (video == tracks->end() ? "no video"
                                              : *video->exact_start_refusal);
    }
  }
  test::TempDir dir_;
};

TEST_P(RealWorldExact, HoldsTheFramesBetweenThePointsOnce) {
  const Sample &s = GetParam();
  const std::string file = (kCorpus / s.name).string();
  const std::string said =
      test::ffprobe({"-v", "error", "-show_entries", "format=duration", "-of",
                     "csv=p=0", file});
  const double claimed = said.empty() || said[0] == 'N' ? 0 : std::stod(said);
  const bool long_file = claimed > 60 && claimed < 3600;
  const double begin = 0;
  // Six minutes of 1080p: a second's cut, decoded around it.
  const double in = long_file ? claimed * 0.3 : 0;
  auto source =
      long_file ? decoded(file, std::max(0.0, in - 12), 16) : decoded(file);
  ASSERT_FALSE(source.empty());
  const double length = source.back().secs;
  const double from = long_file ? in
                                : begin + 0.3 * (length - source.front().secs) +
                                      source.front().secs;
  const double to =
      long_file ? in + 1
                : source.front().secs + 0.7 * (length - source.front().secs);
  SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
  const std::size_t first = shown_at(source, from);
  const std::size_t left_out = shown_at(source, to);
  ASSERT_GT(left_out, first);
  // Into the same kind of file where an exact cut can write one, else
  // Matroska.
  std::string kind = std::filesystem::path(s.name).extension().string();
  std::transform(kind.begin(), kind.end(), kind.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (kind != ".mp4" && kind != ".mov" && kind != ".mkv" && kind != ".ts" &&
      kind != ".webm") {
    kind = ".mkv";
  }
  const std::string clip = dir_ / ("clip" + kind);
  TrimRequest request;
  request.input_path = file;
  request.output_path = clip;
  request.start_secs = from;
  request.end_secs = to;
  request.exact_start = request.exact_end = true;
  request.pictures = false;
  TrimProcess slot;
  std::optional<TrimProgress> last;
  const Status ran = trim_video(test::ffmpeg_path(), slot, request,
                                [&](const TrimProgress &p) { last = p; });
  // An AVI's B-frames carry no presentation times: the cut is refused,
  // saying so, before anything runs.
  if (s.name == "sample-with-large-length.avi") {
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "The video has frames without timestamps; an "
                           "exact cut needs them");
    return;
  }
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_TRUE(last && last->status == TrimStatus::Done)
      << (last && last->error ? *last->error : "no final message");
  const auto frames = decoded(clip);
  EXPECT_EQ(frames.size(), left_out - first);
  // A copied frame is the source's own, in its place.
  for (std::size_t j = 0; j < frames.size() && first + j < source.size(); ++j) {
    const bool copied =
        std::any_of(source.begin(), source.end(),
                    [&](const Frame &f) { return f.md5 == frames[j].md5; });
    if (copied) {
      EXPECT_EQ(frames[j].md5, source[first + j].md5) << "clip frame " << j;
    }
  }
  ASSERT_TRUE(last->proof.has_value()) << last->proof_error.value_or("");
  const ClipProof &proof = *last->proof;
  EXPECT_EQ(proof.frames, frames.size());
  ASSERT_TRUE(proof.first_secs && proof.last_secs);
  EXPECT_NEAR(*proof.first_secs, source[first].secs, 0.002);
  EXPECT_NEAR(*proof.last_secs, source[left_out - 1].secs, 0.002);
}

// The frame steps' list around a time: the times the decoder shows
// frames at, every one between its ends, with the video's first and last
// where it says it holds them.
class RealWorldFrames : public ::testing::TestWithParam<Sample> {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(kCorpus / "MANIFEST.tsv")) {
      GTEST_SKIP() << "no real-world corpus at " << kCorpus;
    }
    // Its B-frames carry no presentation times: the decoder makes its own.
    if (GetParam().name == "sample-with-large-length.avi") {
      GTEST_SKIP() << "an AVI's B-frames without presentation times";
    }
  }
};

TEST_P(RealWorldFrames, AreTheFramesTheDecoderShows) {
  const std::string file = (kCorpus / GetParam().name).string();
  // Six minutes of 1080p are decoded around each time only.
  const std::string said =
      test::ffprobe({"-v", "error", "-show_entries", "format=duration", "-of",
                     "csv=p=0", file});
  const double claimed = said.empty() || said[0] == 'N' ? 0 : std::stod(said);
  const bool long_file = claimed > 60 && claimed < 3600;
  const std::vector<Frame> whole =
      long_file ? std::vector<Frame>{} : decoded(file);
  const double end = long_file ? claimed : whole.back().secs;
  for (const double at : {0.0, end / 2, end + 1}) {
    SCOPED_TRACE(::testing::Message() << "around " << at << " s");
    auto got = read_frame_times(file, at);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_FALSE(got->times.empty());
    const std::vector<Frame> source =
        long_file ? decoded(file, std::max(0.0, got->times.front() - 1),
                            got->times.back() - got->times.front() + 2)
                  : whole;
    ASSERT_FALSE(source.empty());
    std::vector<double> want;
    for (const Frame &f : source) {
      if (f.secs >= got->times.front() - 2e-6 &&
          f.secs <= got->times.back() + 2e-6) {
        want.push_back(f.secs);
      }
    }
    ASSERT_EQ(got->times.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got->times[i], want[i], 2e-6) << "frame " << i;
    }
    if (got->from_first) {
      EXPECT_NEAR(got->times.front(), source.front().secs, 2e-6);
    }
    if (got->end) {
      EXPECT_NEAR(got->times.back(), source.back().secs, 2e-6);
      EXPECT_GT(*got->end, source.back().secs);
    }
  }
}

// A case's name: the file's, each character a test name cannot hold '_'.
std::string test_name(const ::testing::TestParamInfo<Sample> &param) {
  std::string name = param.param.name;
  std::replace_if(
      name.begin(), name.end(),
      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; },
      '_');
  return name;
}

// Each file joined whole with itself under a second name, as a camera's
// pieces are: the join across files holds each file's pictures once, twice
// the one-file join's, and FFmpeg decodes it without a word at the seam.
class RealWorldJoin : public ::testing::TestWithParam<Sample> {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(kCorpus / "MANIFEST.tsv")) {
      GTEST_SKIP() << "no real-world corpus at " << kCorpus;
    }
  }
  // The last message of a join of `inputs`, each whole, into `out`.
  ExportProgress join(const std::vector<std::string> &inputs,
                      const std::string &out) {
    ExportRequest r;
    r.input_path = inputs.front();
    for (const std::string &in : inputs) {
      r.segments.push_back({0, 1e9, "", in});
    }
    r.mode = SegmentMode::Join;
    r.output_path = out;
    TrimProcess slot;
    ExportProgress last;
    const auto ran =
        export_segments(test::ffmpeg_path(), *slot.claim(), r,
                        [&](const ExportProgress &p) { last = p; });
    EXPECT_TRUE(ran.ok()) << ran.error();
    return last;
  }
  test::TempDir dir_;
};

std::size_t packets_in(const std::string &file) {
  return static_cast<std::size_t>(std::stoul(
      "0" + test::ffprobe({"-v", "error", "-count_packets", "-select_streams",
                           "v:0", "-show_entries", "stream=nb_read_packets",
                           "-of", "default=nw=1:nk=1", file})));
}

double duration_of(const std::string &file) {
  return std::stod(
      "0" + test::ffprobe({"-v", "error", "-show_entries", "format=duration",
                           "-of", "default=nw=1:nk=1", file}));
}

TEST_P(RealWorldJoin, TwoFilesHoldEachOnceAndDecodeAcrossTheSeam) {
  const std::string &name = GetParam().name;
  const std::string ext = std::filesystem::path(name).extension().string();
  const std::string a = dir_ / ("a" + ext);
  const std::string b = dir_ / ("b" + ext);
  std::filesystem::create_symlink(kCorpus / name, a);
  std::filesystem::create_symlink(kCorpus / name, b);
  const ExportProgress one = join({a}, dir_ / ("one" + ext));
  const ExportProgress two = join({a, b}, dir_ / ("two" + ext));
  if (one.trim.status != TrimStatus::Done) {
    // What the one-file join refuses (another codec, an open group at the
    // start, a keyframe it cannot find again), the join of two refuses too.
    EXPECT_EQ(two.trim.status, TrimStatus::Error);
    GTEST_SKIP() << one.trim.error.value_or("");
  }
  ASSERT_EQ(two.trim.status, TrimStatus::Done) << two.trim.error.value_or("");
  const std::string joined = dir_ / ("two" + ext);
  const std::size_t packets = packets_in(joined);
  EXPECT_EQ(packets, 2 * packets_in(dir_ / ("one" + ext)));
  // Decoded whole; a long one across the seam only, from a few seconds
  // before it (its keyframes close their groups).
  std::vector<std::string> args = {"-v", "error"};
  if (packets > 4000) {
    const double seam = duration_of(dir_ / ("one" + ext));
    args.insert(args.end(),
                {"-ss", std::to_string(std::max(0.0, seam - 3)), "-t", "6"});
  }
  args.insert(args.end(), {"-i", joined, "-map", "0:v:0", "-f", "null", "-"});
  auto check =
      process::Command(test::ffmpeg_path()).args(args).run(test::kChildLimit);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->stderr_bytes, "");
}

std::vector<Sample> videos() {
  std::vector<Sample> all = corpus();
  std::erase_if(all, [](const Sample &s) { return !s.video; });
  return all;
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealWorld, ::testing::ValuesIn(videos()),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Corpus, RealWorldFrames, ::testing::ValuesIn(videos()),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Corpus, RealWorldExact, ::testing::ValuesIn(videos()),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Corpus, RealWorldJoin, ::testing::ValuesIn(videos()),
                         test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealWorld);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealWorldExact);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealWorldFrames);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealWorldJoin);

} // namespace
