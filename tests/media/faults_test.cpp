// What a user sees when the world fails under a trim, and that no file the
// user had is damaged: each case is a row of the fault table in
// docs/testing.md.

#include "base/text.hpp"
#include "fake_ffmpeg.hpp"
#include "media/probe.hpp"
#include "media/trim.hpp"
#include "process/runner.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <thread>

using namespace snip;
using namespace snip::media;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  std::vector<TrimProgress> messages;
  Status status = ok_status();
};

// The callback appends to a local, so a test sees the messages that came before trim_video
// returned, in their order. The status and the messages carry different failures: in the tests
// below a trim that FFmpeg breaks off has an ok status and ends with an "error" message, while one
// that fails before FFmpeg starts has an error status and no messages.
Outcome trim(const std::string &ffmpeg, const TrimRequest &request,
             TrimProcess &slot) {
  Outcome o;
  o.status = trim_video(ffmpeg, slot, request, [&](const TrimProgress &p) {
    o.messages.push_back(p);
  });
  return o;
}

// A small file system of its own; nothing when this user may not mount.
class Mount {
public:
  // The folder has to exist before a tmpfs can be put on it. Whether that worked is kept in ok_,
  // so that the destructor unmounts nothing it did not mount and the test can skip.
  Mount(const std::string &at, const char *options) : at_(at) {
    fs::create_directories(at);
    ok_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  Mount(const Mount &) = delete;
  Mount &operator=(const Mount &) = delete;
  ~Mount() {
    if (ok_) {
      ::umount(at_.c_str());
    }
  }
  [[nodiscard]] bool ok() const { return ok_; }

private:
  std::string at_;
  bool ok_ = false;
};

class Faults : public ::testing::Test {
protected:
  // Runs once for the suite. A yuv420p frame takes 320 x 240 x 1.5 = 115,200 bytes, so 20 s at 25
  // frames a second come to about 57.6 MB.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    // Large enough that a copy of it is caught running, and that it does
    // not fit on a small disk.
    auto out = process::Command(test::ffmpeg_path())
                   .args({"-v", "error", "-f", "lavfi", "-i",
                          "testsrc=size=320x240:rate=25", "-t", "20", "-c:v",
                          "rawvideo", "-pix_fmt", "yuv420p", path("raw.mkv")})
                   .run();
    ASSERT_TRUE(out.ok() && out->exit_code == 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string &name) { return *dir_ / name; }
  static test::TempDir *dir_;
};

test::TempDir *Faults::dir_ = nullptr;

} // namespace

TEST_F(Faults, AFullDiskEndsWithItsReasonAndKeepsTheEarlierClip) {
  const std::string disk = path("small-disk");
  const Mount mount(disk, "size=512k");
  if (!mount.ok()) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  test::write_file(disk + "/clip.mkv", "an earlier clip");
  TrimProcess slot;
  const auto o =
      trim(test::ffmpeg_path(),
           {path("raw.mkv"), disk + "/clip.mkv", 0, 10, false, {}}, slot);
  ASSERT_TRUE(o.status.ok()) << o.status.error();
  ASSERT_FALSE(o.messages.empty());
  const auto &last = o.messages.back();
  EXPECT_EQ(last.status, TrimStatus::Error);
  EXPECT_TRUE(last.error->starts_with("Failed to write the clip: "))
      << *last.error;
  EXPECT_NE(last.error->find("No space left on device"), std::string::npos)
      << *last.error;
  EXPECT_EQ(test::read_file(disk + "/clip.mkv"), "an earlier clip");
  EXPECT_EQ(test::names_in(disk), std::vector<std::string>{"clip.mkv"});
}

TEST_F(Faults, AReadOnlyFolderFailsBeforeFfmpegRuns) {
  const std::string folder = path("read-only");
  const Mount mount(folder, "ro");
  if (!mount.ok()) {
    GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  }
  TrimProcess slot;
  const auto o =
      trim(test::ffmpeg_path(),
           {path("raw.mkv"), folder + "/clip.mkv", 0, 1, false, {}}, slot);
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error(), "Cannot create the clip in its folder: "
                              "Read-only file system (os error 30)");
  EXPECT_TRUE(o.messages.empty());
}

TEST_F(Faults, FfmpegKilledFromOutside) {
  test::FakeFfmpeg fake("write_out half a cl\nhang\n");
  test::write_file(fake.dir / "out.mp4", "an earlier clip");
  TrimProcess slot;
  std::thread killer([&] {
    // The file can exist before the id is in it, and std::stoi throws on empty text.
    while (!std::filesystem::exists(fake.dir / "pid.txt") ||
           test::read_file(fake.dir / "pid.txt").empty()) {
      std::this_thread::yield();
    }
    ::kill(std::stoi(test::read_file(fake.dir / "pid.txt")), SIGKILL);
  });
  const auto o =
      trim(fake.ffmpeg(),
           {fake.dir / "in.mp4", fake.dir / "out.mp4", 0, 1, false, {}}, slot);
  killer.join();
  ASSERT_EQ(o.messages.size(), 1U);
  EXPECT_EQ(o.messages[0].error, "ffmpeg exited with code None");
  EXPECT_EQ(test::read_file(fake.dir / "out.mp4"), "an earlier clip");
  for (const auto &name : test::names_in(fake.dir.path())) {
    EXPECT_FALSE(name.starts_with(".snipwright-")) << name;
  }
}

TEST_F(Faults, TheInputDeletedOrTruncatedWhileItIsRead) {
  const struct {
    const char *name;
    bool truncate; // else delete
  } cases[] = {{"deleted", false}, {"truncated", true}};
  for (const auto &c : cases) {
    const std::string input = path(std::string(c.name) + ".mkv");
    fs::copy_file(path("raw.mkv"), input);
    const std::string out = path(std::string(c.name) + "-clip.mkv");
    test::write_file(out, "an earlier clip");
    TrimProcess slot;
    Outcome o;
    // The copy's first report comes once its window is chosen from the
    // file and before it reads the packets it copies.
    bool changed = false;
    o.status =
        trim_video(test::ffmpeg_path(), slot, {input, out, 0, 15, false, {}},
                   [&](const TrimProgress &p) {
                     if (!changed) {
                       changed = true;
                       if (c.truncate) {
                         fs::resize_file(input, 100'000);
                       } else {
                         fs::remove(input);
                       }
                     }
                     o.messages.push_back(p);
                   });
    ASSERT_TRUE(changed) << c.name;
    ASSERT_TRUE(o.status.ok());
    ASSERT_FALSE(o.messages.empty());
    const auto &last = o.messages.back();
    // Either way the user gets a clip that plays, or an error and the
    // earlier clip as it was; never "done" over a broken file.
    if (last.status == TrimStatus::Done) {
      auto info = probe_video(test::ffmpeg_path(), out);
      EXPECT_TRUE(info.ok()) << c.name << ": " << info.error();
    } else {
      EXPECT_EQ(last.status, TrimStatus::Error) << c.name;
      EXPECT_EQ(test::read_file(out), "an earlier clip") << c.name;
    }
    for (const auto &name : test::names_in(dir_->path())) {
      EXPECT_FALSE(name.starts_with(".snipwright-")) << name;
    }
  }
}
