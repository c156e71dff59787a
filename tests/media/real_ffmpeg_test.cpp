// The real ffmpeg on clips that the tests generate, through the library and
// through snipwright-cli.

#include "app/command_table.hpp"
#include "base/text.hpp"
#include "fake_ffmpeg.hpp"
#include "media/generate.hpp"
#include "media/probe.hpp"
#include "media/trim.hpp"
#include "process/runner.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace snip;
using namespace snip::media;
using snip::process::Command;

namespace {

// One generated clip: how to encode it, and what the tests expect a probe to say about it.
struct Clip {
  const char *file;
  const char *encode; // ffmpeg output options
  const char *codec;  // as the probe reports it
  // False when the clip holds sound alone: the tests then expect a size of 0 by 0 and no proof
  // after a trim.
  bool video;
};

const Clip kClips[] = {
    {"h264.mp4", "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"h264.mkv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"mpeg4.avi", "-c:v mpeg4 -g 25 -c:a libmp3lame", "mpeg4", true},
    {"mpeg2.ts", "-c:v mpeg2video -g 25 -c:a mp2", "mpeg2video", true},
    {"vp8.webm", "-c:v libvpx -threads 1 -deadline realtime -g 25 -c:a libopus",
     "vp8", true},
    {"h264.mov", "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"it's a \"clip\" \xC3\xB1.mkv",
     "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"audio.m4a", "-vn -c:a aac", "unknown", false},
};

// The clips are made once and shared by the whole suite, so a test must write under names of its
// own and leave the sources as they are.
class RealFfmpeg : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The folder has to exist first, because path() dereferences dir_.
    dir_ = new test::TempDir();
    for (const auto &clip : kClips) {
      // Three seconds of 320x240 at 25 frames per second, the figures that the probe test compares
      // with.
      test::make_video(path(clip.file), clip.encode, 3,
                       "testsrc=size=320x240:rate=25");
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Usable only between the suite's set-up and tear-down, while dir_ is set.
  static std::string path(const std::string &name) { return *dir_ / name; }

  // Without an output file ffmpeg prints its report on standard error and exits with a failure, so
  // the exit code is left out of account. The answer is also false when ffmpeg could not be run.
  static bool has_audio(const std::string &file) {
    auto out = Command(test::ffmpeg_path()).arg("-i").arg(file).run();
    return out.ok() && out->stderr_bytes.find("Audio:") != std::string::npos;
  }

  static test::TempDir *dir_;
};

test::TempDir *RealFfmpeg::dir_ = nullptr;

} // namespace

TEST_F(RealFfmpeg, ProbesEveryContainer) {
  for (const auto &clip : kClips) {
    auto info = probe_video(test::ffmpeg_path(), path(clip.file));
    ASSERT_TRUE(info.ok()) << clip.file << ": " << info.error();
    // Sound is stored in packets that need not end exactly at three seconds, so the length may be
    // off by a little.
    EXPECT_NEAR(info->duration_secs, 3.0, 0.1) << clip.file;
    EXPECT_EQ(info->codec, clip.codec) << clip.file;
    EXPECT_EQ(info->width, clip.video ? 320U : 0U) << clip.file;
    EXPECT_EQ(info->height, clip.video ? 240U : 0U) << clip.file;
    EXPECT_EQ(info->file_size_bytes,
              std::filesystem::file_size(path(clip.file)));
    // The name comes back without its folder and with its quotes and non-ASCII bytes unchanged.
    EXPECT_EQ(info->file_name, clip.file);
  }
}

TEST_F(RealFfmpeg, BadMediaGetsClearErrors) {
  test::write_file(path("text.mp4"), "this is not a video\n");
  test::write_file(path("empty.mkv"), "");
  const std::string whole = test::read_file(path("h264.mp4"));
  // By default the MP4 muxer writes its index after the media data, so the first third of the file
  // has the data without the index, and ffmpeg cannot tell a duration.
  test::write_file(path("truncated.mp4"), whole.substr(0, whole.size() / 3));
  std::filesystem::create_directory(path("folder.mp4"));
  ASSERT_EQ(::mkfifo(path("fifo.mp4").c_str(), 0600), 0);
  const struct {
    const char *name, *error;
  } cases[] = {
      {"text.mp4", "Could not determine video duration"},
      {"empty.mkv", "Could not determine video duration"},
      {"truncated.mp4", "Could not determine video duration"},
      {"missing.mp4", "Could not determine video duration"},
      // FFmpeg would wait for a writer for ever.
      {"fifo.mp4", "Cannot read file: not a regular file"},
      {"folder.mp4", "Cannot read file: not a regular file"},
  };
  for (const auto &c : cases) {
    // A fifo or a folder is refused for what it is, before ffmpeg could block on it. A path that
    // does not exist gets no such refusal and ends with the same error as a report without a
    // duration.
    auto info = probe_video(test::ffmpeg_path(), path(c.name));
    ASSERT_FALSE(info.ok()) << c.name;
    EXPECT_EQ(info.error(), c.error) << c.name;
  }
  EXPECT_TRUE(test::no_children());
}

TEST_F(RealFfmpeg, TrimsEveryContainerWithAndWithoutAudio) {
  for (const auto &clip : kClips) {
    for (const bool remove_audio : {false, true}) {
      if (!clip.video && remove_audio) {
        continue;
      }
      const std::string out =
          path(std::string(remove_audio ? "trimmed-no-audio-" : "trimmed-") +
               clip.file);
      test::ChannelLog channel;
      TrimProcess slot;
      std::vector<TrimProgress> messages;
      auto status =
          trim_video(test::ffmpeg_path(), slot,
                     {path(clip.file), out, 0.5, 2.5, remove_audio, {}},
                     [&](const TrimProgress &p) { messages.push_back(p); });
      ASSERT_TRUE(status.ok()) << status.error();
      ASSERT_FALSE(messages.empty()) << clip.file;
      EXPECT_EQ(messages.back().status, TrimStatus::Done) << clip.file;
      EXPECT_EQ(messages.back().output_path, out);
      auto info = probe_video(test::ffmpeg_path(), out);
      ASSERT_TRUE(info.ok()) << out;
      // Stream copy cuts at keyframes: within one keyframe interval (1 s).
      EXPECT_NEAR(info->duration_secs, 2.0, 1.05) << out;
      EXPECT_EQ(has_audio(out), !remove_audio) << out;
      // Read back: where the copy really starts and ends on the source's
      // clock, and how many frames it shows.
      const auto &proof = messages.back().proof;
      if (!clip.video) {
        EXPECT_FALSE(proof.has_value()) << "nothing to prove without video";
        continue;
      }
      ASSERT_TRUE(proof.has_value()) << out;
      EXPECT_EQ(proof->decode_errors, std::vector<std::string>{}) << out;
      ASSERT_TRUE(proof->first_secs && proof->last_secs) << out;
      // A copy starts within a keyframe interval of the in point, and
      // shows every source frame from its first to its last (MPEG-4 in AVI
      // may store one as a picture it does not code, which is no frame).
      EXPECT_NEAR(*proof->first_secs, 0.5, 1.05) << out;
      EXPECT_NEAR(*proof->last_secs - *proof->first_secs,
                  static_cast<double>(proof->frames - 1) / 25,
                  std::string(clip.file) == "mpeg4.avi" ? 0.042 : 0.002)
          << out;
      EXPECT_EQ(proof->audio_start.has_value(), !remove_audio) << out;
      // The trim's read-back takes the copied first picture from what it
      // decoded of the source meanwhile: it says what decoding the clip
      // itself says.
      auto decoded = prove_clip(out, path(clip.file), 0.5, 2.5);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(decoded->first_secs, proof->first_secs) << out;
      EXPECT_EQ(decoded->last_secs, proof->last_secs) << out;
      EXPECT_EQ(decoded->frames, proof->frames) << out;
      EXPECT_EQ(decoded->audio_start, proof->audio_start) << out;
      EXPECT_EQ(decoded->audio_end, proof->audio_end) << out;
      EXPECT_EQ(decoded->first_picture, proof->first_picture) << out;
      EXPECT_FALSE(proof->first_picture.empty()) << out;
    }
  }
}

TEST_F(RealFfmpeg, AFailingRunEndsWithItsExitCode) {
  TrimProcess slot;
  std::vector<TrimProgress> messages;
  auto status =
      trim_video(test::ffmpeg_path(), slot,
                 {path("missing.mp4"), path("x.mp4"), 0, 1, false, {}},
                 [&](const TrimProgress &p) { messages.push_back(p); });
  // Once ffmpeg has started, its failure is not the returned status: the call answers ok and the
  // single message carries the error.
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(messages.size(), 1U);
  // FFmpeg's own last error line says why.
  EXPECT_EQ(messages[0].error,
            "ffmpeg exited with code Some(1): file:" + path("missing.mp4") +
                ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path("x.mp4")));
}

