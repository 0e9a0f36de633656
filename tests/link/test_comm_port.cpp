// CommPort's state machine on a scripted line with a hand-driven clock: every tick is called
// directly, so no test waits for real time.

#include "link/comm_port.h"
#include "link/port_list.h"
#include "link/scripted_line.h"
#include "test_util.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class CommPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    Node = AddNode("ttyTEST0");
    Port = std::make_unique<CommPort>(nullptr, Clock, [this] {
      auto line = std::make_unique<ScriptedLine>();
      Line = line.get();
      return line;
    });
    Port->SetProcessEvents(false);
    Port->SetPort(Node);
  }

  void TearDown() override {
    Port.reset();
    for (const QString &n : FNodes)
      PortList().RemoveDevicePath(n);
  }

  // A device node the shared port list shows (a plain file: the scripted line never opens it).
  QString AddNode(const QString &name) {
    const QString path = FDir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    PortList().AddDevicePath(path);
    FNodes << path;
    return path;
  }

  void OpenPort() {
    Port->SetOpen(true);
    ASSERT_TRUE(Port->Open());
    Line->ClearRecord();
  }

  ManualClock Clock{50000};
  RecordingHost Host;
  ScopedHost Scope{&Host};
  ScriptedLine *Line = nullptr;
  std::unique_ptr<CommPort> Port;
  QString Node;

private:
  QTemporaryDir FDir;
  QStringList FNodes;
};

TEST_F(CommPortTest, OpenAndCloseDriveTheLineAndTheTimer) {
  Port->SetDTR(true);
  Port->SetParity(pr_Even);
  Port->SetBaudRate(br_2400);
  EXPECT_TRUE(Line->Calls.isEmpty()) << "a closed port touches nothing";
  EXPECT_FALSE(Port->TimerActive());

  Port->SetOpen(true);
  ASSERT_TRUE(Port->Open());
  EXPECT_TRUE(Port->TimerActive());
  EXPECT_EQ(Line->Calls,
            (QStringList{"open " + Node, "settings 2400 8 1 Even", "dtr 1", "rts 0", "mask 0x138"}));
  EXPECT_EQ(Port->EvtMask(), uint32_t(evRING | evRLSD | evDSR | evCTS));
  EXPECT_TRUE(Host.Messages.isEmpty());

  Line->ClearRecord();
  Port->SetOpen(false);
  EXPECT_FALSE(Port->Open());
  EXPECT_FALSE(Port->TimerActive());
  EXPECT_EQ(Line->Calls, (QStringList{"purge rx tx", "rts 0", "dtr 0", "close"}));
}

TEST_F(CommPortTest, OpenFailures) {
  // Not in the port list: a warning with the port name for the caller, the device is never touched.
  Port->SetPort("ttyNOSUCH9");
  Port->SetOpen(true);
  EXPECT_FALSE(Port->Open());
  EXPECT_EQ(Port->OpenProblem(), "ttyNOSUCH9 port does not exist.\rCheck parameters.");
  EXPECT_TRUE(Host.Messages.isEmpty()) << "the caller shows it";
  EXPECT_TRUE(Line->Calls.isEmpty());

  // Listed, but the device refuses to open or to take the settings: closed, no message, and a
  // device that did open is released again.
  Port->SetPort(Node);
  Line->FailOpen = true;
  Port->SetOpen(true);
  EXPECT_FALSE(Port->Open());
  Line->FailOpen = false;
  Line->FailSettings = true;
  Port->SetOpen(true);
  EXPECT_FALSE(Port->Open());
  EXPECT_FALSE(Line->IsOpen());
  EXPECT_FALSE(Port->TimerActive());
  EXPECT_TRUE(Port->OpenProblem().isEmpty()) << "a listed device that fails has no warning";

  // The name is looked up without regard to case; the listed device is opened.
  Line->FailSettings = false;
  Port->SetPort(Node.toUpper());
  Port->SetOpen(true);
  EXPECT_TRUE(Port->Open());
  EXPECT_EQ(Line->OpenedPath, Node);
}

