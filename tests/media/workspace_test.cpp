// What the workspace asks of the core from the command line, on a video
// made for it: black from 3 to 5 s, a cut to other pictures at 6 s, and a
// tone silent from 8 to 10 s; the frame shown at a time saved as a file.

#include "media/generate.hpp"
#include "support.hpp"

#include "base/json.hpp"
#include "process/runner.hpp"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using namespace snip;

namespace {

// The folder and the video are shared by the tests below, so a test must leave video() as it is
// and give its own files other names.
class Workspace : public ::testing::Test {
protected:
  // The picture parts last 3, 2, 1 and 6 s and the sound parts 8, 2 and 2 s, 12 s each. Black runs
  // from 3 to 3 + 2 = 5, the bars cut in at 5 + 1 = 6, and silence runs from 8 to 8 + 2 = 10. The
  // tests hold these times, so a duration changed here must be changed there too.
  static void SetUpTestSuite() {
    // The folder must exist before the command is built, as video() reads dir_.
    dir_ = new test::TempDir;
    const auto made = process::Command(test::ffmpeg_path())
                          .args({"-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=size=320x240:rate=25:d=3",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "color=black:size=320x240:rate=25:d=2",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=size=320x240:rate=25:d=1",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "smptebars=size=320x240:rate=25:d=6",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=8",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "anullsrc=r=48000:cl=mono:d=2",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=2",
                                 "-filter_complex",
                                 "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v];"
                                 "[4:a][5:a][6:a]concat=n=3:v=0:a=1[a]",
                                 "-map",
                                 "[v]",
                                 "-map",
                                 "[a]",
                                 "-c:v",
                                 "libx264",
                                 "-g",
                                 "50",
                                 "-c:a",
                                 "aac",
                                 video()})
                          .run(test::kChildLimit);
    ASSERT_TRUE(made.ok() && made->exit_code == 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string video() { return *dir_ / "scenes.mp4"; }
  static std::string path(const std::string &name) { return *dir_ / name; }
  static test::TempDir *dir_;
};

test::TempDir *Workspace::dir_ = nullptr;

// The CLI's answer to one call: its last line as JSON, or its error.
struct Answer {
  // Null when the call failed, a discarded value when the last line is not JSON; contains() is
  // false for both, so tests check for a key first.
  Json json;
  std::string error;
};
// The CLI gets the command's name and one JSON text with the arguments. A run that itself fails is
// reported here and gives an empty answer.
Answer call(const std::string &command, const Json &args) {
  auto run = process::Command(CLI_PATH)
                 .args({command, args.dump()})
                 .run(test::kChildLimit);
  EXPECT_TRUE(run.ok());
  if (!run.ok()) {
    return {};
  }
  if (run->exit_code != 0) {
    return {nullptr, run->stderr_bytes};
  }
  std::string out = run->stdout_bytes;
  // The closing line feeds go first, so that the last one left stands before the answer. With none
  // left, rfind gives npos, and npos + 1 is 0, which takes the whole text.
  out.erase(out.find_last_not_of('\n') + 1);
  return {Json::parse(out.substr(out.rfind('\n') + 1), nullptr, false), ""};
}

// The PSNR of two pictures of one size, as FFmpeg measures it.
double psnr(const std::string &a, const std::string &b) {
  // The filter reports its result at the info level on standard error; a quieter level would leave
  // nothing to find.
  auto run = process::Command(test::ffmpeg_path())
                 .args({"-v", "info", "-i", a, "-i", b, "-lavfi", "psnr", "-f",
                        "null", "-"})
                 .run(test::kChildLimit);
  EXPECT_TRUE(run.ok());
  const std::string &log = run->stderr_bytes;
  const auto at = log.find("average:");
  if (at == std::string::npos) {
    return 0;
  }
  // The label has 8 characters and the number ends at the next space: with the label at 100 and
  // the space at 112, 112 - 100 - 8 = 4 characters are taken, such as 52.1.
  const std::string value = log.substr(at + 8, log.find(' ', at) - at - 8);
  // Pictures without a difference measure inf, which becomes a large finite number.
  return value == "inf" ? 1000 : std::stod(value);
}

} // namespace

// Each kind is asked for by itself, and its known part must be among the ranges with both ends
// within 0.05 s, a little more than the 0.04 s one frame lasts.
TEST_F(Workspace, DetectionFindsBlackSilenceAndTheCut) {
  const struct {
    const char *kind;
    double start, end; // the one part to find, or a cut at `start`
  } cases[] = {
      {"black", 3.0, 5.0},
      {"silence", 8.0, 10.0},
      {"scene", 6.0, 6.0},
  };
  for (const auto &c : cases) {
    const Json answer =
        call("detect_segments",
             {{"filePath", video()}, {"kind", c.kind}, {"minSecs", 0.5}})
            .json;
    ASSERT_TRUE(answer.contains("ranges")) << c.kind << ": " << answer.dump();
    bool found = false;
    for (const Json &r : answer["ranges"]) {
      found =
          found || (std::abs(r["startSecs"].get<double>() - c.start) <= 0.05 &&
                    std::abs(r["endSecs"].get<double>() - c.end) <= 0.05);
    }
    EXPECT_TRUE(found) << c.kind << ": " << answer.dump();
    // The picture also changes where black begins and ends, so a scene answer may hold more than
    // the cut at 6 s. Black and silence occur once each.
    if (std::string(c.kind) != "scene") {
      EXPECT_EQ(answer["ranges"].size(), 1U) << c.kind << ": " << answer.dump();
    }
  }
  // A level in dBFS is 0 at full scale and negative below it, so 0.5 is refused for silence, with
  // the unit named in the error.
  const std::string wrong =
      call("detect_segments",
           {{"filePath", video()}, {"kind", "silence"}, {"threshold", 0.5}})
          .error;
  EXPECT_NE(wrong.find("dBFS"), std::string::npos) << wrong;
}

// The CLI is asked by time and FFmpeg by frame number, so the pictures agree only if the time
// finds the right frame: 2.53 * 25 = 63.25, frame 63 counted from 0.
TEST_F(Workspace, TheCapturedFrameIsTheOneShownAtItsTime) {
  // 2.53 s falls inside the frame first shown at 2.52 s, the 64th.
  const struct {
    const char *name;
    const char *vf; // how the source is made from the video
    const char *rotate;
    // The size as shown, with square pixels: 320 * 2 = 640 for the wide ones, and width and height
    // exchanged for the quarter turn.
    std::string size;
  } cases[] = {
      {"as it is", "null", "0", "320x240"},
      {"with pixels twice as wide as high", "setsar=2", "0", "640x240"},
      {"turned a quarter", "null", "90", "240x320"},
  };
  for (const auto &c : cases) {
    // Filter and turn together keep the names apart, such as src-null0.mp4 and src-null90.mp4. The
    // first pass writes to a name ending in .tmp, so it has to be told the format.
    const std::string source =
        path(std::string("src-") + c.vf + c.rotate + ".mp4");
    // The display matrix is written from the tag on a stream copy.
    auto made =
        process::Command(test::ffmpeg_path())
            .args({"-v", "error", "-y", "-i", video(), "-vf", c.vf, "-c:v",
                   "libx264", "-qp", "0", "-an", "-f", "mp4", source + ".tmp"})
            .run(test::kChildLimit);
    ASSERT_TRUE(made.ok() && made->exit_code == 0) << c.name;
    made = process::Command(test::ffmpeg_path())
               .args({"-v", "error", "-y", "-i", source + ".tmp", "-c", "copy",
                      "-metadata:s:v:0", std::string("rotate=") + c.rotate,
                      source})
               .run(test::kChildLimit);
    ASSERT_TRUE(made.ok() && made->exit_code == 0) << c.name;
    const std::string png =
        path(std::string("frame-") + c.vf + c.rotate + ".png");
    const Answer answer =
        call("capture_frame",
             {{"filePath", source}, {"timeSecs", 2.53}, {"outputPath", png}});
    ASSERT_EQ(answer.error, "") << c.name;
    const std::string size =
        test::ffprobe({"-v", "error", "-show_entries", "stream=width,height",
                       "-of", "csv=s=x:p=0", png});
    EXPECT_EQ(size, c.size + "\n") << c.name;
    const std::string want =
        path(std::string("want-") + c.vf + c.rotate + ".png");
    // FFmpeg turns the picture by the display matrix before the filters run, and the scaling then
    // makes the pixels square, the form the capture must have.
    auto decoded = process::Command(test::ffmpeg_path())
                       .args({"-v", "error", "-y", "-i", source, "-vf",
                              "select=eq(n\\,63),scale=iw*sar:ih,setsar=1",
                              "-frames:v", "1", want})
                       .run(test::kChildLimit);
    ASSERT_TRUE(decoded.ok() && decoded->exit_code == 0) << c.name;
    // 50 dB leaves room for rounding, while the moving test pattern makes a neighbouring frame
    // differ.
    EXPECT_GE(psnr(png, want), 50) << c.name;
  }
  const std::string refused =
      call("capture_frame", {{"filePath", video()},
                             {"timeSecs", 1},
                             {"outputPath", path("frame.gif")}})
          .error;
  EXPECT_NE(refused.find(".png or .jpg"), std::string::npos) << refused;
}

TEST_F(Workspace, TheWaveformIsTheSoundsPeaksPieceByPiece) {
  // A minute of sound, decoded in pieces (a thread's each, of at least
  // 20 s), with ten seconds of silence in it.
  const std::string sound = path("tone.m4a");
  auto made = process::Command(test::ffmpeg_path())
                  .args({"-v", "error", "-y", "-f", "lavfi", "-i",
                         "aevalsrc='if(between(t,25,35),0,0.5*sin(2*PI*440*t))'"
                         ":s=48000:d=60",
                         "-c:a", "aac", sound})
                  .run(test::kChildLimit);
  ASSERT_TRUE(made.ok() && made->exit_code == 0);
  // The samples to compare with come from the encoded file, not from the formula, so what the
  // lossy encoder changed is in both.
  auto decoded = process::Command(test::ffmpeg_path())
                     .args({"-v", "error", "-i", sound, "-f", "f32le", "-"})
                     .run(test::kChildLimit);
  ASSERT_TRUE(decoded.ok() && decoded->exit_code == 0);
  std::vector<float> samples(decoded->stdout_bytes.size() / sizeof(float));
  std::memcpy(samples.data(), decoded->stdout_bytes.data(),
              samples.size() * sizeof(float));

  const Json wave =
      call("probe_waveform", {{"filePath", sound}, {"peaksPerSecond", 10}})
          .json;
  ASSERT_TRUE(wave.contains("peaks")) << wave.dump();
  const Json &peaks = wave["peaks"];
  ASSERT_EQ(peaks.size(), 600U);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const double secs = static_cast<double>(i) / 10;
    // A peak is a pair of values; the one farther from 0 is compared.
    const double high = std::max(std::abs(peaks[i][0].get<double>()),
                                 std::abs(peaks[i][1].get<double>()));
    float want = 0;
    // One peak covers 48000 / 10 = 4800 samples, so peak 250 starts at sample 1200000, which is
    // 25.0 s. The second bound guards against a sound that ends early.
    for (std::size_t s = i * 4800; s < (i + 1) * 4800 && s < samples.size();
         ++s) {
      want = std::max(want, std::abs(samples[s]));
    }
    EXPECT_NEAR(high, want, 0.01) << "at " << secs << " s";
    // The lossy codec blurs the tone's edges, so the 0.2 s around 25 s, 35 s and the ends of the
    // file are held only to the comparison above.
    if (secs > 25.2 && secs < 34.8) {
      EXPECT_LT(high, 0.01) << "silent at " << secs << " s";
    } else if (secs > 0.2 && (secs < 24.8 || secs > 35.2) && secs < 59.8) {
      EXPECT_GT(high, 0.3) << "the tone at " << secs << " s";
    }
  }
  const Json part = call("probe_waveform", {{"filePath", sound},
                                            {"peaksPerSecond", 10},
                                            {"startSecs", 30},
                                            {"endSecs", 40}})
                        .json;
  ASSERT_TRUE(part.contains("peaks")) << part.dump();
  EXPECT_EQ(part["startSecs"], 30);
  ASSERT_EQ(part["peaks"].size(), 100U);
  // Peak 80 of the part lies at 30 + 80 / 10 = 38 s, which is peak 380 of the whole. The tone
  // sounds there, so the match is not one of silence, and it must be exact.
  EXPECT_EQ(part["peaks"][80], peaks[380]);
}

namespace {

// One MD5 for each video packet, in file order and without decoding, so equal texts mean the same
// coded pictures.
std::string packet_hashes(const std::string &file) {
  return test::ffprobe({"-v", "error", "-select_streams", "v", "-show_entries",
                        "packet=data_hash", "-show_data_hash", "md5", "-of",
                        "csv=p=0", file});
}

} // namespace

TEST_F(Workspace, EditsOnTheWayOutChangeTagsNotFrames) {
  // Stream 1 is the sound, since the video was mapped first.
  const Json edits = {{"rotation", 90},
                      {"trackEdits",
                       {{{"index", 1},
                         {"language", "fra"},
                         {"title", "Voix"},
                         {"default", false}}}}};
  const struct {
    const char *name;
    const char *command;
    std::string out;
    Json args;
    std::string shown; // what ffprobe shows of the streams
  } cases[] = {
      {"a copy into MP4",
       "trim_video",
       "edited.mp4",
       {{"startSecs", 0}, {"endSecs", 12}, {"removeAudio", false}},
       "rotation=90\nfra,Voix\n"},
      {"a join into MP4",
       "export_segments",
       "joined.mp4",
       {{"segments", {{{"startSecs", 0}, {"endSecs", 6}}}},
        {"mode", "join"},
        {"removeAudio", false}},
       "rotation=90\nfra,Voix\n"},
  };
  for (const auto &c : cases) {
    Json args = c.args;
    args.update(edits);
    args["inputPath"] = video();
    args["outputPath"] = path(c.out);
    const Answer answer = call(c.command, args);
    ASSERT_EQ(answer.error, "") << c.name;
    const std::string rotation = test::ffprobe(
        {"-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream_side_data=rotation", "-of", "csv=p=0", path(c.out)});
    // MP4 keeps a track's title in its handler name, so the title is looked for there.
    const std::string tags = test::ffprobe(
        {"-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream_tags=language,handler_name", "-of", "csv=p=0", path(c.out)});
    std::string shown = "rotation=" + rotation + tags;
    // ffprobe ends the side data with a line of its own.
    for (std::size_t at; (at = shown.find("\n\n")) != std::string::npos;) {
      // One line feed of each pair goes until no pair is left, so the turn and the tags end up on
      // two lines with no blank one between.
      shown.erase(at, 1);
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    // The same cut without the edits holds the same pictures.
    Json plain = args;
    // Both edits must go, or the two files would carry the same changes and the comparison would
    // prove nothing.
    plain.erase("rotation");
    plain.erase("trackEdits");
    plain["outputPath"] = path("plain-" + c.out);
    ASSERT_EQ(call(c.command, plain).error, "") << c.name;
    EXPECT_EQ(packet_hashes(path(c.out)), packet_hashes(path("plain-" + c.out)))
        << c.name;
  }
  // Matroska's muxer writes no turn; a language it takes.
  Json mkv = {{"inputPath", video()},
              {"outputPath", path("edited.mkv")},
              {"startSecs", 0},
              {"endSecs", 12},
              {"removeAudio", false}};
  mkv.update(edits);
  // Only the turn is wrong for this container here; it is taken out below so that the next error
  // can come only from the language.
  EXPECT_NE(call("trim_video", mkv).error.find("MP4 and MOV files only"),
            std::string::npos);
  mkv.erase("rotation");
  mkv["trackEdits"][0]["language"] = "French";
  EXPECT_NE(call("trim_video", mkv).error.find("three lowercase letters"),
            std::string::npos);
  mkv["trackEdits"][0]["language"] = "fra";
  ASSERT_EQ(call("trim_video", mkv).error, "");
  // ffprobe writes the disposition before the tags: 0 for the default that was set to false, then
  // the language and the title.
  EXPECT_EQ(
      test::ffprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream_tags=language,title:stream_disposition="
                     "default",
                     "-of", "csv=p=0", path("edited.mkv")}),
      "0,fra,Voix\n");
}
