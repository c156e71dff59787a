// The timeline's pictures from the real decoder: the keyframe at or before
// each time asked, each made once, as high as asked and as wide as shown.

#include "media/generate.hpp"
#include "media/thumbnails.hpp"
#include "support.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace snip;
using namespace snip::media;

namespace {

// The bytes a base64 text stands for.
std::string from_base64(const std::string &text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (const char c : text) {
    const auto at = kDigits.find(c);
    if (at == std::string::npos) {
      continue; // padding
    }
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

// "WIDTHxHEIGHT" of a data: URL's JPEG, as ffprobe reads it.
std::string size_of(const std::string &url, const std::string &file) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0U);
  std::ofstream(file, std::ios::binary)
      << from_base64(url.substr(prefix.size()));
  std::string size =
      test::ffprobe({"-v", "error", "-show_entries", "stream=width,height",
                     "-of", "csv=s=x:p=0", file});
  size.erase(size.find_last_not_of('\n') + 1);
  return size;
}

} // namespace

TEST(Thumbnails, TheKeyframeAtOrBeforeEachTimeOnceAndAsHighAsAsked) {
  const test::TempDir dir;
  const std::string clip = dir / "clip.mp4";
  // Keyframes each second; 320x180 shown.
  test::make_video(clip, "-c:v libx264 -g 24 -keyint_min 24 -sc_threshold 0", 6,
                   "testsrc2=size=320x180:rate=24");
  std::mutex told;
  double last = 0;
  const std::vector<double> times = {0.5, 1.2, 3.99, 5.5, 1.9};
  auto made = probe_thumbnails(clip, times, 90, {}, [&](double f) {
    const std::lock_guard lock(told);
    EXPECT_GE(f, last);
    last = f;
  });
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_EQ(made->size(), times.size());
  const std::vector<double> keys = {0, 1, 3, 5, 1};
  std::map<double, std::string> by_key;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const Thumbnail &t = (*made)[i];
    EXPECT_DOUBLE_EQ(t.time_secs, times[i]);
    EXPECT_NEAR(t.keyframe_secs, keys[i], 0.01) << times[i];
    EXPECT_EQ(size_of(t.picture, dir / "t.jpg"), "160x90") << times[i];
    by_key.emplace(t.keyframe_secs, t.picture);
    EXPECT_EQ(by_key[t.keyframe_secs], t.picture)
        << "one keyframe, one picture";
  }
  EXPECT_EQ(by_key.size(), 4U);
  EXPECT_NE(by_key.begin()->second, by_key.rbegin()->second);
  EXPECT_DOUBLE_EQ(last, 1.0);

  EXPECT_FALSE(probe_thumbnails(clip, times, 4, {}, [](double) {}).ok());
  // The keyframes given are the ones it chooses from.
  auto given = probe_thumbnails(clip, {2.5}, 90, {0, 2}, [](double) {});
  ASSERT_TRUE(given.ok()) << given.error();
  EXPECT_NEAR(given->front().keyframe_secs, 2, 0.01);
  EXPECT_FALSE(
      probe_thumbnails(dir / "none.mp4", times, 90, {}, [](double) {}).ok());

  // A transport stream's seek lands past the keyframe it was asked for
  // (its first always, here from an hour): each still has its picture.
  const std::string ts = dir / "clip.ts";
  test::make_video(ts,
                   "-c:v libx264 -g 24 -keyint_min 24 -sc_threshold 0 -f "
                   "mpegts -output_ts_offset 3600",
                   6, "testsrc2=size=320x180:rate=24");
  auto from_ts = probe_thumbnails(ts, {0.5, 2.5, 4.5}, 90, {}, [](double) {});
  ASSERT_TRUE(from_ts.ok()) << from_ts.error();
  for (const Thumbnail &t : *from_ts) {
    EXPECT_EQ(size_of(t.picture, dir / "t.jpg"), "160x90") << t.time_secs;
  }
  EXPECT_NE((*from_ts)[0].picture, (*from_ts)[1].picture);
}
