#pragma once
// Millisecond tick source. Everything that measures time (poll loop, time-outs, the simulated
// meter's pacing) asks a ClockSource, so tests can drive time by hand.

#include <cstdint>

class ClockSource {
public:
  virtual ~ClockSource() = default;
  // Monotonic milliseconds since an arbitrary origin.
  virtual int64_t NowMs() const = 0;
};

// The real monotonic clock.
class SteadyClock final : public ClockSource {
public:
  int64_t NowMs() const override;
};

// A clock that moves only when told to.
class ManualClock final : public ClockSource {
public:
  explicit ManualClock(int64_t start = 0) : FNow(start) {}
  int64_t NowMs() const override { return FNow; }
  void Advance(int64_t ms) { FNow += ms; }
  void Set(int64_t ms) { FNow = ms; }

private:
  int64_t FNow;
};

// The process-wide real clock.
ClockSource &SystemClock();
