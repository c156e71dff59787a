// The packer that writes B-frames into AVI as the encoders for Video for
// Windows did, checked against FFmpeg's own unpacker and decoder.

#include "media/generate.hpp"
#include "media/packed_avi.hpp"
#include "process/runner.hpp"
#include "support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

using namespace snip;

namespace {

// FFmpeg's hashes of the video, one line a packet or picture, without the
// times (a packed stream keeps other slots).
std::string hashes(const std::vector<std::string> &args) {
  std::vector<std::string> all = {"-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"-f", "framemd5", "-"});
  auto out =
      process::Command(test::ffmpeg_path()).args(all).run(test::kChildLimit);
  EXPECT_TRUE(out.ok() && out->exit_code == 0)
      << (out.ok() ? out->stderr_bytes : out.error());
  std::string kept;
  std::istringstream lines(out.ok() ? out->stdout_bytes : "");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      kept += line.substr(line.rfind(',') + 1) + "\n";
    }
  }
  return kept;
}

} // namespace

TEST(PackedAvi, FfmpegUnpacksItToTheStreamItCameFromAndShowsTheSamePictures) {
  const test::TempDir dir;
  const std::string plain = dir / "plain.avi";
  const std::string packed = dir / "packed.avi";
  test::make_video(plain, "-c:v mpeg4 -g 24 -bf 2 -q:v 3 -an", 3);
  std::filesystem::copy_file(plain, packed);
  test::pack_b_frames(packed);

  const std::string unpacked =
      hashes({"-i", packed, "-map", "0:v", "-c", "copy", "-bsf:v",
              "mpeg4_unpack_bframes"});
  EXPECT_FALSE(unpacked.empty());
  EXPECT_EQ(unpacked, hashes({"-i", plain, "-map", "0:v", "-c", "copy"}));
  EXPECT_NE(hashes({"-i", packed, "-map", "0:v", "-c", "copy"}), unpacked)
      << "the packets are packed";
  EXPECT_EQ(hashes({"-i", packed, "-map", "0:v"}),
            hashes({"-i", plain, "-map", "0:v"}));
}
