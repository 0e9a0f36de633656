#include "driver/meter_scan.h"

#include "core/log.h"
#include "driver/mbusframe.h"
#include "link/comm_port.h"
#include "link/port_list.h"

#include <algorithm>
#include <cmath>

QString FoundMeter::IdText() const {
  return QStringLiteral("%1").arg(IdBcd, 8, 16, QLatin1Char('0'));
}

QString MediumName(uint8_t medium) {
  static const char *const names[] = {"Other",
                                      "Oil",
                                      "Electricity",
                                      "Gas",
                                      "Heat (outlet)",
                                      "Steam",
                                      "Hot water",
                                      "Water",
                                      "Heat cost allocator",
                                      "Compressed air",
                                      "Cooling load (outlet)",
                                      "Cooling load (inlet)",
                                      "Heat (inlet)",
                                      "Heat / cooling load",
                                      "Bus / system",
                                      "Unknown medium"};
  if (medium < std::size(names))
    return QString::fromLatin1(names[medium]);
  switch (medium) {
  case 0x15:
    return QStringLiteral("Hot water (90 \u00B0C and above)");
  case 0x16:
    return QStringLiteral("Cold water");
  case 0x17:
    return QStringLiteral("Dual water");
  case 0x18:
    return QStringLiteral("Pressure");
  case 0x19:
    return QStringLiteral("A/D converter");
  default:
    return QStringLiteral("Reserved (0x%1)").arg(medium, 2, 16, QLatin1Char('0'));
  }
}

LineAnswer ClassifyLineAnswer(QByteArrayView bytes) {
  if (bytes.isEmpty())
    return LineAnswer::Nothing;
  if (bytes.size() == 1 && uint8_t(bytes[0]) == mbus::Ack)
    return LineAnswer::Ack;
  if (bytes.size() >= 9 && uint8_t(bytes[0]) == mbus::LongStart) {
    const int l = uint8_t(bytes[1]);
    if (uint8_t(bytes[2]) == l && uint8_t(bytes[3]) == mbus::LongStart && bytes.size() == l + 6 &&
        uint8_t(bytes[l + 5]) == mbus::Stop) {
      uint8_t sum = 0;
      for (int i = 4; i < l + 4; ++i)
        sum = uint8_t(sum + uint8_t(bytes[i]));
      if (sum == uint8_t(bytes[l + 4]))
        return LineAnswer::Frame;
    }
  }
  return LineAnswer::Garbled;
}

bool ParseIdentity(QByteArrayView frame, FoundMeter &meter) {
  if (ClassifyLineAnswer(frame) != LineAnswer::Frame)
    return false;
  const uint8_t ci = uint8_t(frame[6]);
  // CI 0x72 / 0x76: variable data structure with the 12-byte fixed header after CI.
  if ((ci != mbus::CI_RspUdVariable && ci != 0x76) || frame.size() < 7 + 12 + 2)
    return false;
  const auto b = [&](int i) { return uint8_t(frame[i]); };
  meter.Address = b(5);
  meter.IdBcd = uint32_t(b(7)) | uint32_t(b(8)) << 8 | uint32_t(b(9)) << 16 | uint32_t(b(10)) << 24;
  meter.Manufacturer = uint16_t(b(11) | b(12) << 8);
  meter.Version = b(13);
  meter.Medium = b(14);
  meter.HasData = true;
  return true;
}

int MeterScan::StandardResponseTimeOutMs(int baud) {
  return int(std::ceil(330000.0 / std::max(baud, 1))) + 50;
}

MeterScan::MeterScan(const ScanOptions &options, QObject *parent, ClockSource &clock,
                     const SerialLineFactory &lineFactory)
    : QObject(parent), FOptions(options), FPort(std::make_unique<CommPort>(nullptr, clock, lineFactory)) {
  if (FOptions.ResponseTimeOutMs <= 0)
    FOptions.ResponseTimeOutMs = StandardResponseTimeOutMs(FOptions.Baud);
  FOptions.SilenceMs = std::max(FOptions.SilenceMs, 1);
  FOptions.Attempts = std::max(FOptions.Attempts, 1);
  FPort->CommEvent = [this](CommPort *, const uint8_t *b, int32_t n) {
    LOG(ldReceived, QByteArray(reinterpret_cast<const char *>(b), n));
    FReceived.append(reinterpret_cast<const char *>(b), n);
    FAnswering = true;
    FPort->SetWaitEvent(FOptions.SilenceMs);
    return 0;
  };
  FPort->SetBreakEvent([this](CommPort *) { OnQuiet(); });
  FPort->OnPortLost = [this](CommPort *) {
    if (FRunning) {
      FConflicts.append(QStringLiteral("the port was lost"));
      Finish(false);
    }
  };
  FPort->OnCTSSignal = FPort->OnDSRSignal = FPort->OnRingSignal =
      FPort->OnRLSDSignal = [](CommPort *, int32_t) {};
}

