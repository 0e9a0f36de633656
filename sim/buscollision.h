#pragma once
// Several meters answering one request on a wired M-Bus. A slave sends a 0 bit (space) by drawing
// more current than at rest, so where two slaves send at once the master's level converter sees a
// space whenever either of them sends one: the line carries the bitwise AND of the bit streams.
// Slaves never start at exactly the same instant (each has its own answer delay), so the master's
// UART, synchronising on the first start bit, reads characters that belong to neither answer.
//
// Pure functions, so the result of a collision is the same in every run.

#include <QByteArray>
#include <QList>

struct BusAnswer {
  QByteArray Bytes;  // the characters the meter sends (8E1: start, 8 data bits, even parity, stop)
  int DelayBits = 0; // when its first start bit begins, in bit times after the earliest answer
};

// The characters a UART with parity checking off reads from the line while every answer of
// `answers` is sent: the AND of their bit streams, cut into characters at each start bit after
// idle. A character whose stop bit is a space is still delivered (with its data bits), as such a
// UART does; the receiver then looks for the next start bit.
QByteArray CollideOnBus(const QList<BusAnswer> &answers);

// The answer delay of meter `index` on a simulated bus, in bit times after meter 0: distinct for
// every meter, so no two answers ever line up character for character.
inline int BusSkewBits(int index) {
  return 3 * index;
}
