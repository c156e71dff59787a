/*
 * Drives the command table with JSON calls and checks the replies, the channel messages and the
 * files left on disk. Where a test needs FFmpeg, a FakeFfmpeg runs a short script that decides how
 * the run goes, such as ending at once or hanging until it is cancelled. Calls go through the
 * Table helper, which turns each reply into a future because some commands answer later from a
 * task; tests of inline answers use dispatch directly.
 */
#include "app/command_table.hpp"
#include "app/settings.hpp"
#include "fake_ffmpeg.hpp"
#include "support.hpp"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>

using namespace snip;

namespace {

// A command table with its own task runner and a hold on the context's trim slot. `tasks` must be
// declared before `table`, whose construction uses it.
struct Table {
  std::shared_ptr<TaskRunner> tasks = std::make_shared<TaskRunner>();
  std::shared_ptr<media::TrimProcess> state;
  CommandTable table;
  explicit Table(const std::shared_ptr<const AppContext> &ctx)
      : state(ctx->trim_slot), table(ctx, tasks) {}
  // Waits before any member is destroyed, so no task still runs against the table. Tests declare
  // the fake or temporary folder first, so those too outlast the tasks.
  ~Table() { tasks->wait_idle(); }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  std::future<Reply> call(std::string_view name, const std::string &args,
                          std::optional<std::uint64_t> channel = 7) {
    // Shared because the reply callback has to be copyable. A second answer to one call would
    // throw from set_value.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    const bool known = table.dispatch(
        Call{std::string(name), Json::parse(args), channel},
        [promise](Reply r) { promise->set_value(std::move(r)); });
    EXPECT_TRUE(known) << name;
    return future;
  }
};

// The clip goes to `folder` (a trim writes beside its output).
std::string trim_args(const std::string &extra,
                      const std::string &folder = "/nonexistent") {
  // `extra` is spliced in before the closing brace, so it must start with a comma. startSecs is
  // absent unless `extra` gives it, and a key repeated there overrides the one above, which the
  // removeAudio case below relies on.
  return R"({"inputPath":"/in.mp4","outputPath":)" +
         Json(folder + "/out.mp4").dump() +
         R"(,"endSecs":10,"removeAudio":false)" + extra + "}";
}

} // namespace

TEST(CommandTable, NamesOutsideTheTableAreDeclined) {
  test::FakeFfmpeg fake("exit 0\n");
  Table t(fake.ctx);
  // Lookup is exact: wrong case, part of a name, the empty name and an operation nobody added are
  // all declined, and the reply is never called.
  for (const char *name :
       {"probe_Video", "PROBE_VIDEO", "trim", "", "shell:x"}) {
    EXPECT_FALSE(t.table.dispatch(Call{name, Json::object(), 7}, [](Reply) {
      ADD_FAILURE() << "a declined call was answered";
    })) << name;
  }
}

// A name is in the table once: a front end's operation under a core
// command's name, or added twice, would be shadowed; it is refused.
TEST(CommandTable, ANameTakenIsRefused) {
  test::FakeFfmpeg fake("exit 0\n");
  Table t(fake.ctx);
  int ran = 0;
  const auto first = [&](const Json &, const ReplyFn &reply) {
    ++ran;
    reply(Json("first"));
  };
  ASSERT_TRUE(t.table.add("shell:x", first).ok());
  const auto again = t.table.add("shell:x", [](const Json &, const ReplyFn &) {
    ADD_FAILURE() << "the second operation ran";
  });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "The command shell:x is already in the table");
  // The core commands' names count as taken too, though nothing was added under them here.
  EXPECT_FALSE(
      t.table.add("probe_video", [](const Json &, const ReplyFn &) {}).ok());
  // The first operation still answers after both refusals, and the count shows it ran once.
  EXPECT_EQ(t.call("shell:x", "{}").get()->get<std::string>(), "first");
  EXPECT_EQ(ran, 1);
}

