/*
 * Builds the M-Bus link-layer frames this tool sends, and recognises a meter's answer among the
 * bytes collected after a send. Every builder assembles the C, A, CI and data fields and hands
 * them to Long or Short. These pass the frame through Finish, which lets MBusCheckSum append the
 * checksum and stop byte. On receipt, ReceiveBuffer::Append collects the bytes and FindAnswer
 * locates the first checksummed long frame that is not the echo of the last send. Fits then
 * matches that frame against the expected kind, while CompleteAnswer and BytesToComplete decide
 * whether collection can end before the inter-frame silence.
 */
#include "driver/mbusframe.h"

#include <algorithm>
#include <cstring>

// Example: a frame 68 03 03 68 C A CI of size 9 gives length 7, sums bytes 4..6 and compares the
// sum with frame[7]. A build writes the sum there and 0x16 at frame[8], leaving length 9. An empty
// span reports the short-frame length 3 and fails.
bool MBusCheckSum(std::span<uint8_t> frame, int &length, bool build) {
  const int size = int(frame.size());
  if (size == 0) {
    length = 3;
    return false;
  }
  int first;
  if (frame[0] == mbus::LongStart) {
    // With only the start byte present, L reads as 0 and the length is 4; the loop guard i < size
    // keeps every read inside the span.
    length = (size > 1 ? frame[1] : 0) + 4;
    first = 4;
  } else {
    length = 3;
    first = 1;
  }
  uint8_t sum = 0;
  for (int i = first; i < length && i < size; ++i)
    sum = uint8_t(sum + frame[size_t(i)]);
  const bool complete = length <= size; // every summed byte present
  // The checksum byte must exist as well, hence length < size on top of complete.
  const bool match = complete && length < size && frame[size_t(length)] == sum;
  if (build) {
    // A build needs room for both the checksum and the stop byte; otherwise nothing is written and
    // length keeps its value without the +2.
    if (!complete || length + 2 > size)
      return false;
    frame[size_t(length)] = sum;
    frame[size_t(length) + 1] = mbus::Stop;
    length += 2;
  }
  return match;
}

bool MBusCheckSum(QByteArray &frame, int &length, bool build) {
  // Before a build, grows the array to the frame size computed as in the span version (L + 4 or 3,
  // plus 2), zero-filled, so the span build has room; a check never resizes.
  if (build && !frame.isEmpty()) {
    const int needed =
        (uint8_t(frame[0]) == mbus::LongStart && frame.size() > 1 ? uint8_t(frame[1]) + 4 : 3) + 2;
    if (frame.size() < needed)
      frame.resize(needed, '\0');
  }
  return MBusCheckSum(std::span<uint8_t>(reinterpret_cast<uint8_t *>(frame.data()), size_t(frame.size())),
                      length, build);
}

// MeterDriver::BuildFrame calls this for the kind it is about to send and, on true, restarts
// DataIdx before a REQ_UD2 C byte is taken from it.
bool RestartsDataIdx(FrameKind kind) {
  switch (kind) {
  case FrameKind::ApplicationReset:
  case FrameKind::ResetIntegratorsAndArchive:
  case FrameKind::SelectArchive:
  case FrameKind::SetPulseValue1:
  case FrameKind::SetPulseValue2:
  case FrameKind::SetDateTime:
    return true;
  default:
    return false;
  }
}