MeterScan::~MeterScan() {
  FPort->SetOpen(false);
}

bool MeterScan::Start(QString *error) {
  if (FRunning)
    return true;
  if (FOptions.Port.contains(QLatin1Char('/')))
    PortList().AddDevicePath(FOptions.Port);
  if (PortList().PortExists(FOptions.Port) < 0) {
    if (error)
      *error = QStringLiteral("Can't open \"%1\" port.").arg(FOptions.Port);
    return false;
  }
  BaudRateSetting rate = br_2400;
  for (int r = 0; r < BaudRateCount; ++r)
    if (BaudRateValue(BaudRateSetting(r)) == FOptions.Baud)
      rate = BaudRateSetting(r);
  FPort->SetPort(FOptions.Port);
  FPort->SetBaudRate(rate);
  FPort->SetBits(bt_8);
  FPort->SetStopBits(sb_1);
  FPort->SetParity(pr_Even);
  FPort->SetOpen(true);
  if (!FPort->Open()) {
    if (error)
      *error = QStringLiteral("Can't open \"%1\" port.").arg(FOptions.Port);
    return false;
  }
  FRunning = true;
  FStopAsked = false;
  FFound.clear();
  FConflicts.clear();
  FRequests = 0;
  if (FOptions.Mode == Primary) {
    FAddress = FOptions.FirstAddress - 1;
    NextAddress();
  } else {
    FMasks = {0xFFFFFFFFu};
    NextMask();
  }
  return true;
}

void MeterScan::Stop() {
  FStopAsked = true;
}

void MeterScan::Report(const QString &step, int percent) {
  FStep = step;
  FPercent = std::clamp(percent, 0, 100);
  emit Progress(FStep, FPercent, int(FFound.size()));
}

void MeterScan::Send(const QByteArray &frame, Exchange kind) {
  FExchange = kind;
  FFrame = frame;
  FReceived.clear();
  FAnswering = false;
  FSizeAtWait = -1;
  FDraining = false;
  ++FRequests;
  FPort->SetWaitEvent(FOptions.ResponseTimeOutMs);
  LOG(ldSent, frame);
  if (!FPort->OutPort(frame) && FRunning) {
    FConflicts.append(QStringLiteral("the port was lost"));
    Finish(false);
  }
}

void MeterScan::OnQuiet() {
  if (!FRunning)
    return;
  if (FStopAsked) {
    Finish(false);
    return;
  }
  if (FDraining) {
    // Bytes still came: the line is not yet quiet for a whole answer time.
    if (!FReceived.isEmpty() && FDrainRounds < MaxDrainRounds) {
      ++FDrainRounds;
      FReceived.clear();
      FPort->SetWaitEvent(FOptions.ResponseTimeOutMs);
      return;
    }
    FDraining = false;
    OnAnswer(LineAnswer::Garbled, FHeld);
    return;
  }
  QByteArray bytes = FReceived;
  // A level converter that echoes the request: the echo is not the answer.
  if (bytes.startsWith(FFrame))
    bytes.remove(0, FFrame.size());
  // A long frame whose header has come but not its end: the meter (or the converter) paused in
  // the middle. Wait for the rest as long as bytes keep coming within an answer time.
  const bool frameStarted =
      !bytes.isEmpty() && uint8_t(bytes[0]) == mbus::LongStart &&
      (bytes.size() < 4 || (bytes[1] == bytes[2] && uint8_t(bytes[3]) == mbus::LongStart &&
                            bytes.size() < uint8_t(bytes[1]) + 6));
  if (frameStarted && (FSizeAtWait < 0 || FReceived.size() > FSizeAtWait)) {
    FSizeAtWait = FReceived.size();
    FPort->SetWaitEvent(FOptions.ResponseTimeOutMs);
    return;
  }
  const LineAnswer kind = ClassifyLineAnswer(bytes);
  if (kind == LineAnswer::Garbled) {
    // Whatever is still on the line must pass before the next request, or it would be taken for
    // that request's answer.
    FDraining = true;
    FDrainRounds = 0;
    FHeld = bytes;
    FReceived.clear();
    FPort->SetWaitEvent(FOptions.ResponseTimeOutMs);
    return;
  }
  OnAnswer(kind, bytes);
}