TEST(CommandTable, BadArgumentsAreRefusedBeforeAnythingRuns) {
  // `named_key` is what the error has to mention. A case with `with_channel` false is called
  // without a channel, to show that "channel" is then reported like a missing key.
  const struct {
    const char *command;
    std::string args;
    const char *named_key;
    bool with_channel = true;
  } cases[] = {
      {"trim_video", trim_args(R"(,"startSecs":"5")"), "startSecs"},
      {"trim_video", R"({"outputPath":"/o","endSecs":1,"removeAudio":true})",
       "inputPath"},
      {"trim_video",
       R"({"inputPath":"/i","outputPath":"/o","startSecs":0,"endSecs":1,"removeAudio":true})",
       "channel", false},
      {"trim_video",
       R"({"inputPath":"/i","outputPath":"/o","startSecs":0,"endSecs":1})",
       "removeAudio"},
      {"trim_video", trim_args(R"(,"startSecs":0,"removeAudio":1)"),
       "removeAudio"},
      {"probe_video", R"({"filePath":null})", "filePath"},
      {"probe_video", R"({"path":"/x"})", "filePath"},
      {"write_log", R"({"message":5})", "message"},
      {"trim_video", trim_args(R"(,"startSecs":0,"tracks":[])"), "tracks"},
      {"trim_video", trim_args(R"(,"startSecs":0,"exactStart":"yes")"),
       "exactStart"},
      {"probe_keyframes", R"({"filePath":"/x.mp4"})", "channel", false},
      {"probe_keyframes", R"({})", "filePath"},
      {"probe_tracks", R"({"filePath":3})", "filePath"},
      {"probe_frames", R"({"filePath":"/x.mp4"})", "atSecs"},
      {"probe_frames", R"({"atSecs":1})", "filePath"},
  };
  for (const auto &c : cases) {
    // A new fake for each case, so ran() speaks for this case alone.
    test::FakeFfmpeg fake("exit 0\n");
    Table t(fake.ctx);
    const Reply r =
        t.call(c.command, c.args,
               c.with_channel ? std::optional<std::uint64_t>(7) : std::nullopt)
            .get();
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
    // The space before the key keeps it from matching the tail of a longer word.
    EXPECT_NE(r.error().find(std::string(" ") + c.named_key), std::string::npos)
        << r.error();
    // Lets any task finish first; otherwise an FFmpeg started late would escape the check below.
    t.tasks->wait_idle();
    EXPECT_FALSE(fake.ran()) << c.args;
    EXPECT_TRUE(fake.channel.snapshot().empty());
    // The slot is asked directly: a refused trim must not have claimed it.
    EXPECT_EQ(t.state->cancel().error(), "No trim process running");
  }
}

TEST(CommandTable, TrimTakesIntegersAsNumbersAndAnswersNullAfterItsMessages) {
  // The trim runs from 5 to 10, so it is 5 seconds long, and the reported 2500000 microseconds are
  // 2.5 of them: progress 0.5.
  test::FakeFfmpeg fake(
      "out "
      "out_time_us=2500000\\nspeed=1x\\nprogress=continue\\nprogress=end\\n\n");
  Table t(fake.ctx);
  const Reply r =
      t.call("trim_video",
             trim_args(R"(,"startSecs":5,"extra":[1])", fake.dir.path()))
          .get();
  // The unknown key "extra" is no reason to refuse the call.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(fake.args().at(7), "00:00:05.000");
  EXPECT_EQ(fake.args().at(11), "5.000");
  // The end report brings no new time or speed, so the done message repeats 2.5 and "1x" while its
  // progress goes to 1.0.
  EXPECT_EQ(
      fake.channel.snapshot(),
      (std::vector<std::string>{
          R"({"status":"trimming","progress":0.5,"speed":"1x","out_time_secs":2.5,"error":null,"output_path":null})",
          R"({"status":"done","progress":1.0,"speed":"1x","out_time_secs":2.5,"error":null,"output_path":)" +
              Json(fake.dir / "out.mp4").dump() +
              // The fake's input is no video: the done message says why
              // the clip has no proof.
              R"(,"proof_error":"the video is not a file that can be read again"})"}));
}

