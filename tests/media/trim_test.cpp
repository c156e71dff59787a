#include "fake_ffmpeg.hpp"
#include "media/trim.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace snip;
using namespace snip::media;

TEST(SeekTime, FormatsHoursMinutesAndRoundedSeconds) {
  const struct {
    double secs;
    const char *text;
  } cases[] = {
      {0, "00:00:00.000"},       {83.45, "00:01:23.450"},
      {3725.5, "01:02:05.500"},  {360000, "100:00:00.000"},
      {59.9996, "00:00:60.000"}, {0.0625, "00:00:00.062"},
      {0.0005, "00:00:00.001"},  {-5, "00:00:-5.000"},
      {-0.25, "00:00:-0.250"},   {1e20, "4294967295:46:40.000"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(format_seek_time(c.secs), c.text) << c.secs;
  }
}

TEST(DurationText, ThreeDecimalsTiesToEven) {
  EXPECT_EQ(format_duration_text(12.5), "12.500");
  EXPECT_EQ(format_duration_text(0.0004), "0.000");
  EXPECT_EQ(format_duration_text(0.0625), "0.062"); // exact tie
  EXPECT_EQ(format_duration_text(0.1875), "0.188"); // exact tie
  EXPECT_EQ(format_duration_text(100000.0), "100000.000");
}

TEST(TrimArguments, StreamCopyWithOrWithoutAudio) {
  TrimRequest r{"/in put.mp4", "/out'.mp4", 83.45, 95.95, false};
  const std::vector<std::string> with_audio = {
      "-y",   "-progress",          "pipe:1",    "-ss",      "00:01:23.450",
      "-i",   "/in put.mp4",        "-t",        "12.500",   "-c",
      "copy", "-avoid_negative_ts", "make_zero", "/out'.mp4"};
  EXPECT_EQ(trim_arguments(r), with_audio);
  r.remove_audio = true;
  auto no_audio = with_audio;
  no_audio.erase(no_audio.begin() + 9, no_audio.begin() + 11);
  no_audio.insert(no_audio.begin() + 9, {"-c:v", "copy", "-an"});
  EXPECT_EQ(trim_arguments(r), no_audio);
}

TEST(TrimProgressJson, AllSixKeysInOrder) {
  const TrimProgress p{"trimming", 0.25,         "1.5x",
                       2.5,        std::nullopt, std::nullopt};
  EXPECT_EQ(dump_json(to_json(p)),
            R"({"status":"trimming","progress":0.25,"speed":"1.5x",)"
            R"("out_time_secs":2.5,"error":null,"output_path":null})");
  const TrimProgress done{"done", 1.0, "", 0, std::nullopt, "/o.mp4"};
  EXPECT_EQ(dump_json(to_json(done)),
            R"({"status":"done","progress":1.0,"speed":"",)"
            R"("out_time_secs":0.0,"error":null,"output_path":"/o.mp4"})");
  const TrimProgress nan{"trimming", std::nan(""), "",
                         -INFINITY,  "e",          std::nullopt};
  EXPECT_EQ(dump_json(to_json(nan)),
            R"({"status":"trimming","progress":null,"speed":"",)"
            R"("out_time_secs":null,"error":"e","output_path":null})");
}

TEST(ApplyProgressLine, OneMessagePerBlockWithItsFigures) {
  ProgressState s(10, "/out.mp4");
  const struct {
    const char *line;
    std::optional<std::string> message; // JSON, or none
  } steps[] = {
      {"frame=12", std::nullopt},
      {"out_time_us=2500000", std::nullopt},
      {"  speed =  1.5x ", std::nullopt},
      {"progress=continue",
       R"({"status":"trimming","progress":0.25,"speed":"1.5x","out_time_secs":2.5,"error":null,"output_path":null})"},
      {"out_time_us=N/A", std::nullopt},
      {"no equals sign", std::nullopt},
      {"", std::nullopt},
      {"Progress=continue", std::nullopt},
      {"progress=continue",
       R"({"status":"trimming","progress":0.25,"speed":"1.5x","out_time_secs":2.5,"error":null,"output_path":null})"},
      {"out_time_us=12000000", std::nullopt},
      {"speed=N/A", std::nullopt},
      {"progress=continue",
       R"({"status":"trimming","progress":1.0,"speed":"N/A","out_time_secs":12.0,"error":null,"output_path":null})"},
      {"out_time_us=-1000000", std::nullopt},
      {"progress=x=y",
       R"({"status":"trimming","progress":-0.1,"speed":"N/A","out_time_secs":-1.0,"error":null,"output_path":null})"},
      {"speed=2x", std::nullopt},
      {"progress=end",
       R"({"status":"done","progress":1.0,"speed":"2x","out_time_secs":-1.0,"error":null,"output_path":"/out.mp4"})"},
  };
  for (const auto &step : steps) {
    const auto m = s.apply_progress_line(step.line);
    ASSERT_EQ(m.has_value(), step.message.has_value()) << step.line;
    if (m) {
      EXPECT_EQ(dump_json(to_json(*m)), *step.message) << step.line;
    }
  }
}

namespace {

const TrimRequest kRequest{"/in.mp4", "/out.mp4", 0, 10, false};

std::vector<std::string> run_trim(test::FakeFfmpeg &fake, TrimProcess &slot,
                                  const TrimRequest &request = kRequest) {
  auto status =
      trim_video(fake.ffmpeg(), slot, request, [&](const TrimProgress &p) {
        const std::lock_guard lock(fake.channel.mutex);
        fake.channel.messages.push_back(std::string(p.status) + "|" +
                                        std::to_string(p.progress) + "|" +
                                        p.error.value_or(""));
      });
  EXPECT_TRUE(status.ok()) << status.error();
  return fake.channel.snapshot();
}

} // namespace

TEST(TrimVideo, MessageSequences) {
  const struct {
    const char *name, *script;
    std::vector<std::string> messages;
  } cases[] = {
      {"success",
       "out out_time_us=5000000\\nspeed=2x\\nprogress=continue\\n\n"
       "out out_time_us=10000000\\r\\nprogress=end\\r\\n\n",
       {"trimming|0.500000|", "done|1.000000|"}},
      {"ffmpeg fails",
       "out out_time_us=2500000\\nprogress=continue\\n\nexit 1\n",
       {"trimming|0.250000|",
        "error|0.000000|ffmpeg exited with code Some(1)"}},
      {"fails after its report ended",
       "out progress=end\\n\nexit 1\n",
       {"done|1.000000|", "error|0.000000|ffmpeg exited with code Some(1)"}},
      {"exit 0 without an end line",
       "out progress=continue\\n\n",
       {"trimming|0.000000|"}},
      {"several lines in one event, split across writes",
       "out out_time_us=1000000\\nprog\nout ress=continue\\n\n",
       {"trimming|0.100000|"}},
  };
  for (const auto &c : cases) {
    test::FakeFfmpeg fake(c.script);
    TrimProcess slot;
    EXPECT_EQ(run_trim(fake, slot), c.messages) << c.name;
    EXPECT_FALSE(slot.cancel().ok()) << "the slot is empty after the run";
  }
}

TEST(TrimVideo, FailsBeforeFfmpegRunsWithoutMessages) {
  const struct {
    double start, end;
    bool ffmpeg_present;
    const char *error;
  } cases[] = {
      {10, 10, true, "End time must be after start time"},
      {10, 9, true, "End time must be after start time"},
      {0, 5, false,
       "Failed to spawn ffmpeg: No such file or directory (os error 2)"},
  };
  for (const auto &c : cases) {
    test::FakeFfmpeg fake("exit 0\n");
    if (!c.ffmpeg_present) {
      std::filesystem::remove(fake.dir / "ffmpeg");
    }
    TrimProcess slot;
    std::vector<std::string> sent;
    auto status =
        trim_video(fake.ffmpeg(), slot, {"/i", "/o", c.start, c.end, false},
                   [&](const TrimProgress &p) { sent.push_back(p.status); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(fake.ran());
    EXPECT_TRUE(slot.reserve()) << "the slot was left free";
  }
}

TEST(TrimVideo, TinyClipPassesTheRangeCheck) {
  test::FakeFfmpeg fake("exit 0\n");
  TrimProcess slot;
  run_trim(fake, slot, {"/in.mp4", "/out.mp4", 0, 0.0004, false});
  EXPECT_EQ(fake.args().at(8), "0.000");
}

TEST(CancelTrim, KillsTheRunningChildOnce) {
  test::FakeFfmpeg fake(
      "out out_time_us=1000000\\nprogress=continue\\n\nhang\n");
  auto slot = std::make_shared<TrimProcess>();
  EXPECT_EQ(slot->cancel().error(), "No trim process running");
  std::thread trim([&] { run_trim(fake, *slot); });
  // Cancel once the first progress message proves FFmpeg is running.
  while (fake.channel.snapshot().empty()) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(slot->cancel().ok());
  EXPECT_EQ(slot->cancel().error(), "No trim process running");
  trim.join();
  EXPECT_EQ(fake.channel.messages,
            (std::vector<std::string>{
                "trimming|0.100000|",
                "error|0.000000|ffmpeg exited with code None"}));
  EXPECT_EQ(slot->cancel().error(), "No trim process running");
  EXPECT_TRUE(test::no_children());
}

TEST(CancelTrim, ASecondTrimWhileOneRunsIsRefused) {
  test::FakeFfmpeg fake("out progress=continue\\n\nhang\n");
  TrimProcess slot;
  std::thread first([&] { run_trim(fake, slot); });
  while (fake.channel.snapshot().empty()) {
    std::this_thread::yield();
  }
  auto second =
      trim_video(fake.ffmpeg(), slot, kRequest, [](const TrimProgress &) {
        ADD_FAILURE() << "the refused trim sent a message";
      });
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Another trim is already running");
  EXPECT_TRUE(slot.cancel().ok()) << "the first trim is still reachable";
  first.join();
}
