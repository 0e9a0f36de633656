/*
 * Searches an M-Bus line for meters, either by primary address (a link reset to each address, then
 * a data request) or by secondary address (a select by identification-number mask with 0xF
 * wildcard digits, narrowed where answers collide). The port's receive callback collects bytes and
 * re-arms a wait timer. When the line falls quiet, OnQuiet classifies what came and dispatches on
 * the current exchange to one of four handlers. Each handler then repeats, asks again after a
 * settling pause, or moves on through NextAddress or NextMask. Addresses or masks silent in the
 * first round are asked once more in a second round. Finish closes the port and emits the result.
 */
#include "driver/meter_scan.h"

#include "core/log.h"
#include "driver/mbusframe.h"
#include "link/comm_port.h"
#include "link/port_list.h"

#include <algorithm>
#include <cmath>

// The BCD digits print as decimal when shown in hex. Example: 0x12345678 gives "12345678".
QString FoundMeter::IdText() const {
  return QStringLiteral("%1").arg(IdBcd, 8, 16, QLatin1Char('0'));
}

// Codes 0 to 15 come from the table, and 0x15 to 0x19 have their own names. Every other code, such
// as 0x10, prints as "Reserved (0x10)".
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

// A valid long frame needs at least 9 bytes, equal L bytes, a second start byte, a total length of
// exactly L + 6, and the stop byte at L + 5. The 8-bit sum of bytes 4 to L + 3 must also equal
// byte L + 4. Example: L = 3 gives a 9-byte frame whose sum covers bytes 4, 5 and 6. Every other
// non-empty input, including a single byte other than Ack, is Garbled.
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

// The fixed header follows CI: the identification number in bytes 7 to 10 (least significant
// first), the manufacturer in 11 and 12, the version in 13 and the medium in 14, with the primary
// address taken from A at 5. The meter is changed only when all checks pass, and the frame must be
// at least 21 bytes.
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
  // The timeout is 330000 divided by the baud rate, rounded up, plus 50 ms, with any baud below 1
  // treated as 1. Example: 2400 baud gives 137.5, rounded up to 138, plus 50 = 188 ms.
  return int(std::ceil(330000.0 / std::max(baud, 1))) + 50;
}

