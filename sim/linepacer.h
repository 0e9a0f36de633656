#pragma once
// Paces outgoing bytes at a serial line's rate: 11 bits a byte (start, 8 data, even parity, stop).
// Pure bookkeeping on millisecond times, so it runs under a hand-driven clock in tests.
// Byte k of a burst is due when its start bit would begin: burst start + k * 11000 / baud ms.
// A burst queued while another is still going starts no earlier than the end of the last byte
// of the one before it.
// A burst taken late starts then: the spacing of its bytes is kept, not its schedule.

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <optional>

class LinePacer {
public:
  explicit LinePacer(int baud = 2400) { SetBaud(baud); }
  void SetBaud(int baud) { FBaud = baud > 0 ? baud : 2400; }
  int Baud() const { return FBaud; }
  // Time one byte takes on the line, in milliseconds.
  double ByteMs() const { return 11000.0 / FBaud; }

  // Queues `bytes` to start at `startMs` at the earliest.
  void Queue(const QByteArray &bytes, int64_t startMs);
  // Takes the bytes whose time has come by `nowMs`.
  QByteArray TakeDue(int64_t nowMs);
  // When the next byte becomes due; nothing when the queue is empty.
  std::optional<int64_t> NextDueMs() const;
  bool Idle() const { return FBursts.empty(); }
  void Clear() { FBursts.clear(); }

private:
  struct Burst {
    QByteArray Bytes;
    int64_t StartMs; // fixed when the burst becomes the head of the queue
    int Sent = 0;
  };
  // The time byte `k` of `b` is due, in ms (rounded up).
  int64_t DueMs(const Burst &b, int k) const;
  // The time the line is free after the last byte of `b`.
  int64_t EndMs(const Burst &b) const;

  int FBaud = 2400;
  std::deque<Burst> FBursts;
};
