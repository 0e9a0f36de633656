// The simulator on a real pseudo-terminal, in this thread's event loop, talked to through the
// slave device as the tool would. Real time: kept short.

#include "driver/mbusframe.h"
#include "metersim.h"
#include "test_util.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

// The master's end: the slave device opened raw, every received byte stamped with its arrival.
class PtyClient {
public:
  explicit PtyClient(const QString &path) {
    // Opened non-blocking so OnReadable can drain until EAGAIN. If the open fails, FFd stays -1,
    // Ok() reports false, and nothing else is set up.
    FFd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0)
      return;
    termios t{};
    tcgetattr(FFd, &t);
    // Raw mode passes every byte through unchanged, with no line editing or translation.
    cfmakeraw(&t);
    tcsetattr(FFd, TCSANOW, &t);
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
    // Times are counted from construction, so only differences between them matter.
    FClock.start();
  }
  ~PtyClient() {
    // The notifier is destroyed before close, so it never watches a closed descriptor.
    FNotifier.reset();
    if (FFd >= 0)
      ::close(FFd);
  }
  bool Ok() const { return FFd >= 0; }
  bool HungUp() const { return FHungUp; }

  void Send(const QByteArray &bytes) {
    // A short write fails the test. Being an ASSERT in a void function, it returns only from Send.
    ASSERT_EQ(::write(FFd, bytes.constData(), size_t(bytes.size())), bytes.size());
  }

  // Sends `request` and collects until an answer is recognised or `timeoutMs` pass. Returns all
  // bytes received. The event loop runs without pauses, so arrival times are exact to the
  // scheduler's wake-up.
  QByteArray Exchange(const QByteArray &request, int timeoutMs = 500) {
    // Clears the previous exchange, so Received and Times hold this answer alone.
    Received.clear();
    Times.clear();
    Send(request);
    QEventLoop loop;
    // While FLoop is set, OnReadable quits the loop as soon as a full answer is seen; otherwise
    // the timer ends it. It is reset after exec so later reads never touch the destroyed loop.
    FLoop = &loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    FLoop = nullptr;
    return Received;
  }

  QByteArray Received;
  QList<qint64> Times; // arrival of each byte, ns

private:
  void OnReadable() {
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(FFd, buf, sizeof buf);
      if (n > 0) {
        const qint64 t = FClock.nsecsElapsed();
        // All bytes from one read share a single timestamp.
        Received.append(buf, n);
        for (ssize_t i = 0; i < n; ++i)
          Times.append(t);
        // The whole of Received is parsed again on each read, so an answer that arrives in several
        // pieces is still recognised.
        ReceiveBuffer rb;
        rb.Append(Received);
        if (FLoop && rb.FindAnswer().Kind != AnswerFrame::None)
          FLoop->quit();
        continue;
      }
      // A return of 0 or EIO means the simulator closed its end. The notifier is disabled so it
      // stops firing on the dead descriptor. Any other error, such as EAGAIN, just ends the drain.
      if (n == 0 || (n < 0 && errno == EIO)) {
        FHungUp = true;
        FNotifier->setEnabled(false);
        if (FLoop)
          FLoop->quit();
      }
      break;
    }
  }
  int FFd = -1;
  bool FHungUp = false;
  QEventLoop *FLoop = nullptr;
  std::unique_ptr<QSocketNotifier> FNotifier;
  QElapsedTimer FClock;
};

// A high line rate and 1 ms latency keep the real-time tests short.
MeterSimOptions Fast() {
  MeterSimOptions o;
  o.Baud = 115200;
  o.LatencyMs = 1;
  return o;
}

} // namespace

