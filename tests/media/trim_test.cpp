#include "base/json.hpp"
#include "fake_ffmpeg.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/trim.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace snip;
using namespace snip::media;

// Rounding is to the nearest millisecond with halves going up, unlike the duration text further
// down: 0.0625 s is 62.5 ms and gives 063 here. It has to happen before the split into hours,
// minutes and seconds, or 59.9996 would print 60.000 seconds. 119.99949 is 119999.49 ms, so it
// stays just below the minute.
TEST(SeekTime, FormatsHoursMinutesAndRoundedSeconds) {
  const struct {
    double secs;
    const char *text;
  } cases[] = {
      {0, "00:00:00.000"},
      {83.45, "00:01:23.450"},
      {3725.5, "01:02:05.500"},
      {360000, "100:00:00.000"},
      {0.0625, "00:00:00.063"},
      {0.0005, "00:00:00.001"},
      // The last half millisecond of a minute or an hour carries over.
      {59.9996, "00:01:00.000"},
      {3599.9995, "01:00:00.000"},
      {119.99949, "00:01:59.999"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(format_seek_time(c.secs), c.text) << c.secs;
  }
  // Absurdly far: the hours saturate instead of wrapping.
  EXPECT_TRUE(format_seek_time(1e20).starts_with("4294967295:"));
}

// The finite check comes before the sign check, since minus infinity must get the finite message,
// and NaN would slip through a plain comparison with zero. The sign is judged on the raw number,
// so -0.0001 is refused although it rounds to zero. A length of 0.0004 is accepted even though its
// text is 0.000.
TEST(TrimRange, RefusesWhatFfmpegWouldMisread) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double start, end;
    const char *error; // nullptr: accepted
  } cases[] = {
      {0, 1, nullptr},
      {0, 0.0004, nullptr},
      {5, 5, "End time must be after start time"},
      {-1, 5, "Start time must not be negative"},
      {-0.0001, 5, "Start time must not be negative"},
      {std::nan(""), 5, "Start and end times must be finite numbers"},
      {0, inf, "Start and end times must be finite numbers"},
      {-inf, 5, "Start and end times must be finite numbers"},
  };
  for (const auto &c : cases) {
    const auto status =
        check_trim_range({"/i", "/o", c.start, c.end, false, {}});
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << c.start << ".." << c.end;
    } else {
      // An assertion, not an expectation: error() is read next and only means something on a
      // failed status.
      ASSERT_FALSE(status.ok()) << c.start << ".." << c.end;
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

// 0.0625 and 0.1875 have exact binary forms, so they are true ties: 62.5 ms goes down to the even
// 62, 187.5 ms up to the even 188. The seek time rounds the first of them to 063, so the two
// formatters can't be swapped.
TEST(DurationText, ThreeDecimalsTiesToEven) {
  EXPECT_EQ(format_duration_text(12.5), "12.500");
  EXPECT_EQ(format_duration_text(0.0004), "0.000");
  EXPECT_EQ(format_duration_text(0.0625), "0.062"); // exact tie
  EXPECT_EQ(format_duration_text(0.1875), "0.188"); // exact tie
  EXPECT_EQ(format_duration_text(100000.0), "100000.000");
}

// The list's order is part of what is checked: -ss stands before -i and so seeks the input, while
// -t after it limits the output. The length is end minus start, 95.95 - 83.45 = 12.500. Paths go
// in unquoted, spaces and apostrophes included, as each is an argument of its own.
TEST(TrimArguments, StreamCopyWithOrWithoutAudio) {
  TrimRequest r{"/in put.mp4", "/out'.mp4", 83.45, 95.95, false, {}};
  const std::vector<std::string> with_audio = {"-nostdin",
                                               "-v",
                                               "error",
                                               "-y",
                                               "-progress",
                                               "pipe:1",
                                               "-ss",
                                               "00:01:23.450",
                                               "-i",
                                               "file:/in put.mp4",
                                               "-t",
                                               "12.500",
                                               "-c",
                                               "copy",
                                               "-avoid_negative_ts",
                                               "make_zero",
                                               "file:/.part.mp4"};
  EXPECT_EQ(trim_arguments(r, "/.part.mp4"), with_audio);
  r.remove_audio = true;
  auto no_audio = with_audio;
  // Positions 12 and 13 hold "-c" and "copy". Without audio they give way to a copy of the video
  // codec alone and -an.
  no_audio.erase(no_audio.begin() + 12, no_audio.begin() + 14);
  no_audio.insert(no_audio.begin() + 12, {"-c:v", "copy", "-an"});
  EXPECT_EQ(trim_arguments(r, "/.part.mp4"), no_audio);
  // Chosen tracks: each mapped, everything copied, the rest unchanged.
  r.remove_audio = false;
  r.tracks = std::vector<int>{0, 2, 5};
  auto mapped = with_audio;
  // The maps go in front of "-c", six entries in all, which moves "-c" and "copy" to 18 and 19.
  // That is why -an is inserted at 20 below. With tracks chosen, removing audio keeps the plain
  // "-c copy" instead of switching to "-c:v".
  mapped.insert(mapped.begin() + 12,
                {"-map", "0:0", "-map", "0:2", "-map", "0:5"});
  EXPECT_EQ(trim_arguments(r, "/.part.mp4"), mapped);
  r.remove_audio = true;
  mapped.insert(mapped.begin() + 20, "-an");
  EXPECT_EQ(trim_arguments(r, "/.part.mp4"), mapped);
  // Names that FFmpeg would read as an option or a protocol stay files.
  r = {"-in.mp4", "pipe:1", 0, 1, false, {}};
  // The input is still at position 9 with a start of 0, so a trim from the very beginning writes
  // its seek like any other.
  const auto args = trim_arguments(r, "a:b.mp4");
  EXPECT_EQ(args.at(9), "file:-in.mp4");
  EXPECT_EQ(args.back(), "file:a:b.mp4");
}

// A window chosen from the packets replaces FFmpeg's own seek: on the
// input's clock, either a seek that lands on the keyframe and a length, or
// one that lands before it and the copy's own start and end.
CopyWindow window(std::int64_t seek, std::optional<std::int64_t> from,
                  std::optional<std::int64_t> to) {
  // Times are in microseconds. The streams are left as CopyWindow sets them, and a test that wants
  // tracks mapped fills them in afterwards.
  CopyWindow w;
  w.seek_us = seek;
  w.from_us = from;
  w.to_us = to;
  return w;
}

// The request's own 5 and 7 appear nowhere in the expected lists: the window alone decides.
// Without a from, the end becomes a length after the seek: 7.043000 - 4.153434 = 2.889566. With
// one, both ends are counted from the seek: 4.383333 - 3.4 = 0.983333 and 6.383333 - 3.4 =
// 2.983333. With no end there is neither -t nor -to, and a seek before zero keeps its sign.
TEST(TrimArguments, AWindowFromThePacketsReplacesTheSeek) {
  const TrimRequest r{"/in.ts", "/out.ts", 5, 7, false, {}};
  struct Case {
    CopyWindow window;
    std::vector<std::string> input;
  };
  const Case cases[] = {
      {window(4'153'434, std::nullopt, 7'043'000),
       {"-seek_timestamp", "1", "-ss", "4.153434", "-i", "file:/in.ts", "-t",
        "2.889566", "-copyinkf"}},
      {window(3'400'000, 4'383'333, 6'383'333),
       {"-seek_timestamp", "1", "-ss", "3.400000", "-i", "file:/in.ts", "-ss",
        "0.983333", "-to", "2.983333", "-copyinkf"}},
      {window(-1'500'000, std::nullopt, std::nullopt),
       {"-seek_timestamp", "1", "-ss", "-1.500000", "-i", "file:/in.ts",
        "-copyinkf"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> want = {"-nostdin", "-v",        "error",
                                     "-y",       "-progress", "pipe:1"};
    want.insert(want.end(), c.input.begin(), c.input.end());
    want.insert(want.end(), {"-c", "copy", "-avoid_negative_ts", "make_zero",
                             "file:/.part.ts"});
    EXPECT_EQ(trim_arguments(r, "/.part.ts", c.window), want);
  }
  // Where FFmpeg would take another video, the main one is mapped.
  CopyWindow w = window(0, std::nullopt, std::nullopt);
  w.streams = {0, 2};
  const auto args = trim_arguments(r, "/.part.ts", w);
  // The last nine arguments are the two maps, "-c copy", the timestamp option with its value, and
  // the output. The first five of them show that the maps stand directly before "-c".
  EXPECT_EQ(std::vector<std::string>(args.end() - 9, args.end() - 4),
            (std::vector<std::string>{"-map", "0:0", "-map", "0:2", "-c"}));
}

// The text is compared whole, so key order and number form count too: 1.0 must not become 1. The
// six basic keys are present even when null, while proof and proof_error appear only when set.
TEST(TrimProgressJson, SixKeysInOrderAndTheProofWhenThereIsOne) {
  TrimProgress p = progress_message(TrimStatus::Trimming, 0.25, 2.5);
  p.speed = "1.5x";
  EXPECT_EQ(dump_json(to_json(p)),
            R"({"status":"trimming","progress":0.25,"speed":"1.5x",)"
            R"("out_time_secs":2.5,"error":null,"output_path":null})");
  TrimProgress done = progress_message(TrimStatus::Done, 1.0);
  done.output_path = "/o.mp4";
  EXPECT_EQ(dump_json(to_json(done)),
            R"({"status":"done","progress":1.0,"speed":"",)"
            R"("out_time_secs":0.0,"error":null,"output_path":"/o.mp4"})");
  // The values are given by position, so a change in the order of ClipProof's fields changes what
  // is tested here. The missing last time and the empty last picture must both come out as null,
  // not as 0 or "".
  done.proof = ClipProof{5.005, std::nullopt, 120,
                         0.01,  -0.002,       "data:image/jpeg;base64,AA==",
                         "",    {"x"}};
  EXPECT_EQ(dump_json(to_json(done)),
            R"({"status":"done","progress":1.0,"speed":"",)"
            R"("out_time_secs":0.0,"error":null,"output_path":"/o.mp4",)"
            R"("proof":{"first_secs":5.005,"last_secs":null,"frames":120,)"
            R"("audio_start":0.01,"audio_end":-0.002,)"
            R"("first_picture":"data:image/jpeg;base64,AA==",)"
            R"("last_picture":null,"decode_errors":["x"]}})");
  // A clip that could not be read back says why.
  done.proof.reset();
  done.proof_error = "the clip holds no video";
  EXPECT_EQ(dump_json(to_json(done)),
            R"({"status":"done","progress":1.0,"speed":"",)"
            R"("out_time_secs":0.0,"error":null,"output_path":"/o.mp4",)"
            R"("proof_error":"the clip holds no video"})");
  // JSON has no NaN or infinity, so both figures must turn into null or the message would not
  // parse.
  TrimProgress nan =
      progress_message(TrimStatus::Trimming, std::nan(""), -INFINITY);
  nan.error = "e";
  EXPECT_EQ(dump_json(to_json(nan)),
            R"({"status":"trimming","progress":null,"speed":"",)"
            R"("out_time_secs":null,"error":"e","output_path":null})");
}

// One state takes every line in turn, so each step depends on those before it. With a length of 10
// s, 2500000 us gives 0.25, and 12 s is held at 1.0, but -1 s gives -0.1, as only the top is
// limited. An unreadable time keeps the last good one, whereas speed is taken as text, "N/A"
// included. Any progress value but "end" means still trimming, and "end" reports 1.0 whatever the
// time says.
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
    // Asserted because the expected text is dereferenced below: a message where none was expected
    // must stop the test before that.
    ASSERT_EQ(m.has_value(), step.message.has_value()) << step.line;
    if (m) {
      EXPECT_EQ(dump_json(to_json(*m)), *step.message) << step.line;
    }
  }
}

namespace {

// A ten-second clip of in.mp4 to out.mp4 in the fake's folder.
TrimRequest request_in(const test::FakeFfmpeg &fake, double start = 0,
                       double end = 10) {
  // The default length of 10 s sets the fractions in the scripts' expected messages: an
  // out_time_us of 5000000 reads as 0.5.
  return {fake.dir / "in.mp4", fake.dir / "out.mp4", start, end, false, {}};
}

// Runs one trim to its end and returns the messages so far, each as "status|progress|error" with
// six decimals from std::to_string. The status must be ok even when FFmpeg fails or is killed,
// because a failure after the start is told through the final message. Only a trim refused before
// FFmpeg runs fails by status, so tests of those call trim_video themselves.
std::vector<std::string> run_trim(test::FakeFfmpeg &fake, TrimProcess &slot,
                                  std::optional<TrimRequest> given = {}) {
  const TrimRequest request = given.value_or(request_in(fake));
  auto status =
      trim_video(fake.ffmpeg(), slot, request, [&](const TrimProgress &p) {
        // The cancel tests read the channel from another thread while the trim is still adding to
        // it.
        const std::lock_guard lock(fake.channel.mutex);
        fake.channel.messages.push_back(std::string(status_text(p.status)) +
                                        "|" + std::to_string(p.progress) + "|" +
                                        p.error.value_or(""));
      });
  EXPECT_TRUE(status.ok()) << status.error();
  return fake.channel.snapshot();
}

} // namespace

// In the scripts a doubled backslash reaches the fake as an escape for it to print, while a plain
// newline ends one of its commands. The cases cover line endings with \r\n, a key cut in two as
// "prog" and "ress", and error output whose last non-blank line, trimmed, becomes the reason. An
// error message goes back to progress 0.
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
      // "done" waits for the clip to be in place, so a failure after
      // FFmpeg's report ended is only an error.
      {"fails after its report ended",
       "out progress=end\\n\nexit 1\n",
       {"error|0.000000|ffmpeg exited with code Some(1)"}},
      {"the last error line is the reason",
       "err first problem\\n\nerr   the reason  \\n\\n\nexit 1\n",
       {"error|0.000000|ffmpeg exited with code Some(1): the reason"}},
      // Every run ends with one final message, report or not.
      {"exit 0 without an end line",
       "out progress=continue\\n\n",
       {"trimming|0.000000|", "done|1.000000|"}},
      {"several lines in one event, split across writes",
       "out out_time_us=1000000\\nprog\nout ress=continue\\n\n",
       {"trimming|0.100000|", "done|1.000000|"}},
  };
  for (const auto &c : cases) {
    test::FakeFfmpeg fake(c.script);
    TrimProcess slot;
    EXPECT_EQ(run_trim(fake, slot), c.messages) << c.name;
    EXPECT_FALSE(slot.cancel().ok()) << "the slot is empty after the run";
  }
}

