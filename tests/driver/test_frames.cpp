/*
 * Tests the M-Bus frame layer. It covers builders for each frame kind byte for byte, the checksum
 * helper, the data index that alternates REQ_UD2 control values, log lines and BCD identification
 * numbers. It also covers ReceiveBuffer, which finds, checks and matches answers as bytes arrive.
 * The receive tests build long frames with correct checksums and feed bytes in pieces, showing
 * that an answer counts only when it is whole.
 */
#include "driver/mbusframe.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Uppercase hex with spaces, so a failing comparison shows readable bytes.
QString H(const QByteArray &b) {
  return QString::fromLatin1(b.toHex(' ').toUpper());
}

struct FrameCase {
  const char *Name;
  QByteArray Built;
  const char *Expected;
};

} // namespace

TEST(Frames, EveryKindHasItsExactBytes) {
  const QByteArray data64 = [] {
    QByteArray d;
    for (int i = 0; i < 64; ++i)
      d.append(char(i));
    return d;
  }();
  const std::vector<FrameCase> cases = {
      {"link reset", BuildLinkReset(0xFE), "10 40 FE 3E 16"},
      {"select by id", BuildSelectById(0x12345678), "68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF D2 16"},
      {"application reset", BuildApplicationReset(0x05), "68 03 03 68 73 05 50 C8 16"},
      {"application reset with parameter", BuildApplicationReset(0xFE, 0x50, 0x60),
       "68 04 04 68 73 FE 50 60 21 16"},
      {"REQ_UD2", BuildRequestData(0x7B, 0xFE), "10 7B FE 79 16"},
      {"integrator reset", BuildResetIntegrators(0xFE), "68 04 04 68 53 FE 50 B0 51 16"},
      {"memory read", BuildReadMemory(0xFE, 0, 4, 0x01003A),
       "68 0A 0A 68 73 FE A1 0F 00 04 3A 00 01 00 60 16"},
      {"memory write", BuildWriteMemory(0xFE, 0, 0x2100C, QByteArray("\x00\x00\xAA", 3)),
       "68 0C 0C 68 53 FE A2 0F 00 0C 10 02 00 00 00 AA CA 16"},
      {"archive select, current data", BuildSelectArchive(0xFE, std::nullopt), "68 03 03 68 73 FE 50 C1 16"},
      {"archive select, days", BuildSelectArchive(0xFE, 0x30), "68 04 04 68 73 FE 50 30 F1 16"},
      {"archive data selection", BuildSelectArchiveData(0xFE, QByteArray("\xC8\xFF\x7F\x6D", 4), 0x7B),
       "68 07 07 68 73 FE 51 C8 FF 7F 6D 75 16"},
      {"archive data, nothing selected", BuildSelectArchiveData(0xFE, {}, 0x5B), "10 5B FE 59 16"},
      {"set device id", BuildSetDeviceId(0xFE, 0x87654321), "68 09 09 68 53 FE 51 0C 79 21 43 65 87 77 16"},
      {"set M-Bus address", BuildSetMBusAddress(0xFE, 5), "68 06 06 68 73 FE 51 01 7A 05 42 16"},
      {"pulse value 1", BuildSetPulseValue(1, 0xFE, 0x13, 0x01020304),
       "68 0A 0A 68 53 FE 51 84 40 13 04 03 02 01 83 16"},
      {"pulse value 2", BuildSetPulseValue(2, 0xFE, 0x13, 0x01020304),
       "68 0B 0B 68 53 FE 51 84 80 40 13 04 03 02 01 03 16"},
      {"set date time", BuildSetDateTime(0xFE, 0x12345678), "68 09 09 68 53 FE 51 04 6D 78 56 34 12 27 16"},
      {"get date time", BuildGetDateTime(0xFE), "68 07 07 68 73 FE 51 C8 FF 7F 6D 75 16"},
      {"get pulse input 1", BuildGetPulseInput(1, 0xFE), "68 07 07 68 73 FE 51 C8 FF 3F 7E 46 16"},
      {"get pulse input 2", BuildGetPulseInput(2, 0xFE), "68 07 07 68 73 FE 51 C8 BF 7F 7E 46 16"},
  };
  for (const FrameCase &c : cases)
    EXPECT_EQ(H(c.Built), H(Hex(c.Expected))) << c.Name;

  // L = 9 + data size: C, A, CI, two tag bytes and a four-byte address. So 64 bytes give 73
  // (0x49), the frame is 73 + 6 = 79 bytes, and the data starts at index 13.
  const QByteArray w = BuildWriteMemory(0xFE, 0, 0x1000, data64);
  ASSERT_EQ(w.size(), 79);
  EXPECT_EQ(uint8_t(w[1]), 0x49);
  EXPECT_EQ(w.mid(13, 64), data64);
}

