#pragma once
// M-Bus link-layer frames (EN 13757-2) as this tool sends them, and the recognition of a meter's
// answer in the bytes collected after a send. Everything here is a pure function of its arguments
// except ReceiveBuffer, which owns the bytes collected since the last send; none of it touches the
// serial line, the log or the clock.

#include "core/mbus_codec.h" // BCD, date and time codings of the data records
#include "driver/frame_kinds.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// Fixed bytes of the link layer.
namespace mbus {
constexpr uint8_t Ack = 0xE5;
constexpr uint8_t ShortStart = 0x10;
constexpr uint8_t LongStart = 0x68;
constexpr uint8_t Stop = 0x16;

// C field.
constexpr uint8_t C_SND_NKE = 0x40;
constexpr uint8_t C_SND_UD = 0x53;
constexpr uint8_t C_SND_UD_FCB = 0x73;
constexpr uint8_t C_REQ_UD2 = 0x5B;
constexpr uint8_t C_REQ_UD2_FCB = 0x7B;
constexpr uint8_t C_RSP_UD = 0x08;

// A field: 0..250 primary addresses; the rest have link-layer meanings.
constexpr uint8_t A_Secondary = 0xFD;    // the slave selected by secondary address
constexpr uint8_t A_PointToPoint = 0xFE; // every slave answers (one meter on the line)
constexpr uint8_t A_Broadcast = 0xFF;    // every slave acts, none answers

// CI field.
constexpr uint8_t CI_ApplicationReset = 0x50;
constexpr uint8_t CI_DataSend = 0x51;
constexpr uint8_t CI_Select = 0x52;
constexpr uint8_t CI_RspUdVariable = 0x72;
constexpr uint8_t CI_ReadMemory = 0xA1;
constexpr uint8_t CI_WriteMemory = 0xA2;
// The constant that follows the CI of both memory requests.
constexpr uint8_t MemoryRequestTag = 0x0F;

// Application-reset subcodes besides the archives' (data/archive_period_table.h).
constexpr uint8_t SubResetIntegrators = 0xB0;

// L is one byte: a long frame carries at most 255 bytes from C to the last data byte, and a memory
// write therefore at most 255 - 9 data bytes.
constexpr int MaxL = 255;
constexpr int MaxWriteData = MaxL - 9;
// The chunk size of chunked memory transfers.
constexpr int MemoryChunk = 64;

} // namespace mbus

// Checks, or with `build` completes, a frame in place.
// For a long frame (frame[0] == 0x68) `length` := frame[1] + 4 and the sum runs over bytes 4 ..
// length-1; for anything else `length` := 3 and the sum runs over bytes 1 .. 2. Returns whether the
// 8-bit sum equals frame[length]. With `build` the sum is then written to frame[length], 0x16 to
// frame[length + 1] and `length` grows by 2, the count of bytes to send.
// The span is the frame's storage: a frame whose bytes would lie outside it is never read or
// written past its end; bytes missing for the check make the check fail, and a build that does not
// fit writes nothing and returns false.
bool MBusCheckSum(std::span<uint8_t> frame, int &length, bool build);
// The same on a byte array, which a build extends as needed to hold CS and the stop byte.
bool MBusCheckSum(QByteArray &frame, int &length, bool build);

// The frame-count state of REQ_UD2 (the C byte of the short request frame).
// Application reset, set-date-time, set-pulse-value and archive-select frames restart it at 0x7B;
// every long frame accepted as an answer flips bit 0x20.
struct DataIndex {
  uint8_t Value = mbus::C_REQ_UD2_FCB;
  void Restart() { Value = mbus::C_REQ_UD2_FCB; }
  void OnLongFrameAccepted() { Value ^= 0x20; }
};
// Whether building the frame of `kind` restarts the frame-count state.
bool RestartsDataIdx(FrameKind kind);

// ---- Frame builders. Each returns the complete frame, checksum and stop byte included.

