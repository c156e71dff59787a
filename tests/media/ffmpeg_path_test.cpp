/*
 * Checks which ffmpeg path is derived from an executable's path: the same folder, or the one above
 * when that folder is named exactly deps. A bare name without a folder gives an error.
 */
#include "media/ffmpeg_path.hpp"

#include <gtest/gtest.h>

using namespace snip::media;

TEST(FfmpegPath, BesideTheExecutableOrAboveDeps) {
  const struct {
    const char *exe, *ffmpeg;
  } cases[] = {
      {"/opt/snipwright/snipwright-desktop", "/opt/snipwright/ffmpeg"},
      {"/home/me/build/deps/snipwright-desktop", "/home/me/build/ffmpeg"},
      {"/home/me/deps.old/app", "/home/me/deps.old/ffmpeg"},
      {"/app", "/ffmpeg"},
  };
  for (const auto &c : cases) {
    auto p = ffmpeg_path_for(c.exe);
    ASSERT_TRUE(p.ok()) << c.exe;
    EXPECT_EQ(*p, c.ffmpeg);
  }
  auto none = ffmpeg_path_for("snipwright");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "current executable path has no parent");
}