// MaxWriteData bytes give a frame of MaxWriteData + 15 bytes, and one byte more gives an empty
// frame. Pulse output 3 and pulse input 0 are out of range and also give empty frames.
TEST(Frames, FramesThatCannotBeCarriedAreEmpty) {
  EXPECT_EQ(BuildWriteMemory(0xFE, 0, 0, QByteArray(mbus::MaxWriteData, 'x')).size(),
            mbus::MaxWriteData + 15);
  EXPECT_TRUE(BuildWriteMemory(0xFE, 0, 0, QByteArray(mbus::MaxWriteData + 1, 'x')).isEmpty());
  EXPECT_TRUE(BuildSetPulseValue(3, 0xFE, 0x13, 1).isEmpty());
  EXPECT_TRUE(BuildGetPulseInput(0, 0xFE).isEmpty());
}

// With true the helper appends checksum and stop byte and sets length to the whole frame. With
// false it verifies and sets length to the bytes before the checksum: 3 for the short frame, 14
// for the 16-byte long frame.
TEST(Frames, CheckSumBuildsChecksAndNeverLeavesItsStorage) {
  QByteArray f = Hex("10 40 FE");
  int length = 0;
  MBusCheckSum(f, length, true);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(H(f), "10 40 FE 3E 16");
  EXPECT_TRUE(MBusCheckSum(f, length, false));
  EXPECT_EQ(length, 3);

  QByteArray good = Hex("68 0A 0A 68 73 FE A1 0F 00 04 3A 00 01 00 60 16");
  EXPECT_TRUE(MBusCheckSum(good, length, false));
  EXPECT_EQ(length, 14);
  good[14] = char(0x61);
  EXPECT_FALSE(MBusCheckSum(good, length, false));

  // An L claiming more bytes than the storage holds: no read or write past it.
  uint8_t storage[8] = {0x68, 0xF0, 0xF0, 0x68, 1, 2, 3, 4};
  // L 0xF0 claims far more than 6 or 8 bytes, so both calls fail and storage[6] keeps its value.
  EXPECT_FALSE(MBusCheckSum(std::span<uint8_t>(storage, 6), length, true));
  EXPECT_EQ(storage[6], 3);
  EXPECT_FALSE(MBusCheckSum(std::span<uint8_t>(storage, 8), length, false));
}

// Starts at 0x7B, toggles to 0x5B and back on each accepted long frame, and Restart returns it to
// 0x7B. Only the frame kinds listed in expected restart it.
TEST(Frames, DataIdxRestartsAndFlips) {
  DataIndex idx;
  EXPECT_EQ(idx.Value, 0x7B);
  idx.OnLongFrameAccepted();
  EXPECT_EQ(idx.Value, 0x5B);
  idx.OnLongFrameAccepted();
  EXPECT_EQ(idx.Value, 0x7B);
  idx.OnLongFrameAccepted();
  idx.Restart();
  EXPECT_EQ(idx.Value, 0x7B);
  for (int k = 0; k < FrameKindCount; ++k) {
    const bool expected = k == 2 || k == 6 || k == 10 || k == 15 || k == 16 || k == 17;
    EXPECT_EQ(RestartsDataIdx(FrameKind(k)), expected) << k;
  }
}

