// A fixed set of threads that run the jobs of one batch and wait for all of
// them: the only place where the joiner uses threads. The jobs of a batch
// touch disjoint data (different tiles, different bytes of a band), so they
// need no locks of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class worker_pool {
 public:
  // `threads` workers besides the caller, which works too; 0 runs every job
  // on the calling thread.
  explicit worker_pool(unsigned threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Runs job(0) … job(count − 1), in any order and on any thread, and
  // returns when all have ended. If any threw, the first exception caught
  // is rethrown here after the others have ended.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  void work();
  void take_jobs(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::size_t running_ = 0;
  unsigned long batch_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};