// These failures come back as the returned status, and the progress callback must stay silent. The
// claim at the end proves that even a failed spawn, which happens after the range check, gives the
// slot back.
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
    auto status = trim_video(
        fake.ffmpeg(), slot, request_in(fake, c.start, c.end),
        [&](const TrimProgress &p) { sent.push_back(status_text(p.status)); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(fake.ran());
    EXPECT_TRUE(slot.claim().has_value()) << "the slot was left free";
  }
}

// Position 11 is the value of -t. It reads 0.000 since the range check looks at the numbers, not
// at their rounded text. The messages are not looked at here.
TEST(TrimVideo, TinyClipPassesTheRangeCheck) {
  test::FakeFfmpeg fake("exit 0\n");
  TrimProcess slot;
  run_trim(fake, slot, request_in(fake, 0, 0.0004));
  EXPECT_EQ(fake.args().at(11), "0.000");
}

// The second cancel comes straight after the first, perhaps before the child is gone, and must
// already be refused. A child killed by a signal has no exit code, hence "code None". The messages
// are read without the lock only because the thread has been joined, and no_children shows that
// the child was also waited for.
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

// The refusal must leave the first trim's hold on the slot alone. If it cleared or replaced it,
// the cancel below would find nothing and the hanging child would never end.
TEST(CancelTrim, ASecondTrimWhileOneRunsIsRefused) {
  test::FakeFfmpeg fake("out progress=continue\\n\nhang\n");
  TrimProcess slot;
  std::thread first([&] { run_trim(fake, slot); });
  while (fake.channel.snapshot().empty()) {
    std::this_thread::yield();
  }
  auto second = trim_video(fake.ffmpeg(), slot, request_in(fake),
                           [](const TrimProgress &) {
                             ADD_FAILURE() << "the refused trim sent a message";
                           });
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Another trim is already running");
  EXPECT_TRUE(slot.cancel().ok()) << "the first trim is still reachable";
  first.join();
}

