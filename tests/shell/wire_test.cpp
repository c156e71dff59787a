#include "core/menu.hpp"
#include "shell/envelope.hpp"
#include "shell/http_range.hpp"
#include "shell/media_registry.hpp"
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

TEST(HttpRange, SingleRangesAsHttpSays) {
  using K = ByteRange::Kind;
  const std::uint64_t size = 1000;
  const struct {
    std::optional<std::string_view> header;
    K kind;
    std::uint64_t first, last;
  } cases[] = {
      {std::nullopt, K::Whole, 0, 999},
      {"bytes=0-", K::Partial, 0, 999},
      {"bytes=10-19", K::Partial, 10, 19},
      {"bytes=990-5000", K::Partial, 990, 999},
      {"bytes=-100", K::Partial, 900, 999},
      {"bytes=-5000", K::Partial, 0, 999},
      {"bytes= 5-6 ", K::Partial, 5, 6},
      {"bytes=1000-", K::Unsatisfiable, 0, 0},
      {"bytes=-0", K::Unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", K::Unsatisfiable, 0, 0},
      {"bytes=5-4", K::Malformed, 0, 0},
      {"bytes=a-", K::Malformed, 0, 0},
      {"bytes=-", K::Malformed, 0, 0},
      {"items=0-1", K::Malformed, 0, 0},
      {"bytes=1", K::Malformed, 0, 0},
      {"bytes=99999999999999999999-", K::Malformed, 0, 0},
  };
  for (const auto &c : cases) {
    const auto r = parse_range(c.header, size);
    EXPECT_EQ(r.kind, c.kind) << c.header.value_or("(none)");
    if (c.kind == K::Partial || c.kind == K::Whole) {
      EXPECT_EQ(r.first, c.first) << *c.header;
      EXPECT_EQ(r.last, c.last) << *c.header;
    }
  }
  // Past 4 GiB.
  const std::uint64_t big = 6ULL << 30;
  const auto r = parse_range("bytes=5368709120-", big);
  EXPECT_EQ(r.kind, K::Partial);
  EXPECT_EQ(r.first, 5ULL << 30);
  EXPECT_EQ(r.last, big - 1);
  EXPECT_EQ(parse_range("bytes=0-", 0).kind, K::Unsatisfiable);
}

TEST(MediaRegistry, ServesOnlyPickedFilesUnderTheToken) {
  const MediaRegistry fresh;
  EXPECT_EQ(fresh.token().size(), 32U);
  EXPECT_NE(fresh.token(), MediaRegistry().token());

  MediaRegistry r("0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(r.url_path("/v/a b.mkv").ok());
  r.allow("/v/a b.mkv");
  r.allow("/v/\xC3\xA9t\xC3\xA9.avi");
  r.allow("/v/a b.mkv"); // again: same id
  EXPECT_EQ(*r.url_path("/v/a b.mkv"),
            "/0123456789abcdef0123456789abcdef/1/a%20b.mkv");
  EXPECT_EQ(*r.url_path("/v/\xC3\xA9t\xC3\xA9.avi"),
            "/0123456789abcdef0123456789abcdef/2/%C3%A9t%C3%A9.avi");
  EXPECT_EQ(r.resolve("/0123456789abcdef0123456789abcdef/1/a%20b.mkv"),
            "/v/a b.mkv");
  for (const char *bad : {
           "/0123456789abcdef0123456789abcdeX/1/a%20b.mkv", // token
           "/0123456789abcdef0123456789abcdef/3/a%20b.mkv", // id never given
           "/0123456789abcdef0123456789abcdef/2/a%20b.mkv", // name of another
           "/0123456789abcdef0123456789abcdef/1/../a%20b.mkv",
           "/0123456789abcdef0123456789abcdef/1/%2E%2E%2Fetc%2Fpasswd",
           "/0123456789abcdef0123456789abcdef/x/a%20b.mkv",
           "/0123456789abcdef0123456789abcdef/1",
           "/0123456789abcdef0123456789abcdef",
           "/../../etc/passwd",
           "",
       }) {
    EXPECT_FALSE(r.resolve(bad).has_value()) << bad;
  }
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
                          "Version: 0.1.0\n"
                          "Website: https://snipwright.example\n"
                          "\n"
                          "Fast, lossless video trimming with native ffmpeg.\n"
                          "No file size limits. No internet required.\n");
}
