/*
 * Runs timers, readable descriptors and signals from one thread. Timers sit in a map by id, with
 * deadlines in clock nanoseconds. RunOnce first fires what is due, then polls the watched
 * descriptors and the signalfd for at most the time left to the next deadline, scaled to real time
 * by time_rate. RunUntil replaces that wait by stepping a FixedClock from one deadline to the
 * next. quit_ is checked between callbacks, and last_now_ns_ keeps the last clock reading so that
 * a clock set back can be noticed.
 */
#include "platform/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

namespace vek::platform {
namespace {
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
}  // namespace

EventLoop::EventLoop(const Clock& clock, double time_rate)
    : clock_(clock), time_rate_(time_rate > 0 ? time_rate : 1.0), last_now_ns_(clock.NowUnixNs()) {}

EventLoop::~EventLoop() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

EventLoop::TimerId EventLoop::SetTimer(int interval_ms, Callback callback) {
  const TimerId id = next_id_++;
  Timer timer;
  // Example: SetTimer(0, f) at clock time T gets an interval of 1,000,000 ns and is first due at T
  // + 1 ms.
  timer.interval_ns = std::max(1, interval_ms) * kNsPerMs;
  timer.due_ns = clock_.NowUnixNs() + timer.interval_ns;
  timer.callback = std::move(callback);
  timers_.emplace(id, std::move(timer));
  return id;
}

void EventLoop::KillTimer(TimerId id) { timers_.erase(id); }

bool EventLoop::TimerActive(TimerId id) const { return timers_.count(id) != 0; }

void EventLoop::WatchReadable(int fd, Callback callback) { watched_[fd] = std::move(callback); }

void EventLoop::UnwatchReadable(int fd) { watched_.erase(fd); }

Status EventLoop::WatchSignals(const std::vector<int>& signals, std::function<void(int)> callback) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  // Blocking keeps these signals pending for the signalfd instead of letting them take their
  // default action.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return Status::FromErrno(errno, "sigprocmask");
  // The existing descriptor is passed in (or -1 the first time), so a later call replaces the
  // signal set of that same descriptor instead of opening a second one.
  const int fd = ::signalfd(signal_fd_, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return Status::FromErrno(errno, "signalfd");
  signal_fd_ = fd;
  on_signal_ = std::move(callback);
  return Status::Ok();
}

std::int64_t EventLoop::NextDeadline() const {
  std::int64_t next = kNever;
  for (const auto& [id, timer] : timers_) next = std::min(next, timer.due_ns);
  return next;
}

void EventLoop::RunDueTimers() {
  std::int64_t now = clock_.NowUnixNs();
  // A clock set back (by hand or by the time service) would hold every
  // timer back by as much: deadlines never lie more than one interval ahead.
  if (now < last_now_ns_) {
    for (auto& [id, timer] : timers_) timer.due_ns = std::min(timer.due_ns, now + timer.interval_ns);
  }
  last_now_ns_ = now;
  // Collect first: callbacks may add or kill timers.
  std::vector<TimerId> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.due_ns <= now) due.push_back(id);
  }
  // Due timers run earliest deadline first; equal deadlines run in the order the timers were set,
  // since ids only grow.
  std::sort(due.begin(), due.end(), [this](TimerId a, TimerId b) {
    const std::int64_t da = timers_[a].due_ns;
    const std::int64_t db = timers_[b].due_ns;
    return da != db ? da < db : a < b;
  });
  for (TimerId id : due) {
    if (quit_) return;
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    Timer& timer = it->second;
    // Example: with an interval of 100 ms, a deadline of 100 ms and now at 1000 ms, the sum 200 is
    // still in the past, so the next deadline becomes 1100 ms and the missed intervals are
    // dropped.
    timer.due_ns += timer.interval_ns;
    if (timer.due_ns <= now) timer.due_ns = now + timer.interval_ns;
    // The copy keeps the function alive if the callback kills its own timer, which destroys the
    // map entry.
    Callback callback = timer.callback;  // the timer may be killed inside
    callback();
    // A fresh reading is taken so that the reschedule of the later timers counts the time spent in
    // this callback.
    now = clock_.NowUnixNs();
  }
}

void EventLoop::PollDescriptors(int timeout_ms) {
  std::vector<pollfd> fds;
  for (const auto& [fd, callback] : watched_) fds.push_back(pollfd{fd, POLLIN, 0});
  if (signal_fd_ >= 0) fds.push_back(pollfd{signal_fd_, POLLIN, 0});
  if (fds.empty()) {
    // poll with no descriptors would only wait, so a plain sleep does the waiting instead; a zero
    // timeout returns at once.
    if (timeout_ms > 0) ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return;
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready <= 0) return;
  for (const pollfd& p : fds) {
    if (quit_) return;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    if (p.fd == signal_fd_) {
      signalfd_siginfo info;
      // The signalfd is non-blocking, so the loop reads one record per pending signal and stops
      // once read finds nothing left.
      while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (on_signal_) on_signal_(static_cast<int>(info.ssi_signo));
      }
      continue;
    }
    // The descriptor is looked up again because an earlier callback in this round may have
    // unwatched it.
    auto it = watched_.find(p.fd);
    if (it == watched_.end()) continue;
    Callback callback = it->second;
    callback();
  }
}

void EventLoop::RunOnce(int max_wait_ms) {
  RunDueTimers();
  if (quit_) return;
  // A negative max_wait sets no limit other than the next timer.
  std::int64_t wait_ms = max_wait_ms < 0 ? INT_MAX : max_wait_ms;
  const std::int64_t next = NextDeadline();
  if (next != kNever) {
    const std::int64_t until_next_ns = std::max<std::int64_t>(0, next - clock_.NowUnixNs());
    const auto real_ms = static_cast<std::int64_t>(static_cast<double>(until_next_ns) / time_rate_ / kNsPerMs);
    // Example: 2.5 ms of clock time to the next timer at rate 1 gives 2 ms after truncation, plus
    // 1 so the loop does not wake just before the deadline; at rate 10, 500 ms of clock time gives
    // 51 ms.
    wait_ms = std::min(wait_ms, real_ms + (until_next_ns > 0 ? 1 : 0));
  }
  PollDescriptors(static_cast<int>(std::min<std::int64_t>(wait_ms, INT_MAX)));
}

void EventLoop::Run() {
  while (!quit_) RunOnce(-1);
}

void EventLoop::RunUntil(FixedClock& clock, std::int64_t until_ns) {
  while (!quit_) {
    PollDescriptors(0);
    if (quit_) return;
    const std::int64_t next = NextDeadline();
    if (next == kNever || next > until_ns) break;
    // The clock only moves forward; a deadline that has already passed runs at the current time.
    if (next > clock.NowUnixNs()) clock.Set(next);
    RunDueTimers();
  }
  if (clock.NowUnixNs() < until_ns) clock.Set(until_ns);
  // last_now_ns_ follows the clock to where it ends, so a later set-back is measured from this
  // point.
  last_now_ns_ = clock.NowUnixNs();
}

}  // namespace vek::platform
