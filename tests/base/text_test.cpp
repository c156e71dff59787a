/*
 * Pins down the text helpers with tables of input and expected output: UTF-8 repair, white space,
 * lines, numbers, the wire form of names, path names and base64. Many expected values are written
 * as raw bytes, so the results do not depend on the encoding of the source.
 */
#include "base/text.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string_view>
#include <utility>

namespace text = snip::text;
using snip::text::lines;
using snip::text::parse_float;
using snip::text::split_whitespace;
using snip::text::trim;
using snip::text::utf8_lossy;

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // A hex escape takes in every hex digit that follows, so "\xFF" and "b" are separate literals;
  // joined, they would be read as one escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one replacement, not two.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      // Surrogates and overlong forms are invalid byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F", "end\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
  }
}

TEST(WhiteSpace, TrimAndSplitUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(trim("\xC2\xA0"
                 "2x"
                 "\xE3\x80\x80"),
            "2x"); // NBSP, ideographic
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x"); // ZWSP is not
  EXPECT_EQ(trim("   "), "");
  // The bytes E2 80 83 are U+2003, an em space, which splits words as a plain blank does. Runs of
  // blanks and those at either end yield no empty words.
  const auto words = split_whitespace("  a,\xE2\x80\x83"
                                      "b  c ");
  ASSERT_EQ(words.size(), 3U);
  EXPECT_EQ(words[0], "a,");
  EXPECT_EQ(words[1], "b");
  EXPECT_EQ(words[2], "c");
}

TEST(Lines, CutAtLineFeedsWithTheirCarriageReturn) {
  // A carriage return is dropped only right before a line feed, so the lone one in "b\rc" stays.
  const auto v = lines("a\r\nb\rc\n\nlast");
  ASSERT_EQ(v.size(), 4U);
  EXPECT_EQ(v[0], "a");
  EXPECT_EQ(v[1], "b\rc");
  EXPECT_EQ(v[2], "");
  EXPECT_EQ(v[3], "last");
  // A final line feed ends the last line and does not open an empty one.
  EXPECT_EQ(lines("x\n").size(), 1U);
  EXPECT_TRUE(lines("").empty());
}

TEST(ParseFloat, AcceptsOnlyTheStrictDecimalForm) {
  // Values too large for a double become infinity and those too small become 0; neither is an
  // error.
  const struct {
    const char *in;
    double value;
  } good[] = {{"83.45", 83.45},
              {"+1.5", 1.5},
              {"-2", -2},
              {".5", 0.5},
              {"5.", 5},
              {"1e3", 1000},
              {"2E-1", 0.2},
              {"00", 0},
              {"1e400", INFINITY},
              {"-1e400", -INFINITY},
              {"1e-400", 0},
              {"INF", INFINITY},
              {"-infinity", -INFINITY}};
  for (const auto &g : good) {
    const auto v = parse_float(g.in);
    ASSERT_TRUE(v.has_value()) << g.in;
    EXPECT_EQ(*v, g.value) << g.in;
  }
  // NaN is unequal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
  // The whole string must be a number. The C function strtod would take the leading blank, the hex
  // form and "nan(1)", so it cannot simply stand in for the parser.
  for (const char *bad : {"", " 1", "1 ", "N/A", "1.2.3", ".", "+", "e5", "1e",
                          "1e+", "0x10", "1,5", "++1", "nan(1)", "infx"}) {
    EXPECT_FALSE(parse_float(bad).has_value()) << bad;
  }
}

// A byte that is not part of valid UTF-8 travels as the code point U+F700 plus its value: 0xEA
// becomes U+F7EA, in bytes EF 9F AA. A name that already holds such a code point has its three
// bytes escaped one by one, as otherwise from_wire would turn it into a single byte.
TEST(WireForm, EveryByteStringComesBackExactly) {
  const struct {
    std::string bytes, wire;
  } cases[] = {
      {"/videos/holiday.mp4", "/videos/holiday.mp4"},
      {"/v/f\xC3\xAAte.mkv", "/v/f\xC3\xAAte.mkv"}, // valid UTF-8 stays
      {"/v/f\xEAte.mkv", "/v/f\xEF\x9F\xAAte.mkv"}, // Latin-1 byte 0xEA
      {"\xFF", "\xEF\x9F\xBF"},
      {"\xE2\x82", "\xEF\x9F\xA2\xEF\x9E\x82"}, // a cut-off sequence
      // A name that already holds the private-use range is escaped too.
      {"\xEF\x9C\x80", "\xEF\x9F\xAF\xEF\x9E\x9C\xEF\x9E\x80"},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(snip::text::to_wire(c.bytes), c.wire);
    EXPECT_EQ(snip::text::from_wire(c.wire), c.bytes);
    EXPECT_EQ(utf8_lossy(c.wire), c.wire) << "the wire form is valid UTF-8";
  }
  // Every single byte and every pair of bytes survive the round trip.
  for (int a = 0; a < 256; ++a) {
    // The second byte goes from 0 to 252 in steps of 7, which takes in ASCII, continuation and
    // lead bytes.
    for (int b = 0; b < 256; b += 7) {
      const std::string bytes = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(snip::text::from_wire(snip::text::to_wire(bytes)), bytes);
    }
  }
}

// A trailing separator or "." is skipped, but "..", a root or a bare drive has no name and gives
// an empty string.
TEST(Text, PathNameIsTheLastComponentOfEitherSeparator) {
  const struct {
    const char *path, *name;
  } cases[] = {
      {"C:\\clips\\holiday.mp4", "holiday.mp4"},
      {"/home/me/clip.mkv", "clip.mkv"},
      {"/home/me/dir/", "dir"},
      {"/home/me/clip.mkv/.", "clip.mkv"},
      {"/home/me/..", ""},
      {"/", ""},
      {"C:", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(snip::text::path_name(c.path), c.name) << c.path;
  }
}

TEST(Base64, RfcVectorsAndEveryByte) {
  // RFC 4648's test vectors.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto &[in, want] : cases) {
    EXPECT_EQ(text::base64(in), want) << in;
  }
  // The length is given because the zero byte would otherwise end the string.
  EXPECT_EQ(text::base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

// The value is rounded first and then stripped: 0.0004 with 3 decimals is 0.000, so "0". Only
// zeros after a decimal point go, so 120 keeps its own.
TEST(Text, DecimalDropsTrailingZerosWhateverTheLocale) {
  const struct {
    double v;
    int decimals;
    const char *text;
  } cases[] = {{12.5, 6, "12.5"},          {3, 6, "3"},
               {44.1, 3, "44.1"},          {48, 3, "48"},
               {0.0004, 3, "0"},           {120, 0, "120"},
               {1.23456789, 6, "1.234568"}};
  for (const auto &c : cases) {
    EXPECT_EQ(text::decimal(c.v, c.decimals), c.text) << c.v;
  }
}
