// A single-threaded loop of timers, readable descriptors and signals: the
// way a window thread runs everything off its timers and messages.
//
// Timers run on the time of a Clock. With the system clock the loop sleeps
// until the next timer or descriptor; a clock that runs faster than real time
// (time_rate > 1) makes the loop sleep correspondingly shorter; with a
// FixedClock, RunUntil moves the clock from one timer to the next without
// sleeping, so a test can run a day of timers in a moment.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"

namespace vek::platform {

class EventLoop {
 public:
  using TimerId = int;
  using Callback = std::function<void()>;

  explicit EventLoop(const Clock& clock, double time_rate = 1.0);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // A timer that fires every interval_ms (at least 1) from now on, like a
  // window timer: a timer that falls behind fires once, not once per missed
  // interval. Callbacks may set and kill timers, the firing one included.
  TimerId SetTimer(int interval_ms, Callback callback);
  // Stops the timer; an unknown or killed id is ignored.
  void KillTimer(TimerId id);
  bool TimerActive(TimerId id) const;

  // Calls `callback` whenever `fd` is readable.
  void WatchReadable(int fd, Callback callback);
  void UnwatchReadable(int fd);

  // Delivers these signals to `callback` inside the loop instead of their
  // default action (they are blocked for the whole process; call before any
  // thread is started).
  Status WatchSignals(const std::vector<int>& signals, std::function<void(int)> callback);

  // Makes Run return after the current callback.
  void Quit() { quit_ = true; }
  bool quitting() const { return quit_; }

  // Runs timers, descriptors and signals until Quit.
  void Run();
  // Runs the timers that are due, then waits up to max_wait_ms (not beyond
  // the next timer) for descriptors and signals and handles them.
  void RunOnce(int max_wait_ms);
  // For a clock the test moves: handles waiting descriptors without waiting,
  // then sets the clock to each timer deadline up to `until_ns` in turn and
  // runs what is due there; the clock ends at until_ns. Stops early on Quit.
  void RunUntil(FixedClock& clock, std::int64_t until_ns);

  // The earliest deadline of the active timers (clock time), if any.
  std::int64_t NextDeadline() const;

 private:
  struct Timer {
    std::int64_t interval_ns = 0;
    std::int64_t due_ns = 0;
    Callback callback;
  };
  void RunDueTimers();
  void PollDescriptors(int timeout_ms);

  const Clock& clock_;
  double time_rate_ = 1.0;
  std::map<TimerId, Timer> timers_;
  std::map<int, Callback> watched_;
  int signal_fd_ = -1;
  std::function<void(int)> on_signal_;
  TimerId next_id_ = 1;
  std::int64_t last_now_ns_ = 0;
  bool quit_ = false;
};

}  // namespace vek::platform