// Each log line begins with a carriage return. Memory lines add the address in uppercase hex
// without leading zeros and the length in decimal.
TEST(Frames, LogLines) {
  EXPECT_EQ(FrameLogLine(FrameKind::InitSlave), "\rInit communication");
  EXPECT_EQ(FrameLogLine(FrameKind::InitArchive), "\rInit communication");
  EXPECT_EQ(FrameLogLine(FrameKind::ApplicationReset), "\rInit data");
  EXPECT_EQ(FrameLogLine(FrameKind::RequestArchiveData), "\rReading data");
  EXPECT_EQ(FrameLogLine(FrameKind::ReadMemory, 0xFC40, 64), "\rReading device memory Addr=FC40 length=64");
  EXPECT_EQ(FrameLogLine(FrameKind::WriteMemory, 0x1003A, 4), "\rWriting to device memory Addr=1003A length=4");
  EXPECT_EQ(FrameLogLine(FrameKind::SelectArchive), "\rInit archive data");
  EXPECT_EQ(FrameLogLine(FrameKind::SetMBusAddress), "\rChanging MBus address");
  EXPECT_EQ(FrameLogLine(FrameKind::SetPulseValue1), "\rChanging pulse output 1 start value");
  EXPECT_EQ(FrameLogLine(FrameKind::SetPulseValue2), "\rChanging pulse output 2 start value");
  for (FrameKind silent : {FrameKind::None, FrameKind::ResetIntegratorsAndArchive, FrameKind::SelectArchiveData, FrameKind::SetDeviceId,
                                FrameKind::SetDateTime, FrameKind::GetDateTime, FrameKind::GetPulseInput1, FrameKind::GetPulseInput2})
    EXPECT_TRUE(FrameLogLine(silent).isEmpty()) << int(silent);
}

// Surrounding spaces are trimmed. Empty text, more than 8 digits, non-digits, a sign or an inner
// space are rejected. The bytes are least significant first.
TEST(Frames, IdentificationNumbers) {
  EXPECT_EQ(IdTextToBcd(u"12345678"), 0x12345678u);
  EXPECT_EQ(H(BcdIdBytes(*IdTextToBcd(u"12345678"))), "78 56 34 12");
  EXPECT_EQ(IdTextToBcd(u" 42 "), 0x42u);
  EXPECT_EQ(IdTextToBcd(u"00000000"), 0u);
  for (const char16_t *bad : {u"", u"123456789", u"12AB5678", u"-1234567", u"12 34"})
    EXPECT_FALSE(IdTextToBcd(bad).has_value()) << QString::fromUtf16(bad).toStdString();

  for (const char *text : {"0", "1", "12345678", "99999999", "00001000"}) {
    const QByteArray b = BcdIdBytes(*IdTextToBcd(QString::fromLatin1(text)));
    EXPECT_EQ(BcdIdFromBytes(reinterpret_cast<const uint8_t *>(b.data())), QByteArray(text).toLongLong())
        << text;
  }
  // A top nibble of F makes the result negative: 56 34 12 F7 gives -7123456.
  const QByteArray negative = Hex("56 34 12 F7");
  EXPECT_EQ(BcdIdFromBytes(reinterpret_cast<const uint8_t *>(negative.data())), -7123456);
  const QByteArray nonDigits = Hex("0A 00 00 00"); // nibbles above 9 count with their value
  EXPECT_EQ(BcdIdFromBytes(reinterpret_cast<const uint8_t *>(nonDigits.data())), 10);
}

namespace {

// Start is the expected index of the frame in the buffer, and LastSent is the request whose echo
// should be skipped.
struct AnswerCase {
  const char *Name;
  QByteArray Bytes;
  AnswerFrame::Type Kind;
  int Start = 0;
  QByteArray LastSent = {};
};

// A memory-read answer whose 0x0F tag is followed by four data bytes.
const QByteArray ReadAnswer = Hex("68 08 08 68 08 FE A1 0F 01 02 03 04 C0 16");

} // namespace

