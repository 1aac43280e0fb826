// OpenEXR compresses and decompresses line blocks as tasks of one
// process-wide thread pool, for every file at once: with threads of its own,
// a tile read on one of the joiner's threads would queue its line blocks
// behind the output's compression and wait for it. So while an
// exr_task_routing lives, the library's pool belongs to the joiner: a task
// queued from inside compress_here() (the output's writer) runs on the
// joiner's job pool, and every other task runs at once on the thread that
// queued it, as it would with no pool at all.
#pragma once

class job_pool;

class exr_task_routing {
 public:
  // Takes over the library's pool. One at a time; pool outlives this.
  explicit exr_task_routing(job_pool& pool);
  // Gives the library back a pool of no threads, after its tasks have ended.
  ~exr_task_routing();
  exr_task_routing(const exr_task_routing&) = delete;
  exr_task_routing& operator=(const exr_task_routing&) = delete;

  // Runs write() on this thread, its OpenEXR tasks sent to the job pool.
  template <class Write>
  static void compress_here(Write write) {
    const routed_scope scope;
    write();
  }

 private:
  struct routed_scope {
    routed_scope();
    ~routed_scope();
  };
};
