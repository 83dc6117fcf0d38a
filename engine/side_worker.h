// Helper threads for work that may run beside the folder walk, such as
// listing a store folder while the source folder is listed, or copying
// files while the walk decides on the next ones: on a machine with more
// than one core the work takes the time of the longest part.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace vek::engine {

// Work that the helper thread may do ahead of time, or the caller itself
// when the helper has not begun it yet: whoever comes first does it, once.
template <class T>
class AheadTask {
 public:
  AheadTask() = default;
  explicit AheadTask(std::function<T()> work) : state_(std::make_shared<State>(std::move(work))) {}

  // What the helper runs.
  std::function<void()> Runner() const {
    return [state = state_] { state->RunOnce(); };
  }
  // The result: worked out here when nobody has begun it, else waited for.
  // Once only.
  T Take() {
    state_->RunOnce();
    return state_->future.get();
  }

 private:
  struct State {
    explicit State(std::function<T()> w) : work(std::move(w)), future(promise.get_future()) {}
    void RunOnce() {
      if (!claimed.exchange(true)) promise.set_value(work());
    }
    std::atomic<bool> claimed{false};
    std::function<T()> work;
    std::promise<T> promise;
    std::future<T> future;
  };
  std::shared_ptr<State> state_;
};

class SideWorker {
 public:
  // `threads` helper threads, started on first use.
  explicit SideWorker(std::size_t threads = 1) : thread_count_(threads < 1 ? 1 : threads) {}
  ~SideWorker();
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  // Runs `task` on a helper thread. Tasks are begun in the order given;
  // with one thread they run one after another. The task must not throw.
  template <class Task>
  std::future<std::invoke_result_t<Task>> Submit(Task task) {
    auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<Task>()>>(std::move(task));
    std::future<std::invoke_result_t<Task>> result = packaged->get_future();
    Post([packaged] { (*packaged)(); });
    return result;
  }

  // Work the helper does when it gets to it, unless the caller's Take comes
  // first.
  template <class Work>
  AheadTask<std::invoke_result_t<Work>> RunAhead(Work work) {
    AheadTask<std::invoke_result_t<Work>> task(std::function<std::invoke_result_t<Work>()>(std::move(work)));
    Post(task.Runner());
    return task;
  }

 private:
  void Post(std::function<void()> job);
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  const std::size_t thread_count_;
  std::vector<std::thread> threads_;
};

}  // namespace vek::engine
