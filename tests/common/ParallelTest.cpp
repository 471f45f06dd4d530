/*
 * Tests tyq's helpers built on TBB: parallelFor runs each index once, TaskGroup::wait returns only
 * after every task, an empty range runs nothing, and the thread count follows tbb::global_control.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/Parallel.h"

namespace {

TEST(Parallel, EveryIndexRunsOnceAndGroupsWait) {
  std::vector<std::atomic<int>> hits(1000);
  tyq::parallelFor(0, 1000, [&](int i) { hits[i].fetch_add(1); });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);

  std::atomic<int> sum{0};
  tyq::TaskGroup group;
  for (int t = 1; t <= 50; ++t) group.run([&sum, t] { sum.fetch_add(t); });
  group.wait();
  // 1 + 2 + … + 50 = 50 · 51 / 2 = 1275.
  EXPECT_EQ(sum.load(), 1275);

  // Begin equals end here, so the body must never run.
  tyq::parallelForRange(5, 5, [&](int, int) { FAIL() << "empty range ran"; });
}

TEST(Parallel, ThreadCountFollowsGlobalControl) {
  EXPECT_GE(tyq::schedulerThreadCount(), 1);
  // The limit of 1 holds only while `one` lives, so it is lifted when the test ends.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(tyq::schedulerThreadCount(), 1);
}

}  // namespace