TEST(CommandTable, CancelIsAnsweredWhileTheTrimIsStillUnanswered) {
  test::FakeFfmpeg fake("out progress=continue\\n\nhang\n");
  Table t(fake.ctx);
  // With nothing running the cancel fails for that reason, not for its unexpected key.
  EXPECT_EQ(t.call("cancel_trim", R"({"unexpected":1})").get().error(),
            "No trim process running");
  auto trim =
      t.call("trim_video", trim_args(R"(,"startSecs":0)", fake.dir.path()));
  // The first message proves that FFmpeg is running, so the cancel below meets a live trim.
  while (fake.channel.snapshot().empty()) {
    std::this_thread::yield();
  }
  // A wait of zero seconds only asks whether the answer is there yet.
  EXPECT_EQ(trim.wait_for(std::chrono::seconds(0)),
            std::future_status::timeout);
  const Reply cancel = t.call("cancel_trim", "{}").get();
  ASSERT_TRUE(cancel.ok());
  EXPECT_TRUE(cancel.value().is_null());
  const Reply answer = trim.get();
  // A cancelled trim still answers ok; how it ended is told on the channel.
  ASSERT_TRUE(answer.ok());
  const auto messages = fake.channel.snapshot();
  EXPECT_NE(messages.back().find("ffmpeg exited with code None"),
            std::string::npos);
  EXPECT_EQ(t.call("cancel_trim", "{}").get().error(),
            "No trim process running");
}

TEST(CommandTable, ACancelRightAfterTheTrimCallFindsIt) {
  // The cancel is dispatched as soon as the trim call is: the call claimed
  // the slot, so the cancel finds the trim. Mostly FFmpeg, which would have
  // written the clip, is stopped as it starts; a fast one may have ended
  // already, and the cancel still holds until the clip is in place. Only a
  // trim that already keeps its clip refuses it.
  test::FakeFfmpeg fake("write_out clip\nexit 0\n");
  Table t(fake.ctx);
  auto trim =
      t.call("trim_video", trim_args(R"(,"startSecs":0)", fake.dir.path()));
  const Reply cancel = t.call("cancel_trim", "{}").get();
  ASSERT_TRUE(trim.get().ok());
  const auto messages = fake.channel.snapshot();
  ASSERT_FALSE(messages.empty());
  // Timing decides who wins, so the test accepts either outcome but wants the cancel's reply, the
  // last message and the file on disk to agree.
  if (cancel.ok()) {
    EXPECT_NE(messages.back().find("ffmpeg exited with code None"),
              std::string::npos)
        << messages.back();
    EXPECT_FALSE(std::filesystem::exists(fake.dir / "out.mp4"));
  } else {
    EXPECT_EQ(cancel.error(), "No trim process running");
    EXPECT_NE(messages.back().find("done"), std::string::npos)
        << messages.back();
    EXPECT_TRUE(std::filesystem::exists(fake.dir / "out.mp4"));
  }
  // The run let go of the slot.
  EXPECT_EQ(t.call("cancel_trim", "{}").get().error(),
            "No trim process running");
}

TEST(CommandTable, ASecondTrimIsRefusedWhenItsCallComesIn) {
  test::FakeFfmpeg fake("hang\n");
  Table t(fake.ctx);
  auto first =
      t.call("trim_video", trim_args(R"(,"startSecs":0)", fake.dir.path()));
  // Nothing waits between the two calls, so the refusal shows that the first took the slot as it
  // was dispatched, not when its task got going.
  EXPECT_EQ(
      t.call("trim_video", trim_args(R"(,"startSecs":0)", fake.dir.path()))
          .get()
          .error(),
      "Another trim is already running");
  // The fake hangs until it is stopped, so without this cancel the wait in ~Table would not end.
  ASSERT_TRUE(t.call("cancel_trim", "{}").get().ok());
  ASSERT_TRUE(first.get().ok());
}

