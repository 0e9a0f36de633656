// The simulator's parts without a line: frame stream, pacing arithmetic, the meter's answers,
// the command line.

#include "driver/mbusframe.h"
#include "framestream.h"
#include "image/checksums.h"
#include "linepacer.h"
#include "meterdevice.h"
#include "simoptions.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace {

QString H(const QByteArray &b) {
  return QString::fromLatin1(b.toHex(' ').toUpper());
}

// The memory bytes of a read answer, checked to be a well-formed long frame first.
QByteArray ReadData(const QByteArray &answer) {
  // On failure this returns a marker text, so a comparison with the expected bytes fails visibly.
  ReceiveBuffer rb;
  rb.Append(answer);
  const AnswerFrame a = rb.FindAnswer();
  if (a.Kind != AnswerFrame::LongFrame || a.Start != 0 || a.FrameLength() != answer.size())
    return QByteArray("not a long frame");
  return rb.MemoryData(a);
}

} // namespace

TEST(FrameStream, FramesSplitAnywhereAndGarbageBetween) {
  const QByteArray a = BuildReadMemory(0xFE, 0, 11, 0x10F0);
  const QByteArray b = BuildLinkReset(0xFE);
  QByteArray damaged = BuildApplicationReset(0xFE);
  // The zeroed byte breaks the frame's checksum, so the stream must drop this whole frame.
  damaged[7] = char(0); // wrong checksum: dropped
  const QByteArray stream = Hex("00 16 E5 68 05") + a + damaged + Hex("10 10") + b;
  // The stream is split at every possible point across two feeds. Each split must still yield
  // exactly a and b, with nothing left pending.
  for (int cut = 0; cut <= stream.size(); ++cut) {
    FrameStream s;
    QList<QByteArray> got;
    s.Feed(QByteArrayView(stream).first(cut));
    while (auto f = s.Next())
      got.append(*f);
    s.Feed(QByteArrayView(stream).sliced(cut));
    while (auto f = s.Next())
      got.append(*f);
    ASSERT_EQ(got.size(), 2) << cut;
    EXPECT_EQ(got[0], a) << cut;
    EXPECT_EQ(got[1], b) << cut;
    EXPECT_FALSE(s.HasPartial()) << cut;
  }
}

TEST(LinePacer, BytesFollowTheLineRate) {
  LinePacer p(9600); // 11000 / 9600 = 1.1458 ms a byte
  p.Queue(QByteArray(10, 'x'), 100);
  EXPECT_EQ(p.NextDueMs(), 100);
  EXPECT_EQ(p.TakeDue(99).size(), 0);
  EXPECT_EQ(p.TakeDue(100).size(), 1); // byte 0 at 100
  // Byte k is due at 100 + k * 1.1458 ms, rounded up to the next whole millisecond.
  EXPECT_EQ(p.NextDueMs(), 102);       // byte 1 at 101.15 -> 102
  EXPECT_EQ(p.TakeDue(105).size(), 4); // bytes 1..4, the last due at 104.58 -> 105
  EXPECT_EQ(p.TakeDue(105).size(), 0);
  EXPECT_EQ(p.NextDueMs(), 106); // byte 5 at 105.73
  EXPECT_EQ(p.TakeDue(1000).size(), 5);
  EXPECT_TRUE(p.Idle());

  // Taken late, a burst starts when its first byte goes out and keeps the spacing.
  p.Queue(QByteArray(3, 'y'), 200);
  // Queued for 200 but taken at 207, the burst starts at 207. Its next bytes fall at 208.15 → 209
  // and 209.29 → 210.
  EXPECT_EQ(p.TakeDue(207).size(), 1);
  EXPECT_EQ(p.NextDueMs(), 209);
  EXPECT_EQ(p.TakeDue(209).size(), 1);
  EXPECT_EQ(p.TakeDue(210).size(), 1);

  // A second burst waits for the first to finish on the line.
  LinePacer q(2400); // 4.583 ms a byte
  q.Queue(QByteArray(4, 'a'), 0);
  q.Queue(QByteArray(2, 'b'), 1);
  EXPECT_EQ(q.TakeDue(0), "a");
  // The bytes of the first burst fall at 0, 4.58 → 5, 9.17 → 10 and 13.75 → 14.
  EXPECT_EQ(q.TakeDue(14), "aaa");
  EXPECT_EQ(q.NextDueMs(), 19); // end of 4 bytes: 18.33 -> 19
  EXPECT_EQ(q.TakeDue(19), "b");
  EXPECT_EQ(q.TakeDue(23), "");
  // The second b is due at 19 + 4.58 = 23.58, rounded up to 24.
  EXPECT_EQ(q.TakeDue(24), "b");
  EXPECT_TRUE(q.Idle());
}

