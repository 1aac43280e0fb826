// A fixed set of worker threads fed from one first-in, first-out queue of
// jobs. The joiner's threads live here, at the edge: the code that decodes,
// filters and compresses is plain single-threaded code handed over as jobs,
// and each submit returns a future that carries the job's result or its
// exception back to whoever waits for it.
//
// With one thread there are no workers at all: every job runs inline in
// submit, so "-j 1" means one thread and costs nothing for queueing.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

class job_pool {
 public:
  // threads below 2 make an inline pool.
  explicit job_pool(unsigned threads);
  // Runs every job still queued, then joins the workers.
  ~job_pool();
  job_pool(const job_pool&) = delete;
  job_pool& operator=(const job_pool&) = delete;

  // The number of threads that run jobs (1 for an inline pool).
  unsigned threads() const { return workers_.empty() ? 1 : workers_.size(); }

  // Queues job (runs it at once in an inline pool). A job must not wait for
  // another job of the same pool: with every worker waiting, none is left to
  // run the job waited for.
  template <class Job>
  std::future<std::invoke_result_t<Job>> submit(Job job) {
    using result = std::invoke_result_t<Job>;
    auto task = std::make_shared<std::packaged_task<result()>>(std::move(job));
    std::future<result> future = task->get_future();
    if (workers_.empty()) {
      (*task)();
    } else {
      enqueue([task] { (*task)(); });
    }
    return future;
  }

 private:
  void enqueue(std::function<void()> job);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
