#include "engine/side_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vek::engine {
namespace {

TEST(SideWorkerTest, RunsTasksInTheOrderGiven) {
  std::vector<int> order;
  std::vector<std::future<int>> results;
  {
    SideWorker worker;
    for (int i = 0; i < 50; ++i) {
      results.push_back(worker.Submit([i, &order] {
        order.push_back(i);
        return i * i;
      }));
    }
    EXPECT_EQ(results[7].get(), 49);
  }  // the destructor finishes what was given
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// Whoever comes first does the work, once: the caller when the helper is
// still busy with something else, the helper when it got there first.
TEST(SideWorkerTest, WorkAheadIsDoneOnceByWhoeverComesFirst) {
  SideWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  worker.Submit([released] { released.wait(); });  // keeps the helper busy

  std::atomic<int> runs{0};
  std::thread::id ran_on;
  AheadTask<std::string> taken_here = worker.RunAhead([&runs, &ran_on] {
    ++runs;
    ran_on = std::this_thread::get_id();
    return std::string("listing");
  });
  EXPECT_EQ(taken_here.Take(), "listing");
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  std::atomic<int> helper_runs{0};
  AheadTask<int> done_ahead = worker.RunAhead([&helper_runs] { return ++helper_runs; });
  release.set_value();
  worker.Submit([] {}).wait();  // the helper has passed both tasks
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(helper_runs.load(), 1);
  EXPECT_EQ(done_ahead.Take(), 1);
  EXPECT_EQ(helper_runs.load(), 1);
}

}  // namespace
}  // namespace vek::engine
