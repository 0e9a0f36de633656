#pragma once
// Cuts complete M-Bus frames out of a received byte stream that may arrive in pieces of any size.
// Bytes that cannot start a frame, and candidates whose checksum or stop byte is wrong, are
// dropped one byte at a time, so a damaged frame costs nothing but itself.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

class FrameStream {
public:
  void Feed(QByteArrayView bytes) { FPending.append(bytes); }
  // The next complete, valid short (0x10) or long (0x68) frame, if one has arrived.
  std::optional<QByteArray> Next();
  // Drops a partly received frame (the line was idle too long for it to continue).
  void Reset() { FPending.clear(); }
  bool HasPartial() const { return !FPending.isEmpty(); }
  // Bytes dropped as not belonging to any valid frame.
  int Dropped() const { return FDropped; }

private:
  QByteArray FPending;
  int FDropped = 0;
};