// Link reset SND_NKE: 10 40 A CS 16.
QByteArray BuildLinkReset(uint8_t a);
// Select by secondary address (CI 0x52) to A = 0xFD with the identification number in BCD
// (`bcdId` as the 32-bit value whose bytes go out least significant first); manufacturer, version
// and medium are the wildcard 0xFF.
QByteArray BuildSelectById(uint32_t bcdId);
// Application reset (CI 0x50) without a subcode.
QByteArray BuildApplicationReset(uint8_t a);
// Application reset with a parameter: P0 goes out as CI, P1 as subcode.
QByteArray BuildApplicationReset(uint8_t a, uint8_t p0, uint8_t p1);
// REQ_UD2 short frame: 10 DataIdx A CS 16.
QByteArray BuildRequestData(uint8_t dataIdx, uint8_t a);
// Integrator (and archive) reset: application reset with subcode 0xB0, C = SND_UD.
QByteArray BuildResetIntegrators(uint8_t a);
// Maker's memory read of `count` bytes of memory type `type` at `address`.
QByteArray BuildReadMemory(uint8_t a, uint8_t type, uint8_t count, uint32_t address);
// Maker's memory write of `data` at `address`. Empty when `data` holds more than MaxWriteData
// bytes (no single frame can carry it).
QByteArray BuildWriteMemory(uint8_t a, uint8_t type, uint32_t address, QByteArrayView data);
// Archive select: application reset, with the subcode when given.
QByteArray BuildSelectArchive(uint8_t a, std::optional<uint8_t> subcode);
// Archive data selection: a data send of the selection bytes, or, with no selection bytes, the
// REQ_UD2 short frame. Empty when the selection does not fit one frame.
QByteArray BuildSelectArchiveData(uint8_t a, QByteArrayView selection, uint8_t dataIdx);
// Set identification number: data send of DIF 0x0C VIF 0x79 and the 4 BCD bytes.
QByteArray BuildSetDeviceId(uint8_t a, uint32_t bcdId);
// Set primary address: data send of DIF 0x01 VIF 0x7A and the new address.
QByteArray BuildSetMBusAddress(uint8_t a, uint8_t newAddress);
// Set start value of pulse input 1 or 2 (`input`), `vif` being the input's VIF byte. Input 1 uses
// DIF 0x84 DIFE 0x40, input 2 DIF 0x84 DIFE 0x80 0x40. Empty for any other input number.
QByteArray BuildSetPulseValue(int input, uint8_t a, uint8_t vif, uint32_t value);
// Set date and time: data send of DIF 0x04 VIF 0x6D and the type F word.
QByteArray BuildSetDateTime(uint8_t a, uint32_t typeF);
// Selection of the date-and-time record for the next REQ_UD2.
QByteArray BuildGetDateTime(uint8_t a);
// Selection of the pulse-input 1 or 2 record for the next REQ_UD2. Empty for another input.
QByteArray BuildGetPulseInput(int input, uint8_t a);

// The communication-log line written just before the frame of `kind` is sent; empty for kinds
// that log none. `address` and `count` fill the memory request lines.
QString FrameLogLine(FrameKind kind, uint32_t address = 0, uint32_t count = 0);

// ---- Identification numbers.

// The 8-digit identification number typed by a user, as the 32-bit BCD value (the digit text read
// as a hexadecimal number: "12345678" -> 0x12345678, sent as 78 56 34 12). Only 1 to 8 decimal
// digits, surrounded by blanks at most, are a number; anything else gives nothing.
std::optional<uint32_t> IdTextToBcd(QStringView text);
// The 4 bytes of a BCD identification number, least significant first.
QByteArray BcdIdBytes(uint32_t bcdId);
// An identification number read back from 4 received bytes (least significant first).
inline int64_t BcdIdFromBytes(const uint8_t *bytes) {
  return mbus::BcdToInt64(bytes, 4);
}

// ---- Receiving.

