// Several simulated meters on one line: each answers only its own address or selection, and the
// answers of several meters collide as on a wired bus.

#include "buscollision.h"
#include "driver/mbusframe.h"
#include "driver/meter_scan.h"
#include "metersim.h"
#include "simoptions.h"
#include "test_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Short local name for ClassifyLineAnswer.
LineAnswer Classify(const QByteArray &bytes) {
  return ClassifyLineAnswer(bytes);
}

// The slave end of the simulator's pty, read until the line has been quiet for a while.
class InputLine {
public:
  // Opened non-blocking and without becoming the controlling terminal; raw mode keeps bytes such
  // as 0x0D unchanged. If open fails, FFd stays -1 and Ok reports it.
  explicit InputLine(const QString &path) {
    FFd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    tcgetattr(FFd, &t);
    cfmakeraw(&t);
    tcsetattr(FFd, TCSANOW, &t);
  }
  ~InputLine() { ::close(FFd); }
  bool Ok() const { return FFd >= 0; }
  // Writes the whole request, then collects every byte that follows until the answer is over.
  QByteArray Exchange(const QByteArray &request) {
    EXPECT_EQ(::write(FFd, request.constData(), size_t(request.size())), request.size());
    QByteArray got;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    // The simulated meters answer within a few ms at 115200 baud; the answer has ended when the
    // line has been quiet for 300 ms (generous: a loaded machine pauses processes), or at once
    // when it is a complete long frame.
    while (quiet.elapsed() < 300 && total.elapsed() < 5000 && ClassifyLineAnswer(got) != LineAnswer::Frame) {
      // Gives this thread's Qt event loop up to 5 ms between reads.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      char buf[512];
      // With O_NONBLOCK, read returns -1 when nothing is waiting; only real bytes are kept and
      // restart the quiet timer.
      const ssize_t n = ::read(FFd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, n);
        quiet.restart();
      }
    }
    return got;
  }

private:
  int FFd = -1;
};

// One raw byte, e.g. 0xE5 for a single-character acknowledgement.
QByteArray Ch(uint8_t c) {
  return QByteArray(1, char(c));
}

} // namespace

// A lone answer with no delay reaches the master byte for byte.
TEST(BusCollision, ASingleAnswerPassesUnchanged) {
  const QByteArray frame = Hex("68 03 03 68 08 05 72 7F 16");
  EXPECT_EQ(CollideOnBus({{frame, 0}}), frame);
  EXPECT_EQ(CollideOnBus({{Ch(0xE5), 0}}), Ch(0xE5));
}

TEST(BusCollision, TwoAcknowledgementsNeverReadAsOne) {
  // Whatever the two meters' delays, the master never reads a lone clean 0xE5.
  for (int skew = 1; skew <= 40; ++skew) {
    const QByteArray got = CollideOnBus({{Ch(0xE5), 0}, {Ch(0xE5), skew}});
    EXPECT_NE(got, Ch(0xE5)) << "skew " << skew;
    EXPECT_FALSE(got.isEmpty()) << "skew " << skew;
  }
}

TEST(BusCollision, CollidingFramesFailTheirChecksum) {
  // Builds an RSP_UD whose length field 0x0F counts C, A, CI, 4 id bytes and 8 data bytes;
  // MBusCheckSum fills in the length used to trim the frame.
  auto rsp = [](uint8_t a, uint32_t id) {
    QByteArray f = Hex("68 0F 0F 68 08");
    f.append(char(a)).append(char(0x72)).append(BcdIdBytes(id)).append(Hex("B6 2E 01 04 00 00 00 00"));
    int length = 0;
    MBusCheckSum(f, length, true);
    f.truncate(length);
    return f;
  };
  struct Case {
    int A1, A2;
    uint32_t Id1, Id2;
  };
  const Case cases[] = {
      {0, 1, 0x12345678, 0x12345679}, {3, 4, 0x12345681, 0x12345682}, {0, 9, 0x12345678, 0x12345687}};
  for (const Case &c : cases) {
    const QByteArray f1 = rsp(uint8_t(c.A1), c.Id1), f2 = rsp(uint8_t(c.A2), c.Id2);
    ASSERT_EQ(Classify(f1), LineAnswer::Frame);
    // Skews of one and nine character times, plus 11 and 22.
    for (int skew : {BusSkewBits(1), BusSkewBits(9), 11, 22}) {
      const QByteArray got = CollideOnBus({{f1, 0}, {f2, skew}});
      EXPECT_EQ(Classify(got), LineAnswer::Garbled)
          << "addresses " << c.A1 << "/" << c.A2 << " skew " << skew;
    }
  }
}