namespace {

// Completes a frame whose bytes up to the last data byte are given.
QByteArray Finish(QByteArray frame) {
  // The given bytes end at the last data byte; the QByteArray overload grows them, and truncate
  // keeps exactly the checksummed, stop-terminated length.
  int length = 0;
  MBusCheckSum(frame, length, true);
  frame.truncate(length);
  return frame;
}

QByteArray Short(uint8_t c, uint8_t a) {
  QByteArray f;
  f.append(char(mbus::ShortStart)).append(char(c)).append(char(a));
  return Finish(f);
}

// A long frame of C, A, CI and `data`; empty when it cannot be carried.
QByteArray Long(uint8_t c, uint8_t a, uint8_t ci, QByteArrayView data) {
  // L counts C, A and CI plus the data, so 7 data bytes give L = 10 and a 16-byte frame. More than
  // 252 data bytes would need L above 255; these yield an empty array, which
  // MeterDriver::OnTimeOut ends the chain on.
  const qsizetype l = data.size() + 3;
  if (l > mbus::MaxL)
    return {};
  QByteArray f;
  f.reserve(l + 6);
  // The long header carries L twice between two start bytes.
  f.append(char(mbus::LongStart)).append(char(l)).append(char(l)).append(char(mbus::LongStart));
  f.append(char(c)).append(char(a)).append(char(ci)).append(data);
  return Finish(f);
}

// Least significant byte first: 0x12345678 appends 78 56 34 12.
void AppendLe32(QByteArray &b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray BuildLinkReset(uint8_t a) {
  return Short(mbus::C_SND_NKE, a);
}

QByteArray BuildSelectById(uint32_t bcdId) {
  QByteArray d = BcdIdBytes(bcdId);
  // The ID's 4 bytes plus four 0xFF give 8 data bytes, so L = 11.
  d.append(4, char(0xFF));
  return Long(mbus::C_SND_UD_FCB, mbus::A_Secondary, mbus::CI_Select, d);
}

QByteArray BuildApplicationReset(uint8_t a) {
  return Long(mbus::C_SND_UD_FCB, a, mbus::CI_ApplicationReset, {});
}

QByteArray BuildApplicationReset(uint8_t a, uint8_t p0, uint8_t p1) {
  // P0 replaces the CI; BuildSelectArchive passes CI_ApplicationReset as P0 with the subcode as
  // P1.
  const char sub = char(p1);
  return Long(mbus::C_SND_UD_FCB, a, p0, QByteArrayView(&sub, 1));
}

// dataIdx goes out as the C field, so the frame-count bit held in DataIndex travels in it.
QByteArray BuildRequestData(uint8_t dataIdx, uint8_t a) {
  return Short(dataIdx, a);
}

QByteArray BuildResetIntegrators(uint8_t a) {
  const char sub = char(mbus::SubResetIntegrators);
  return Long(mbus::C_SND_UD, a, mbus::CI_ApplicationReset, QByteArrayView(&sub, 1));
}

// The data are the tag, the type, the count and 4 address bytes: 7 bytes, so L = 10.
QByteArray BuildReadMemory(uint8_t a, uint8_t type, uint8_t count, uint32_t address) {
  QByteArray d;
  d.append(char(mbus::MemoryRequestTag)).append(char(type)).append(char(count));
  AppendLe32(d, address);
  return Long(mbus::C_SND_UD_FCB, a, mbus::CI_ReadMemory, d);
}

QByteArray BuildWriteMemory(uint8_t a, uint8_t type, uint32_t address, QByteArrayView data) {
  // At the limit of 246 bytes, the tag, the type and 4 address bytes add 6, and C, A and CI add 3,
  // making L = 255.
  if (data.size() > mbus::MaxWriteData)
    return {};
  QByteArray d;
  d.append(char(mbus::MemoryRequestTag)).append(char(type));
  AppendLe32(d, address);
  d.append(data);
  return Long(mbus::C_SND_UD, a, mbus::CI_WriteMemory, d);
}

QByteArray BuildSelectArchive(uint8_t a, std::optional<uint8_t> subcode) {
  if (!subcode)
    return BuildApplicationReset(a);
  return BuildApplicationReset(a, mbus::CI_ApplicationReset, *subcode);
}

QByteArray BuildSelectArchiveData(uint8_t a, QByteArrayView selection, uint8_t dataIdx) {
  // A selection longer than 252 bytes makes Long return an empty array.
  if (selection.isEmpty())
    return BuildRequestData(dataIdx, a);
  return Long(mbus::C_SND_UD_FCB, a, mbus::CI_DataSend, selection);
}

QByteArray BuildSetDeviceId(uint8_t a, uint32_t bcdId) {
  QByteArray d("\x0C\x79", 2);
  d.append(BcdIdBytes(bcdId));
  return Long(mbus::C_SND_UD, a, mbus::CI_DataSend, d);
}

QByteArray BuildSetMBusAddress(uint8_t a, uint8_t newAddress) {
  QByteArray d("\x01\x7A", 2);
  d.append(char(newAddress));
  return Long(mbus::C_SND_UD_FCB, a, mbus::CI_DataSend, d);
}

// Only inputs 1 and 2 have a DIF/DIFE prefix; any other number returns an empty frame before
// anything is built.
QByteArray BuildSetPulseValue(int input, uint8_t a, uint8_t vif, uint32_t value) {
  QByteArray d;
  if (input == 1)
    d = QByteArray("\x84\x40", 2);
  else if (input == 2)
    d = QByteArray("\x84\x80\x40", 3);
  else
    return {};
  d.append(char(vif));
  AppendLe32(d, value);
  return Long(mbus::C_SND_UD, a, mbus::CI_DataSend, d);
}

QByteArray BuildSetDateTime(uint8_t a, uint32_t typeF) {
  QByteArray d("\x04\x6D", 2);
  AppendLe32(d, typeF);
  return Long(mbus::C_SND_UD, a, mbus::CI_DataSend, d);
}

QByteArray BuildGetDateTime(uint8_t a) {
  return Long(mbus::C_SND_UD_FCB, a, mbus::CI_DataSend, QByteArray("\xC8\xFF\x7F\x6D", 4));
}

QByteArray BuildGetPulseInput(int input, uint8_t a) {
  if (input == 1)
    return Long(mbus::C_SND_UD_FCB, a, mbus::CI_DataSend, QByteArray("\xC8\xFF\x3F\x7E", 4));
  if (input == 2)
    return Long(mbus::C_SND_UD_FCB, a, mbus::CI_DataSend, QByteArray("\xC8\xBF\x7F\x7E", 4));
  return {};
}

// Each line begins with \r to open a new log line; the memory lines print the address in
// upper-case hex, so address 416 with count 64 gives Addr=1A0 length=64.
QString FrameLogLine(FrameKind kind, uint32_t address, uint32_t count) {
  switch (kind) {
  case FrameKind::InitSlave:
  case FrameKind::InitArchive:
    return QStringLiteral("\rInit communication");
  case FrameKind::ApplicationReset:
    return QStringLiteral("\rInit data");
  case FrameKind::RequestData:
  case FrameKind::RequestArchiveData:
    return QStringLiteral("\rReading data");
  case FrameKind::ReadMemory:
    // "ilgis" (Lithuanian: length) is the byte count; the log line keeps its old wording.
    return QStringLiteral("\rReading device memory Addr=%1 length=%2")
        .arg(QString::number(address, 16).toUpper())
        .arg(count);
  case FrameKind::WriteMemory:
    return QStringLiteral("\rWriting to device memory Addr=%1 length=%2")
        .arg(QString::number(address, 16).toUpper())
        .arg(count);
  case FrameKind::SelectArchive:
    return QStringLiteral("\rInit archive data");
  case FrameKind::SetMBusAddress:
    return QStringLiteral("\rChanging MBus address");
  case FrameKind::SetPulseValue1:
    return QStringLiteral("\rChanging pulse output 1 start value");
  case FrameKind::SetPulseValue2:
    return QStringLiteral("\rChanging pulse output 2 start value");
  default:
    return {};
  }
}

// Each digit becomes one nibble and earlier digits shift up, so "0042" yields 0x42; eight digits
// fill the 32 bits exactly, so none is shifted out.
std::optional<uint32_t> IdTextToBcd(QStringView text) {
  const QStringView t = text.trimmed();
  if (t.isEmpty() || t.size() > 8)
    return std::nullopt;
  uint32_t v = 0;
  for (QChar ch : t) {
    if (ch < u'0' || ch > u'9')
      return std::nullopt;
    v = (v << 4) | uint32_t(ch.unicode() - u'0');
  }
  return v;
}

QByteArray BcdIdBytes(uint32_t bcdId) {
  QByteArray b;
  AppendLe32(b, bcdId);
  return b;
}

// With Limit 1000: when 990 bytes are held and a 20-byte block arrives, the index resets to 0 and
// the block lands at the start. A 1500-byte block resets the index and keeps its last 1000 bytes,
// so memcpy stays within Capacity.
void ReceiveBuffer::Append(const uint8_t *data, int size) {
  if (size <= 0 || data == nullptr)
    return;
  if (FRecIndex + size > Limit)
    FRecIndex = 0;
  if (size > Limit) {
    data += size - Limit;
    size = Limit;
  }
  std::memcpy(FBuf.data() + FRecIndex, data, size_t(size));
  FRecIndex += size;
}

void ReceiveBuffer::Clear() {
  FBuf.fill(0);
  FRecIndex = 0;
}

// Probes use At, which returns 0 beyond the collected bytes, so a header or stop test past the end
// simply fails.
AnswerFrame ReceiveBuffer::FindAnswer(QByteArrayView lastSent) const {
  AnswerFrame answer;
  int p = 0;
  while (p < FRecIndex) {
    if (At(p) == mbus::LongStart && At(p + 3) == mbus::LongStart && At(p + 1) == At(p + 2)) {
      const int l = At(p + 1);
      // l + 6 counts the 4 header bytes, the L bytes, CS and the stop byte; L = 10 needs 16 bytes
      // from p.
      if (l + 6 > FRecIndex - p)
        return answer; // incomplete: the rest has not arrived
      // Without a stop byte at its end this is no frame; the scan moves one byte on and looks for
      // another header.
      if (At(p + l + 5) != mbus::Stop) {
        ++p;
        continue;
      }
      // The candidate lies wholly inside the collected bytes; check it in a copy so the check
      // can never touch the buffer.
      std::array<uint8_t, mbus::MaxL + 6> frame{};
      std::memcpy(frame.data(), FBuf.data() + p, size_t(l) + 6);
      int length = 0;
      if (!MBusCheckSum(std::span<uint8_t>(frame.data(), size_t(l) + 6), length, false))
        return answer;
      if (!lastSent.isEmpty() && lastSent.size() == l + 6 &&
          std::memcmp(lastSent.data(), frame.data(), size_t(l) + 6) == 0) {
        // The echo is skipped whole, so a meter's answer after it is found next.
        p += l + 6; // our own request echoed back
        continue;
      }
      answer.Kind = AnswerFrame::LongFrame;
      answer.Start = p;
      answer.L = l;
      return answer;
    }
    // An acknowledgement is only taken at the last collected byte: a single E5 after skipped bytes
    // counts, but E5 followed by further bytes does not.
    if (FRecIndex - p < 2 && (At(p) == mbus::Ack || At(0) == 0xFF)) {
      answer.Kind = AnswerFrame::Acknowledge;
      return answer;
    }
    ++p;
  }
  return answer;
}

// Example: 68 0A 0A 68 53 01 collected gives length 16, so 10 bytes are still missing. A header
// whose frame lacks its stop byte is not skipped whole; the scan moves on by one.
int ReceiveBuffer::BytesToComplete() const {
  // Skip whole frames first (our own echo among them): the frame under way is the last header
  // whose length runs past the collected bytes.
  int p = 0;
  while (p + 4 <= FRecIndex) {
    if (At(p) == mbus::LongStart && At(p + 3) == mbus::LongStart && At(p + 1) == At(p + 2)) {
      const int length = At(p + 1) + 6;
      if (length > FRecIndex - p)
        return length - (FRecIndex - p);
      if (At(p + length - 1) == mbus::Stop) {
        p += length;
        continue;
      }
    }
    ++p;
  }
  return 0;
}

// An answer not lying wholly inside the collected bytes yields an empty array rather than a
// partial frame.
QByteArray ReceiveBuffer::FrameBytes(const AnswerFrame &a) const {
  if (a.Kind != AnswerFrame::LongFrame || a.Start < 0 || a.Start + a.FrameLength() > FRecIndex)
    return {};
  return QByteArray(reinterpret_cast<const char *>(FBuf.data()) + a.Start, a.FrameLength());
}

QByteArray ReceiveBuffer::MemoryData(const AnswerFrame &a) const {
  const QByteArray f = FrameBytes(a);
  // Offset 8 skips the 4 header bytes, C, A, CI and one more byte; the L - 4 bytes up to CS are
  // returned, so L = 68 gives 64 bytes.
  if (f.size() < 10 || a.L < 4)
    return {};
  return f.mid(8, a.L - 4);
}

bool ReceiveBuffer::Fits(const AnswerFrame &a, const AnswerExpectation &expect) const {
  switch (a.Kind) {
  case AnswerFrame::None:
    return false;
  case AnswerFrame::Acknowledge:
    return expect.Kind == AnswerExpectation::Acknowledge || expect.Kind == AnswerExpectation::TelegramOrEnd;
  case AnswerFrame::LongFrame:
    break;
  }
  if (a.Start < 0 || a.Start + a.FrameLength() > FRecIndex)
    return false;
  switch (expect.Kind) {
  case AnswerExpectation::MemoryData:
    // A 64-byte chunk request fits only an answer with L = 68.
    return a.L >= 4 && a.L - 4 == expect.DataBytes;
  case AnswerExpectation::Telegram:
  case AnswerExpectation::TelegramOrEnd: {
    // EN 13757-2: a slave's RSP_UD has the PRM bit clear and function code 8 (ACD and DFC may be
    // set). EN 13757-3: CI 0x72 / 0x76 carry the variable data structure after a 12-byte header.
    const uint8_t c = At(a.Start + 4), ci = At(a.Start + 6);
    // Masking with 0x4F keeps PRM and the low four function bits, so ACD (0x20) and DFC (0x10) are
    // ignored; L of at least 15 covers C, A, CI and the 12-byte header.
    return (c & 0x4F) == mbus::C_RSP_UD && (ci == mbus::CI_RspUdVariable || ci == 0x76) && a.L >= 3 + 12;
  }
  default:
    return false;
  }
}

bool ReceiveBuffer::CompleteAnswer(QByteArrayView lastSent, const AnswerExpectation &expect) const {
  if (FRecIndex <= 0 || expect.Kind == AnswerExpectation::Nothing)
    return false;
  // A trailing E5 counts only when it is the sole byte or follows exactly the echo of lastSent: a
  // 5-byte echoed short request then E5 gives before = 5, compared byte for byte.
  if (At(FRecIndex - 1) == mbus::Ack &&
      (expect.Kind == AnswerExpectation::Acknowledge || expect.Kind == AnswerExpectation::TelegramOrEnd)) {
    const int before = FRecIndex - 1;
    return before == 0 || (before == lastSent.size() && std::memcmp(FBuf.data(), lastSent.data(), size_t(before)) == 0);
  }
  const AnswerFrame a = FindAnswer(lastSent);
  return a.Kind == AnswerFrame::LongFrame && Fits(a, expect);
}