TEST(MeterDevice, MemoryReadWriteAndTheModelField) {
  ManualClock clock;
  MeterDevice z7(MeterModel::Z7, clock);
  const QByteArray model = ReadData(z7.Handle(BuildReadMemory(0xFE, 0, 11, 0x10F0)).Bytes);
  EXPECT_EQ(model, QByteArray("\x08"
                              "7ZROKLEZ\0\0",
                              11));
  MeterDevice z8(MeterModel::Z8, clock);
  EXPECT_EQ(ReadData(z8.Handle(BuildReadMemory(0xFE, 0, 11, 0x10F0)).Bytes).mid(1, 8), "8ZROKLEZ");

  QByteArray block;
  for (int i = 0; i < 64; ++i)
    block.append(char(0xA0 ^ i));
  EXPECT_EQ(H(z7.Handle(BuildWriteMemory(0xFE, 0, 0x20000, block)).Bytes), "E5");
  EXPECT_EQ(ReadData(z7.Handle(BuildReadMemory(0xFE, 0, 64, 0x20000)).Bytes), block);
  EXPECT_EQ(ReadData(z7.Handle(BuildReadMemory(0xFE, 0, 4, 0x7F000000)).Bytes), QByteArray(4, '\0'))
      << "never written memory reads as zeros";

  // Load places bytes straight into memory. The loaded range ends at 0x0FC00 + 486 = 0x0FDE6, and
  // so does the 38-byte read from 0x0FDC0.
  z7.Memory().Load(0x0FC00, QByteArray(486, char(0x5A)));
  EXPECT_EQ(ReadData(z7.Handle(BuildReadMemory(0xFE, 0, 38, 0x0FDC0)).Bytes), QByteArray(38, char(0x5A)));
}