// A frame with a bad checksum ends the scan and hides a later good frame. A frame without its stop
// byte is skipped, and the scan goes on to index 14. A request equal to LastSent is skipped as an
// echo.
TEST(Receive, FindAnswerTable) {
  const QByteArray request = BuildReadMemory(0xFE, 0, 4, 0x1003A);
  QByteArray badCs = ReadAnswer;
  badCs[12] = char(0x00);
  QByteArray noStop = ReadAnswer;
  noStop[13] = char(0x17);
  const std::vector<AnswerCase> cases = {
      {"frame alone", ReadAnswer, AnswerFrame::LongFrame, 0},
      {"garbage before the frame", Hex("00 68 13 FF 10 40") + ReadAnswer, AnswerFrame::LongFrame, 6},
      {"incomplete frame", ReadAnswer.left(13), AnswerFrame::None},
      {"bad checksum", badCs, AnswerFrame::None},
      {"bad checksum hides a later good frame", badCs + ReadAnswer, AnswerFrame::None},
      {"no stop byte: not a frame, scan goes on", noStop + ReadAnswer, AnswerFrame::LongFrame, 14},
      {"two frames: the first", ReadAnswer + BuildReadMemory(1, 0, 1, 0), AnswerFrame::LongFrame, 0},
      {"single acknowledgement", Hex("E5"), AnswerFrame::Acknowledge},
      {"FF 12 34", Hex("FF 12 34"), AnswerFrame::Acknowledge},
      {"12 E5", Hex("12 E5"), AnswerFrame::Acknowledge},
      {"E5 12", Hex("E5 12"), AnswerFrame::None},
      {"nothing", {}, AnswerFrame::None},
      {"short frame is never an answer", BuildLinkReset(0xFE), AnswerFrame::None},
      {"echo of the request skipped", request + ReadAnswer, AnswerFrame::LongFrame, int(request.size()), request},
      {"echo alone is no answer", request, AnswerFrame::None, 0, request},
      {"echo then acknowledgement", request + Hex("E5"), AnswerFrame::Acknowledge, 0, request},
      {"a different frame is no echo", ReadAnswer, AnswerFrame::LongFrame, 0, request},
      {"68 at the end: look-ahead stays inside", Hex("01 68"), AnswerFrame::None},
      {"68 L L at the end", Hex("68 03 03"), AnswerFrame::None},
  };
  for (const AnswerCase &c : cases) {
    ReceiveBuffer rb;
    rb.Append(c.Bytes);
    const AnswerFrame a = rb.FindAnswer(c.LastSent);
    EXPECT_EQ(a.Kind, c.Kind) << c.Name;
    if (c.Kind == AnswerFrame::LongFrame && a.Kind == AnswerFrame::LongFrame) {
      EXPECT_EQ(a.Start, c.Start) << c.Name;
      // FrameBytes must return the frame alone, and MemoryData the bytes after the 0x0F tag.
      EXPECT_EQ(rb.FrameBytes(a), ReadAnswer) << c.Name;
      EXPECT_EQ(H(rb.MemoryData(a)), "01 02 03 04") << c.Name;
    }
  }
}

// The frame sits at index 3 after 00 E5 68. At each cut the prefix alone must not yield a long
// frame, while the whole stream must.
TEST(Receive, AnswerSplitAtEveryPositionIsFoundOnlyWhenWhole) {
  const QByteArray stream = Hex("00 E5 68") + ReadAnswer;
  for (int cut = 0; cut < stream.size(); ++cut) {
    ReceiveBuffer rb;
    rb.Append(stream.left(cut));
    const AnswerFrame partial = rb.FindAnswer();
    rb.Append(stream.mid(cut));
    const AnswerFrame whole = rb.FindAnswer();
    EXPECT_EQ(whole.Kind, AnswerFrame::LongFrame) << cut;
    EXPECT_EQ(whole.Start, 3) << cut;
    EXPECT_NE(partial.Kind, AnswerFrame::LongFrame) << cut;
  }
}

// Limit is 1000. An append that reaches exactly 1000 bytes is kept, and one that would pass it
// restarts collection with only the new bytes. Reads outside the collected bytes return zero.
TEST(Receive, CollectionRestartsAndKeepsTheNewestBytes) {
  ReceiveBuffer rb;
  rb.Append(QByteArray(990, 'a'));
  EXPECT_EQ(rb.RecIndex(), 990);
  rb.Append(QByteArray(10, 'b')); // exactly 1000: no restart
  EXPECT_EQ(rb.RecIndex(), 1000);
  rb.Append(ReadAnswer); // would pass 1000: restart
  EXPECT_EQ(rb.RecIndex(), ReadAnswer.size());
  EXPECT_EQ(rb.FindAnswer().Start, 0);
  EXPECT_EQ(rb.At(rb.RecIndex()), 0) << "bytes beyond RecIndex read as zero";
  EXPECT_EQ(rb.At(-1), 0);
  EXPECT_EQ(rb.At(5000), 0);

  // One block larger than the whole buffer: only its newest 1000 bytes survive.
  QByteArray huge(3000, char(0x55));
  huge.append(ReadAnswer);
  rb.Clear();
  rb.Append(huge);
  EXPECT_EQ(rb.RecIndex(), ReceiveBuffer::Limit);
  EXPECT_EQ(rb.Collected(), huge.right(ReceiveBuffer::Limit));
  const AnswerFrame a = rb.FindAnswer();
  ASSERT_EQ(a.Kind, AnswerFrame::LongFrame);
  EXPECT_EQ(a.Start, ReceiveBuffer::Limit - ReadAnswer.size());

  rb.Clear();
  EXPECT_EQ(rb.RecIndex(), 0);
  EXPECT_EQ(rb.FindAnswer().Kind, AnswerFrame::None);
}