// Comparing path text would catch only the first case. The others reach the same file through a
// dot, a parent folder, a hard link or a linked folder, with the link on either side. The script
// would write a clip if it ever ran, and the two contents are read back at the end to show that
// neither file was touched.
TEST(TrimVideo, RefusesAnOutputThatIsTheInputUnderAnotherName) {
  test::FakeFfmpeg fake("write_out clip\nexit 0\n");
  namespace fs = std::filesystem;
  const std::string input = fake.dir / "in.mp4";
  test::write_file(input, "the only copy");
  fs::create_directory(fake.dir / "real");
  test::write_file(fake.dir / "real/video.mkv", "another only copy");
  fs::create_directory_symlink(fake.dir / "real", fake.dir / "link");
  fs::create_hard_link(input, fake.dir / "hard.mp4");
  const struct {
    std::string input, output;
  } cases[] = {
      {input, input},
      {input, fake.dir / "./in.mp4"},
      {input, fake.dir / "real/../in.mp4"},
      {input, fake.dir / "hard.mp4"},
      {fake.dir / "real/video.mkv", fake.dir / "link/video.mkv"},
      {fake.dir / "link/video.mkv", fake.dir / "real/video.mkv"},
  };
  for (const auto &c : cases) {
    TrimProcess slot;
    auto status =
        trim_video(fake.ffmpeg(), slot, {c.input, c.output, 0, 1, false, {}},
                   [](const TrimProgress &) {
                     ADD_FAILURE() << "a refused trim sent a message";
                   });
    ASSERT_FALSE(status.ok()) << c.output;
    EXPECT_EQ(status.error(), "Output file is the same as the input file");
  }
  // One fake serves every case, so a single look after the loop covers them all.
  EXPECT_FALSE(fake.ran());
  EXPECT_EQ(test::read_file(input), "the only copy");
  EXPECT_EQ(test::read_file(fake.dir / "real/video.mkv"), "another only copy");
}

