/*
 * Turns a list of files, segments and choices into project text and reads it back. The text keeps
 * what is needed to recognise each file, and reading compares that with the disk, so the same text
 * can give other states later.
 */
#include "app/project.hpp"
#include "base/json.hpp"
#include "support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace snip;

namespace {

// Saved and opened again: the same list, each file's state as it is now.
TEST(Project, RoundTripsAndNamesMissingAndChangedFiles) {
  const test::TempDir dir;
  const std::string a = dir / "a.mp4";
  const std::string b = dir / "b.mp4";
  test::write_file(a, "one");
  test::write_file(b, "two");
  const Json segments = Json::parse(
      R"([{"startSecs":1,"endSecs":2,"label":"x","inputPath":")" + a +
      R"("},{"startSecs":0,"endSecs":3,"label":"","inputPath":")" + b +
      R"("}])");
  const Json choices = {{"segmentMode", "join"}, {"cutAt", "frames"}};
  auto text = project_text({a, b}, segments, choices);
  ASSERT_TRUE(text.ok()) << text.error();

  auto read = read_project_text(*text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->at("segments"), segments);
  EXPECT_EQ(read->at("choices"), choices);
  ASSERT_EQ(read->at("files").size(), 2U);
  EXPECT_EQ(read->at("files")[0].at("state"), "ok");
  EXPECT_EQ(read->at("files")[1].at("state"), "ok");

  // The text stays the same and only the disk changes. The new content of b is 13 bytes instead of
  // 3, so the change shows even if both writes get the same time stamp.
  std::filesystem::remove(a);
  test::write_file(b, "written again");
  read = read_project_text(*text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->at("files")[0].at("state"), "missing");
  EXPECT_EQ(read->at("files")[1].at("state"), "changed");
  // Their segments stay until the user chooses.
  EXPECT_EQ(read->at("segments"), segments);
}

// Each error is matched as a part of the message. The cases go from text that is no JSON, through
// a version that is too high, to single bad fields under a good version.
TEST(Project, RefusesWhatIsNotOne) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"not json", "not a Snipwright project"},
      {R"({"segments":[]})", "not a Snipwright project"},
      {R"({"snipwright":99})", "newer Snipwright"},
      {R"({"snipwright":1,"files":{}})", "files are not a list"},
      {R"({"snipwright":1,"files":[{"size":1}]})", "without a path"},
      {R"({"snipwright":1,"segments":[{"startSecs":2,"endSecs":1}]})",
       "segments"},
  };
  for (const auto &c : cases) {
    auto read = read_project_text(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  // A file that is not there makes saving fail; "missing" is only a state found on reading.
  EXPECT_FALSE(project_text({"/nowhere/x.mp4"}, Json::array(), {}).ok());
}

} // namespace
