// A run's threads: one pool, made once per run and shared by whatever it
// does on several (the joiner's decoding and compression, the demo
// renderer's bands and tables, the preview's rendered view). The code that
// decodes, renders and compresses is plain single-threaded code handed over
// as jobs.
//
// A pool of N threads is N − 1 workers plus the thread that owns the pool
// (the one that made it and the only one that runs batches or waits), which
// works too whenever it waits, so that -j N means N threads doing work. Any
// thread may submit: the OpenEXR output queues its line blocks from a
// thread of its own. With one
// thread there are no workers at all and every job runs inline, in order.
//
// Jobs come in two kinds. A batch (run, or start and finish) is the owner's
// next step, which it waits for, so its jobs go first; submitted jobs (submit) run in the order
// given behind them, and each returns a future that carries the job's result
// or its exception. No job may wait for another job of the pool: with every
// thread waiting, none would be left to run the job waited for. Only the
// owner waits, and it runs jobs meanwhile, so the pool cannot deadlock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

class job_pool {
  struct batch_state;

 public:
  // A batch that start() queued: finish() waits for it. One left
  // unfinished is waited for by its destructor, its exception dropped,
  // since its jobs may use what the owner's stack holds.
  class batch {
   public:
    batch() = default;
    batch(batch&& other) noexcept;
    batch& operator=(batch&& other) noexcept;
    ~batch();
    // Returns when every job has ended or been skipped, running the batch's
    // jobs on the owner's thread meanwhile; rethrows the first exception.
    void finish();

   private:
    friend class job_pool;
    job_pool* pool_ = nullptr;
    std::shared_ptr<batch_state> state_;
  };

  // threads below 2 make an inline pool. When the system refuses a thread
  // (a limit of processes or of memory), the pool has the threads started
  // before it, down to the owner's alone, and refusal() says why.
  explicit job_pool(unsigned threads);
  // Runs every job still queued, then joins the workers.
  ~job_pool();
  job_pool(const job_pool&) = delete;
  job_pool& operator=(const job_pool&) = delete;

  // The number of threads that run jobs, the owner's included.
  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // The system's words for a thread it refused, or "" when every one asked
  // for was started.
  const std::string& refusal() const { return refusal_; }

  // Runs job(0) … job(count − 1), in any order and on any of the pool's
  // threads, the owner taking only these, and returns when all have ended.
  // If any threw, the jobs not yet started are skipped and the first
  // exception is rethrown here.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

  // Queues the same batch and returns at once, so that the owner can do
  // other work while it runs (a batch's jobs still go first, on the
  // owner's thread too whenever it waits). At most one batch started this
  // way is unfinished at a time.
  batch start(std::size_t count, std::function<void(std::size_t)> job);

  // Queues job behind the others (runs it at once in an inline pool).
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

  // Returns when future (of a submitted job) is ready, running queued jobs
  // on the calling thread meanwhile.
  template <class Result>
  void wait(const std::future<Result>& future) {
    help_until([&] {
      return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }

 private:
  void enqueue(std::function<void()> job);
  // Takes the next job, batch jobs first; false when there is none.
  bool take(std::function<void()>& job, bool batch_only = false);
  // Runs jobs on the owner's thread until done() (called under the lock).
  void help_until(const std::function<bool()>& done, bool batch_only = false);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;   // a job queued, or stopping
  std::condition_variable ended_;  // a job ended
  std::deque<std::function<void()>> batch_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool owner_waiting_ = false;  // on ended_
  std::vector<std::thread> workers_;
  std::string refusal_;
};
