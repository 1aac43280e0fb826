#include "join/pipeline/job_pool.h"

#include <atomic>
#include <exception>

job_pool::job_pool(unsigned threads) {
  if (threads < 2) return;
  workers_.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

job_pool::~job_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void job_pool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  // Lives on this stack: run returns only when every job of the batch has
  // ended or been skipped.
  struct batch_state {
    std::size_t left = 0;  // under mutex_
    std::exception_ptr failure;  // under mutex_
    std::atomic<bool> failed{false};
  } state;
  auto one = [this, &state, &job](std::size_t index) {
    std::exception_ptr failure;
    if (!state.failed.load()) {
      try {
        job(index);
      } catch (...) {
        failure = std::current_exception();
        state.failed.store(true);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure && !state.failure) state.failure = failure;
    --state.left;
  };
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t index = 0; index < count; ++index) {
      batch_.push_back([one, index] { one(index); });
      ++state.left;
    }
  } catch (...) {
    // Out of memory while queueing: the jobs queued already still point here.
    state.failed.store(true);
    help_until([&] { return state.left == 0; }, true);
    throw;
  }
  wake_.notify_all();
  // Only the batch's own jobs: a compression job taken here could outlast
  // the batch and hold up the owner's next step.
  help_until([&] { return state.left == 0; }, true);
  if (state.failure) std::rethrow_exception(state.failure);
}

void job_pool::enqueue(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool job_pool::take(std::function<void()>& job, bool batch_only) {
  std::deque<std::function<void()>>& from = batch_.empty() && !batch_only ? queue_ : batch_;
  if (from.empty()) return false;
  job = std::move(from.front());
  from.pop_front();
  return true;
}

void job_pool::help_until(const std::function<bool()>& done, bool batch_only) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done()) {
    std::function<void()> job;
    if (take(job, batch_only)) {
      lock.unlock();
      job();  // batch jobs and packaged tasks keep their exceptions
      job = nullptr;
      lock.lock();
    } else {
      owner_waiting_ = true;
      ended_.wait(lock);
      owner_waiting_ = false;
    }
  }
}

void job_pool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !batch_.empty() || !queue_.empty(); });
      if (!take(job)) return;  // stopping, and nothing left to run
    }
    job();  // batch jobs and packaged tasks keep their exceptions
    job = nullptr;
    // Under the lock, so that the owner cannot miss it between its check
    // and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_waiting_) ended_.notify_one();
  }
}