TEST_F(CommPortTest, TheReasonOfAFailedOpenIsKeptUntilTheNextAttempt) {
  struct Case {
    const char *Name;
    QString Port;
    bool FailOpen, FailSettings;
    OpenFailure LineReason, Expected;
  };
  const Case cases[] = {
      {"no permission", Node, true, false, OpenFailure::NoPermission, OpenFailure::NoPermission},
      {"in use", Node, true, false, OpenFailure::InUse, OpenFailure::InUse},
      {"other open failure", Node, true, false, OpenFailure::Other, OpenFailure::Other},
      {"settings refused", Node, false, true, OpenFailure::NoPermission, OpenFailure::Other},
      {"not in the port list", "ttyNOSUCH9", true, false, OpenFailure::NoPermission, OpenFailure::Other},
      {"opened", Node, false, false, OpenFailure::NoPermission, OpenFailure::None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // An earlier refusal for lack of permission must not colour the next attempt.
    Line->FailOpen = true;
    Line->FailOpenAs = OpenFailure::NoPermission;
    Port->SetPort(Node);
    Port->SetOpen(true);
    ASSERT_EQ(Port->LastOpenFailure(), OpenFailure::NoPermission);

    Line->FailOpen = c.FailOpen;
    Line->FailOpenAs = c.LineReason;
    Line->FailSettings = c.FailSettings;
    Port->SetPort(c.Port);
    Port->SetOpen(true);
    EXPECT_EQ(Port->Open(), c.Expected == OpenFailure::None);
    EXPECT_EQ(Port->LastOpenFailure(), c.Expected);
    Port->SetOpen(false);
  }
}

TEST_F(CommPortTest, LineSettingSettersTouchTheLineOnlyOnChange) {
  using Setter = std::function<void(CommPort &)>;
  const struct {
    const char *Name;
    Setter Same, Different;
    const char *Settings;
  } cases[] = {
      {"BaudRate", [](CommPort &p) { p.SetBaudRate(br_9600); }, [](CommPort &p) { p.SetBaudRate(br_2400); },
       "settings 2400 8 1 None"},
      {"Bits", [](CommPort &p) { p.SetBits(bt_8); }, [](CommPort &p) { p.SetBits(bt_7); },
       "settings 9600 7 1 None"},
      {"StopBits", [](CommPort &p) { p.SetStopBits(sb_1); }, [](CommPort &p) { p.SetStopBits(sb_2); },
       "settings 9600 8 2 None"},
      {"Parity", [](CommPort &p) { p.SetParity(pr_None); }, [](CommPort &p) { p.SetParity(pr_Even); },
       "settings 9600 8 1 Even"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    Port->SetDTR(true);
    OpenPort();
    const int applied = Line->SettingsApplied;
    c.Same(*Port);
    EXPECT_TRUE(Line->Calls.isEmpty()) << Line->Calls.join(", ").toStdString();
    EXPECT_EQ(Line->SettingsApplied, applied);
    c.Different(*Port);
    // All settings again, then DTR and RTS re-asserted to their stored levels.
    EXPECT_EQ(Line->Calls, (QStringList{c.Settings, "dtr 1", "rts 0"}));
    EXPECT_EQ(Line->SettingsApplied, applied + 1);
    EXPECT_TRUE(Port->Open());
  }
}

TEST_F(CommPortTest, PortRenameReopensUnderTheNewName) {
  const QString other = AddNode("ttyTEST1");
  OpenPort();
  Port->SetPort(other);
  EXPECT_TRUE(Port->Open());
  EXPECT_EQ(Line->Calls, (QStringList{"purge rx tx", "rts 0", "dtr 0", "close", "open " + other,
                                      "settings 9600 8 1 None", "dtr 0", "rts 0", "mask 0x138"}));
  Line->ClearRecord();
  Port->SetPort(other);
  EXPECT_TRUE(Line->Calls.isEmpty());
}

TEST_F(CommPortTest, OutPort) {
  const QByteArray frame = Hex("10 40 FE 3E 16");
  EXPECT_TRUE(Port->OutPort(frame)) << "a closed port reports success";
  EXPECT_TRUE(Line->Calls.isEmpty());
  EXPECT_TRUE(Line->Written.isEmpty());

  OpenPort();
  EXPECT_TRUE(Port->OutPort(frame));
  EXPECT_EQ(Line->Written, frame);
  EXPECT_EQ(Line->Calls, (QStringList{"purge tx", "write 5"}));
  EXPECT_FALSE(Port->OutPort(nullptr, 3)) << "no bytes to send";
  EXPECT_FALSE(Port->OutPort(reinterpret_cast<const uint8_t *>(frame.constData()), -1));
  EXPECT_EQ(Line->Written, frame);
}

// WaitEvent and traffic against the ticks at which BreakEvent fires (1 ms ticks from t = 0, the
// moment BreakEvent is assigned).
TEST_F(CommPortTest, QuietTimeAndBreakEvent) {
  enum Kind { Rx, Tx, OutQueue };
  struct Activity {
    int64_t At;
    Kind What;
  };
  const struct {
    const char *Name;
    int WaitEvent;
    std::vector<Activity> Traffic;
    int64_t Until;
    std::vector<int64_t> Fires;
  } cases[] = {
      {"disabled", 0, {}, 5000, {}},
      {"quiet line", 1000, {}, 3500, {1001, 2002, 3003}},
      {"byte received", 1000, {{500, Rx}}, 2000, {1501}},
      {"frame sent", 1000, {{700, Tx}}, 2000, {1701}},
      {"output still queued", 1000, {{300, OutQueue}}, 1400, {1302}},
      {"short silence", 20, {{5, Rx}}, 60, {26, 47}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    OpenPort();
    const int64_t t0 = Clock.NowMs();
    std::vector<int64_t> fires;
    Port->SetWaitEvent(c.WaitEvent);
    Port->SetBreakEvent([&](CommPort *sender) {
      EXPECT_EQ(sender, Port.get());
      fires.push_back(Clock.NowMs() - t0);
    });
    for (int64_t t = 1; t <= c.Until; ++t) {
      Clock.Set(t0 + t);
      for (const Activity &a : c.Traffic)
        if (a.At == t) {
          if (a.What == Rx)
            Line->Feed("x");
          else if (a.What == Tx)
            Port->OutPort(QByteArray("y"));
          else
            Line->OutQueue = 1;
        } else if (a.What == OutQueue && a.At + 2 == t) {
          Line->OutQueue = 0; // queued bytes seen at ticks At and At + 1
        }
      Port->Tick();
    }
    EXPECT_EQ(fires, c.Fires);
  }
}

TEST_F(CommPortTest, BurstIsReadInBlocksWithinOneTick) {
  OpenPort();
  QByteArray burst(12000, '\0');
  for (int i = 0; i < burst.size(); ++i)
    burst[i] = char(i * 7 + i / 256);
  std::vector<int> blocks;
  QByteArray received;
  Port->CommEvent = [&](CommPort *, const uint8_t *buff, int32_t size) {
    blocks.push_back(size);
    received.append(reinterpret_cast<const char *>(buff), size);
    return 0;
  };
  std::vector<std::pair<uint32_t, uint32_t>> counts;
  Port->ResponseEvent = [&](uint32_t in, uint32_t out) { counts.emplace_back(in, out); };
  Line->OutQueue = 3;
  Line->Feed(burst);
  Port->Tick();
  EXPECT_EQ(blocks, (std::vector<int>{9991, 2009}));
  EXPECT_EQ(received, burst);
  for (int size : Line->ReadSizes)
    EXPECT_LE(size, CommPort::MaxReadBlock);
  EXPECT_EQ(counts, (std::vector<std::pair<uint32_t, uint32_t>>{{12000, 3}}));
  EXPECT_TRUE(Port->TimerActive());
}

TEST_F(CommPortTest, BytesStillToComeDelayTheNextTickByTheirWireTime) {
  struct Case {
    BaudRateSetting Rate;
    ParitySetting Parity;
    StopBitsSetting Stop;
    int Bytes;
    int Interval;
  };
  const Case cases[] = {
      {br_9600, pr_None, sb_1, 48, 50},   // 10 bits a byte: 50 ms exactly
      {br_2400, pr_Even, sb_1, 10, 45},   // 11 bits: 45.8 ms, never after the last byte
      {br_2400, pr_Even, sb_2, 10, 50},   // 12 bits
      {br_115200, pr_None, sb_1, 5, 1},   // under a millisecond: the plain tick
      {br_300, pr_Even, sb_1, 255, 200},  // 9.35 s: capped
      {br_9600, pr_None, sb_1, 0, 1},     // nothing to wait for
  };
  OpenPort();
  for (const Case &c : cases) {
    Port->SetBaudRate(c.Rate);
    Port->SetParity(c.Parity);
    Port->SetStopBits(c.Stop);
    Port->CommEvent = [&](CommPort *port, const uint8_t *, int32_t) {
      port->ExpectBytes(c.Bytes);
      return 0;
    };
    Line->Feed(Hex("68 20 20 68"));
    Port->Tick();
    EXPECT_EQ(Port->TimerInterval(), c.Interval) << c.Bytes << " bytes at " << BaudRateValue(c.Rate);
    // The delay holds for one tick only, and a sending brings the tick forward.
    Port->CommEvent = nullptr;
    Port->Tick();
    EXPECT_EQ(Port->TimerInterval(), 1);
  }
  Port->CommEvent = [&](CommPort *port, const uint8_t *, int32_t) {
    port->ExpectBytes(48);
    return 0;
  };
  Port->SetBaudRate(br_9600);
  Line->Feed(Hex("68"));
  Port->Tick();
  ASSERT_EQ(Port->TimerInterval(), 50);
  EXPECT_TRUE(Port->OutPort(Hex("10 40 FE 3E 16")));
  EXPECT_EQ(Port->TimerInterval(), 1);
}

TEST_F(CommPortTest, HandlersMayCloseOrDestroyThePortInsideATick) {
  OpenPort();
  int calls = 0;
  Port->CommEvent = [&](CommPort *sender, const uint8_t *, int32_t) {
    ++calls;
    sender->SetOpen(false);
    return 0;
  };
  Line->Feed(QByteArray(20000, 'a'));
  Port->Tick();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Port->Open());
  EXPECT_FALSE(Port->TimerActive());

  OpenPort();
  Port->CommEvent = [&](CommPort *, const uint8_t *, int32_t) {
    ++calls;
    Port.reset();
    return 0;
  };
  Line->Feed(QByteArray(20000, 'b'));
  CommPort *raw = Port.get();
  raw->Tick(); // must not touch the destroyed port
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Port, nullptr);
}

TEST_F(CommPortTest, UnplugClosesThePortWithinOneTickOrSend) {
  for (bool bySend : {false, true}) {
    SCOPED_TRACE(bySend ? "send" : "tick");
    TearDown();
    SetUp();
    Host.Status[2].clear();
    OpenPort();
    Host.StartProgress(10);
    FillStatusBar(2, "Reading configuration");
    ASSERT_TRUE(QFile::remove(Node));

    if (bySend)
      EXPECT_FALSE(Port->OutPort(Hex("10 40 FE 3E 16")));
    else
      Port->Tick();
    EXPECT_FALSE(Port->Open());
    EXPECT_FALSE(Port->TimerActive());
    EXPECT_FALSE(Host.ProgressRunning);
    EXPECT_EQ(Host.Status[2].last(), "");
    EXPECT_TRUE(Line->Written.isEmpty());

    // Closed now: a send succeeds without sending.
    EXPECT_TRUE(Port->OutPort(Hex("10 40 FE 3E 16")));
    EXPECT_TRUE(Line->Written.isEmpty());
  }
}

TEST_F(CommPortTest, ModemLineHandlersInOrderAndOnlyInsideTheMask) {
  QStringList seen;
  auto record = [&](const char *name) {
    return
        [&seen, name](CommPort *, int32_t level) { seen << QStringLiteral("%1 %2").arg(name).arg(level); };
  };
  Port->OnCTSSignal = record("CTS");
  Port->OnDSRSignal = record("DSR");
  Port->OnRingSignal = record("RING");
  Port->OnRLSDSignal = record("RLSD");
  OpenPort();

  Line->Modem = msRLSD | msRING | msDSR | msCTS;
  Port->Tick();
  EXPECT_EQ(seen, (QStringList{"CTS 1", "DSR 1", "RING 1", "RLSD 1"}));
  seen.clear();

  Port->SetEvtMask(evCTS | evRING);
  Line->Modem = msRING; // CTS, DSR and RLSD drop; DSR and RLSD are outside the mask
  Port->Tick();
  EXPECT_EQ(seen, (QStringList{"CTS 0"}));
  EXPECT_EQ(Port->LastModemStat(), uint32_t(msRING));
  seen.clear();

  Line->Modem = msRING | msDSR; // only DSR changes, outside the mask
  Port->Tick();
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(Port->LastModemStat(), uint32_t(msRING | msDSR));

  Line->ModemReadable = false; // a virtual line without modem inputs keeps the last status
  Line->Modem = 0;
  Port->Tick();
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(Port->LastModemStat(), uint32_t(msRING | msDSR));
}

TEST_F(CommPortTest, UsbChangeRescansAndNotifiesTheOwner) {
  int changes = 0;
  Port->OnUSBChange = [&](CommPort *sender) { changes += sender == Port.get(); };
  // The notifier is the port's own; a device change reported by the platform reaches the owner.
  auto *notifier = Port->findChild<UsbNotifier *>();
  ASSERT_NE(notifier, nullptr);
  notifier->DeviceChanged(DeviceChange::Arrival);
  EXPECT_EQ(changes, 1);
}

} // namespace

