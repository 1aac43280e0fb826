// The one pool of threads: -j N must mean N threads at work in all, the owner
// among them, and the owner's waits must neither idle nor deadlock.
#include "concurrency/job_pool.h"
#include "without_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A little work, so that every thread of the pool gets a chance to take some.
void busy() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(JobPool, BatchesAndQueuedJobsRunOnNoMoreThanTheThreadsAsked) {
  for (unsigned threads : {1u, 2u, 4u}) {
    job_pool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    const auto note_thread = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(std::this_thread::get_id());
    };

    std::vector<std::atomic<int>> runs(300);
    std::vector<std::future<int>> queued;
    for (int i = 0; i < 100; ++i) {
      queued.push_back(pool.submit([&, i] {
        busy();
        note_thread();
        return i;
      }));
    }
    pool.run(runs.size(), [&](std::size_t index) {
      busy();
      note_thread();
      ++runs[index];
    });
    for (std::size_t index = 0; index < runs.size(); ++index) {
      EXPECT_EQ(runs[index].load(), 1) << "job " << index << ", " << threads << " threads";
    }
    for (int i = 0; i < 100; ++i) {
      pool.wait(queued[i]);
      EXPECT_EQ(queued[i].get(), i);
    }
    EXPECT_LE(seen.size(), threads);
    if (threads == 1) {
      EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(JobPool, TheOwnerRunsItsBatchFirstAndHelpsWhileItWaits) {
  job_pool pool(2);  // one worker besides this thread
  std::atomic<bool> release{false};
  std::atomic<bool> blocker_started{false};
  // Keeps the only worker busy until this thread lets it go.
  std::future<void> blocker = pool.submit([&] {
    blocker_started = true;
    while (!release) std::this_thread::yield();
  });
  while (!blocker_started) std::this_thread::yield();

  std::atomic<bool> queued_ran{false};
  std::future<void> queued = pool.submit([&] { queued_ran = true; });
  bool batch_ran = false;
  pool.run(1, [&](std::size_t) { batch_ran = true; });
  EXPECT_TRUE(batch_ran);
  EXPECT_FALSE(queued_ran) << "the batch waited behind a job queued earlier";

  // The worker is still held: only this thread can run the queued job.
  pool.wait(queued);
  EXPECT_TRUE(queued_ran);
  release = true;
  pool.wait(blocker);
  blocker.get();
}

TEST(JobPool, AFailedJobEndsItsBatchAndReachesTheOwner) {
  for (unsigned threads : {1u, 3u}) {
    job_pool pool(threads);
    std::atomic<int> after_failure{0};
    EXPECT_THROW(pool.run(50,
                          [&](std::size_t index) {
                            if (index == 0) throw std::runtime_error("tile 0 is corrupt");
                            if (threads == 1) ++after_failure;
                          }),
                 std::runtime_error);
    // On one thread the jobs run in order: none after the failure.
    EXPECT_EQ(after_failure.load(), 0);

    std::future<int> failed = pool.submit([]() -> int { throw std::runtime_error("disk full"); });
    pool.wait(failed);
    EXPECT_THROW(failed.get(), std::runtime_error);

    // The pool goes on working.
    std::atomic<int> done{0};
    pool.run(10, [&](std::size_t) { ++done; });
    EXPECT_EQ(done.load(), 10);
  }
}

// A started batch runs while its owner goes on; finish() waits for it and
// passes its failure on, and one dropped unfinished is waited for first, so
// that no job outlives what it uses.
TEST(JobPool, AStartedBatchRunsBesideTheOwnerAndIsAlwaysWaitedFor) {
  for (unsigned threads : {1u, 4u}) {
    job_pool pool(threads);
    std::vector<std::atomic<int>> runs(200);
    job_pool::batch batch = pool.start(runs.size(), [&](std::size_t index) {
      busy();
      ++runs[index];
    });
    if (threads > 1) {
      // The workers take it up with the owner elsewhere (a bounded wait).
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (runs.back().load() == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      EXPECT_EQ(runs.back().load(), 1) << "no worker ran the started batch";
    }
    std::future<int> other = pool.submit([] { return 7; });
    pool.wait(other);
    EXPECT_EQ(other.get(), 7);
    batch.finish();
    for (std::size_t index = 0; index < runs.size(); ++index) {
      EXPECT_EQ(runs[index].load(), 1) << "job " << index << ", " << threads << " threads";
    }

    job_pool::batch failing = pool.start(20, [](std::size_t index) {
      if (index == 3) throw std::runtime_error("tile 3 is corrupt");
    });
    EXPECT_THROW(failing.finish(), std::runtime_error);

    std::atomic<int> ended{0};
    {
      job_pool::batch dropped = pool.start(100, [&](std::size_t) {
        busy();
        ++ended;
      });
    }
    EXPECT_EQ(ended.load(), 100);
  }
}

// Where the system starts no thread at all (a limit of processes), the pool
// is its owner alone and says why.
TEST(JobPool, NoThreadToBeHadLeavesTheOwnerAlone) {
  EXPECT_EQ(0, exit_status_without_threads([] {
    job_pool pool(8);
    if (pool.threads() != 1) return 12;
    if (pool.refusal() != "Resource temporarily unavailable") return 13;
    std::atomic<int> done{0};
    pool.run(10, [&](std::size_t) { ++done; });
    return done.load() == 10 ? 0 : 14;
  }));
}

}  // namespace
