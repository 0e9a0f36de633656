#include "link/comm_port.h"

#include "core/host.h"
#include "link/port_list.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <climits>

namespace {
constexpr uint32_t kAllModemEvents = evRING | evRLSD | evDSR | evCTS;
} // namespace

TCommPort::TCommPort(QObject *parent, TClock &clock, const TSerialLineFactory &lineFactory)
    : QObject(parent), FClock(&clock), FTimer(this) {
  if (lineFactory)
    FLine = lineFactory();
  if (!FLine)
    FLine = CreateDefaultSerialLine();
  FTimer.setTimerType(Qt::PreciseTimer);
  FTimer.setSingleShot(true);
  FTimer.setInterval(1);
  connect(&FTimer, &QTimer::timeout, this, &TCommPort::PollPort);
  FWait = FClock->NowMs();
  USBNotifier = new TUSBNotifier(this);
  USBNotifier->OnUSBArrival = [this](TUSBNotifier *) { DoUSBChange(); };
  USBNotifier->OnUSBRemove = [this](TUSBNotifier *) { DoUSBChange(); };
}

TCommPort::~TCommPort() {
  delete USBNotifier;
  USBNotifier = nullptr;
  FBreakEvent = nullptr;
  if (FOpen)
    ClosePort();
  FTimer.stop();
}

void TCommPort::UpdateTimer() {
  if (FOpen)
    FTimer.start();
  else
    FTimer.stop();
}

void TCommPort::SetOpen(bool open) {
  if (open && !FOpen)
    OpenPort();
  else if (!open && FOpen)
    ClosePort();
}

void TCommPort::OpenPort() {
  FOpenFailure = TOpenFailure::Other;
  if (PortList().PortExists(PC.FPort) < 0) {
    Host().MessageBox(TMsgKind::Warning,
                      QStringLiteral("%1 port not exists.\rCheck parameters.").arg(PC.FPort), mbOK);
    UpdateTimer();
    return;
  }
  const QString path = PortList().DevicePathOf(PC.FPort);
  const bool opened = !path.isEmpty() && FLine->Open(path);
  if (!path.isEmpty() && !opened)
    FOpenFailure = FLine->LastOpenFailure();
  if (opened && ApplySettings()) {
    FOpen = true;
    FOpenFailure = TOpenFailure::None;
    FLine->SetDTR(PC.FDTR);
    FLine->SetRTS(PC.FRTS);
    FLastModemStat = 0;
    SetEvtMask(kAllModemEvents);
  } else {
    // A device that opened but could not be set up is released again.
    FLine->Close();
  }
  UpdateTimer();
}

void TCommPort::ClosePort() {
  FLine->Purge(prgBoth);
  FLine->SetRTS(false);
  FLine->SetDTR(false);
  FLine->Close();
  FOpen = false;
  FBreakRequested = false;
  UpdateTimer();
}

void TCommPort::PortLost() {
  ClosePort();
  StopProcces();
  FillStatusBar(2, QString());
  if (OnPortLost) {
    TPortNotifyEvent handler = OnPortLost;
    handler(this);
  }
}

bool TCommPort::PortListed() const {
  return PortList().PortExists(PC.FPort) >= 0;
}

bool TCommPort::ApplySettings() {
  return FLine->ApplySettings({PC.FBaudRate, PC.FBits, PC.FStopBits, PC.FParity});
}

void TCommPort::ReapplySettings() {
  if (!FOpen)
    return;
  ApplySettings();
  FLine->SetDTR(PC.FDTR);
  FLine->SetRTS(PC.FRTS);
}

void TCommPort::SetPort(const QString &port) {
  if (port == PC.FPort)
    return;
  PC.FPort = port;
  if (FOpen) {
    ClosePort();
    OpenPort();
  }
}

void TCommPort::SetBaudRate(TBaudRate value) {
  if (value == PC.FBaudRate)
    return;
  PC.FBaudRate = value;
  ReapplySettings();
}

