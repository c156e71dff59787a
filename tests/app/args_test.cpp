/*
 * Checks how ArgReader turns a command's JSON arguments into typed values or into an error that
 * names the command and the key. Plain keys are tested one by one, optional ones through tables of
 * JSON texts, where absent and null must mean the same and a wrong type must fail.
 */
#include "app/args.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using snip::ArgReader;
using snip::Json;

// The integer 5 is read both as a number and as a whole number, while 2.5 and -1 fail as whole
// numbers. A null under a required key is a type error, not a missing key.
TEST(ArgReader, TypesAreCheckedAndNamed) {
  const Json args =
      Json::parse(R"({"s":"x","i":5,"f":2.5,"b":true,"n":null,"m":-1})");
  const ArgReader in("cmd", args);
  EXPECT_EQ(*in.text("s"), "x");
  EXPECT_EQ(*in.number("i"), 5.0);
  EXPECT_EQ(*in.number("f"), 2.5);
  EXPECT_TRUE(*in.boolean("b"));

  EXPECT_EQ(in.text("missing").error(),
            "invalid args for command cmd: missing required key missing");
  EXPECT_EQ(
      in.text("n").error(),
      "invalid args for command cmd: key n: expected a string, found null");
  EXPECT_EQ(
      in.number("s").error(),
      "invalid args for command cmd: key s: expected a number, found string");
  EXPECT_FALSE(in.boolean("i").ok());
  EXPECT_EQ(*in.whole_number("i"), 5U);
  EXPECT_FALSE(in.whole_number("f").ok());
  EXPECT_FALSE(in.whole_number("m").ok());
}

// An array in place of the arguments object must give the ordinary missing-key error, not an
// exception.
TEST(ArgReader, ANonObjectHasNoKeys) {
  const Json array = Json::array({1, 2});
  EXPECT_NE(ArgReader("cmd", array).text("x").error().find("missing"),
            std::string::npos);
}

TEST(ArgReader, StreamIndexesAreOptionalDistinctAndWhole) {
  struct Case {
    const char *json;
    std::optional<std::vector<int>> want; // nullopt with `fails` false: absent
    bool fails;
  };
  // The order given is kept: 0, 3, 1 comes back unsorted. An empty list is refused, not taken as
  // absent, and so are a repeated index and one as large as 70000.
  const Case cases[] = {
      {R"({})", std::nullopt, false},
      {R"({"tracks":null})", std::nullopt, false},
      {R"({"tracks":[0,3,1]})", std::vector<int>{0, 3, 1}, false},
      {R"({"tracks":[]})", std::nullopt, true},
      {R"({"tracks":[-1]})", std::nullopt, true},
      {R"({"tracks":[1.5]})", std::nullopt, true},
      {R"({"tracks":["1"]})", std::nullopt, true},
      {R"({"tracks":[2,2]})", std::nullopt, true},
      {R"({"tracks":[70000]})", std::nullopt, true},
      {R"({"tracks":"0,1"})", std::nullopt, true},
  };
  for (const Case &c : cases) {
    const Json args = Json::parse(c.json);
    const auto got = ArgReader("trim_video", args).optional_indexes("tracks");
    if (c.fails) {
      // An ASSERT, as the next line reads the error, which only a failed result has.
      ASSERT_FALSE(got.ok()) << c.json;
      EXPECT_NE(got.error().find("key tracks"), std::string::npos) << c.json;
    } else {
      ASSERT_TRUE(got.ok()) << c.json << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.json;
    }
  }
}

// Null counts as absent and gives false, but 1 and "true" are not converted to a boolean.
TEST(ArgReader, AnOptionalBooleanIsFalseWhenAbsent) {
  const struct {
    const char *json;
    bool want;
    bool fails;
  } cases[] = {
      {R"({})", false, false},
      {R"({"exactStart":null})", false, false},
      {R"({"exactStart":true})", true, false},
      {R"({"exactStart":false})", false, false},
      {R"({"exactStart":1})", false, true},
      {R"({"exactStart":"true"})", false, true},
  };
  for (const auto &c : cases) {
    const Json args = Json::parse(c.json);
    const auto got =
        ArgReader("trim_video", args).optional_boolean("exactStart");
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.json;
      EXPECT_NE(got.error().find("key exactStart"), std::string::npos)
          << got.error();
    } else {
      ASSERT_TRUE(got.ok()) << c.json << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.json;
    }
  }
}
