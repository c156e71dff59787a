#include "shell/envelope.hpp"
#include "shell/menu.hpp"
#include "shell/policy.hpp"

#include <gtest/gtest.h>

using namespace snip;
using namespace snip::shell;

TEST(Envelope, DecodesCommandAndArguments) {
  auto e = decode_envelope(R"({"cmd":"probe_video","args":{"filePath":"/a"}})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->cmd, "probe_video");
  EXPECT_EQ(e->args["filePath"], "/a");
  auto no_args = decode_envelope(R"({"cmd":"cancel_trim"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_TRUE(no_args->args.is_object());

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
  };
  for (const auto &b : bad) {
    auto r = decode_envelope(b.text);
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
      deliver_script(3, R"({"status":"done"})"),
      R"(window.__snipwright&&window.__snipwright.deliver(3,{"status":"done"});)");
}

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

TEST(AboutBox, TextLines) {
  EXPECT_EQ(about_text(), "Name: Snipwright\n"
                          "Version: 1.1.0\n"
                          "Website: https://snipwright.example\n"
                          "\n"
                          "Fast, lossless video trimming with native ffmpeg.\n"
                          "No file size limits. No internet required.\n");
}