TEST(MeterDevice, AddressingAndSelection) {
  ManualClock clock;
  MeterDevice m(MeterModel::Z7, clock);
  m.Identity().Address = 5;
  m.Identity().IdBcd = 0x12345678;
  const QByteArray ack = Hex("E5");
  struct Case {
    const char *Name;
    QByteArray Frame;
    bool Answered;
  };
  // The cases run in order against one meter, since the selection state from one frame carries
  // into the next.
  const std::vector<Case> cases = {
      {"own address", BuildLinkReset(5), true},
      {"point to point 0xFE", BuildLinkReset(0xFE), true},
      {"other address", BuildLinkReset(6), false},
      {"broadcast: acts, never answers", BuildLinkReset(0xFF), false},
      {"0xFD before any selection", BuildApplicationReset(0xFD), false},
      {"select, other number", BuildSelectById(0x12345679), false},
      {"0xFD still not selected", BuildApplicationReset(0xFD), false},
      {"select, matching number", BuildSelectById(0x12345678), true},
      {"0xFD now answers", BuildApplicationReset(0xFD), true},
      {"select, other number deselects", BuildSelectById(0x87654321), false},
      {"0xFD no longer answers", BuildApplicationReset(0xFD), false},
      {"select, all wildcards", BuildSelectById(0xFFFFFFFF), true},
      {"select, digit wildcards", BuildSelectById(0x1234FFF8), true},
      {"select, digit wildcards not matching", BuildSelectById(0x1234FFF9), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(m.Handle(c.Frame).Bytes, c.Answered ? ack : QByteArray()) << c.Name;

  // The manufacturer field of the select frame must match unless it is the wildcard.
  QByteArray sel = Hex("68 0B 0B 68 73 FD 52 78 56 34 12 B6 2E FF FF");
  int length = 0;
  MBusCheckSum(sel, length, true);
  EXPECT_EQ(m.Handle(sel).Bytes, ack);
  // This frame differs from the one above only in a manufacturer byte, which is enough for it to
  // go unanswered.
  sel = Hex("68 0B 0B 68 73 FD 52 78 56 34 12 B7 2E FF FF");
  MBusCheckSum(sel, length, true);
  EXPECT_TRUE(m.Handle(sel).Bytes.isEmpty());

  // A broadcast write is carried out though nobody answers.
  EXPECT_TRUE(m.Handle(BuildWriteMemory(0xFF, 0, 0x10078, QByteArray(1, char(0x40)))).Bytes.isEmpty());
  // The broadcast is silent, yet the write still reaches memory.
  EXPECT_EQ(m.Memory().Byte(0x10078), 0x40);
}

// The mode a meter is put into is what a configuration read sees: the jumper bits of the mode
// byte, or the transport word with a USER_CONFIG checksum that still fits.
TEST(MeterDevice, ModesAsAReadSeesThem) {
  ManualClock clock;
  MeterDevice m(MeterModel::Z7, clock);
  const struct {
    MeterMode Mode;
    uint8_t Jumpers;
    uint16_t Transport;
  } cases[] = {{MeterMode::Service, 0x04, 0},
               {MeterMode::Adj, 0x02, 0},
               {MeterMode::Manufacture, 0x20, 0},
               {MeterMode::Transport, 0x00, 0x8001},
               {MeterMode::Normal, 0x00, 0}};
  for (const auto &c : cases) {
    m.SetMode(c.Mode);
    // SetMode shows up in the jumper bits of the mode byte and in the transport word of the
    // configuration image.
    EXPECT_EQ(m.Memory().Byte(meteraddr::ModeByte), c.Jumpers) << int(c.Mode);
    ConfigurationImage image = m.Image();
    EXPECT_EQ(uint16_t(image.MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG), c.Transport) << int(c.Mode);
    EXPECT_FALSE(CheckUserConfigCrc(&image)) << int(c.Mode);
  }
}

TEST(SimOptions, CommandLine) {
  QString error;
  auto cmd = ParseSimCommandLine({"z7-meter-sim"}, &error);
  ASSERT_TRUE(cmd);
  // With no arguments the defaults apply: 2400 baud, 20 ms latency and the Z7 model.
  EXPECT_EQ(cmd->Options.Baud, 2400);
  EXPECT_EQ(cmd->Options.LatencyMs, 20);
  EXPECT_EQ(cmd->Options.Model, MeterModel::Z7);

  // Both the "--name value" and "--name=value" forms are accepted, and repeated --fault options
  // are collected in order.
  cmd = ParseSimCommandLine({"z7-meter-sim", "--model", "z8", "--baud=9600", "--latency-ms", "0", "--address",
                             "250", "--fault", "noanswer:2", "--fault=gap:40", "--stats", "/tmp/x.json",
                             "--mode", "Service"},
                            &error);
  ASSERT_TRUE(cmd) << error.toStdString();
  EXPECT_EQ(cmd->Options.Model, MeterModel::Z8);
  EXPECT_EQ(cmd->Options.Baud, 9600);
  EXPECT_EQ(cmd->Options.LatencyMs, 0);
  EXPECT_EQ(cmd->Options.Address, 250);
  ASSERT_EQ(cmd->Options.Faults.size(), 2);
  EXPECT_EQ(cmd->Options.Faults[0].Kind, SimFault::NoAnswer);
  EXPECT_EQ(cmd->Options.Faults[0].N, 2);
  EXPECT_EQ(cmd->Options.Faults[1].N, 40);
  EXPECT_EQ(cmd->StatsFile, "/tmp/x.json");
  EXPECT_EQ(cmd->Options.Mode, MeterMode::Service);

  for (const QStringList &bad : QList<QStringList>{{"--model", "Z9"},
                                                   {"--baud", "fast"},
                                                   {"--baud", "0"},
                                                   {"--address", "251"},
                                                   {"--latency-ms"},
                                                   {"--fault", "gap"},
                                                   {"--fault", "slowreset:3"},
                                                   {"--fault", "fire"},
                                                   {"--mode", "sleep"},
                                                   {"--colour"}}) {
    // The error text is cleared for each case, so a message left from the previous case does not
    // count.
    error.clear();
    EXPECT_FALSE(ParseSimCommandLine(QStringList{"z7-meter-sim"} + bad, &error))
        << bad.join(' ').toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
}
