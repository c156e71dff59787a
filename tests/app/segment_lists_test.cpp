#include "app/segment_lists.hpp"
#include "base/json.hpp"
#include "support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace snip;

namespace {

const Json kTwo = Json::parse(
    R"({"segments":[{"startSecs":1,"endSecs":2,"label":"a"},{"startSecs":5,"endSecs":7.5,"label":""}]})");

// A list is offered back only for the file as it was kept.
TEST(SegmentLists, KeptPerFileAndForgottenWhenTheFileChanges) {
  const test::TempDir data;
  const std::string folder = segment_lists_in(data.path());
  const std::string video = data / "video.mp4";
  const std::string other = data / "other.mp4";
  test::write_file(video, "one");
  test::write_file(other, "two");

  EXPECT_TRUE(recall_segments(folder, video).is_null());
  ASSERT_TRUE(remember_segments(folder, video, kTwo).ok());
  EXPECT_EQ(recall_segments(folder, video), kTwo);
  EXPECT_TRUE(recall_segments(folder, other).is_null());

  // Written again: another size, so not the file the list was made for.
  test::write_file(video, "changed");
  EXPECT_TRUE(recall_segments(folder, video).is_null());

  // An empty list forgets; a bad one is refused and keeps what was there.
  ASSERT_TRUE(remember_segments(folder, other, kTwo).ok());
  EXPECT_FALSE(
      remember_segments(folder, other, Json::parse(R"([{"startSecs":3}])"))
          .ok());
  EXPECT_EQ(recall_segments(folder, other), kTwo);
  ASSERT_TRUE(remember_segments(folder, other, Json::array()).ok());
  EXPECT_TRUE(recall_segments(folder, other).is_null());

  // A damaged list file is no list.
  ASSERT_TRUE(remember_segments(folder, other, kTwo).ok());
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    test::write_file(entry.path().string(), "{\"segments\": [");
  }
  EXPECT_TRUE(recall_segments(folder, other).is_null());
  // A file that is gone has none.
  EXPECT_TRUE(recall_segments(folder, data / "gone.mp4").is_null());
}

} // namespace