// A container that cannot hold the video is named, with where it can go,
// by the copy and by the exact cut alike, and nothing is left.
TEST_F(RealFfmpeg, AContainerThatCannotHoldTheVideoIsNamed) {
  const std::string source = path("holiday.mp4");
  test::make_video(source, "-c:v libx264 -preset ultrafast -g 24 -c:a aac", 3);
  for (const bool exact : {false, true}) {
    TrimProcess slot;
    std::vector<TrimProgress> messages;
    TrimRequest request{source, path("holiday.webm"), 0.5, 2, false, {}};
    request.exact_start = request.exact_end = exact;
    const Status ran =
        trim_video(test::ffmpeg_path(), slot, request,
                   [&](const TrimProgress &p) { messages.push_back(p); });
    const std::string error =
        !ran.ok()
            ? ran.error()
            : (messages.empty() ? "" : messages.back().error.value_or(""));
    EXPECT_EQ(error, "A .webm file cannot hold h264 video: save the clip as "
                     ".mkv")
        << exact;
    EXPECT_FALSE(std::filesystem::exists(path("holiday.webm"))) << exact;
  }
}

TEST_F(RealFfmpeg, AFileWithoutADurationInItsHeaderOpensAndTrims) {
  // Written to a pipe, as a browser's recorder does: the muxer cannot go
  // back to write the duration, and FFmpeg reports "Duration: N/A".
  const std::string live = path("recorded.webm");
  auto out = Command("/bin/sh")
                 .args({"-c", "'" + test::ffmpeg_path() +
                                  "' -v error -f lavfi -i "
                                  "testsrc=size=320x240:rate=25 -t 4 -c:v "
                                  "libvpx -deadline realtime -g 25 -live 1 -f "
                                  "webm - | cat > '" +
                                  live + "'"})
                 .run();
  ASSERT_TRUE(out.ok() && out->exit_code == 0);
  auto report = Command(test::ffmpeg_path()).args({"-i", live}).run();
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(duration_not_given(text::utf8_lossy(report->stderr_bytes)))
      << report->stderr_bytes;

  auto info = probe_video(test::ffmpeg_path(), live);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_NEAR(info->duration_secs, 4.0, 0.1);
  EXPECT_EQ(info->codec, "vp8");
  TrimProcess slot;
  std::vector<TrimProgress> messages;
  ASSERT_TRUE(trim_video(test::ffmpeg_path(), slot,
                         {live, path("recorded-cut.webm"), 1, 3, false, {}},
                         [&](const TrimProgress &p) { messages.push_back(p); })
                  .ok());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().status, TrimStatus::Done);
}

