#include "link/comm_port.h"

#include "core/host.h"
#include "link/port_list.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <climits>

namespace {
constexpr uint32_t kAllModemEvents = evRING | evRLSD | evDSR | evCTS;
// The longest a tick is put off for bytes still to come.
constexpr int MaxExpectWaitMs = 200;
// How often a line that reports a hang-up itself is checked for its device node.
constexpr int PresenceCheckMs = 50;
} // namespace

CommPort::CommPort(QObject *parent, ClockSource &clock, const SerialLineFactory &lineFactory)
    : QObject(parent), FClock(&clock), FTimer(this) {
  if (lineFactory)
    FLine = lineFactory();
  if (!FLine)
    FLine = CreateDefaultSerialLine();
  FTimer.setTimerType(Qt::PreciseTimer);
  FTimer.setSingleShot(true);
  FTimer.setInterval(1);
  connect(&FTimer, &QTimer::timeout, this, &CommPort::PollPort);
  FWait = FClock->NowMs();
  USBNotifier = new UsbNotifier(this);
  USBNotifier->OnUSBArrival = [this](UsbNotifier *) { DoUSBChange(); };
  USBNotifier->OnUSBRemove = [this](UsbNotifier *) { DoUSBChange(); };
}

CommPort::~CommPort() {
  delete USBNotifier;
  USBNotifier = nullptr;
  FBreakEvent = nullptr;
  if (FOpen)
    ClosePort();
  FTimer.stop();
}

void CommPort::UpdateTimer() {
  int delay = FNextTickMs;
  const bool expecting = delay > 1;
  FNextTickMs = 1;
  if (!FOpen) {
    FTimer.stop();
    if (FReadNotifier)
      FReadNotifier->setEnabled(false);
    return;
  }
  const bool waitOnLine = FReadNotifier && FReadWakeUsable && !expecting && !FInTick && !FBreakRequested;
  if (waitOnLine && FOutAfterTick == 0) {
    // Nothing to read and nothing being sent: the line wakes the port when bytes arrive, so the
    // timer only has to come when the quiet time ends or the device is due to be looked for.
    int64_t until = PresenceCheckMs;
    if (FBreakEvent && FWaitEvent > 0)
      until = std::min<int64_t>(until, FWait + FWaitEvent + 1 - FClock->NowMs());
    delay = int(std::clamp<int64_t>(until, 1, PresenceCheckMs));
  }
  if (FReadNotifier)
    FReadNotifier->setEnabled(waitOnLine);
  FTimer.start(delay);
}

void CommPort::SetupReadWake() {
  delete FReadNotifier;
  FReadNotifier = nullptr;
  FReadWakeUsable = false;
  const int handle = FOpen ? FLine->ReadableHandle() : -1;
  if (handle < 0)
    return;
  FReadNotifier = new QSocketNotifier(qintptr(handle), QSocketNotifier::Read, this);
  FReadNotifier->setEnabled(false);
  connect(FReadNotifier, &QSocketNotifier::activated, this, &CommPort::LineReadable);
  FReadWakeUsable = true;
}

void CommPort::LineReadable() {
  if (FInTick || !FOpen)
    return;
  FWokenByLine = true;
  PollPort();
}

void CommPort::TickSoon() {
  FNextTickMs = 1;
  if (FOpen && !FInTick && FTimer.isActive() && FTimer.interval() > 1)
    FTimer.start(1);
}


void CommPort::RequestBreak() {
  FBreakRequested = true;
  TickSoon();
}

void CommPort::ExpectBytes(int count) {
  if (count <= 0 || !FOpen)
    return;
  // Start bit, data bits, parity bit and stop bits of one character.
  const double stopBits = PC.FStopBits == sb_1 ? 1.0 : PC.FStopBits == sb_1_5 ? 1.5 : 2.0;
  const double bitsPerByte = 1 + BitsValue(PC.FBits) + (PC.FParity == pr_None ? 0 : 1) + stopBits;
  const double ms = double(count) * bitsPerByte * 1000.0 / double(std::max(1, BaudRateValue(PC.FBaudRate)));
  // Whole milliseconds, rounded down so the tick never comes after the last byte; capped so a
  // wrong guess costs little.
  FNextTickMs = std::clamp(int(ms), 1, MaxExpectWaitMs);
}

void CommPort::SetOpen(bool open) {
  if (open && !FOpen)
    OpenPort();
  else if (!open && FOpen)
    ClosePort();
}

