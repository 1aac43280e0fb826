#include "concurrency/job_pool.h"

#include <atomic>
#include <exception>
#include <new>
#include <system_error>

job_pool::job_pool(unsigned threads) {
  if (threads < 2) return;
  try {
    workers_.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error& error) {
    refusal_ = error.code().message();
  } catch (const std::bad_alloc&) {
    refusal_ = "out of memory";
  }
}

job_pool::~job_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

struct job_pool::batch_state {
  std::function<void(std::size_t)> job;
  std::size_t left = 0;        // under the pool's mutex_
  std::exception_ptr failure;  // under the pool's mutex_
  std::atomic<bool> failed{false};
};

job_pool::batch job_pool::start(std::size_t count, std::function<void(std::size_t)> job) {
  batch started;
  started.pool_ = this;
  started.state_ = std::make_shared<batch_state>();
  started.state_->job = std::move(job);
  batch_state* state = started.state_.get();
  // The batch is waited for before its state goes, so its jobs may point
  // at it.
  auto one = [this, state](std::size_t index) {
    std::exception_ptr failure;
    if (!state->failed.load()) {
      try {
        state->job(index);
      } catch (...) {
        failure = std::current_exception();
        state->failed.store(true);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure && !state->failure) state->failure = failure;
    --state->left;
  };
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t index = 0; index < count; ++index) {
      batch_.push_back([one, index] { one(index); });
      ++state->left;
    }
  } catch (...) {
    // Out of memory while queueing: the jobs queued already still point here.
    state->failed.store(true);
    help_until([&] { return state->left == 0; }, true);
    throw;
  }
  wake_.notify_all();
  return started;
}

void job_pool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  start(count, job).finish();
}

job_pool::batch::batch(batch&& other) noexcept
    : pool_(other.pool_), state_(std::move(other.state_)) {}

job_pool::batch& job_pool::batch::operator=(batch&& other) noexcept {
  if (this != &other) {
    if (state_) {
      try {
        finish();
      } catch (...) {
      }
    }
    pool_ = other.pool_;
    state_ = std::move(other.state_);
  }
  return *this;
}

job_pool::batch::~batch() {
  if (!state_) return;
  try {
    finish();
  } catch (...) {
    // Already unwinding, or the caller chose not to ask.
  }
}

void job_pool::batch::finish() {
  if (!state_) return;
  const std::shared_ptr<batch_state> state = std::move(state_);
  // Only batch jobs: a compression job taken here could outlast the batch
  // and hold up the owner's next step.
  pool_->help_until([&] { return state->left == 0; }, true);
  if (state->failure) std::rethrow_exception(state->failure);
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
