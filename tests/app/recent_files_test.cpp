#include "app/recent_files.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

using namespace snip;

namespace {

// Newest first, each once, ten at most, kept between runs; a name that is
// not UTF-8 comes back byte for byte; a damaged file is an empty list.
TEST(RecentFiles, NewestFirstEachOnceTenAtMost) {
  const test::TempDir data;
  const std::string file = recent_files_in(data.path());
  EXPECT_TRUE(read_recent(file).empty());
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(add_recent(file, "/v/" + std::to_string(i) + ".mp4").ok());
  }
  auto paths = add_recent(file, "/v/5.mp4");
  ASSERT_TRUE(paths.ok());
  ASSERT_EQ(paths->size(), kRecentFiles);
  EXPECT_EQ(paths->front(), "/v/5.mp4");
  EXPECT_EQ((*paths)[1], "/v/11.mp4");
  EXPECT_EQ(paths->back(), "/v/2.mp4") << "0 and 1 fell off; 5 moved up";
  EXPECT_EQ(read_recent(file), *paths);

  const std::string latin1 = "/v/caf\xe9.mkv";
  ASSERT_TRUE(add_recent(file, latin1).ok());
  EXPECT_EQ(read_recent(file).front(), latin1);

  test::write_file(file, "{damaged");
  EXPECT_TRUE(read_recent(file).empty());
  test::write_file(file, R"(["/v/a.mp4", 7, null, "/v/b.mp4"])");
  EXPECT_EQ(read_recent(file),
            (std::vector<std::string>{"/v/a.mp4", "/v/b.mp4"}));
}

} // namespace