namespace {

// A long frame with a correct checksum: C, A, CI and the data.
QByteArray Long(uint8_t c, uint8_t ci, const QByteArray &data) {
  // L counts C, A and CI plus the data, and MBusCheckSum appends checksum and stop byte.
  QByteArray f = Hex("68 00 00 68");
  f[1] = f[2] = char(3 + data.size());
  f.append(char(c)).append(char(0xFE)).append(char(ci)).append(data);
  int length = 0;
  MBusCheckSum(f, length, true);
  return f.left(length);
}

// The memory-read answer of `n` bytes: the 0x0F tag, then the memory.
QByteArray MemoryAnswer(int n) {
  // L = 4 + n, so n = 64 gives L 68 and 74 bytes.
  return Long(0x08, 0xA1, QByteArray(1, char(0x0F)) + QByteArray(n, char(0x11)));
}

// An RSP_UD telegram with the 12-byte long header and one record.
QByteArray Telegram(uint8_t c = 0x08, uint8_t ci = 0x72) {
  return Long(c, ci, Hex("78 56 34 12 2D 2C 1B 04 2A 00 00 00 04 06 39 30 00 00"));
}

} // namespace

// A memory answer must carry exactly the asked byte count. A frame with C 0x53 (PRM set) is
// rejected as coming from a master. 0xE5 fits only Acknowledge and TelegramOrEnd, and nothing fits
// Nothing.
TEST(Receive, AnAnswerFitsOnlyTheKindItsRequestExpects) {
  using E = AnswerExpectation;
  struct Case {
    const char *Name;
    QByteArray Bytes;
    E Expect;
    bool Fits;
  };
  const std::vector<Case> cases = {
      {"memory answer of the asked size", MemoryAnswer(64), {E::MemoryData, 64}, true},
      {"memory answer shorter than asked (a late answer to a shorter read)", MemoryAnswer(10),
       {E::MemoryData, 64}, false},
      {"memory answer longer than asked", MemoryAnswer(65), {E::MemoryData, 64}, false},
      {"0xE5 to a memory read", Hex("E5"), {E::MemoryData, 4}, false},
      {"telegram to a memory read", Telegram(), {E::MemoryData, 18}, false},
      {"telegram to a data request", Telegram(), {E::Telegram, 0}, true},
      {"telegram with ACD and DFC set", Telegram(0x38), {E::Telegram, 0}, true},
      {"telegram with CI 0x76", Telegram(0x08, 0x76), {E::Telegram, 0}, true},
      {"memory answer to a data request", MemoryAnswer(64), {E::Telegram, 0}, false},
      {"frame from a master (PRM set) to a data request", Telegram(0x53), {E::Telegram, 0}, false},
      {"0xE5 to a data request", Hex("E5"), {E::Telegram, 0}, false},
      {"0xE5 to an archive request: no more telegrams", Hex("E5"), {E::TelegramOrEnd, 0}, true},
      {"telegram to an archive request", Telegram(), {E::TelegramOrEnd, 0}, true},
      {"0xE5 where an acknowledgement is expected", Hex("E5"), {E::Acknowledge, 0}, true},
      {"long frame where an acknowledgement is expected", MemoryAnswer(4), {E::Acknowledge, 0}, false},
      {"0xE5 when nothing was sent", Hex("E5"), {E::Nothing, 0}, false},
  };
  for (const Case &c : cases) {
    ReceiveBuffer rb;
    rb.Append(c.Bytes);
    EXPECT_EQ(rb.Fits(rb.FindAnswer(), c.Expect), c.Fits) << c.Name;
  }
}

