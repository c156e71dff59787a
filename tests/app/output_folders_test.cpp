/*
 * Checks a list of output folders and the sweep that relies on it. remember_output_folder takes
 * the path of a clip and records its folder in a text file, one folder per line; sweep_stale_clips
 * later reads that file and deletes leftover temporary clips from the folders it names. The sweep
 * therefore reaches a folder only if it was remembered first.
 */
#include "app/output_folders.hpp"
#include "base/file_lock.hpp"
#include "support.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

using namespace snip;
namespace fs = std::filesystem;

namespace {

// Shifts the time relative to the current one, so a file looks old without any waiting.
void age_by(const std::string &path, std::chrono::hours hours) {
  fs::last_write_time(path, fs::last_write_time(path) - hours);
}

} // namespace

TEST(OutputFolders, KeepsEachFolderOnceNewestLastAndBounded) {
  const test::TempDir data;
  const std::string list = data / "app/output-folders";
  ASSERT_TRUE(remember_output_folder(list, "/videos/a.mp4").ok());
  ASSERT_TRUE(remember_output_folder(list, "/clips/b.mp4").ok());
  // The "." is dropped, so this is /videos again: its first entry goes and it moves behind /clips.
  ASSERT_TRUE(remember_output_folder(list, "/videos/./c.mkv").ok());
  EXPECT_EQ(test::read_file(list), "/clips\n/videos\n");
  for (std::size_t i = 0; i < kMaxOutputFolders + 5; ++i) {
    ASSERT_TRUE(
        remember_output_folder(list, "/f" + std::to_string(i) + "/x.mp4").ok());
  }
  const std::string kept = test::read_file(list);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'),
            static_cast<long>(kMaxOutputFolders));
  EXPECT_EQ(kept.find("/videos\n"), std::string::npos) << "the oldest go";
}

TEST(OutputFolders, RemovesOnlyLeftTemporaryClipsInListedFolders) {
  const test::TempDir data;
  const test::TempDir listed;
  const test::TempDir unlisted;
  const std::string list = data / "output-folders";
  ASSERT_TRUE(remember_output_folder(list, listed / "clip.mp4").ok());
  const struct {
    const test::TempDir *dir;
    const char *name;
    int hours_old;
    bool held; // by a trim of this process, as a running one holds its file
    bool removed;
  } cases[] = {
      {&listed, ".snipwright-abc123.mp4", 25, false, true},
      // Left by a run that was killed a moment ago: no one holds it.
      {&listed, ".snipwright-new456.mkv", 0, false, true},
      {&listed, ".snipwright-run789.mp4", 25, true, false},
      {&listed, "clip.mp4", 48, false, false},
      {&listed, ".snipwrightish", 48, false, false},
      {&unlisted, ".snipwright-old789.mp4", 48, false, false},
  };
  // Lives outside the loop because the holds must last until the sweep has run.
  std::vector<UniqueFd> holds;
  for (const auto &c : cases) {
    test::write_file(*c.dir / c.name, "x");
    age_by(*c.dir / c.name, std::chrono::hours(c.hours_old));
    if (c.held) {
      // This descriptor closes at the end of the iteration, so the hold must live on in what
      // hold_file returns.
      const UniqueFd fd(::open((*c.dir / c.name).c_str(), O_RDWR | O_CLOEXEC));
      holds.push_back(hold_file(fd.get()));
      ASSERT_TRUE(holds.back());
    }
  }
  // A link is never followed or removed.
  fs::create_symlink(unlisted / ".snipwright-old789.mp4",
                     listed / ".snipwright-link.mp4");
  const auto removed = sweep_stale_clips(list, kStaleClipAge);
  for (const auto &c : cases) {
    EXPECT_EQ(fs::exists(*c.dir / c.name), !c.removed) << c.name;
  }
  // is_symlink looks at the link itself, while exists would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(listed / ".snipwright-link.mp4"));
  std::vector<std::string> want = {listed / ".snipwright-abc123.mp4",
                                   listed / ".snipwright-new456.mkv"};
  std::vector<std::string> got = removed;
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // A list that names a folder that has gone, or no list at all, is fine.
  fs::remove_all(listed.path());
  EXPECT_TRUE(sweep_stale_clips(list, kStaleClipAge).empty());
  EXPECT_TRUE(sweep_stale_clips(data / "none", kStaleClipAge).empty());
}