void TCommPort::SetStopBits(TStopBits value) {
  if (value == PC.FStopBits)
    return;
  PC.FStopBits = value;
  ReapplySettings();
}

void TCommPort::SetBits(TBits value) {
  if (value == PC.FBits)
    return;
  PC.FBits = value;
  ReapplySettings();
}

void TCommPort::SetParity(TParity value) {
  if (value == PC.FParity)
    return;
  PC.FParity = value;
  ReapplySettings();
}

void TCommPort::SetDTR(bool level) {
  PC.FDTR = level;
  if (FOpen)
    FLine->SetDTR(level);
}

void TCommPort::SetRTS(bool level) {
  PC.FRTS = level;
  if (FOpen)
    FLine->SetRTS(level);
}

void TCommPort::SetBreakEvent(TPortNotifyEvent handler) {
  FBreakEvent = std::move(handler);
  FWait = FClock->NowMs();
}

void TCommPort::SetEvtMask(uint32_t mask) {
  FEvtMask = mask;
  if (FOpen)
    FLine->SetEventMask(mask);
}

bool TCommPort::OutPort(const uint8_t *addr, int size) {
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
    return true;
  } catch (...) {
    return false;
  }
}

QByteArray TCommPort::TakeWaitingInput() {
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

void TCommPort::PollPort() {
  // A handler running inside a tick (the read loop processes events) may bring the timer back;
  // that nested tick does nothing, and this one re-arms the timer when it ends.
  if (FInTick)
    return;
  FTimer.stop();
  FInTick = true;
  QPointer<TCommPort> self(this);
  PollSteps();
  if (!self)
    return;
  FInTick = false;
  UpdateTimer();
}

// One poll. Returns at once when a handler destroyed the port.
void TCommPort::PollSteps() {
  if (!FOpen)
    return;
  if (!PortListed()) {
    PortLost();
    return;
  }
  QPointer<TCommPort> self(this);
  try {
    uint32_t in = 0, out = 0;
    FLine->QueueCounts(in, out);

    uint32_t status = 0;
    if (FLine->ModemStatus(status) && status != FLastModemStat) {
      const struct {
        uint32_t Event, Status;
        const TInputEvent &Handler;
      } lines[] = {{evCTS, msCTS, OnCTSSignal},
                   {evDSR, msDSR, OnDSRSignal},
                   {evRING, msRING, OnRingSignal},
                   {evRLSD, msRLSD, OnRLSDSignal}};
      const uint32_t changed = status ^ FLastModemStat;
      for (const auto &line : lines) {
        if (!(FEvtMask & line.Event) || !(changed & line.Status) || !line.Handler)
          continue;
        TInputEvent handler = line.Handler;
        handler(this, (status & line.Status) ? 1 : 0);
        if (!self)
          return;
      }
      FLastModemStat = status;
    }

    if (in > 0 || out > 0)
      FWait = FClock->NowMs();

    if (ResponseEvent) {
      TResponsEvent handler = ResponseEvent;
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
      if (CommEvent) {
        TCommEvent handler = CommEvent;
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

    FLastEvent = int(std::clamp<int64_t>(FClock->NowMs() - FWait, INT_MIN, INT_MAX));

    const bool requested = FBreakRequested;
    FBreakRequested = false;
    if (FBreakEvent && (requested || (FWaitEvent > 0 && FLastEvent > FWaitEvent))) {
      TPortNotifyEvent handler = FBreakEvent;
      handler(this);
      if (!self)
        return;
      FWait = FClock->NowMs();
    }
  } catch (...) {
    // A failing handler or line ends this tick; the next tick polls again.
  }
}

void TCommPort::DoUSBChange() {
  try {
    PortList().FindPCPorts();
    if (OnUSBChange) {
      TPortNotifyEvent handler = OnUSBChange;
      handler(this);
    }
  } catch (...) {
  }
}