namespace {

// The names in a folder, hidden ones too.
} // namespace

// The old clip may be replaced only after a run that succeeded and wrote something. A final
// out_time_us of 0 counts as empty even with exit code 0, so that run ends in an error and keeps
// the old clip.
TEST(TrimVideo, AnEarlierClipSurvivesAFailedOrCancelledRun) {
  const struct {
    const char *name, *script;
    bool cancel;
    const char *content; // of out.mp4 afterwards
    const char *last;    // status of the last message
  } cases[] = {
      {"success",
       "write_out new clip\nout out_time_us=10000000\\nprogress=end\\n\n",
       false, "new clip", "done"},
      // FFmpeg succeeds on a truncated input, writing nothing of it.
      {"empty", "write_out headers only\nout out_time_us=0\\nprogress=end\\n\n",
       false, "old clip", "error|0.000000|The clip is empty"},
      {"failure", "write_out half a cl\nexit 1\n", false, "old clip", "error"},
      {"cancel", "write_out half a cl\nout progress=continue\\n\nhang\n", true,
       "old clip", "error"},
  };
  for (const auto &c : cases) {
    test::FakeFfmpeg fake(c.script);
    // The output gets a folder apart from the fake's own files, so that listing it later shows
    // just the clip and any leftovers.
    const test::TempDir out_dir;
    const std::string out = out_dir / "out.mp4";
    test::write_file(out, "old clip");
    TrimProcess slot;
    std::thread canceller;
    if (c.cancel) {
      // run_trim does not return until the child has ended, so the cancel has to come from a
      // second thread. It waits for the first message, by which time the half-written clip exists,
      // as the script writes it before it reports.
      canceller = std::thread([&] {
        while (fake.channel.snapshot().empty()) {
          std::this_thread::yield();
        }
        EXPECT_TRUE(slot.cancel().ok());
      });
    }
    const auto messages = run_trim(
        fake, slot, TrimRequest{fake.dir / "in.mp4", out, 0, 10, false, {}});
    if (canceller.joinable()) {
      canceller.join();
    }
    EXPECT_EQ(test::read_file(out), c.content) << c.name;
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_TRUE(messages.back().starts_with(c.last)) << c.name;
    // FFmpeg wrote beside it under another name with the same extension,
    // and nothing of that is left.
    const auto args = fake.args();
    EXPECT_TRUE(
        args.back().starts_with("file:" + out_dir.path() + "/.snipwright-"))
        << args.back();
    EXPECT_TRUE(args.back().ends_with(".mp4")) << args.back();
    EXPECT_EQ(test::names_in(out_dir.path()),
              std::vector<std::string>{"out.mp4"})
        << c.name;
  }
}

