/*
 * Cuts frames out of the pending bytes: Next sizes a candidate by its start byte, hands it out
 * only if checksum and stop byte hold, else drops one byte and rescans; nullopt means "wait for
 * more bytes".
 */
#include "framestream.h"

#include "driver/mbusframe.h"

#include <span>

std::optional<QByteArray> FrameStream::Next() {
  for (;;) {
    if (FPending.isEmpty())
      return std::nullopt;
    const uint8_t first = uint8_t(FPending[0]);
    int total = 0;
    if (first == mbus::ShortStart) {
      total = 5;
    } else if (first == mbus::LongStart) {
      if (FPending.size() < 4)
        return std::nullopt;
      // A long frame needs L at least 3 (C, A and CI). The frame has six bytes on top of L (two
      // starts, two L bytes, checksum, stop), so L 3 gives 9.
      if (FPending[1] != FPending[2] || uint8_t(FPending[3]) != mbus::LongStart || uint8_t(FPending[1]) < 3) {
        FPending.remove(0, 1);
        ++FDropped;
        continue;
      }
      total = uint8_t(FPending[1]) + 6;
    } else {
      FPending.remove(0, 1);
      ++FDropped;
      continue;
    }
    if (FPending.size() < total)
      return std::nullopt;
    QByteArray frame = FPending.left(total);
    int length = 0;
    const bool sumOk = MBusCheckSum(
        std::span<uint8_t>(reinterpret_cast<uint8_t *>(frame.data()), size_t(total)), length, false);
    if (!sumOk || uint8_t(frame[total - 1]) != mbus::Stop) {
      FPending.remove(0, 1);
      ++FDropped;
      continue;
    }
    FPending.remove(0, total);
    return frame;
  }
}
