/*
 * Pins how the table of container formats is read from C++ and from the JSON made for the page.
 * Paths go in as plain strings and come back as an extension, a yes or no, or a refusal that
 * carries its message. The last test then holds the JSON against formats() and against literal
 * lists, so a change to the table has to be matched here.
 */
#include "base/json.hpp"
#include "media/formats.hpp"

#include <gtest/gtest.h>

using namespace snip::media;

TEST(Formats, ExtensionsOfNamesAndPaths) {
  const struct {
    const char *path;
    const char *extension;
    // Independent of the extension: "clip.m4v" gives "m4v" and still does not count as a video
    // name.
    bool video;
  } cases[] = {
      {"/videos/Holiday.MKV", "mkv", true},
      {"C:\\Videos\\clip.M2TS", "m2ts", true},
      {"/videos/archive.tar.ts", "ts", true},
      {"/videos/.mkv", "", false}, // a hidden file, not an extension
      {"/videos.mp4/readme", "", false},
      {"/videos/clip.", "", false},
      {"/videos/clip.m4v", "m4v", false},
      {"/videos/notes.txt", "txt", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
    EXPECT_EQ(is_video_file_name(c.path), c.video) << c.path;
  }
}

TEST(Formats, ExactStartWritesOnlyWhatTheTableAllows) {
  for (const char *path :
       {"/o/clip.mp4", "/o/clip.MOV", "/o/clip.mkv", "/o/clip.webm",
        "/o/clip.ts", "/o/clip.mts", "/o/clip.m2ts", "/o/clip.AVI",
        "/o/clip.mpg", "/o/clip.vob"}) {
    EXPECT_FALSE(exact_start_output_refusal(path)) << path;
  }
  for (const char *path :
       {"/o/clip.m4v", "/o/clip.flv", "/o/clip", "/o/.mp4"}) {
    // "/o/.mp4" is refused like "/o/clip", since a name's leading dot starts no extension.
    const auto why = exact_start_output_refusal(path);
    ASSERT_TRUE(why) << path;
    EXPECT_NE(why->find("save the clip as .mp4"), std::string::npos);
  }
  // AVI, which keeps decode times only, takes MPEG-4 Part 2 alone, and a
  // program stream MPEG-2.
  const struct {
    const char *path, *codec;
    bool refused;
  } codecs[] = {
      {"/o/clip.avi", "mpeg4", false},      {"/o/clip.AVI", "h264", true},
      {"/o/clip.avi", "mpeg2video", true},  {"/o/clip.mkv", "h264", false},
      {"/o/clip.mpg", "mpeg2video", false}, {"/o/clip.mpg", "h264", true},
      {"/o/clip.ts", "mpeg2video", false},
  };
  for (const auto &c : codecs) {
    const auto why = exact_codec_refusal(c.path, c.codec);
    EXPECT_EQ(why.has_value(), c.refused) << c.path << " " << c.codec;
  }
  // The whole sentence is compared once; value_or turns a missing refusal into a mismatch instead
  // of a read of an empty optional.
  EXPECT_EQ(exact_codec_refusal("/o/clip.avi", "h264").value_or(""),
            "Exact start writes AVI files of MPEG-4 Part 2 video; this video "
            "is h264: save the clip as .mkv");
}

TEST(Formats, ThePageReadsTheSameTable) {
  const snip::Json json = formats_json();
  // Stops the test when the lengths differ, because the loop uses one index for both lists.
  ASSERT_EQ(json["video"].size(), formats().size());
  for (std::size_t i = 0; i < formats().size(); ++i) {
    EXPECT_EQ(json["video"][i], std::string(formats()[i].extension));
  }
  // The order suggests Matroska first when a container cannot hold a track.
  EXPECT_EQ(json["video"][0], "mkv");
  EXPECT_EQ(
      json["exactStart"],
      snip::Json::parse(
          R"(["mkv","mp4","mov","webm","ts","avi","mts","m2ts","mpg","vob"])"));
  EXPECT_EQ(json["exactCodec"],
            snip::Json::parse(
                R"({"avi":"mpeg4","mpg":"mpeg2video","vob":"mpeg2video"})"));
  EXPECT_EQ(json["unindexed"],
            snip::Json::parse(R"(["ts","flv","mts","m2ts","mpg","vob"])"));
  EXPECT_EQ(json["seeksDownloaded"], snip::Json::parse(R"(["avi"])"));
}