TEST(CommandTable, AnFfmpegThatCannotBeFoundIsNamed) {
  // A program path without a folder has no ffmpeg beside it.
  Table t(test::context_for("snipwright"));
  // All three calls give this same error, even the last, whose range from 10 to 10 is empty.
  const std::string error =
      "Failed to find ffmpeg: current executable path has no parent";
  EXPECT_EQ(t.call("probe_video", R"({"filePath":"/x.mp4"})").get().error(),
            error);
  EXPECT_EQ(t.call("trim_video", trim_args(R"(,"startSecs":0)")).get().error(),
            error);
  // The range is checked once, by the trim itself, which needs FFmpeg.
  EXPECT_EQ(t.call("trim_video", trim_args(R"(,"startSecs":10)")).get().error(),
            error);
}

TEST(CommandTable, SynchronousCommandsAnswerInline) {
  const test::TempDir dir;
  Table t(test::context_for("/x/snipwright", dir / "data"));
  // A plain flag is enough, because the answer must arrive before dispatch returns. Neither call
  // has a channel, which these commands do not need.
  bool answered = false;
  t.table.dispatch(
      Call{"get_log_path", Json::parse(R"({"ignored":true})"), std::nullopt},
      [&](const Reply &r) {
        answered = true;
        EXPECT_EQ(r.value(),
                  dir / "data/com.snipwright.desktop/logs/debug.log");
      });
  EXPECT_TRUE(answered);
  // Reset so that the second check cannot pass on the first command's answer.
  answered = false;
  t.table.dispatch(
      Call{"write_log", Json::parse(R"({"message":"[t] x"})"), std::nullopt},
      [&](const Reply &r) {
        answered = true;
        EXPECT_TRUE(r.value().is_null());
      });
  EXPECT_TRUE(answered);
}

TEST(CommandTable, SettingsAreKeptBetweenRunsAsOneObject) {
  const test::TempDir dir;
  const std::string file = dir / "data/com.snipwright.desktop/settings.json";
  {
    Table t(test::context_for("/x/snipwright", dir / "data"));
    EXPECT_EQ(t.call("get_settings", "{}").get().value(), Json::object())
        << "nothing saved yet";
    ASSERT_TRUE(
        t.call("save_settings", R"({"settings":{"cutAt":"frames"}})").get());
    // Settings must be an object: a string, null and a missing key are each refused.
    for (const char *refused :
         {R"({"settings":"frames"})", R"({"settings":null})", "{}"}) {
      EXPECT_FALSE(t.call("save_settings", refused).get().ok()) << refused;
    }
    // The string alone fills the limit, so the key and braces around it push the object past it.
    const std::string big(kMaxSettingsBytes, 'x');
    EXPECT_FALSE(
        t.call("save_settings", Json{{"settings", {{"x", big}}}}.dump())
            .get()
            .ok());
  }
  // A later run reads them back; the refused saves changed nothing.
  Table t(test::context_for("/x/snipwright", dir / "data"));
  // The first table is gone by now, so the value can only have come from the file.
  EXPECT_EQ(t.call("get_settings", "{}").get().value(),
            Json::parse(R"({"cutAt":"frames"})"));
  // A damaged file reads as nothing saved.
  for (const char *damaged : {"{\"cutAt\":", "[1,2]", ""}) {
    // In turn: JSON cut short, valid JSON that is not an object, and an empty file.
    test::write_file(file, damaged);
    EXPECT_EQ(t.call("get_settings", "{}").get().value(), Json::object())
        << damaged;
  }
}