void CommPort::OpenPort() {
  FOpenFailure = OpenFailure::Other;
  FOpenProblem.clear();
  if (PortList().PortExists(PC.FPort) < 0) {
    FOpenProblem = QStringLiteral("%1 port does not exist.\rCheck parameters.").arg(PC.FPort);
    UpdateTimer();
    return;
  }
  const QString path = PortList().DevicePathOf(PC.FPort);
  const bool opened = !path.isEmpty() && FLine->Open(path);
  if (!path.isEmpty() && !opened)
    FOpenFailure = FLine->LastOpenFailure();
  if (opened && ApplySettings()) {
    FOpen = true;
    FOpenFailure = OpenFailure::None;
    FLine->SetDTR(PC.FDTR);
    FLine->SetRTS(PC.FRTS);
    FLastModemStat = 0;
    SetEvtMask(kAllModemEvents);
    SetupReadWake();
  } else {
    // A device that opened but could not be set up is released again.
    FLine->Close();
  }
  UpdateTimer();
}

void CommPort::ClosePort() {
  FLine->Purge(prgBoth);
  FLine->SetRTS(false);
  FLine->SetDTR(false);
  delete FReadNotifier; // before its descriptor goes
  FReadNotifier = nullptr;
  FLine->Close();
  FOpen = false;
  FBreakRequested = false;
  UpdateTimer();
}

void CommPort::PortLost() {
  ClosePort();
  StopProgress();
  FillStatusBar(2, QString());
  if (OnPortLost) {
    PortNotifyHandler handler = OnPortLost;
    handler(this);
  }
}

bool CommPort::PortListed() const {
  return PortList().PortExists(PC.FPort) >= 0;
}

bool CommPort::ApplySettings() {
  return FLine->ApplySettings({PC.FBaudRate, PC.FBits, PC.FStopBits, PC.FParity});
}

void CommPort::ReapplySettings() {
  if (!FOpen)
    return;
  ApplySettings();
  FLine->SetDTR(PC.FDTR);
  FLine->SetRTS(PC.FRTS);
}

void CommPort::SetPort(const QString &port) {
  if (port == PC.FPort)
    return;
  PC.FPort = port;
  if (FOpen) {
    ClosePort();
    OpenPort();
  }
}

void CommPort::SetBaudRate(BaudRateSetting value) {
  if (value == PC.FBaudRate)
    return;
  PC.FBaudRate = value;
  ReapplySettings();
}

void CommPort::SetStopBits(StopBitsSetting value) {
  if (value == PC.FStopBits)
    return;
  PC.FStopBits = value;
  ReapplySettings();
}

void CommPort::SetBits(DataBitsSetting value) {
  if (value == PC.FBits)
    return;
  PC.FBits = value;
  ReapplySettings();
}

void CommPort::SetParity(ParitySetting value) {
  if (value == PC.FParity)
    return;
  PC.FParity = value;
  ReapplySettings();
}

void CommPort::SetDTR(bool level) {
  PC.FDTR = level;
  if (FOpen)
    FLine->SetDTR(level);
}

void CommPort::SetRTS(bool level) {
  PC.FRTS = level;
  if (FOpen)
    FLine->SetRTS(level);
}

void CommPort::SetBreakEvent(PortNotifyHandler handler) {
  FBreakEvent = std::move(handler);
  FWait = FClock->NowMs();
  TickSoon();
}

void CommPort::SetEvtMask(uint32_t mask) {
  FEvtMask = mask;
  if (FOpen)
    FLine->SetEventMask(mask);
}

bool CommPort::OutPort(const uint8_t *addr, int size) {
  if (!FOpen)
    return true;
  try {
    if (!PortListed()) {
      PortLost();
      return false;
    }
    if (size < 0 || (size > 0 && !addr))
      return false;
    uint32_t in = 0, out = 0;
    FLine->QueueCounts(in, out);
    FLine->Purge(prgTx);
    FLine->Write(addr, size);
    FWait = FClock->NowMs();
    FReadWakeUsable = FReadNotifier != nullptr;
    TickSoon();
    return true;
  } catch (...) {
    return false;
  }
}

QByteArray CommPort::TakeWaitingInput() {
  QByteArray taken;
  if (!FOpen)
    return taken;
  uint8_t buf[512];
  for (int rounds = 0; rounds < 64; ++rounds) {
    const int got = FLine->Read(buf, int(sizeof buf));
    if (got <= 0)
      break;
    taken.append(reinterpret_cast<const char *>(buf), got);
  }
  return taken;
}