// Both an echo and leading noise may come before a complete long frame, but noise before 0xE5 is
// not complete. 68 E5 is read as the start of a long frame.
TEST(Receive, AnAnswerIsCompleteAtItsFrameEndOnlyWhenWholeValidAndExpected) {
  using E = AnswerExpectation;
  const QByteArray request = BuildReadMemory(0xFE, 0, 64, 0xFC00);
  QByteArray badCs = MemoryAnswer(64);
  badCs[badCs.size() - 2] = char(badCs[badCs.size() - 2] + 1);
  struct Case {
    const char *Name;
    QByteArray Bytes;
    E Expect;
    bool Complete;
  };
  const std::vector<Case> cases = {
      {"whole memory answer", MemoryAnswer(64), {E::MemoryData, 64}, true},
      {"echo, then the whole answer", request + MemoryAnswer(64), {E::MemoryData, 64}, true},
      {"noise, then the whole answer", Hex("00 2A 55") + MemoryAnswer(64), {E::MemoryData, 64}, true},
      {"answer without its stop byte", MemoryAnswer(64).chopped(1), {E::MemoryData, 64}, false},
      {"bad checksum", badCs, {E::MemoryData, 64}, false},
      {"answer of another size", MemoryAnswer(10), {E::MemoryData, 64}, false},
      {"our echo alone", request, {E::MemoryData, 64}, false},
      {"0xE5 alone", Hex("E5"), {E::Acknowledge, 0}, true},
      {"echo, then 0xE5", request + Hex("E5"), {E::Acknowledge, 0}, true},
      {"noise, then 0xE5: left to the silence", Hex("00 2A 55 E5"), {E::Acknowledge, 0}, false},
      {"start of a long frame whose L is 0xE5", Hex("68 E5"), {E::Acknowledge, 0}, false},
      {"0xE5 to a data request", Hex("E5"), {E::Telegram, 0}, false},
      {"whole telegram", Telegram(), {E::Telegram, 0}, true},
      {"0xE5 ending an archive", Hex("E5"), {E::TelegramOrEnd, 0}, true},
      {"nothing sent", MemoryAnswer(64), {E::Nothing, 0}, false},
  };
  for (const Case &c : cases) {
    ReceiveBuffer rb;
    rb.Append(c.Bytes);
    EXPECT_EQ(rb.CompleteAnswer(request, c.Expect), c.Complete) << c.Name;
  }

  // Split at every position: complete only once the last byte is in, and then the same frame the
  // silence would have taken.
  const QByteArray stream = request + Hex("00") + MemoryAnswer(64);
  for (int cut = 1; cut <= stream.size(); ++cut) {
    ReceiveBuffer rb;
    rb.Append(stream.left(cut));
    EXPECT_EQ(rb.CompleteAnswer(request, {E::MemoryData, 64}), cut == stream.size()) << cut;
  }
}

// Once the header is in, the lack is L + 6 minus the bytes held: 68 + 6 - 4 = 70. An echo still
// arriving counts its own missing bytes, and unequal L fields mean no frame, so 0.
TEST(Receive, TheFrameUnderWayTellsHowManyBytesItStillLacks) {
  const QByteArray request = BuildReadMemory(0xFE, 0, 64, 0xFC00);
  const QByteArray answer = MemoryAnswer(64); // L = 68: 74 bytes in all
  ASSERT_EQ(answer.size(), 74);
  struct Case {
    const char *Name;
    QByteArray Bytes;
    int Lacking;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, 0},
      {"start byte only: length unknown", answer.left(1), 0},
      {"header in", answer.left(4), 70},
      {"all but the stop byte", answer.chopped(1), 1},
      {"whole answer", answer, 0},
      {"our echo whole, answer header in", request + answer.left(4), 70},
      {"our echo under way", request.left(6), int(request.size()) - 6},
      {"noise, then the header", Hex("00 2A") + answer.left(10), 64},
      {"header whose L fields differ: no frame", Hex("68 10 11 68 00 00"), 0},
      {"0xE5", Hex("E5"), 0},
  };
  for (const Case &c : cases) {
    ReceiveBuffer rb;
    rb.Append(c.Bytes);
    EXPECT_EQ(rb.BytesToComplete(), c.Lacking) << c.Name;
  }
}
