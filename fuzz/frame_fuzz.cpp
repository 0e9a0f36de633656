// libFuzzer target of the answer recognition: any bytes arriving in chunks of any size after one of
// the requests the driver sends. After every chunk the frame-end rule and the silence rule are asked
// about the collected bytes, and what they find is checked:
//  - a long frame found lies wholly inside the collected bytes, is well formed (68 L L 68 ... 16)
//    with a correct checksum, and is not the echo of the request;
//  - an answer complete at its frame end is one the silence rule accepts at that moment too, and a
//    memory answer carries exactly the bytes asked for;
//  - once a long frame is complete, later bytes never change which frame the silence rule takes
//    (unless the collection restarted because the buffer was full).
// Built by fuzz/build.sh; test_fuzz (tests/fuzz) also runs it over its seeds in fuzz/corpus/.

#include "driver/mbusframe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

// The request, chosen by the first input byte, and what it expects.
QByteArray Request(uint8_t pick, uint8_t count, AnswerExpectation &expect) {
  switch (pick % 5) {
  case 0:
    expect = {AnswerExpectation::Acknowledge, 0};
    return BuildLinkReset(0xFE);
  case 1:
    expect = {AnswerExpectation::MemoryData, count};
    return BuildReadMemory(0xFE, 0, count, 0xFC00);
  case 2:
    expect = {AnswerExpectation::Telegram, 0};
    return BuildRequestData(0x7B, 0xFE);
  case 3:
    expect = {AnswerExpectation::TelegramOrEnd, 0};
    return BuildRequestData(0x5B, 0xFE);
  default:
    expect = {AnswerExpectation::Acknowledge, 0};
    return BuildWriteMemory(0xFE, 0, 0x21000, QByteArray(count % 70, char(count)));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return 0;
  AnswerExpectation expect;
  const QByteArray request = Request(data[0], data[1] % 65, expect);
  // Chunk sizes come from the low bits of a seed that walks along the input.
  uint32_t seed = data[2];
  data += 3;
  size -= 3;

  ReceiveBuffer rb;
  bool frameDone = false;
  AnswerFrame done;
  size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(size - at, 1 + (seed >> 16) % 97);
    const int before = rb.RecIndex();
    rb.Append(data + at, int(chunk));
    at += chunk;
    const bool restarted = rb.RecIndex() < before + int(chunk);

    const AnswerFrame a = rb.FindAnswer(request);
    if (a.Kind == AnswerFrame::LongFrame) {
      Check(a.Start >= 0 && a.L >= 0 && a.Start + a.FrameLength() <= rb.RecIndex());
      QByteArray f = rb.FrameBytes(a);
      Check(f.size() == a.FrameLength());
      Check(uint8_t(f[0]) == 0x68 && uint8_t(f[3]) == 0x68 && f[1] == f[2] && uint8_t(f[1]) == a.L);
      Check(uint8_t(f.back()) == 0x16);
      int length = 0;
      Check(MBusCheckSum(f, length, false));
      Check(f != request);
      const QByteArray memory = rb.MemoryData(a);
      Check(a.L < 4 ? memory.isEmpty() : memory.size() == a.L - 4);
    }
    const bool fits = rb.Fits(a, expect);
    const bool complete = rb.CompleteAnswer(request, expect);
    if (complete)
      Check(fits); // the frame-end rule never takes what the silence rule would refuse
    if (fits && a.Kind == AnswerFrame::LongFrame && expect.Kind == AnswerExpectation::MemoryData)
      Check(rb.MemoryData(a).size() == expect.DataBytes);

    if (restarted)
      frameDone = false;
    if (frameDone) {
      Check(a.Kind == AnswerFrame::LongFrame && a.Start == done.Start && a.L == done.L);
    } else if (complete && a.Kind == AnswerFrame::LongFrame) {
      frameDone = true;
      done = a;
    }
  }
  return 0;
}
