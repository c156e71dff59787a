/*
 * Checks what crosses the border between the page and the shell, and what the shell agrees to
 * open. Messages from the page are decoded into a name, arguments and an optional channel, and
 * answers go back as JSON or as script text. Addresses, clip paths and dropped files are each put
 * to a rule that takes them or refuses them, for clips and drops with a reason. The error texts
 * are compared word for word or by their beginning, so rewording one means changing it here too.
 */
#include "shell/envelope.hpp"
#include "shell/file_drop.hpp"
#include "shell/menu.hpp"
#include "shell/policy.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace snip;
using namespace snip::shell;

constexpr const char *kBadChannel =
    "malformed message: \"channel\" must be a whole number from 0";

TEST(Envelope, DecodesCommandArgumentsAndChannel) {
  auto e = decode_envelope(
      R"({"cmd":"trim_video","args":{"filePath":"/a"},"channel":7})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->name, "trim_video");
  EXPECT_EQ(e->args["filePath"], "/a");
  EXPECT_EQ(e->channel, 7U);
  // Arguments and channel may be left out: the arguments are then still an object, and the channel
  // is empty. A channel given as null is refused, as the table below shows.
  auto no_args = decode_envelope(R"({"cmd":"cancel_trim"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_TRUE(no_args->args.is_object());
  EXPECT_FALSE(no_args->channel.has_value());

  // The message of spaces is one byte over the limit and is no JSON either; it must be refused for
  // its size.
  const struct {
    std::string text;
    const char *error;
  } bad[] = {
      {"{not json", "malformed message: expected a JSON object"},
      {"[1,2]", "malformed message: expected a JSON object"},
      {R"({"args":{}})", "malformed message: \"cmd\" must be a string"},
      {R"({"cmd":5})", "malformed message: \"cmd\" must be a string"},
      {R"({"cmd":"x","args":[1]})",
       "malformed message: \"args\" must be an object"},
      {std::string(kMaxMessageBytes + 1, ' '), "message too large"},
      {R"({"cmd":"x","channel":-1})", kBadChannel},
      {R"({"cmd":"x","channel":1.5})", kBadChannel},
      {R"({"cmd":"x","channel":"1"})", kBadChannel},
      {R"({"cmd":"x","channel":null})", kBadChannel},
  };
  for (const auto &b : bad) {
    auto r = decode_envelope(b.text);
    // Only the first 40 characters are shown, so that the oversized message does not fill the log.
    ASSERT_FALSE(r.ok()) << b.text.substr(0, 40);
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(Envelope, RepliesEventsAndChannelMessagesAreJson) {
  EXPECT_EQ(encode_reply(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(encode_reply(Json("a\"b")), R"({"ok":"a\"b"})");
  EXPECT_EQ(encode_reply(Error{"No trim process running"}),
            R"({"err":"No trim process running"})");
  EXPECT_EQ(
      emit_script("menu-open", Json(nullptr)),
      R"(window.__snipwright&&window.__snipwright.emit("menu-open",null);)");
  // A name cannot break out of its string.
  EXPECT_EQ(
      emit_script("x\");alert(1);//", Json(1)),
      R"(window.__snipwright&&window.__snipwright.emit("x\");alert(1);//",1);)");
  EXPECT_EQ(
      deliver_script(3, Json{{"status", "done"}}),
      R"(window.__snipwright&&window.__snipwright.deliver(3,{"status":"done"});)");
}

// The scheme is matched in either case, and a web address needs more than its scheme: https: alone
// is refused.
TEST(UrlPolicy, OnlyWebMailAndPhoneAddresses) {
  for (const char *ok : {"https://snipwright.example/tip?return=https://x",
                         "http://a", "HTTPS://A", "mailto:a@b", "tel:+1"}) {
    EXPECT_TRUE(url_allowed(ok)) << ok;
  }
  for (const char *no :
       {"file:///etc/passwd", "javascript:alert(1)", "https:", "ftp://a", "",
        "app://localhost/x", "/usr/bin/xterm"}) {
    EXPECT_FALSE(url_allowed(no)) << no;
  }
}

TEST(ClipPolicy, OnlyAVideoFileThatIsThereIsOpened) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("clip-policy-" + std::to_string(::getpid()));
  // This makes the parent folder too, so it comes before the files are written. A folder named
  // like a video must be refused as no file.
  std::filesystem::create_directories(dir / "folder.mp4");
  std::ofstream(dir / "clip.mp4") << "x";
  std::ofstream(dir / "run.sh") << "#!/bin/sh";
  const std::string d = dir.string();
  for (const auto &[path, why] :
       std::vector<std::pair<std::string, const char *>>{
           {d + "/clip.mp4", ""},
           {"clip.mp4", "not a whole path: clip.mp4"},
           {d + "/run.sh", "not a video file: "},
           {d + "/gone.mkv", "no such file: "},
           {d + "/folder.mp4", "no such file: "},
       }) {
    const auto refusal = clip_refusal(path);
    if (*why == '\0') {
      EXPECT_EQ(refusal, std::nullopt) << path;
    } else {
      ASSERT_TRUE(refusal.has_value()) << path;
      // The reason is compared as a beginning, because most cases leave out the path that follows
      // it; rfind from 0 matches at the start only.
      EXPECT_EQ(refusal->rfind(why, 0), 0U) << *refusal;
    }
  }
  std::filesystem::remove_all(dir);
}

// A drop is taken whole or not at all: one file that is no video leaves the paths empty, even
// beside a good one.
TEST(FileDrop, LocalVideosAreTakenAnythingElseSaysWhy) {
  struct Case {
    std::vector<const char *> uris;
    std::vector<std::string> paths; // taken, or
    const char *reason;             // why not
  };
  for (const Case &c : std::vector<Case>{
           {{"file:///v/holiday.mp4"}, {"/v/holiday.mp4"}, ""},
           {{"file:///v/CAMERA.M2TS"}, {"/v/CAMERA.M2TS"}, ""},
           {{"file:///v/a.mp4", "file:///v/b.mp4"},
            {"/v/a.mp4", "/v/b.mp4"},
            ""},
           {{"file:///v/notes.txt"}, {}, "not a video file: /v/notes.txt"},
           {{"file:///v/a.mp4", "file:///v/notes.txt"},
            {},
            "not a video file: /v/notes.txt"},
           {{"file:///v/.mkv"}, {}, "not a video file: /v/.mkv"},
           {{"https://example.com/a.mp4"},
            {},
            "not a local file: https://example.com/a.mp4"},
           {{}, {}, "0 files dropped; drop a video"},
       }) {
    GSList *files = nullptr;
    for (const char *uri : c.uris) {
      files = g_slist_append(files, g_file_new_for_uri(uri));
    }
    // The file list takes references of its own, so the list built here and its files are released
    // right after.
    GdkFileList *list = gdk_file_list_new_from_list(files);
    g_slist_free_full(files, g_object_unref);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    // The value now owns the file list, and g_value_unset frees it; the drop must be read before
    // that.
    g_value_take_boxed(&value, list);
    const Drop drop = read_file_drop(&value);
    g_value_unset(&value);
    // back() must not be called on an empty vector, and one case drops nothing.
    const std::string what = c.uris.empty() ? "none" : c.uris.back();
    EXPECT_EQ(drop.paths, c.paths) << what;
    EXPECT_EQ(drop.ignored_because, c.reason) << what;
  }
}

// The version is part of the expected text, so a new one has to be entered here as well.
TEST(AboutBox, TextLines) {
  EXPECT_EQ(about_text(), "Name: Snipwright\n"
                          "Version: 1.1.0\n"
                          "Website: https://snipwright.example\n"
                          "\n"
                          "Fast, lossless video trimming with native ffmpeg.\n"
                          "No file size limits. No internet required.\n");
}
