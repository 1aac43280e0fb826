#include "join/formats/exr/exr_task_routing.h"

#include "concurrency/job_pool.h"

#include <OpenEXR/IlmThreadPool.h>

#include <condition_variable>
#include <mutex>

namespace {

namespace ilm = IlmThread;

thread_local bool routed = false;  // inside compress_here() on this thread

// What the library's own workers do with a task.
void run_task(ilm::Task* task) {
  ilm::TaskGroup* group = task->group();
  task->execute();  // the library's tasks keep their own errors
  delete task;
  if (group) group->finishOneTask();
}

// With no job pool, every task runs inline: the library's pool of no
// threads, which the library can be given back on every version (it does
// not accept a null provider on all of them).
class job_pool_provider final : public ilm::ThreadPoolProvider {
 public:
  explicit job_pool_provider(job_pool* pool) : pool_(pool) {}

  int numThreads() const override { return pool_ ? static_cast<int>(pool_->threads()) : 0; }
  void setNumThreads(int) override {}  // the joiner's -j decides

  void addTask(ilm::Task* task) override {
    if (!routed || !pool_) return run_task(task);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pending_;
    }
    try {
      pool_->submit([this, task] {
        run_task(task);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--pending_ == 0) idle_.notify_all();
      });
    } catch (...) {  // out of memory queueing it: run it here instead
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
      }
      run_task(task);
    }
  }

  void finish() override {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  job_pool* pool_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int pending_ = 0;  // tasks queued on the pool and not yet ended
};

}  // namespace

exr_task_routing::exr_task_routing(job_pool& pool) {
  ilm::ThreadPool::globalThreadPool().setThreadProvider(new job_pool_provider(&pool));
}

exr_task_routing::~exr_task_routing() {
  // The library calls the old provider's finish() before deleting it.
  ilm::ThreadPool::globalThreadPool().setThreadProvider(new job_pool_provider(nullptr));
}

exr_task_routing::routed_scope::routed_scope() { routed = true; }
exr_task_routing::routed_scope::~routed_scope() { routed = false; }
