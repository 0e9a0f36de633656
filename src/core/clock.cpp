/*
 * Implements the real monotonic clock and hands out one shared instance.
 */
#include "core/clock.h"

#include <chrono>

int64_t SteadyClock::NowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ClockSource &SystemClock() {
  static SteadyClock clock;
  return clock;
}