// What the step that was sent accepts as its answer. An answer of another kind (a late answer to an
// earlier request, a frame of another meter or operation) counts as none.
struct AnswerExpectation {
  enum Type {
    Nothing,       // no frame is outstanding
    Acknowledge,   // 0xE5
    MemoryData,    // a memory-read answer with exactly DataBytes bytes of memory
    Telegram,      // RSP_UD with the variable data structure (long header)
    TelegramOrEnd, // the same, or 0xE5 (an archive with no more telegrams)
  };
  Type Kind = Nothing;
  int DataBytes = 0; // MemoryData: the byte count the request asked for
};

// What FindAnswer recognised.
struct AnswerFrame {
  enum Type { None, LongFrame, Acknowledge };
  Type Kind = None;
  int Start = 0; // long frame: offset of its first 0x68
  int L = 0;     // long frame: its L field
  int FrameLength() const { return L + 6; }
};

// The bytes collected since the last send (RecBuffer, RecIndex).
class ReceiveBuffer {
public:
  static constexpr int Capacity = 1001;
  // Collection restarts at the start of the buffer when it would pass this count.
  static constexpr int Limit = 1000;

  // Appends one received block. When the block would take the count past Limit the collection
  // restarts at the start of the buffer (the bytes so far are dropped); a block longer than Limit
  // keeps only its newest Limit bytes.
  void Append(const uint8_t *data, int size);
  void Append(QByteArrayView bytes) {
    Append(reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()));
  }
  // Zeros the buffer and the count.
  void Clear();

  int RecIndex() const { return FRecIndex; }
  // The collected byte at `i`; 0 for any position outside the collected bytes.
  uint8_t At(int i) const { return i >= 0 && i < FRecIndex && i < Capacity ? FBuf[size_t(i)] : 0; }
  QByteArray Collected() const { return QByteArray(reinterpret_cast<const char *>(FBuf.data()), FRecIndex); }

  // Classifies the collected bytes. The first well-formed long frame (0x68 L L 0x68 ... CS 0x16)
  // with a correct checksum is the answer; bytes before it are skipped, and so is a frame identical
  // to `lastSent` (a level converter echoing the request). A candidate whose length runs past the
  // collected bytes, or whose checksum is wrong, ends the search with nothing recognised. Without a
  // frame, the collected bytes are an acknowledgement when the last one is 0xE5 or the first is 0xFF.
  AnswerFrame FindAnswer(QByteArrayView lastSent = {}) const;

  // The whole accepted long frame (L + 6 bytes).
  QByteArray FrameBytes(const AnswerFrame &a) const;
  // The memory contents of an accepted read answer: L - 4 bytes from frame offset 8.
  QByteArray MemoryData(const AnswerFrame &a) const;

  // Whether the answer `a` found in these bytes is of the kind `expect` names: a long frame that is
  // a memory-read answer carrying exactly the bytes asked for (L - 4 == DataBytes), or an RSP_UD
  // telegram (C function 8, CI 0x72 or 0x76 with the 12-byte long header); an acknowledgement
  // where one is expected.
  bool Fits(const AnswerFrame &a, const AnswerExpectation &expect) const;

  // The frame-end rule: whether the collected bytes already hold the complete answer the step
  // expects, so that it can be handled now instead of after the inter-frame silence. That is a
  // long frame FindAnswer accepts and Fits, or a single 0xE5 (after nothing but the echo of
  // `lastSent`) where an acknowledgement is expected. Anything else (partial, noise before an
  // acknowledgement, a bad checksum, another kind) leaves the decision to the silence.
  bool CompleteAnswer(QByteArrayView lastSent, const AnswerExpectation &expect) const;

  // How many bytes the long frame being collected still lacks: its header (0x68 L L 0x68) has
  // arrived and tells its length. 0 when no such frame is under way (nothing collected, noise,
  // a complete frame, a single character).
  int BytesToComplete() const;

private:
  std::array<uint8_t, Capacity> FBuf{};
  int FRecIndex = 0;
};
