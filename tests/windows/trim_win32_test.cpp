// The trim and the command line on Windows, under Wine here, with the fake
// child as ffmpeg.exe beside them: the same messages and output as on
// Linux, bar a cancel's exit code.
#include "media/trim.hpp"
#include "process/runner.hpp"
#include "windows/folder.hpp"

#include <gtest/gtest.h>

using namespace snip;
using namespace snip::media;
using namespace snip::wintest;

namespace {

// A folder holding snipwright-cli.exe and the fake child as ffmpeg.exe,
// with `script` for it.
struct Install {
  // Its destructor removes the programs, the script and the clips, so an Install must outlive the
  // runs that use them.
  Folder dir;
  explicit Install(const std::string &script) {
    fs::copy_file(path_from_utf8(built(FAKE_CHILD)),
                  path_from_utf8(dir / "ffmpeg.exe"));
    fs::copy_file(path_from_utf8(built("snipwright-cli.exe")),
                  path_from_utf8(dir / "snipwright-cli.exe"));
    // The script is a file beside the fake child, so a test can write another one between two
    // runs.
    write(dir / "script", script);
    // The name holds a space and characters outside ASCII, to take such a path through the command
    // line and back. Its 4 bytes are the file size the probe reports below.
    write(dir / "in vid\xC3\xA9o \xE6\x97\xA5.mp4", "data");
  }
};

// Each out line is one progress block: 1000000 us is 1 s, half of the 2 s the tests cut, and the
// second block reaches the end. The doubled backslashes leave a backslash and an n in the script,
// while a plain line feed ends a script line.
constexpr const char *kTwoBlocks =
    "out out_time_us=1000000\\nspeed=2x\\nprogress=continue\\n\n"
    "out out_time_us=2000000\\nspeed=2x\\nprogress=end\\n\n"
    "write_out clip\nexit 0\n";

// Its standard output, as the CLI printed it.
std::string cli(const Install &at, const std::vector<std::string> &args,
                std::optional<int> *code = nullptr) {
  auto out = process::Command(at.dir / "snipwright-cli.exe").args(args).run();
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  // The code is set only when the run succeeded; otherwise the caller's value stays as it was.
  if (code != nullptr && out.ok()) {
    *code = out->exit_code;
  }
  return out.ok() ? out->stdout_bytes : std::string();
}

} // namespace

TEST(WindowsTrim, ProgressBlocksThenTheClipInItsPlace) {
  const Install at(kTwoBlocks);
  TrimProcess slot;
  std::vector<TrimProgress> messages;
  const std::string out = at.dir / "clip.mp4";
  ASSERT_TRUE(
      trim_video(at.dir / "ffmpeg.exe", slot,
                 TrimRequest{at.dir / "in vid\xC3\xA9o \xE6\x97\xA5.mp4",
                             out,
                             0,
                             2,
                             false,
                             {}},
                 [&](const TrimProgress &p) { messages.push_back(p); })
          .ok());
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[0].status, TrimStatus::Trimming);
  // 1 s done of the 2 s asked for.
  EXPECT_DOUBLE_EQ(messages[0].progress, 0.5);
  EXPECT_EQ(messages[1].status, TrimStatus::Done);
  EXPECT_EQ(read(out), "clip");
  // The temporary name took the clip's place.
  for (const auto &e : fs::directory_iterator(path_from_utf8(at.dir.path()))) {
    EXPECT_FALSE(utf8_of(e.path().filename()).starts_with(".snipwright-"))
        << utf8_of(e.path());
  }
}

TEST(WindowsTrim, CancelEndsWithExitCodeOneAndKeepsTheEarlierClip) {
  // After one block the child hangs, so the cancel is what ends the run.
  const Install at("out out_time_us=1000000\\nprogress=continue\\n\nhang\n");
  const std::string out = at.dir / "clip.mp4";
  write(out, "old clip");
  TrimProcess slot;
  std::vector<TrimProgress> messages;
  // The call itself still succeeds after a cancel; the failure is told in the last message.
  ASSERT_TRUE(
      trim_video(at.dir / "ffmpeg.exe", slot,
                 TrimRequest{at.dir / "in vid\xC3\xA9o \xE6\x97\xA5.mp4",
                             out,
                             0,
                             2,
                             false,
                             {}},
                 [&](const TrimProgress &p) {
                   // Only the first message cancels. The closing error message comes through the
                   // same callback, when there is nothing left to cancel.
                   if (messages.empty()) {
                     EXPECT_TRUE(slot.cancel().ok());
                   }
                   messages.push_back(p);
                 })
          .ok());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().status, TrimStatus::Error);
  // TerminateProcess with 1: the code a cancel gives on Windows.
  EXPECT_EQ(messages.back().error.value_or(""),
            "ffmpeg exited with code Some(1)");
  // The earlier clip must survive, so a cancelled run may not write to the clip's own name.
  EXPECT_EQ(read(out), "old clip");
}

TEST(WindowsCli, PrintsWhatTheLinuxCliPrints) {
  const Install at(kTwoBlocks);
  std::optional<int> code;
  const std::string in = at.dir / "in vid\xC3\xA9o \xE6\x97\xA5.mp4";
  const std::string out = at.dir / "out.mp4";
  // The paths are dumped as JSON, which escapes the backslashes of a Windows path and adds the
  // quotes.
  const std::string args = std::string(R"({"inputPath":)") + Json(in).dump() +
                           R"(,"outputPath":)" + Json(out).dump() +
                           R"(,"startSecs":0,"endSecs":2,"removeAudio":false})";
  const std::string printed = cli(at, {"trim_video", args}, &code);
  EXPECT_EQ(code, 0);
  // One JSON line for each progress message, then the command's own result, null, as the last
  // line.
  EXPECT_EQ(printed,
            "{\"status\":\"trimming\",\"progress\":0.5,\"speed\":\"2x\","
            "\"out_time_secs\":1.0,\"error\":null,\"output_path\":null}\n"
            "{\"status\":\"done\",\"progress\":1.0,\"speed\":\"2x\","
            "\"out_time_secs\":2.0,\"error\":null,\"output_path\":" +
                Json(out).dump() +
                // This build reads no clip back, and says so.
                ",\"proof_error\":\"Reading a clip back is not available "
                "in this build\"}\nnull\n");
  EXPECT_EQ(read(out), "clip");

  // The next run of the fake child describes an input and exits with 1. The probe reads the
  // description all the same and must succeed: 00:00:10.00 becomes 10.0 s, and the stream line
  // gives codec and size.
  write(at.dir / "script",
        "err Input #0, mov,mp4, from x:\\n\n"
        "err   Duration: 00:00:10.00, start: 0.000000, bitrate: 1 kb/s\\n\n"
        "err   Stream #0:0(und): Video: h264 (High), yuv420p, 320x240, 25 "
        "fps\\n\nexit 1\n");
  const std::string probed = cli(
      at, {"probe_video", R"({"filePath":)" + Json(in).dump() + "}"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(
      probed,
      std::string(
          R"({"duration_secs":10.0,"codec":"h264","width":320,"height":240,"file_size_bytes":4,"file_name":")") +
          "in vid\xC3\xA9o \xE6\x97\xA5.mp4" +
          R"("})"
          "\n");
  // An unknown command prints nothing on standard output and is told by its exit code.
  EXPECT_EQ(cli(at, {"no_such_command"}, &code), "");
  EXPECT_EQ(code, 1);
}