void MeterScan::OnAnswer(LineAnswer kind, const QByteArray &bytes) {
  const bool again = FAttempt + 1 < FOptions.Attempts;
  switch (FExchange) {
  case Ping:
    if (kind == LineAnswer::Ack) {
      FAttempt = 0;
      Send(BuildRequestData(mbus::C_REQ_UD2_FCB, uint8_t(FAddress)), ReadPrimary);
      return;
    }
    if (kind == LineAnswer::Nothing) {
      NextAddress();
      return;
    }
    if (again) {
      ++FAttempt;
      Send(FFrame, Ping);
      return;
    }
    FConflicts.append(QStringLiteral("address %1: the answers of more than one meter collide").arg(FAddress));
    NextAddress();
    return;
  case ReadPrimary: {
    FoundMeter m;
    if (kind == LineAnswer::Frame && ParseIdentity(bytes, m)) {
      Add(m);
      NextAddress();
      return;
    }
    if (again) {
      ++FAttempt;
      Send(FFrame, ReadPrimary);
      return;
    }
    // It acknowledged but its data did not come through: listed by its address alone.
    m.Address = FAddress;
    Add(m);
    if (kind == LineAnswer::Garbled)
      FConflicts.append(QStringLiteral("address %1: the data answers collide").arg(FAddress));
    NextAddress();
    return;
  }
  case Select:
    if (kind == LineAnswer::Nothing) {
      NextMask();
      return;
    }
    if (kind == LineAnswer::Ack) {
      FAttempt = 0;
      Send(BuildRequestData(mbus::C_REQ_UD2_FCB, mbus::A_Secondary), ReadSelected);
      return;
    }
    break; // more than one meter matches: narrow the mask
  case ReadSelected: {
    FoundMeter m;
    if (kind == LineAnswer::Frame && ParseIdentity(bytes, m)) {
      Add(m);
      NextMask();
      return;
    }
    if (again) {
      ++FAttempt;
      Send(FFrame, ReadSelected);
      return;
    }
    if (kind == LineAnswer::Nothing) {
      FConflicts.append(QStringLiteral("%1: the selected meter does not send its data")
                            .arg(QString::number(FMask, 16).toUpper()));
      NextMask();
      return;
    }
    break; // garbled data: more than one meter is selected after all
  }
  }
  // Several meters match FMask: try each value of its most significant wildcard digit.
  int shift = 28;
  while (shift >= 0 && ((FMask >> shift) & 0xF) != 0xF)
    shift -= 4;
  if (shift < 0) {
    FoundMeter m;
    m.IdBcd = FMask;
    Add(m);
    FConflicts.append(
        QStringLiteral("%1: more than one meter has this identification number").arg(m.IdText()));
    NextMask();
    return;
  }
  for (uint32_t d = 10; d-- > 0;)
    FMasks.prepend((FMask & ~(0xFu << shift)) | (d << shift));
  NextMask();
}

void MeterScan::NextAddress() {
  if (!FRunning)
    return;
  if (FStopAsked || FAddress >= FOptions.LastAddress) {
    Finish(!FStopAsked);
    return;
  }
  ++FAddress;
  FAttempt = 0;
  const int span = std::max(FOptions.LastAddress - FOptions.FirstAddress + 1, 1);
  Report(QStringLiteral("address %1").arg(FAddress), (FAddress - FOptions.FirstAddress) * 100 / span);
  Send(BuildLinkReset(uint8_t(FAddress)), Ping);
}

void MeterScan::NextMask() {
  if (!FRunning)
    return;
  if (FStopAsked || FMasks.isEmpty()) {
    Finish(!FStopAsked);
    return;
  }
  FMask = FMasks.takeFirst();
  FAttempt = 0;
  // The share done: the fixed leading digits read as a decimal fraction.
  double done = 0, weight = 1;
  for (int shift = 28; shift >= 0 && ((FMask >> shift) & 0xF) != 0xF; shift -= 4) {
    weight /= 10;
    done += weight * ((FMask >> shift) & 0xF);
  }
  Report(QStringLiteral("select %1")
             .arg(QString::number(FMask, 16).toUpper().rightJustified(8, QLatin1Char('0'))),
         int(done * 100));
  Send(BuildSelectById(FMask), Select);
}

void MeterScan::Add(const FoundMeter &meter) {
  for (const FoundMeter &m : FFound) {
    const bool same = m.HasData && meter.HasData
                          ? m.IdBcd == meter.IdBcd && m.Manufacturer == meter.Manufacturer &&
                                m.Version == meter.Version && m.Medium == meter.Medium &&
                                m.Address == meter.Address
                          : m == meter;
    if (same)
      return; // a meter that answered twice is listed once
  }
  FFound.append(meter);
  emit MeterFound(meter);
  emit Progress(FStep, FPercent, int(FFound.size()));
}

void MeterScan::Finish(bool completed) {
  if (!FRunning)
    return;
  FRunning = false;
  FPort->SetOpen(false);
  if (completed)
    Report(FStep, 100);
  emit Finished(completed);
}
