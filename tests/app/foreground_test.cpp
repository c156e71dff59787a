// Background work waits while something the user waits on holds the
// foreground, and goes on when it lets go or when it has waited long
// enough.

#include "app/foreground.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

TEST(Foreground, AWaitEndsWhenTheLastHoldGoesOrAtItsLimit) {
  snip::Foreground f;
  // Nothing holds it: no wait at all, even with a long limit.
  const auto t0 = std::chrono::steady_clock::now();
  f.wait_idle(60s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);

  std::atomic<bool> waited{false};
  std::optional<snip::Foreground::Hold> first(std::in_place, f);
  std::optional<snip::Foreground::Hold> second(std::in_place, f);
  std::thread pass([&] {
    f.wait_idle(60s);
    waited = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(waited);
  first.reset();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(waited) << "one hold is left";
  second.reset();
  pass.join();
  EXPECT_TRUE(waited);

  // Held for good: the limit ends the wait.
  const snip::Foreground::Hold held(f);
  const auto t1 = std::chrono::steady_clock::now();
  f.wait_idle(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 50ms);
}
