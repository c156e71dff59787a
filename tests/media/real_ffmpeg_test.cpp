// The real ffmpeg on clips that the tests generate, through the library and
// through snipwright-cli.

#include "app/command_table.hpp"
#include "base/text.hpp"
#include "fake_ffmpeg.hpp"
#include "media/probe.hpp"
#include "media/trim.hpp"
#include "process/runner.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace snip;
using namespace snip::media;
using snip::process::FfmpegCommand;

namespace {

struct Clip {
  const char *file;
  const char *encode; // ffmpeg output options
  const char *codec;  // as the probe reports it
  bool video;
};

const Clip kClips[] = {
    {"h264.mp4", "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"h264.mkv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"mpeg4.avi", "-c:v mpeg4 -g 25 -c:a libmp3lame", "mpeg4", true},
    {"mpeg2.ts", "-c:v mpeg2video -g 25 -c:a mp2", "mpeg2video", true},
    {"vp8.webm", "-c:v libvpx -deadline realtime -g 25 -c:a libopus", "vp8",
     true},
    {"h264.mov", "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"it's a \"clip\" \xC3\xB1.mkv",
     "-c:v libx264 -preset ultrafast -g 25 -c:a aac", "h264", true},
    {"audio.m4a", "-vn -c:a aac", "unknown", false},
};

class RealFfmpeg : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    for (const auto &clip : kClips) {
      std::vector<std::string> args = {
          "-v", "error",
          "-f", "lavfi",
          "-i", "testsrc=size=320x240:rate=25",
          "-f", "lavfi",
          "-i", "sine=frequency=440:sample_rate=48000",
          "-t", "3"};
      std::istringstream words(clip.encode);
      for (std::string w; words >> w;) {
        args.push_back(w);
      }
      args.push_back(path(clip.file));
      auto out = FfmpegCommand(test::ffmpeg_path()).args(args).run();
      ASSERT_TRUE(out.ok() && out->exit_code == 0)
          << clip.file << ": " << (out.ok() ? out->stderr_bytes : out.error());
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string &name) { return *dir_ / name; }

  static bool has_audio(const std::string &file) {
    auto out = FfmpegCommand(test::ffmpeg_path()).arg("-i").arg(file).run();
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
    EXPECT_NEAR(info->duration_secs, 3.0, 0.1) << clip.file;
    EXPECT_EQ(info->codec, clip.codec) << clip.file;
    EXPECT_EQ(info->width, clip.video ? 320U : 0U) << clip.file;
    EXPECT_EQ(info->height, clip.video ? 240U : 0U) << clip.file;
    EXPECT_EQ(info->file_size_bytes,
              std::filesystem::file_size(path(clip.file)));
    EXPECT_EQ(info->file_name, clip.file);
  }
}

TEST_F(RealFfmpeg, BadMediaGetsClearErrors) {
  test::write_file(path("text.mp4"), "this is not a video\n");
  test::write_file(path("empty.mkv"), "");
  const std::string whole = test::read_file(path("h264.mp4"));
  test::write_file(path("truncated.mp4"), whole.substr(0, whole.size() / 3));
  std::filesystem::create_directory(path("folder.mp4"));
  for (const char *name : {"text.mp4", "empty.mkv", "truncated.mp4",
                           "folder.mp4", "missing.mp4"}) {
    auto info = probe_video(test::ffmpeg_path(), path(name));
    ASSERT_FALSE(info.ok()) << name;
    EXPECT_EQ(info.error(), "Could not determine video duration") << name;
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
                     {path(clip.file), out, 0.5, 2.5, remove_audio},
                     [&](const TrimProgress &p) { messages.push_back(p); });
      ASSERT_TRUE(status.ok()) << status.error();
      ASSERT_FALSE(messages.empty()) << clip.file;
      EXPECT_EQ(messages.back().status, "done") << clip.file;
      EXPECT_EQ(messages.back().output_path, out);
      auto info = probe_video(test::ffmpeg_path(), out);
      ASSERT_TRUE(info.ok()) << out;
      // Stream copy cuts at keyframes: within one keyframe interval (1 s).
      EXPECT_NEAR(info->duration_secs, 2.0, 1.05) << out;
      EXPECT_EQ(has_audio(out), !remove_audio) << out;
    }
  }
}

