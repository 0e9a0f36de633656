#include "core/clock.h"

#include <chrono>

int64_t TSteadyClock::NowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TClock &SystemClock() {
  static TSteadyClock clock;
  return clock;
}
