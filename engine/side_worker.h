// One helper thread for work that may run beside the folder walk, such as
// listing a store folder while the source folder is listed: on a machine
// with more than one core the two listings take the time of one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vek::engine {

class SideWorker {
 public:
  SideWorker() = default;
  ~SideWorker();
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  // Runs `task` on the helper thread (started on first use); tasks run one
  // after another in the order given. The task must not throw.
  template <class Task>
  std::future<std::invoke_result_t<Task>> Submit(Task task) {
    auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<Task>()>>(std::move(task));
    std::future<std::invoke_result_t<Task>> result = packaged->get_future();
    Post([packaged] { (*packaged)(); });
    return result;
  }

 private:
  void Post(std::function<void()> job);
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vek::engine
