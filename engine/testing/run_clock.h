// Test fixture: the clock of in-process runs. It starts at `start` (now by
// default) and moves on a minute before each run, so that every run has its
// own log and History folder.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace vek::engine::testing {

class RunClock : public platform::FixedClock {
 public:
  static constexpr std::int64_t kHourNs = 3600'000'000'000LL;

  explicit RunClock(std::int64_t start_unix_ns = platform::SystemClock().NowUnixNs()) : FixedClock(start_unix_ns) {}
  const RunClock& Next() {
    Advance(60'000'000'000LL);
    return *this;
  }
};

}  // namespace vek::engine::testing
