/*
 * Checks how an HTTP Range header becomes a span of bytes, and how picked files are turned into
 * URL paths and back. Ranges are parsed from the header and the file size alone. The registry has
 * to be told of a file before it gives out a path for it, and a path resolves only when token, id
 * and name all agree.
 */
#include "server/http_range.hpp"
#include "server/media_registry.hpp"

#include <gtest/gtest.h>

using namespace snip::server;

TEST(HttpRange, SingleRangesAsHttpSays) {
  using K = ByteRange::Kind;
  const std::uint64_t size = 1000;
  // Ends past the file are clipped, so 990-5000 stops at 999, and a suffix counts from the end, so
  // -100 starts at 900. A start at or past the end, or an empty suffix, is unsatisfiable.
  // Malformed headers, several ranges and other units fall back to the whole file.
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
      {"bytes=0-1,5-6", K::Whole, 0, 999},
      {"bytes=5-6x", K::Whole, 0, 999},
      {"bytes=5-4", K::Whole, 0, 999},
      {"bytes=a-", K::Whole, 0, 999},
      {"bytes=-", K::Whole, 0, 999},
      {"items=0-1", K::Whole, 0, 999},
  };
  for (const auto &c : cases) {
    const auto r = parse_range(c.header, size);
    EXPECT_EQ(r.kind, c.kind) << c.header.value_or("(none)");
    // An unsatisfiable range has no span, so the zeros in those rows are not compared.
    if (c.kind == K::Partial || c.kind == K::Whole) {
      EXPECT_EQ(r.first, c.first) << c.header.value_or("(none)");
      EXPECT_EQ(r.last, c.last) << c.header.value_or("(none)");
    }
  }
  // Past 4 GiB.
  const std::uint64_t big = 6ULL << 30;
  // 5368709120 is 5 * 2^30, beyond what 32 bits hold.
  const auto r = parse_range("bytes=5368709120-", big);
  EXPECT_EQ(r.kind, K::Partial);
  EXPECT_EQ(r.first, 5ULL << 30);
  EXPECT_EQ(r.last, big - 1);
  // An empty file has no byte 0, so even an open range from the start cannot be met.
  EXPECT_EQ(parse_range("bytes=0-", 0).kind, K::Unsatisfiable);
}

TEST(MediaRegistry, ServesOnlyPickedFilesUnderTheToken) {
  const MediaRegistry fresh;
  EXPECT_EQ(fresh.token().size(), 32U);
  EXPECT_NE(fresh.token(), MediaRegistry().token());

  // A fixed token lets the expected paths be written out in full.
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
  // A name that is not UTF-8 is served under its own bytes.
  r.allow("/v/f\xEAte.mkv");
  // The id is 3, not 4: allowing the first file twice used up no number.
  EXPECT_EQ(*r.url_path("/v/f\xEAte.mkv"),
            "/0123456789abcdef0123456789abcdef/3/f%EAte.mkv");
  EXPECT_EQ(r.resolve("/0123456789abcdef0123456789abcdef/3/f%EAte.mkv"),
            "/v/f\xEAte.mkv");
  // Each of the first rows spoils one part of a path that would otherwise resolve; the later ones
  // climb out of the folder, encoded or not, or lack parts.
  for (const char *bad : {
           "/0123456789abcdef0123456789abcdeX/1/a%20b.mkv", // token
           "/0123456789abcdef0123456789abcdef/4/a%20b.mkv", // id never given
           "/0123456789abcdef0123456789abcdef/3/f%C3%AAte.mkv", // other bytes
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