TEST(SimPty, ModelReadWriteReadBackAndSelect) {
  MeterSim sim(Fast());
  QString error;
  ASSERT_TRUE(sim.Open(&error)) << error.toStdString();
  PtyClient c(sim.SlavePath());
  ASSERT_TRUE(c.Ok());

  const QByteArray answer = c.Exchange(BuildReadMemory(0xFE, 0, 11, 0x10F0));
  ReceiveBuffer rb;
  rb.Append(answer);
  const AnswerFrame a = rb.FindAnswer();
  ASSERT_EQ(a.Kind, AnswerFrame::LongFrame);
  EXPECT_EQ(a.Start, 0);
  EXPECT_EQ(answer.size(), a.FrameLength()) << "nothing but the answer";
  // Memory bytes start at offset 8, beginning with the model field's count byte.
  EXPECT_EQ(uint8_t(answer[8]), 8); // the model field's count byte
  EXPECT_EQ(answer.mid(9, 8), "7ZROKLEZ");

  QByteArray block;
  for (int i = 0; i < 64; ++i)
    block.append(char(i * 7));
  EXPECT_EQ(c.Exchange(BuildWriteMemory(0xFE, 0, 0x8080, block)), Hex("E5"));
  const QByteArray back = c.Exchange(BuildReadMemory(0xFE, 0, 64, 0x8080));
  EXPECT_EQ(back.mid(8, 64), block);

  EXPECT_EQ(c.Exchange(BuildSelectById(0x12345678)), Hex("E5"));
  // After a matching select, address 0xFD is answered with an 11-byte frame for a 1-byte read.
  EXPECT_EQ(c.Exchange(BuildReadMemory(0xFD, 0, 1, 0x10033)).size(), 11);
  // The shorter timeout is used because silence is the expected result, and waiting the full 500
  // ms would only slow the test.
  EXPECT_EQ(c.Exchange(BuildSelectById(0x11111111), 150), QByteArray()) << "other number: silence";
  EXPECT_EQ(c.Exchange(BuildReadMemory(0xFD, 0, 1, 0x10033), 150), QByteArray()) << "deselected";
}

TEST(SimPty, FrameInPiecesAndAfterNoise) {
  MeterSim sim(Fast());
  ASSERT_TRUE(sim.Open());
  PtyClient c(sim.SlavePath());
  const QByteArray req = BuildReadMemory(0xFE, 0, 2, 0x10041);
  // Leading noise that includes a stray start byte, then the request in three pieces with pauses
  // between them. The simulator still reassembles it and answers.
  c.Send(Hex("00 FF 68"));
  c.Send(req.left(5));
  QTest::qWait(10);
  c.Send(req.mid(5, 4));
  QTest::qWait(10);
  const QByteArray answer = c.Exchange(req.mid(9));
  EXPECT_EQ(answer.mid(8, 2), QByteArray("\x09"
                                         "2",
                                         2));
}

TEST(SimPty, PacedAtTheLineRate) {
  MeterSimOptions o;
  o.Baud = 9600;
  o.LatencyMs = 20;
  MeterSim sim(o);
  ASSERT_TRUE(sim.Open());
  PtyClient c(sim.SlavePath());
  // Three answers of 74 bytes; the median span from first to last byte damps a scheduler hiccup
  // on a loaded machine.
  std::vector<double> spans;
  for (int run = 0; run < 3; ++run) {
    const QByteArray answer = c.Exchange(BuildReadMemory(0xFE, 0, 64, 0x0FC00), 1000);
    ASSERT_EQ(answer.size(), 74);
    // Times are in nanoseconds; dividing by 1e6 gives milliseconds.
    spans.push_back(double(c.Times.last() - c.Times.first()) / 1e6);
  }
  std::sort(spans.begin(), spans.end());
  // 74 bytes span 73 byte times from the first byte to the last. At 11 bits a byte and 9600 baud
  // that is 73 * 11000 / 9600 ≈ 83.6 ms, and the median must lie within 5% of it.
  const double expectedMs = 73 * 11000.0 / 9600;
  EXPECT_NEAR(spans[1], expectedMs, expectedMs * 0.05);
  EXPECT_EQ(sim.Stats().Answers, 3);
  ASSERT_EQ(sim.Stats().PerFrame.size(), 3);
  for (const SimStats::FrameTiming &t : sim.Stats().PerFrame)
    EXPECT_GE(t.LatencyMs, 20);
}