// The script's last command holds the fake until the folder is gone, so the run ends well but the
// clip has nowhere to go. Although the report said "end", the only message must be the error, with
// no "done" before it.
TEST(TrimVideo, TheClipIsNotKeptWhenItCannotTakeItsPlace) {
  // The output's folder goes away while FFmpeg runs.
  test::TempDir out_dir;
  std::filesystem::create_directory(out_dir / "sub");
  const std::string sub = out_dir / "sub";
  test::FakeFfmpeg fake("write_out clip\nout "
                        "out_time_us=1000000\\nprogress=end\\n\nwait_missing " +
                        sub + "\n");
  TrimProcess slot;
  std::thread remover([&] {
    // The folder must still be there when the trim starts, or it would be refused before FFmpeg
    // runs, as in the next test.
    while (!fake.ran()) {
      std::this_thread::yield();
    }
    // FFmpeg may still be writing in it: again until it is gone.
    std::error_code ec;
    while (std::filesystem::exists(sub)) {
      std::filesystem::remove_all(sub, ec);
    }
  });
  const auto messages = run_trim(
      fake, slot,
      TrimRequest{fake.dir / "in.mp4", sub + "/out.mp4", 0, 10, false, {}});
  remover.join();
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "error|0.000000|Failed to save the clip: "
                          "No such file or directory (os error 2)"}));
}