TEST_F(RealFfmpeg, NamesThatAreNotUtf8OpenAndTrimWhereChosen) {
  // A name in Latin-1, as an old camera card or archive may hold.
  const std::string raw_in = path("f\xE9te \xFF.mkv");
  const std::string raw_out = path("clip \xE9.mkv");
  std::filesystem::copy_file(path("h264.mkv"), raw_in);
  // Bytes E9 and FF as they stand here are not valid UTF-8, which JSON text requires. The wire
  // form stands in for them and must lead back to the same file.
  const std::string wire_in = text::to_wire(raw_in);
  ASSERT_NE(wire_in, raw_in);

  test::ChannelLog channel;
  auto tasks = std::make_shared<TaskRunner>();
  const CommandTable table(test::real_context(&channel), tasks);
  // Makes the asynchronous dispatch look like a plain call: the reply is put into a promise, and
  // get() blocks until it is there. The reply callback may run only once, since setting a promise
  // twice throws.
  const auto call = [&](std::string_view name, const Json &args) {
    std::promise<Reply> answer;
    EXPECT_TRUE(table.dispatch(Call{std::string(name), args, 1}, [&](Reply r) {
      answer.set_value(std::move(r));
    }));
    return answer.get_future().get();
  };
  // The names travel as valid JSON text and come back as the same bytes.
  const Reply probe = call("probe_video", {{"filePath", wire_in}});
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe.value()["file_name"], text::to_wire("f\xE9te \xFF.mkv"));
  const Reply trim = call("trim_video", {{"inputPath", wire_in},
                                         {"outputPath", text::to_wire(raw_out)},
                                         {"startSecs", 0.5},
                                         {"endSecs", 2},
                                         {"removeAudio", false}});
  ASSERT_TRUE(trim.ok()) << trim.error();
  // The reply can come before the trim has finished, so the file and the messages are looked at
  // only when no task is left.
  tasks->wait_idle();
  EXPECT_TRUE(std::filesystem::exists(raw_out));
  const auto messages = channel.snapshot();
  ASSERT_FALSE(messages.empty());
  // The channel holds each message as JSON text, and the last one is the final state of the trim.
  const Json last = Json::parse(messages.back());
  EXPECT_EQ(last["status"], "done");
  EXPECT_EQ(last["output_path"], text::to_wire(raw_out));
}