// Ten meters: index i has address 3 + i and id 12345678 + i in BCD, so address 5 is meter 2 and
// address 12 is meter 9. Broadcast 0xFE and a select matching several meters make their answers
// collide; "F" in a select id matches any digit, so 1234568F picks 80..87. Selecting an id nobody
// has leaves 0xFD unanswered, and FFFFFFF8 matches only 12345678.
TEST(SimBus, EachMeterAnswersItsOwnAddressAndSelection) {
  MeterSimOptions o;
  o.Baud = 115200;
  o.LatencyMs = 1;
  o.Meters = 10;
  o.Address = 3;
  MeterSim sim(o);
  ASSERT_EQ(sim.MeterCount(), 10);
  ASSERT_TRUE(sim.Open());
  InputLine line(sim.SlavePath());
  ASSERT_TRUE(line.Ok());

  // Primary addresses 3..12, identification numbers 12345678..12345687.
  EXPECT_EQ(sim.Meter(9).Identity().Address, 12);
  EXPECT_EQ(sim.Meter(9).Identity().IdBcd, 0x12345687u);

  struct Case {
    const char *What;
    QByteArray Request;
    LineAnswer Expected;
    int Meter = -1; // whose RSP_UD a frame must be
  };
  const Case cases[] = {
      {"link reset of address 5", BuildLinkReset(5), LineAnswer::Ack},
      {"link reset of address 2 (nobody)", BuildLinkReset(2), LineAnswer::Nothing},
      {"link reset of address 13 (nobody)", BuildLinkReset(13), LineAnswer::Nothing},
      {"REQ_UD2 of address 5", BuildRequestData(0x7B, 5), LineAnswer::Frame, 2},
      {"REQ_UD2 of address 12", BuildRequestData(0x7B, 12), LineAnswer::Frame, 9},
      {"link reset to every meter", BuildLinkReset(0xFE), LineAnswer::Garbled},
      {"select 1234568F (80..87)", BuildSelectById(0x1234568F), LineAnswer::Garbled},
      {"REQ_UD2 of the eight selected", BuildRequestData(0x7B, 0xFD), LineAnswer::Garbled},
      {"select 12345685", BuildSelectById(0x12345685), LineAnswer::Ack},
      {"REQ_UD2 of the selected one", BuildRequestData(0x7B, 0xFD), LineAnswer::Frame, 7},
      {"select 12345699 (nobody)", BuildSelectById(0x12345699), LineAnswer::Nothing},
      {"REQ_UD2 after a select that matched nobody", BuildRequestData(0x5B, 0xFD), LineAnswer::Nothing},
      {"select FFFFFFF8 (only 12345678)", BuildSelectById(0xFFFFFFF8), LineAnswer::Ack},
  };
  for (const Case &c : cases) {
    const QByteArray got = line.Exchange(c.Request);
    EXPECT_EQ(Classify(got), c.Expected) << c.What << ": " << got.toHex(' ').toStdString();
    if (c.Meter >= 0 && Classify(got) == LineAnswer::Frame) {
      // In a long frame byte 5 is the A field and bytes 7..10 the BCD id.
      EXPECT_EQ(uint8_t(got[5]), sim.Meter(c.Meter).Identity().Address) << c.What;
      EXPECT_EQ(got.mid(7, 4), BcdIdBytes(sim.Meter(c.Meter).Identity().IdBcd)) << c.What;
    }
  }
}

// Accepted counts are 1..250, and address + meters - 1 may not pass 250: 241 + 9 = 250 passes, 242
// + 9 = 251 fails.
TEST(SimBus, MetersOption) {
  struct Case {
    QStringList Args;
    bool Ok;
    int Meters;
  };
  const Case cases[] = {
      {{"--meters", "10"}, true, 10},
      {{"--meters=1"}, true, 1},
      {{"--meters", "250"}, true, 250},
      {{"--meters", "0"}, false, 0},
      {{"--meters", "251"}, false, 0},
      {{"--meters", "ten"}, false, 0},
      {{"--address", "241", "--meters", "10"}, true, 10},
      {{"--address", "242", "--meters", "10"}, false, 0}, // address 251 would be needed
  };
  for (const Case &c : cases) {
    QString error;
    const auto cmd = ParseSimCommandLine(QStringList{"z7-meter-sim"} + c.Args, &error);
    EXPECT_EQ(bool(cmd), c.Ok) << c.Args.join(' ').toStdString() << ": " << error.toStdString();
    if (cmd && c.Ok) {
      EXPECT_EQ(cmd->Options.Meters, c.Meters);
    }
  }
}

// BcdAdd adds in decimal per BCD digit, so 0x99 + 1 gives 0x100; a result past eight digits, or a
// non-BCD digit such as A, gives no value.
TEST(SimBus, BcdAdd) {
  EXPECT_EQ(BcdAdd(0x12345678, 9), 0x12345687u);
  EXPECT_EQ(BcdAdd(0x00000099, 1), 0x00000100u);
  EXPECT_EQ(BcdAdd(0x99999990, 9), 0x99999999u);
  EXPECT_FALSE(BcdAdd(0x99999990, 10));
  EXPECT_FALSE(BcdAdd(0x1234567A, 1));
}