namespace {

TEST_F(CommPortTest, ADeviceHeldByAnotherProgramIsReportedAsInUse) {
  Line->Busy = true;
  Port->SetOpen(true);
  EXPECT_FALSE(Port->Open());
  EXPECT_TRUE(Port->PortInUse());
  EXPECT_TRUE(Host.Messages.isEmpty()) << "the caller tells the user";
  Line->Busy = false;
  Port->SetOpen(true);
  EXPECT_TRUE(Port->Open());
  EXPECT_FALSE(Port->PortInUse());
}

// The thread stalls inside a tick (a busy window handling events after a delivered block) while
// the rest of an answer arrives: the tick takes those bytes, and the silence is counted from when
// they were taken, not from the start of the stalled tick.
TEST_F(CommPortTest, BytesTakenAfterAStallAreActivityNotSilence) {
  OpenPort();
  Port->SetWaitEvent(30);
  std::vector<int64_t> fires;
  const int64_t t0 = Clock.NowMs();
  Port->SetBreakEvent([&](CommPort *) { fires.push_back(Clock.NowMs() - t0); });
  bool stalled = false;
  Port->CommEvent = [&](CommPort *, const uint8_t *, int32_t) {
    if (!stalled) {
      stalled = true;
      Clock.Advance(45); // the stall; the meter goes on sending meanwhile
      Line->Feed("second half");
    }
    return 0;
  };
  Line->Feed("first half");
  for (int t = 1; t <= 120 && fires.empty(); ++t) {
    Clock.Advance(1);
    Port->Tick();
  }
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(fires[0], 1 + 45 + 31) << "30 ms of real silence after the last bytes were taken";
}

TEST_F(CommPortTest, ARequestedBreakFiresAtTheEndOfTheTick) {
  OpenPort();
  Port->SetWaitEvent(1000);
  int fires = 0;
  Port->SetBreakEvent([&](CommPort *) { ++fires; });
  Port->CommEvent = [&](CommPort *, const uint8_t *, int32_t) {
    Port->RequestBreak();
    return 0;
  };
  Line->Feed("answer");
  Clock.Advance(1);
  Port->Tick();
  EXPECT_EQ(fires, 1) << "in the tick that took the bytes";
  Clock.Advance(1);
  Port->Tick();
  EXPECT_EQ(fires, 1) << "once";
}

} // namespace