// A list written to a file reads back; a bad file is refused naming its
// line, and a kept list comes back for the same video.
TEST(CommandTable, CutListFilesAndKeptLists) {
  const test::TempDir dir;
  Table t(test::context_for("/x/snipwright", dir / "data"));
  // The first segment ends at 2 and the next starts at 3; the gap shows which formats keep an end
  // time of their own.
  const Json list = Json::parse(
      R"([{"startSecs":1,"endSecs":2,"label":"a"},{"startSecs":3,"endSecs":4.5,"label":""}])");
  // The file name's ending differs each time, and "LIST.TXT" shows that capitals are accepted.
  for (const char *name : {"list.csv", "list.json", "LIST.TXT"}) {
    const Json write{{"path", dir / name}, {"segments", list}};
    ASSERT_TRUE(t.call("write_cut_list", write.dump()).get().ok()) << name;
    // The duration equals the last segment's end, so a format that stores no end times can still
    // give back 4.5 for it.
    const Json read{{"path", dir / name}, {"durationSecs", 4.5}};
    const Reply back = t.call("read_cut_list", read.dump()).get();
    ASSERT_TRUE(back.ok()) << name << back.error();
    // Chapter lines run each to the next: the first ends at 3.
    EXPECT_EQ(back->at("segments").size(), 2U) << name;
    EXPECT_EQ(back->at("segments")[1].at("endSecs"), 4.5) << name;
  }
  // The first line is good and "x" on the second is no number, so the error must count lines from
  // 1.
  test::write_file(dir / "bad.csv", "1,2\n3,x\n");
  test::write_file(dir / "empty.csv", "\n");
  const struct {
    std::string file;
    const char *error;
  } refused[] = {{dir / "bad.csv", "Line 2:"},
                 {dir / "empty.csv", "no segments"},
                 {dir / "gone.csv", "Cannot read"}};
  for (const auto &r : refused) {
    const Json read{{"path", r.file}, {"durationSecs", 10}};
    const Reply back = t.call("read_cut_list", read.dump()).get();
    ASSERT_FALSE(back.ok()) << r.file;
    EXPECT_NE(back.error().find(r.error), std::string::npos) << back.error();
  }

  const std::string video = dir / "video.mp4";
  test::write_file(video, "frames");
  const Json input{{"inputPath", video}};
  // Nothing has been kept for this video yet, and that is answered with null, not an error.
  EXPECT_TRUE(t.call("recall_segments", input.dump()).get()->is_null());
  const Json keep{{"inputPath", video}, {"segments", list}};
  ASSERT_TRUE(t.call("remember_segments", keep.dump()).get().ok());
  EXPECT_EQ(t.call("recall_segments", input.dump()).get()->at("segments"),
            list);
}

TEST(CommandTable, NothingIsLeftBehindAfterRuns) {
  // Taken before the inner scope and compared after it, when the fake and the table, with its task
  // runner, have been destroyed.
  const auto before = test::ProcessResources::now();
  {
    test::FakeFfmpeg fake("out progress=end\\n\nexit 2\n");
    Table t(fake.ctx);
    // FFmpeg exits with 2 here and the trim call still answers ok, while the probe answers an
    // error, so both kinds of reply are covered.
    EXPECT_TRUE(
        t.call("trim_video", trim_args(R"(,"startSecs":0)", fake.dir.path()))
            .get()
            .ok());
    EXPECT_FALSE(t.call("probe_video", R"({"filePath":"/nope"})").get().ok());
  }
  EXPECT_TRUE(test::no_children());
  EXPECT_TRUE(test::resources_back_to(before));
}

// A batch's folder: the video files in it, sorted, not those below it.
TEST(CommandTable, ListVideosNamesTheFolderVideosOnly) {
  test::FakeFfmpeg fake("exit 0\n");
  Table t(fake.ctx);
  const test::TempDir dir;
  // "b.MP4" shows that capitals in the ending do not matter, and ".hidden.mp4x" that the ending
  // must match in full. "b" is written before "a", so the expected order below comes from sorting.
  for (const char *name : {"b.MP4", "a.mkv", "notes.txt", ".hidden.mp4x"}) {
    test::write_file(dir / name, "x");
  }
  // A folder with a video's name must not be listed as one.
  std::filesystem::create_directory(dir / "inner.mp4");
  const Reply listed =
      t.call("list_videos", Json{{"folderPath", dir.path()}}.dump()).get();
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, Json::array({dir / "a.mkv", dir / "b.MP4"}));
  const Reply gone =
      t.call("list_videos", Json{{"folderPath", dir / "gone"}}.dump()).get();
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("Cannot read the folder"), std::string::npos);
}
