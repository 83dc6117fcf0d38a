/*
 * Tests the loop on a FixedClock, which steps time without sleeping, and on the system clock for a
 * pipe and a signal.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vek::platform {
namespace {

constexpr std::int64_t kMs = 1000000;

TEST(EventLoopTest, TimersFireInTimeOrderOnAMovedClock) {
  FixedClock clock(1000 * kMs);
  EventLoop loop(clock);
  std::vector<std::string> fired;
  // Trace: a is due at 1300 and b at 1500. a fires at 1300, 1600 and 1900, and b fires once at
  // 1500, then kills itself. a's next deadline, 2200, lies past 2000, so RunUntil stops and sets
  // the clock to 2000.
  loop.SetTimer(300, [&] { fired.push_back("a@" + std::to_string(clock.NowUnixNs() / kMs)); });
  EventLoop::TimerId b = 0;
  b = loop.SetTimer(500, [&] {
    fired.push_back("b@" + std::to_string(clock.NowUnixNs() / kMs));
    loop.KillTimer(b);  // one-shot
  });
  loop.RunUntil(clock, 2000 * kMs);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@1300", "b@1500", "a@1600", "a@1900"}));
  EXPECT_EQ(clock.NowUnixNs(), 2000 * kMs);
  EXPECT_FALSE(loop.TimerActive(b));
}

TEST(EventLoopTest, ATimerThatFellBehindFiresOnce) {
  FixedClock clock(0);
  EventLoop loop(clock);
  int fired = 0;
  loop.SetTimer(100, [&] { ++fired; });
  // Ten intervals are missed; RunOnce moves the deadline from 100 to 200, finds it still in the
  // past and sets it to 1000 + 100 instead.
  clock.Advance(1000 * kMs);
  // No descriptors are watched and the wait is 0, so RunOnce returns without sleeping.
  loop.RunOnce(0);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(loop.NextDeadline(), 1100 * kMs);
}

TEST(EventLoopTest, ClockSetBackDoesNotHoldTimersBack) {
  FixedClock clock(10000 * kMs);
  EventLoop loop(clock);
  int fired = 0;
  loop.SetTimer(1000, [&] { ++fired; });
  clock.Set(0);  // an hour's worth back would otherwise stop the timer
  // The clock now reads less than the last reading, so the deadline of 11000 ms is pulled down to
  // 0 + 1000 ms, and the timer fires once RunUntil reaches that point.
  loop.RunOnce(0);
  EXPECT_EQ(loop.NextDeadline(), 1000 * kMs);
  loop.RunUntil(clock, 1000 * kMs);
  EXPECT_EQ(fired, 1);
}

TEST(EventLoopTest, DescriptorsAndSignalsReachTheirCallbacks) {
  EventLoop loop(SystemClock());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  loop.WatchReadable(fds[0], [&] {
    char c;
    if (::read(fds[0], &c, 1) == 1) got += c;
  });
  int signal_seen = 0;
  // This must come before the kill, because until SIGUSR2 is blocked its default action would end
  // the process.
  ASSERT_TRUE(loop.WatchSignals({SIGUSR2}, [&](int sig) {
                    signal_seen = sig;
                    loop.Quit();
                  }).ok());
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  // The byte is already waiting in the pipe, so poll returns at once instead of after 1000 ms.
  loop.RunOnce(1000);
  EXPECT_EQ(got, "x");
  ::kill(::getpid(), SIGUSR2);
  loop.Run();  // ends through the signal's Quit
  EXPECT_EQ(signal_seen, SIGUSR2);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vek::platform