TEST(SimPty, FaultsDoWhatTheySay) {
  const QByteArray req = BuildReadMemory(0xFE, 0, 4, 0x1003A);
  // A device handling the request directly gives the unfaulted reference answer.
  const QByteArray clean = MeterDevice().Handle(req).Bytes;
  enum Seen { Nothing, BadFrame, Ack, FrameAfterNoise };
  struct Case {
    SimFault Fault;
    Seen First;
  };
  // Each fault has a count of 1, so only the first answer is spoiled and the second exchange must
  // match the clean answer.
  const std::vector<Case> cases = {{{SimFault::NoAnswer, 1}, Nothing},
                                   {{SimFault::BadCrc, 1}, BadFrame},
                                   {{SimFault::E5Data, 1}, Ack},
                                   {{SimFault::Noise, 1}, FrameAfterNoise}};
  for (const Case &k : cases) {
    MeterSimOptions o = Fast();
    o.Faults = {k.Fault};
    MeterSim sim(o);
    ASSERT_TRUE(sim.Open());
    PtyClient c(sim.SlavePath());
    const QByteArray first = c.Exchange(req, 150);
    ReceiveBuffer rb;
    rb.Append(first);
    const AnswerFrame a = rb.FindAnswer();
    switch (k.First) {
    case Nothing:
      EXPECT_TRUE(first.isEmpty()) << k.Fault.Kind;
      break;
    case BadFrame:
      // The damaged answer keeps its length but is no longer recognised as a frame.
      EXPECT_EQ(first.size(), clean.size()) << k.Fault.Kind;
      EXPECT_EQ(a.Kind, AnswerFrame::None) << k.Fault.Kind;
      break;
    case Ack:
      EXPECT_EQ(first, Hex("E5")) << k.Fault.Kind;
      break;
    case FrameAfterNoise:
      EXPECT_EQ(a.Kind, AnswerFrame::LongFrame) << k.Fault.Kind;
      EXPECT_GT(a.Start, 0) << k.Fault.Kind;
      EXPECT_EQ(rb.FrameBytes(a), clean) << k.Fault.Kind;
      break;
    }
    EXPECT_EQ(c.Exchange(req), clean) << "used up: " << k.Fault.Kind;
  }
}

TEST(SimPty, GapSplitsTheAnswer) {
  MeterSimOptions o = Fast();
  o.Faults = {{SimFault::Gap, 60}};
  MeterSim sim(o);
  ASSERT_TRUE(sim.Open());
  PtyClient c(sim.SlavePath());
  // A 10-byte read gives a 20-byte answer.
  const QByteArray answer = c.Exchange(BuildReadMemory(0xFE, 0, 10, 0x1000), 1000);
  ASSERT_EQ(answer.size(), 20);
  qint64 widest = 0;
  for (int i = 1; i < c.Times.size(); ++i)
    widest = std::max(widest, c.Times[i] - c.Times[i - 1]);
  // The widest pause between two consecutive bytes, in milliseconds, must show the 60 ms gap. The
  // 5 ms allowance covers timer rounding.
  EXPECT_GE(widest / 1000000, 55);
}

TEST(SimPty, VanishClosesTheLineAndStatsAreWritten) {
  MeterSimOptions o = Fast();
  o.Faults = {{SimFault::Vanish, 2}};
  MeterSim sim(o);
  ASSERT_TRUE(sim.Open());
  QSignalSpy vanished(&sim, &MeterSim::Vanished);
  PtyClient c(sim.SlavePath());
  EXPECT_EQ(c.Exchange(BuildLinkReset(0xFE)), Hex("E5"));
  // The second frame triggers Vanish, so no answer is expected and a short timeout is enough.
  c.Exchange(BuildLinkReset(0xFE), 200);
  EXPECT_EQ(vanished.count(), 1);
  EXPECT_FALSE(sim.IsOpen());
  EXPECT_TRUE(c.HungUp());

  QTemporaryDir dir;
  const QString file = dir.filePath("stats.json");
  ASSERT_TRUE(sim.WriteStats(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonObject o2 = QJsonDocument::fromJson(f.readAll()).object();
  // Both requests count as frames, but only the first was answered. The single byte sent is that
  // E5, and the ten bytes received are the two requests.
  EXPECT_EQ(o2["frames"].toInt(), 2);
  EXPECT_EQ(o2["answers"].toInt(), 1);
  EXPECT_EQ(o2["bytesSent"].toInt(), 1);
  EXPECT_EQ(o2["bytesReceived"].toInt(), 10);
}
