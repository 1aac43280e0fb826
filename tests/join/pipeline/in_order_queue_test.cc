#include "join/pipeline/in_order_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A request that finds the limit reached waits until the oldest result is
// handed over: so no more than `limit` jobs have ever started that are not
// handed over yet. The first job is held back by a gate, so that queueing
// past the limit would let the others start before anything is handed over;
// the gate opens after a while from another thread, bounding the wait.
TEST(InOrderQueue, ARequestWaitsWhenTheLimitIsReached) {
  for (std::size_t limit : {1u, 2u, 3u}) {
    job_pool pool(4);
    in_order_queue<int> queue(pool, limit);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gate.set_value();
    });
    std::atomic<int> started{0};
    std::atomic<int> taken{0};
    std::atomic<int> most_held{0};
    std::vector<int> handed;
    const auto take = [&](int result) {
      handed.push_back(result);
      ++taken;
    };
    const int jobs = static_cast<int>(limit) + 3;
    for (int i = 0; i < jobs; ++i) {
      queue.push(
          [&, i] {
            const int held = ++started - taken.load();
            int most = most_held.load();
            while (held > most && !most_held.compare_exchange_weak(most, held)) {
            }
            if (i == 0) opened.wait();
            return i;
          },
          take);
      EXPECT_LE(queue.size(), limit);
    }
    queue.drain(take);
    opener.join();
    EXPECT_EQ(static_cast<int>(limit), most_held.load()) << "limit " << limit;
    std::vector<int> in_order(static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) in_order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(in_order, handed) << "limit " << limit;
  }
}

// Results come out in the order queued whatever order the jobs end in, on a
// pool of threads and inline; a job's exception reaches the owner in its
// turn, after the results before it.
TEST(InOrderQueue, HandsOverInOrderAndRethrowsInTurn) {
  for (unsigned threads : {1u, 5u}) {
    job_pool pool(threads);
    std::vector<int> handed;
    const auto take = [&](int result) { handed.push_back(result); };
    {
      in_order_queue<int> queue(pool, 4);
      for (int i = 0; i < 40; ++i) {
        queue.push(
            [i] {
              // Every fourth job takes longer: the ones after it end first.
              std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 4 == 0)));
              return i;
            },
            take);
      }
      queue.drain(take);
    }
    ASSERT_EQ(40u, handed.size());
    EXPECT_TRUE(std::is_sorted(handed.begin(), handed.end())) << threads << " threads";

    handed.clear();
    in_order_queue<int> queue(pool, 2);
    bool thrown = false;
    try {
      for (int i = 0; i < 6; ++i) {
        queue.push(
            [i]() -> int {
              if (i == 3) throw std::runtime_error("job 3");
              return i;
            },
            take);
      }
      queue.drain(take);
    } catch (const std::runtime_error& error) {
      thrown = true;
      EXPECT_STREQ("job 3", error.what());
    }
    EXPECT_TRUE(thrown) << threads << " threads";
    EXPECT_EQ((std::vector<int>{0, 1, 2}), handed) << threads << " threads";
  }
}

}  // namespace
