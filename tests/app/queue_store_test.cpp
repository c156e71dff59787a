#include "app/queue_store.hpp"
#include "base/json.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

using namespace snip;

namespace {

// Kept between runs: a job the last run left running comes back stopped;
// a damaged file or anything but a list of jobs is none.
TEST(QueueStore, JobsSurviveARestartAndARunningOneComesBackStopped) {
  const test::TempDir data;
  const std::string file = queue_file_in(data.path());
  EXPECT_EQ(read_queue(file), Json::array());
  const Json jobs = Json::parse(R"([
    {"id": 1, "state": "done", "outputs": ["/v/a-1.mp4"]},
    {"id": 2, "state": "running", "progress": 0.4},
    {"id": 3, "state": "queued"}])");
  ASSERT_TRUE(save_queue(file, jobs).ok());
  Json back = read_queue(file);
  ASSERT_EQ(back.size(), 3U);
  EXPECT_EQ(back[0], jobs[0]);
  EXPECT_EQ(back[1].at("state"), "stopped");
  EXPECT_EQ(back[2], jobs[2]);

  EXPECT_FALSE(save_queue(file, Json::object()).ok());
  EXPECT_FALSE(save_queue(file, Json::array({1})).ok());
  EXPECT_FALSE(
      save_queue(file, Json::array({{{"x", std::string(kMaxQueueBytes, 'a')}}}))
          .ok());
  EXPECT_EQ(read_queue(file).size(), 3U) << "a refused save keeps the last";
  test::write_file(file, "{damaged");
  EXPECT_EQ(read_queue(file), Json::array());
}

} // namespace