namespace {

// One trim of `in` from 1 s to 3 s, its messages.
std::vector<TrimProgress> trim_messages(TrimProcess &slot,
                                        const std::string &in,
                                        const std::string &out,
                                        const ProgressSink &also = {}) {
  std::vector<TrimProgress> messages;
  auto status = trim_video(test::ffmpeg_path(), slot,
                           {in, out, 1.0, 3.0, false, std::nullopt},
                           [&](const TrimProgress &p) {
                             messages.push_back(p);
                             if (also) {
                               also(p);
                             }
                           });
  EXPECT_TRUE(status.ok()) << status.error();
  return messages;
}

} // namespace

// The copy written in process takes, of the streams and tags, what
// FFmpeg's copy took: the first subtitle track where the container holds
// it (left, not failing, where it cannot), the chapters within the clip
// on its clock, and the source's sample entry name (an HEVC MP4's "hvc1",
// which some players need).
TEST_F(RealFfmpeg, ACopyWrittenHereKeepsWhatFfmpegsCopyKept) {
  const std::string srt = path("subs.srt");
  test::write_file(srt, "1\n00:00:00,500 --> 00:00:04,000\nHello\n");
  const std::string meta = path("chapters.txt");
  test::write_file(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                         "END=2000\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\n"
                         "START=2000\nEND=5000\ntitle=Two\n");
  const std::string film = path("subbed.mkv");
  ASSERT_TRUE(Command(test::ffmpeg_path())
                  .args({"-v",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc=size=160x120:rate=25",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine",
                         "-i",
                         srt,
                         "-i",
                         meta,
                         "-map",
                         "0:v",
                         "-map",
                         "1:a",
                         "-map",
                         "2",
                         "-map_chapters",
                         "3",
                         "-t",
                         "5",
                         "-c:v",
                         "libx264",
                         "-g",
                         "25",
                         "-c:a",
                         "aac",
                         "-c:s",
                         "srt",
                         film})
                  .run()
                  .ok());
  const std::string hevc = path("tagged.mp4");
  test::make_video(hevc,
                   "-c:v libx265 -x265-params log-level=none -g 25 "
                   "-tag:v hvc1 -c:a aac",
                   5, "testsrc=size=160x120:rate=25");
  const struct {
    const char *name;
    std::string in, out;
    const char *streams;  // the clip's, by kind
    const char *chapters; // the titles, the first from the clip's start
    const char *tag;      // the video's sample entry
  } cases[] = {
      {"MKV to MKV", film, path("subbed-clip.mkv"), "video,audio,subtitle",
       "One,Two", "[0][0][0][0]"},
      // Its chapters go into a text track of their own.
      {"MKV to MP4, which holds no SubRip", film, path("subbed-clip.mp4"),
       "video,audio,data", "One,Two", "avc1"},
      {"HEVC MP4 to MP4", hevc, path("tagged-clip.mp4"), "video,audio", "",
       "hvc1"},
  };
  for (const auto &c : cases) {
    TrimProcess slot;
    const auto messages = trim_messages(slot, c.in, c.out);
    ASSERT_FALSE(messages.empty()) << c.name;
    ASSERT_EQ(messages.back().status, TrimStatus::Done)
        << c.name << ": " << messages.back().error.value_or("");
    const auto listed = [&](const char *entries) {
      std::string text = test::ffprobe(
          {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", c.out});
      std::string joined;
      for (const auto line : text::lines(text)) {
        if (!line.empty()) {
          joined += (joined.empty() ? "" : "|") + std::string(line);
        }
      }
      return joined;
    };
    const auto bars = [](std::string s) {
      std::replace(s.begin(), s.end(), ',', '|');
      return s;
    };
    EXPECT_EQ(listed("stream=codec_type"), bars(c.streams)) << c.name;
    // The copy starts on the keyframe before the in point: the second
    // chapter, from 2 s in the source, starts that much less into the clip.
    const auto &proof = messages.back().proof;
    ASSERT_TRUE(proof && proof->first_secs) << c.name;
    const std::string chapters =
        listed("chapter=start_time:chapter_tags=title");
    if (*c.chapters == '\0') {
      EXPECT_EQ(chapters, "") << c.name;
    } else {
      EXPECT_EQ(chapters, "0.000000,One|" +
                              text::fixed(2.0 - *proof->first_secs, 6) + ",Two")
          << c.name;
    }
    EXPECT_EQ(listed("stream=codec_tag_string").substr(0, 4),
              std::string(c.tag).substr(0, 4))
        << c.name;
  }
}

// A cancel stops a copy written in process: the run ends "Trim cancelled"
// and an earlier clip of the name is kept.
TEST_F(RealFfmpeg, ACancelStopsACopyWrittenHere) {
  const std::string out = path("cancelled-here.mkv");
  test::write_file(out, "an earlier clip");
  TrimProcess slot;
  const auto messages =
      trim_messages(slot, path("h264.mkv"), out, [&](const TrimProgress &p) {
        if (p.status == TrimStatus::Trimming) {
          EXPECT_TRUE(slot.cancel().ok());
        }
      });
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().status, TrimStatus::Error);
  EXPECT_EQ(messages.back().error, "Trim cancelled");
  EXPECT_EQ(test::read_file(out), "an earlier clip");
  for (const auto &name : test::names_in(dir_->path())) {
    EXPECT_FALSE(name.starts_with(".snipwright-")) << name;
  }
}