// The folder is tried before the child is started, so the failure is a returned status and not a
// message, unlike a folder that vanishes during the run.
TEST(TrimVideo, AFolderThatCannotTakeTheClipFailsBeforeFfmpegRuns) {
  test::FakeFfmpeg fake("exit 0\n");
  TrimProcess slot;
  auto status = trim_video(
      fake.ffmpeg(), slot,
      {fake.dir / "in.mp4", fake.dir / "missing/out.mp4", 0, 1, false, {}},
      [](const TrimProgress &) { ADD_FAILURE() << "a message was sent"; });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Cannot create the clip in its folder: No such "
                            "file or directory (os error 2)");
  EXPECT_FALSE(fake.ran());
  EXPECT_TRUE(slot.claim().has_value()) << "the slot was left free";
}

// Takes the slot through its steps by hand to hit the moment when it is claimed but has no child.
// The cancel is remembered, and store must then kill the child it is given. The script hangs, so
// without that kill the loop over the events would not end.
TEST(CancelTrim, ACancelWhileFfmpegStartsIsNotLost) {
  test::FakeFfmpeg fake("hang\n");
  TrimProcess slot;
  auto claim = slot.claim();
  ASSERT_TRUE(claim.has_value());
  // Between claiming the slot and storing the child.
  EXPECT_TRUE(slot.cancel().ok());
  EXPECT_EQ(slot.cancel().error(), "No trim process running")
      << "one cancel is enough";
  auto spawned = process::Command(fake.ffmpeg()).spawn();
  ASSERT_TRUE(spawned.ok());
  slot.store(std::move(spawned->child));
  std::optional<process::Exit> end;
  // Reads the events until there are no more and keeps the exit, whose signal tells a kill from an
  // ordinary end.
  while (auto e = spawned->events.next()) {
    if (const auto *exit = std::get_if<process::Exit>(&*e)) {
      end = *exit;
    }
  }
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->signal, SIGKILL);
  slot.clear();
  EXPECT_FALSE(slot.busy());
  EXPECT_TRUE(test::no_children());
}

// settle decides between keeping and dropping the clip: false if a cancel came first, true if not,
// and from then on cancels are refused. Both halves use the same slot, so this also shows that the
// first cancel does not carry over to the next claim.
TEST(CancelTrim, ACancelAnsweredOkAlwaysCostsTheClip) {
  // FFmpeg has ended and the clip is not yet in place: a cancel still
  // holds, and the trim drops the clip.
  TrimProcess slot;
  {
    auto claim = slot.claim();
    ASSERT_TRUE(claim.has_value());
    EXPECT_FALSE(slot.end_child());
    EXPECT_TRUE(slot.cancel().ok());
    EXPECT_FALSE(slot.settle()) << "the clip must go";
  }
  // Once the trim keeps its clip, a cancel is refused, not answered ok.
  auto claim = slot.claim();
  ASSERT_TRUE(claim.has_value());
  EXPECT_FALSE(slot.end_child());
  EXPECT_TRUE(slot.settle());
  EXPECT_EQ(slot.cancel().error(), "No trim process running");
}

// The wait is for a busy slot and not for a message, since the channel still holds those of
// earlier rounds. The cancel can therefore land before or after the child is stored, and thirty
// rounds give both a chance. The script hangs, so a lost cancel would leave the join waiting.
TEST(CancelTrim, BackToBackCancelsEachStopTheirTrim) {
  // A harness that presses Cancel right after Trim, again and again.
  test::FakeFfmpeg fake("out progress=continue\\n\nhang\n");
  TrimProcess slot;
  for (int i = 0; i < 30; ++i) {
    std::thread trim([&] { run_trim(fake, slot); });
    while (!slot.busy()) {
      std::this_thread::yield();
    }
    // One cancel, as the page sends it: it must never be lost.
    EXPECT_TRUE(slot.cancel().ok()) << i;
    trim.join();
  }
  EXPECT_TRUE(test::no_children());
}
