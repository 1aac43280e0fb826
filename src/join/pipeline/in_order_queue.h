// Jobs on the join's pool whose results are handed over strictly in the
// order the jobs were queued, with at most `limit` of them held at once
// (queued, running or done and not yet handed over). A request that finds
// the limit reached waits, running the pool's jobs meanwhile, until the
// oldest result is handed over: so the memory the results take is bounded
// however far the producer runs ahead of the pool.
//
// Only the pool's owner pushes and drains (it is the one thread that waits).
#pragma once

#include "concurrency/job_pool.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <future>
#include <utility>

template <class Result>
class in_order_queue {
 public:
  // limit at least 1.
  in_order_queue(job_pool& pool, std::size_t limit) : pool_(pool), limit_(limit < 1 ? 1 : limit) {}
  // Waits for the jobs still held; their results are dropped.
  ~in_order_queue() {
    for (std::future<Result>& held : held_) {
      if (held.valid()) pool_.wait(held);
    }
  }
  in_order_queue(const in_order_queue&) = delete;
  in_order_queue& operator=(const in_order_queue&) = delete;

  std::size_t limit() const { return limit_; }
  std::size_t size() const { return held_.size(); }

  // Hands the oldest results to take(Result) while the limit is reached,
  // then queues `job` on the pool, then hands over the results at the front
  // that are ready without waiting. Throws what a job or take threw.
  template <class Job, class Take>
  void push(Job job, Take take) {
    while (held_.size() >= limit_) take_oldest(take);
    held_.push_back(pool_.submit(std::move(job)));
    while (!held_.empty() && held_.front().wait_for(std::chrono::seconds(0)) ==
                                 std::future_status::ready) {
      take_oldest(take);
    }
  }

  // Hands over every result, in order, waiting for each.
  template <class Take>
  void drain(Take take) {
    while (!held_.empty()) take_oldest(take);
  }

 private:
  template <class Take>
  void take_oldest(Take& take) {
    std::future<Result> oldest = std::move(held_.front());
    held_.pop_front();
    pool_.wait(oldest);
    take(oldest.get());
  }

  job_pool& pool_;
  std::size_t limit_;
  std::deque<std::future<Result>> held_;
};