void CommPort::PollPort() {
  // A handler running inside a tick (the read loop processes events) may bring the timer back;
  // that nested tick does nothing, and this one re-arms the timer when it ends.
  if (FInTick)
    return;
  FTimer.stop();
  if (FReadNotifier)
    FReadNotifier->setEnabled(false);
  FInTick = true;
  FReadInTick = false;
  QPointer<CommPort> self(this);
  PollSteps();
  if (!self)
    return;
  FInTick = false;
  // A wake by the line that found nothing to read is a device that stays readable without data
  // (hung up): back to plain ticks until the next sending.
  if (FWokenByLine && !FReadInTick)
    FReadWakeUsable = false;
  FWokenByLine = false;
  UpdateTimer();
}

// One poll. Returns at once when a handler destroyed the port.
void CommPort::PollSteps() {
  if (!FOpen)
    return;
  // The device node is looked for at every tick, or, on a line that reports a hang-up itself,
  // whenever it does and otherwise every PresenceCheckMs.
  uint32_t in = 0, out = 0;
  const bool counted = FLine->QueueCounts(in, out);
  const int64_t now = FClock->NowMs();
  if (!FLine->ReportsHangup() || !counted || now - FPresenceCheckedMs >= PresenceCheckMs || now < FPresenceCheckedMs) {
    FPresenceCheckedMs = now;
    if (!PortListed()) {
      PortLost();
      return;
    }
  }
  QPointer<CommPort> self(this);
  try {

    uint32_t status = 0;
    if (FLine->ModemStatus(status) && status != FLastModemStat) {
      const struct {
        uint32_t Event, Status;
        const ModemLineHandler &Handler;
      } lines[] = {{evCTS, msCTS, OnCTSSignal},
                   {evDSR, msDSR, OnDSRSignal},
                   {evRING, msRING, OnRingSignal},
                   {evRLSD, msRLSD, OnRLSDSignal}};
      const uint32_t changed = status ^ FLastModemStat;
      for (const auto &line : lines) {
        if (!(FEvtMask & line.Event) || !(changed & line.Status) || !line.Handler)
          continue;
        ModemLineHandler handler = line.Handler;
        handler(this, (status & line.Status) ? 1 : 0);
        if (!self)
          return;
      }
      FLastModemStat = status;
    }

    if (in > 0 || out > 0)
      FWait = FClock->NowMs();

    if (ResponseEvent) {
      QueueCountsHandler handler = ResponseEvent;
      handler(in, out);
      if (!self)
        return;
    }

    // Everything the line holds is taken before the quiet time is judged: after a stall of this
    // thread (a busy window) bytes that arrived meanwhile are activity, not silence. The time of
    // the last block taken counts as the line's last activity.
    while (in > 0 && FOpen && !QCoreApplication::closingDown()) {
      const int want = int(qMin<uint32_t>(in, MaxReadBlock));
      const int got = FLine->Read(FRxBuffer, want);
      in = 0;
      // Only bytes actually read are delivered; a line that reports bytes it cannot hand over
      // ends the loop rather than spinning in it.
      if (got <= 0)
        break;
      FWait = FClock->NowMs();
      FReadInTick = true;
      if (CommEvent) {
        ReceiveHandler handler = CommEvent;
        handler(this, FRxBuffer, got);
        if (!self)
          return;
      }
      if (FProcessEvents && QCoreApplication::instance()) {
        QCoreApplication::processEvents();
        if (!self)
          return;
      }
      if (!FOpen)
        break;
      FLine->QueueCounts(in, out);
    }
    if (!FOpen)
      return;
    FOutAfterTick = out;

    FLastEvent = int(std::clamp<int64_t>(FClock->NowMs() - FWait, INT_MIN, INT_MAX));

    const bool requested = FBreakRequested;
    FBreakRequested = false;
    if (FBreakEvent && (requested || (FWaitEvent > 0 && FLastEvent > FWaitEvent))) {
      PortNotifyHandler handler = FBreakEvent;
      handler(this);
      if (!self)
        return;
      FWait = FClock->NowMs();
    }
  } catch (...) {
    // A failing handler or line ends this tick; the next tick polls again.
  }
}

void CommPort::DoUSBChange() {
  try {
    PortList().FindPCPorts();
    if (OnUSBChange) {
      PortNotifyHandler handler = OnUSBChange;
      handler(this);
    }
  } catch (...) {
  }
}