TEST_F(RealFfmpeg, AFailingRunEndsWithItsExitCode) {
  TrimProcess slot;
  std::vector<TrimProgress> messages;
  auto status =
      trim_video(test::ffmpeg_path(), slot,
                 {path("missing.mp4"), path("x.mp4"), 0, 1, false},
                 [&](const TrimProgress &p) { messages.push_back(p); });
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0].error, "ffmpeg exited with code Some(1)");
}

namespace {

struct CliRun {
  std::optional<int> code;
  std::string out, err;
};

CliRun cli(const std::vector<std::string> &args) {
  auto r = FfmpegCommand(CLI_PATH).args(args).run();
  EXPECT_TRUE(r.ok());
  // run() adds a line feed after each line; undo it for plain comparisons.
  const auto plain = [](const std::string &s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
      o += s[i];
      if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == '\n') {
        ++i;
      }
    }
    return o;
  };
  return {r->exit_code, plain(r->stdout_bytes), plain(r->stderr_bytes)};
}

} // namespace

TEST_F(RealFfmpeg, CliAnswersOnStdoutAndFailsOnStderr) {
  const Json probe_args = {{"filePath", path("h264.mkv")}};
  const auto probe = cli({"probe_video", dump_json(probe_args)});
  EXPECT_EQ(probe.code, 0);
  EXPECT_EQ(probe.out.find(R"({"duration_secs":3.)"), 0U) << probe.out;
  EXPECT_NE(probe.out.find(R"("codec":"h264","width":320,"height":240,)"),
            std::string::npos)
      << probe.out;
  EXPECT_EQ(probe.out.back(), '\n');

  const Json trim_args = {{"inputPath", path("h264.mp4")},
                          {"outputPath", path("cli-out.mp4")},
                          {"startSecs", 1},
                          {"endSecs", 2},
                          {"removeAudio", false}};
  const auto trim = cli({"trim_video", dump_json(trim_args)});
  EXPECT_EQ(trim.code, 0) << trim.err;
  const auto lines = text::lines(trim.out);
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines.back(), "null");
  EXPECT_NE(lines[lines.size() - 2].find(R"("status":"done")"),
            std::string::npos);

  const struct {
    std::vector<std::string> args;
    int code;
    const char *err;
  } failures[] = {
      {{"trim_video",
        R"({"inputPath":"/i","outputPath":"/o","startSecs":"1","endSecs":2,"removeAudio":false})"},
       1,
       "startSecs"},
      {{"trim_video",
        R"({"inputPath":"/i","outputPath":"/o","startSecs":3,"endSecs":2,"removeAudio":false})"},
       1,
       "End time must be after start time"},
      {{"cancel_trim"}, 1, "No trim process running"},
      {{"Probe_video", "{}"}, 1, "Unknown command: Probe_video"},
      {{"probe_video", "{not json"}, 2, "not valid JSON"},
      {{}, 2, "Usage: snipwright-cli"},
  };
  for (const auto &f : failures) {
    const auto r = cli(f.args);
    EXPECT_EQ(r.code, f.code) << r.err;
    EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const auto help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.find("Usage: snipwright-cli"), 0U);
}

TEST_F(RealFfmpeg, CliCancelsTheTrimOnSigint) {
  // FFmpeg blocks reading a FIFO, so the trim runs until cancelled.
  const std::string fifo = path("input.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = path("cancelled.mkv");
  const Json args = {{"inputPath", fifo},
                     {"outputPath", out},
                     {"startSecs", 0},
                     {"endSecs", 5},
                     {"removeAudio", false}};
  const std::string cli_path = CLI_PATH;
  const std::string cli_args = dump_json(args);
  int out_pipe[2];
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::execl(cli_path.c_str(), cli_path.c_str(), "trim_video", cli_args.c_str(),
            nullptr);
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  // Opening the FIFO for writing returns once FFmpeg has opened it.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  int status = 0;
  // Repeated until the CLI ends: a signal that comes before the child is
  // stored finds nothing to cancel.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(writer);
  std::string printed;
  char buf[4096];
  for (ssize_t n; (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;) {
    printed.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(
      printed,
      R"({"status":"error","progress":0.0,"speed":"","out_time_secs":0.0,)"
      R"("error":"ffmpeg exited with code None","output_path":null})"
      "\nnull\n");
  EXPECT_TRUE(test::no_children());
}
