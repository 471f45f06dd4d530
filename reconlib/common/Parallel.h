#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

// The library's one door to the task scheduler. Normal builds run on oneTBB.
// ThreadSanitizer builds (QARV_THREAD_SANITIZER) run the same bodies on plain
// std::threads instead: the sanitizer cannot see the synchronisation inside
// the uninstrumented scheduler library and would report its hand-offs as
// races, hiding the ones that matter in our own code.
namespace tyq {

// The scheduler's default thread count, limited by an active
// tbb::global_control (tests and benchmarks use one to pin the count).
inline int schedulerThreadCount() {
  const int available = std::max(1, tbb::info::default_concurrency());
  const size_t limit =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(available), std::max<size_t>(1, limit)));
}

#if defined(QARV_THREAD_SANITIZER)
namespace detail {
// Runs body(lo, hi) over [begin, end) in chunks on up to schedulerThreadCount()
// threads, the calling thread included.
template <typename Body>
void runChunks(int begin, int end, int grain, const Body& body) {
  const int n = end - begin;
  if (n <= 0) return;
  const int threads = std::min(schedulerThreadCount(), (n + grain - 1) / grain);
  std::atomic<int> next{begin};
  auto worker = [&] {
    for (int lo = next.fetch_add(grain); lo < end; lo = next.fetch_add(grain)) {
      body(lo, std::min(lo + grain, end));
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& th : pool) th.join();
}
}  // namespace detail
#endif

// body(lo, hi) is called for disjoint sub-ranges that cover [begin, end).
template <typename Body>
void parallelForRange(int begin, int end, const Body& body) {
#if defined(QARV_THREAD_SANITIZER)
  detail::runChunks(begin, end, 1, body);
#else
  tbb::parallel_for(tbb::blocked_range<int>(begin, end),
                    [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); });
#endif
}

// body(i) is called once for every i in [begin, end).
template <typename Body>
void parallelFor(int begin, int end, const Body& body) {
  parallelForRange(begin, end, [&](int lo, int hi) {
    for (int i = lo; i < hi; ++i) body(i);
  });
}

// A group of tasks that run in parallel and are waited for together.
class TaskGroup {
 public:
  template <typename F>
  void run(F&& f) {
#if defined(QARV_THREAD_SANITIZER)
    m_Tasks.emplace_back(std::forward<F>(f));
#else
    m_Group.run(std::forward<F>(f));
#endif
  }

  void wait() {
#if defined(QARV_THREAD_SANITIZER)
    std::vector<std::function<void()>> tasks;
    tasks.swap(m_Tasks);
    detail::runChunks(0, static_cast<int>(tasks.size()), 1,
                      [&](int lo, int hi) {
                        for (int i = lo; i < hi; ++i) tasks[i]();
                      });
#else
    m_Group.wait();
#endif
  }

 private:
#if defined(QARV_THREAD_SANITIZER)
  std::vector<std::function<void()>> m_Tasks;
#else
  tbb::task_group m_Group;
#endif
};

}  // namespace tyq
