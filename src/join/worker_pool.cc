/*
 * Spreads numbered jobs over the calling thread and the workers. run publishes a batch under
 * mutex_, then every thread taking part claims indices from next_ until it reaches count_. The
 * batch state is shared, so one run must end before another starts.
 */
#include "join/worker_pool.h"

worker_pool::worker_pool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

worker_pool::~worker_pool() {
  {
    // Set under the lock so that no worker can miss it between testing its condition and sleeping.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Takes jobs of the current batch until none is left; the lock is held only
// between jobs.
void worker_pool::take_jobs(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const std::size_t index = next_++;
    ++running_;
    lock.unlock();
    try {
      (*job_)(index);
    } catch (...) {
      lock.lock();
      if (!failure_) failure_ = std::current_exception();
      // The rest of the batch is skipped: one failure ends the join.
      next_ = count_;
      lock.unlock();
    }
    lock.lock();
    // running_ can drop to 0 while indices are still unclaimed, so both tests are needed.
    if (--running_ == 0 && next_ >= count_) done_.notify_all();
  }
}

void worker_pool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  unsigned long seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
    if (stopping_) return;
    // A worker waking after its batch has ended finds no index left and never touches job_.
    seen = batch_;
    take_jobs(lock);
  }
}

void worker_pool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  next_ = 0;
  count_ = count;
  failure_ = nullptr;
  ++batch_;
  lock.unlock();
  wake_.notify_all();
  lock.lock();
  take_jobs(lock);
  done_.wait(lock, [&] { return running_ == 0 && next_ >= count_; });
  job_ = nullptr;
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}