namespace {
// Whether the identification number `id` fits `mask` (0xF digits are wildcards).
bool FitsMask(uint32_t id, uint32_t mask) {
  // Each of the eight nibbles is compared unless the mask nibble is 0xF. Example: mask 0x1234FFFF
  // fits 0x12345678 but not 0x12355678.
  for (int shift = 0; shift < 32; shift += 4) {
    const uint32_t digit = (mask >> shift) & 0xF;
    if (digit != 0xF && ((id >> shift) & 0xF) != digit)
      return false;
  }
  return true;
}

bool HasWildcard(uint32_t mask) {
  for (int shift = 0; shift < 32; shift += 4)
    if (((mask >> shift) & 0xF) == 0xF)
      return true;
  return false;
}

QString MaskText(uint32_t mask) {
  return QString::number(mask, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}
} // namespace

// Unset options are derived here. A timeout of 0 or less comes from the baud rate, and the
// silence, attempt and ask counts are at least 1. QuietMs defaults to the larger of 1000 and twice
// the timeout: at 2400 baud that is 376, so 1000 is used.
MeterScan::MeterScan(const ScanOptions &options, QObject *parent, ClockSource &clock,
                     const SerialLineFactory &lineFactory)
    : QObject(parent), FOptions(options), FClock(clock),
      FPort(std::make_unique<CommPort>(nullptr, clock, lineFactory)) {
  if (FOptions.ResponseTimeOutMs <= 0)
    FOptions.ResponseTimeOutMs = StandardResponseTimeOutMs(FOptions.Baud);
  FOptions.SilenceMs = std::max(FOptions.SilenceMs, 1);
  FOptions.Attempts = std::max(FOptions.Attempts, 1);
  FOptions.Asks = std::max(FOptions.Asks, 1);
  if (FOptions.QuietMs <= 0)
    FOptions.QuietMs = std::max(1000, 2 * FOptions.ResponseTimeOutMs);
  // Outside settling, each byte re-arms SilenceMs, so OnQuiet runs once the line has been silent
  // that long after the last byte. While settling, bytes re-arm QuietMs only until MaxDrainRounds
  // × QuietMs after settling began. Once that time passes, the timer runs out even if bytes keep
  // coming.
  FPort->CommEvent = [this](CommPort *, const uint8_t *b, int32_t n) {
    LOG(ldReceived, QByteArray(reinterpret_cast<const char *>(b), n));
    FReceived.append(reinterpret_cast<const char *>(b), n);
    if (!FSettling)
      FPort->SetWaitEvent(FOptions.SilenceMs);
    else if (FClock.NowMs() - FSettleStartMs < int64_t(MaxDrainRounds) * FOptions.QuietMs)
      FPort->SetWaitEvent(FOptions.QuietMs); // quiet for QuietMs from the last byte on
    return 0;
  };
  FPort->SetBreakEvent([this](CommPort *) { OnQuiet(); });
  // A lost port during a scan finishes it as not covered. After Finish, FRunning is false and
  // further losses are ignored.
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

bool MeterScan::Start(QString *error, Notices *problems) {
  // A running scan is left as it is.
  if (FRunning)
    return true;
  if (FOptions.Port.contains(QLatin1Char('/')))
    PortList().AddDevicePath(FOptions.Port);
  if (PortList().PortExists(FOptions.Port) < 0) {
    if (error)
      *error = QStringLiteral("Can't open \"%1\" port.").arg(FOptions.Port);
    return false;
  }
  // A baud rate matching no setting falls back to 2400. The line is always 8 data bits, even
  // parity and one stop bit.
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
    if (problems && !FPort->OpenProblem().isEmpty())
      problems->append({MessageKind::Warning, FPort->OpenProblem()});
    if (error)
      *error = QStringLiteral("Can't open \"%1\" port.").arg(FOptions.Port);
    return false;
  }
  FRunning = true;
  FStopAsked = false;
  FCovered = false;
  FFound.clear();
  FConflicts.clear();
  FRequests = FRepeats = FLateAnswers = 0;
  FSettling = FDraining = FOutstanding = false;
  // Every counter and list from a previous scan is reset before the first request. Primary mode
  // starts one below FirstAddress because NextAddress increments before asking. Secondary mode
  // starts from the all-wildcard mask.
  FRound = 1;
  FSilentAddresses.clear();
  FSecondRound.clear();
  FSilentMasks.clear();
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
  // Only a flag is set here. The scan ends through Finish(false) at the next OnQuiet, NextAddress
  // or NextMask.
  FStopAsked = true;
}

void MeterScan::Report(const QString &step, int percent) {
  FStep = step;
  FPercent = std::clamp(percent, 0, 100);
  emit Progress(FStep, FPercent, int(FFound.size()));
}

// FSizeAtWait of -1 means no partial frame is being waited for yet. The response timer is armed
// before the frame goes out. A failed write ends a running scan.
void MeterScan::Send(const QByteArray &frame, Exchange kind) {
  FExchange = kind;
  FFrame = frame;
  FReceived.clear();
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

// Settling waits until the line has been quiet for QuietMs. Whatever arrives meanwhile is dropped
// as late, and then next runs.
void MeterScan::Settle(void (MeterScan::*next)()) {
  FSettling = true;
  FAfterSettle = next;
  FSettleStartMs = FClock.NowMs();
  FReceived.clear();
  FPort->SetWaitEvent(FOptions.QuietMs);
}

// The order matters. A stop request wins, then a finished settle, then draining, and only then are
// the collected bytes read as an answer.
void MeterScan::OnQuiet() {
  if (!FRunning)
    return;
  if (FStopAsked) {
    Finish(false);
    return;
  }
  if (FSettling) {
    FSettling = false;
    if (!FReceived.isEmpty()) {
      ++FLateAnswers;
      FillText(QStringLiteral("\rLate answer dropped (%1 bytes)").arg(FReceived.size()));
      FReceived.clear();
    }
    FOutstanding = false;
    (this->*FAfterSettle)();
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
  // The wait is extended only while FReceived keeps growing. Example: with L = 0x1F, 37 bytes are
  // expected. If only 20 have come, the scan waits again. If still 20 at the next expiry, the
  // bytes are classified and found Garbled.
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
  // The exchange recorded by Send decides which handler reads the answer.
  switch (FExchange) {
  case Ping:
    OnPing(kind);
    return;
  case ReadPrimary:
    OnReadPrimary(kind, bytes);
    return;
  case Select:
    OnSelect(kind);
    return;
  case ReadSelected:
    OnReadSelected(kind, bytes);
    return;
  }
}

// Each fresh ask resets the data-request attempts and the unconfirmed flag.
void MeterScan::Ask() {
  ++FAsks;
  FAttempt = 0;
  FUnconfirmed = false;
  if (FOptions.Mode == Primary)
    Send(BuildLinkReset(uint8_t(FAddress)), Ping);
  else
    Send(BuildSelectById(FMask), Select);
}

// FAskedForLate records whether the previous acknowledgement was unconfirmed. If the repeated ask
// then gets silence, that earlier answer counts as late. Settling first drops the rest of the
// failed exchange.
void MeterScan::AskAgain() {
  ++FRepeats;
  FAskedForLate = FUnconfirmed;
  Settle(&MeterScan::Ask);
}

// This resends the same frame without a new ask, up to Attempts sends per ask. Example: Attempts =
// 3 allows the first request and two repeats.
bool MeterScan::RepeatDataRequest() {
  if (FAttempt + 1 >= FOptions.Attempts)
    return false;
  ++FAttempt;
  ++FRepeats;
  Send(FFrame, FExchange);
  return true;
}

void MeterScan::OnPing(LineAnswer kind) {
  // Silence leaves a possible late answer outstanding. In round one the address is listed for the
  // second round.
  if (kind == LineAnswer::Nothing) {
    if (FAskedForLate)
      ++FLateAnswers; // asked afresh, the address is silent: the answer before was a late one
    FOutstanding = true;
    if (FRound == 1)
      FSilentAddresses.append(FAddress);
    NextAddress();
    return;
  }
  if (kind == LineAnswer::Ack) {
    // An acknowledgement that follows any unanswered request is unconfirmed, since it may belong
    // to an earlier address.
    FUnconfirmed = FOutstanding;
    FAttempt = 0;
    Send(BuildRequestData(mbus::C_REQ_UD2_FCB, uint8_t(FAddress)), ReadPrimary);
    return;
  }
  // Garbled (or a long frame to a link reset).
  if (FAsks < FOptions.Asks) {
    AskAgain();
    return;
  }
  FConflicts.append(QStringLiteral("address %1: the answers of more than one meter collide").arg(FAddress));
  NextAddress();
}

void MeterScan::OnReadPrimary(LineAnswer kind, const QByteArray &bytes) {
  FoundMeter m;
  const bool identity = kind == LineAnswer::Frame && ParseIdentity(bytes, m);
  // After an unanswered request the acknowledgement may have been a late one of an earlier
  // address: the telegram must name this address.
  if (identity && (!FUnconfirmed || m.Address == FAddress)) {
    Add(m);
    NextAddress();
    return;
  }
  if (RepeatDataRequest())
    return;
  if (FAsks < FOptions.Asks) {
    AskAgain();
    return;
  }
  if (FUnconfirmed) {
    ++FLateAnswers;
    NextAddress();
    return;
  }
  // It acknowledged but its data did not come through: listed by its address alone.
  m = FoundMeter();
  m.Address = FAddress;
  Add(m);
  FConflicts.append(kind == LineAnswer::Garbled
                        ? QStringLiteral("address %1: the data answers collide").arg(FAddress)
                        : QStringLiteral("address %1: acknowledges but does not send its data").arg(FAddress));
  NextAddress();
}

void MeterScan::OnSelect(LineAnswer kind) {
  if (kind == LineAnswer::Nothing) {
    if (FAskedForLate)
      ++FLateAnswers;
    FOutstanding = true;
    if (FRound == 1)
      FSilentMasks.append(FMask);
    NextMask();
    return;
  }
  if (kind == LineAnswer::Ack) {
    FUnconfirmed = FOutstanding;
    FAttempt = 0;
    Send(BuildRequestData(mbus::C_REQ_UD2_FCB, mbus::A_Secondary), ReadSelected);
    return;
  }
  // More than one meter matches: narrow the mask. Where no digit is left to fix, ask again before
  // it counts as two meters with one number.
  if (HasWildcard(FMask) || FAsks >= FOptions.Asks) {
    NarrowMask();
    return;
  }
  AskAgain();
}

void MeterScan::OnReadSelected(LineAnswer kind, const QByteArray &bytes) {
  FoundMeter m;
  // The identity must fit the selected mask, which rejects a telegram from a meter that was not
  // selected.
  if (kind == LineAnswer::Frame && ParseIdentity(bytes, m) && FitsMask(m.IdBcd, FMask)) {
    Add(m);
    NextMask();
    return;
  }
  if (RepeatDataRequest())
    return;
  if (FAsks < FOptions.Asks) {
    AskAgain();
    return;
  }
  if (FUnconfirmed) {
    ++FLateAnswers;
    NextMask();
    return;
  }
  // A garbled data answer to a mask is narrowed like a garbled select.
  if (kind == LineAnswer::Garbled) {
    NarrowMask(); // the data of more than one selected meter collide
    return;
  }
  FConflicts.append(QStringLiteral("%1: the selected meter does not send its data").arg(MaskText(FMask)));
  NextMask();
}

// Example: mask 0x12FFFFFF has its first wildcard at shift 20. Masks 0x120FFFFF to 0x129FFFFF are
// put at the front of the queue, so the search goes depth-first. Only the decimal digits 0 to 9
// are tried.
void MeterScan::NarrowMask() {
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
  // Counting down while prepending leaves digit 0 first in the queue.
  for (uint32_t d = 10; d-- > 0;)
    FMasks.prepend((FMask & ~(0xFu << shift)) | (d << shift));
  NextMask();
}

void MeterScan::NextAddress() {
  if (!FRunning)
    return;
  if (FStopAsked) {
    Finish(false);
    return;
  }
  // Round one maps addresses to 0 to 95 percent. Example: First 0, Last 250 gives a span of 251,
  // and address 125 gives 125 × 95 / 251 = 47.
  const int span = std::max(FOptions.LastAddress - FOptions.FirstAddress + 1, 1);
  int percent = 0;
  if (FRound == 1 && FAddress < FOptions.LastAddress) {
    ++FAddress;
    percent = (FAddress - FOptions.FirstAddress) * 95 / span;
  } else {
    if (FRound == 1) {
      // The silent addresses once more: a single lost answer must not hide a meter.
      FRound = 2;
      FSecondRound = FSilentAddresses;
      FSecondRoundSize = int(FSecondRound.size());
      // The second round starts after a settling pause only if a first-round request went
      // unanswered and a silent address remains.
      if (FOutstanding && !FSecondRound.isEmpty()) {
        // Apart in time from the first round, and after the late answers to it.
        Settle(&MeterScan::NextAddress);
        return;
      }
    }
    if (FSecondRound.isEmpty()) {
      EndOfSearch();
      return;
    }
    FAddress = FSecondRound.takeFirst();
    // Round two fills the last 5 percent. Example: with 4 silent addresses, taking the second
    // leaves 2, giving 95 + 2 × 5 / 4 = 97.
    percent = 95 + int(FSecondRoundSize - FSecondRound.size()) * 5 / std::max(FSecondRoundSize, 1);
  }
  FAsks = 0;
  FAskedForLate = false;
  Report(QStringLiteral("address %1").arg(FAddress), percent);
  Ask();
}

void MeterScan::NextMask() {
  if (!FRunning)
    return;
  if (FStopAsked) {
    Finish(false);
    return;
  }
  // When the first-round masks run out, the silent masks become the second round, after settling
  // if any request went unanswered.
  if (FMasks.isEmpty() && FRound == 1) {
    FRound = 2;
    FMasks = FSilentMasks;
    FSecondRoundSize = int(FMasks.size());
    if (FOutstanding && !FMasks.isEmpty()) {
      Settle(&MeterScan::NextMask);
      return;
    }
  }
  if (FMasks.isEmpty()) {
    EndOfSearch();
    return;
  }
  FMask = FMasks.takeFirst();
  FAsks = 0;
  FAskedForLate = false;
  int percent = 0;
  if (FRound == 1) {
    // The share done: the fixed leading digits read as a decimal fraction.
    double done = 0, weight = 1;
    // Example: 0x37FFFFFF has fixed digits 3 and 7, read as 0.37, giving int(0.37 × 95) = 35
    // percent.
    for (int shift = 28; shift >= 0 && ((FMask >> shift) & 0xF) != 0xF; shift -= 4) {
      weight /= 10;
      done += weight * ((FMask >> shift) & 0xF);
    }
    percent = int(done * 95);
  } else {
    percent = 95 + int(FSecondRoundSize - std::min<qsizetype>(FMasks.size(), FSecondRoundSize)) * 5 /
                       std::max(FSecondRoundSize, 1);
  }
  Report(QStringLiteral("select %1").arg(MaskText(FMask)), percent);
  Ask();
}

void MeterScan::EndOfSearch() {
  // An answer to the last unanswered requests may still be on its way: a late one makes the scan
  // incomplete.
  if (FOutstanding) {
    Settle(&MeterScan::EndOfSearch);
    return;
  }
  Finish(true);
}

void MeterScan::Add(const FoundMeter &meter) {
  for (const FoundMeter &m : FFound) {
    // Two finds with data are the same when identification number, manufacturer, version, medium
    // and address all agree. Otherwise whole-record equality decides. Only new finds are
    // signalled.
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

void MeterScan::Finish(bool covered) {
  // FRunning makes repeated calls harmless. The sort is stable, so finds at one address keep their
  // order. The progress reaches 100 percent only for a covered scan.
  if (!FRunning)
    return;
  FRunning = false;
  FCovered = covered;
  FPort->SetOpen(false);
  if (FOptions.Mode == Primary) // the second round's finds among the first's, by address
    std::stable_sort(FFound.begin(), FFound.end(),
                     [](const FoundMeter &a, const FoundMeter &b) { return a.Address < b.Address; });
  if (covered)
    Report(FStep, 100);
  emit Finished(Complete());
}
