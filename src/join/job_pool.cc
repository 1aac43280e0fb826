/*
 * Workers take jobs from the front of a locked queue and run them with the lock released, until
 * the pool is stopping and the queue is empty.
 */
#include "join/job_pool.h"

job_pool::job_pool(unsigned threads) {
  if (threads < 2) return;
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

job_pool::~job_pool() {
  {
    // Set under the mutex, so that a worker between testing the condition and going to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void job_pool::enqueue(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void job_pool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // packaged_task keeps a job's exception for its future; nothing escapes.
    job();
  }
}
