/*
 * Turns user input into the meter driver's service commands and handles the answers to them inside
 * MeterDriver's command chain. The free functions check and convert text (primary address, pulse
 * start value, clock correction, identification number), pack the value into a MemoryDescriptor
 * and start the command, either directly or after a select by identification number. StartSelected
 * keeps such a command in FPending while SelectArchiveDevice goes out, and ServiceAcknowledged
 * starts it once the meter acknowledges the select. Archive reads take the same select but with
 * FPending inactive: SelectArchive and ReadArchiveData follow, and each telegram is counted in
 * DataSize until the request count, the period's bound or an empty answer ends the chain.
 * CurrentDataValues maps decoded records onto the Counters page fields by header patterns.
 */
#include "driver/service_chains.h"

#include "core/host.h"
#include "core/log.h"
#include "data/telegram_decoder.h"
#include "driver/driver_support.h"

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Copies four bytes into a uint32_t in host byte order; memcpy avoids an unaligned read from a
// byte buffer.
uint32_t Le32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Starts a service command; a start that fails ends with its result.
bool StartService(MeterDriver &drv, Command command, const MemoryDescriptor *descr = nullptr) {
  // With SelectByIdFirst the command waits behind a select by identification number; otherwise it
  // starts at once with no follow-up command.
  return drv.SelectByIdFirst() ? drv.StartSelected(command, descr)
                               : drv.StartCommand(command, Command::None, descr);
}

// A descriptor of `command` that carries `size` bytes of `value`.
MemoryDescriptor ValueDescriptor(Command command, FrameKind op, const void *value, uint32_t size,
                                 uint32_t address = 0) {
  // The buffer points at the caller's value, so the descriptor is valid only while that value
  // lives; StartSelected copies the bytes for a start that is delayed by a select.
  MemoryDescriptor d = CommandDescriptor(command);
  d.NextFrame = op;
  d.MemAddr = address;
  d.MemSize = size;
  d.MemBuff = static_cast<uint8_t *>(const_cast<void *>(value));
  return d;
}

bool AdjustmentOrManufacture(const MeterDriver &drv) {
  // True when bit 0x02 or 0x20 of Jumper_State is set; ReadServiceMask stores that byte, and the
  // test actions use it to choose between the plain and the Locked commands.
  return (drv.Jumper_State & 0x22) != 0;
}

// A record header prefix with an optional record name; CurrentDataValues takes the first pattern
// in kPatterns that fits.
struct Pattern {
  const char *Header;
  int Length;
  const char *Name; // nullptr: any name
  CounterField Field;
  bool WithUnit;
};

// The header patterns of the Counters page, in the order they are tried.
const Pattern kPatterns[] = {
    {"\x04\x6D", 2, nullptr, cfDeviceTime, false},
    {"\x04", 1, "Energy accumulated positive", cfHeatingEnergy, true},
    {"\x04", 1, "Energy accumulated negative", cfCoolingEnergy, true},
    {"\x84\x10", 2, nullptr, cfTariff1, true},
    {"\x84\x20", 2, nullptr, cfTariff2, true},
    {"\x04\x13", 2, "Volume", cfVolume, true},
    {"\x84\x40", 2, "Volume1", cfPulseInput1, true},
    {"\x84\x80\x40", 3, "Volume2", cfPulseInput2, true},
    {"\x04\x20", 2, nullptr, cfWorkingTime, true},
    {"\x04\x24", 2, nullptr, cfErrorFreeTime, true},
    {"\x34\x6D", 2, nullptr, cfErrorDateTime, false},
    {"\x34\xFD\x17", 3, nullptr, cfErrorCode, false},
    {"\x05\x5B", 2, nullptr, cfTemperature1, true},
    {"\x02\x59", 2, nullptr, cfTemperature1, true},
    {"\x05\x5F", 2, nullptr, cfTemperature2, true},
    {"\x02\x5D", 2, nullptr, cfTemperature2, true},
    {"\x05\x63", 2, nullptr, cfTemperatureDiff, true},
    {"\x02\x61", 2, nullptr, cfTemperatureDiff, true},
    {"\x05\x3E", 2, nullptr, cfFlow, true},
    {"\x04\x3B", 2, nullptr, cfFlow, true},
    {"\x05\x2E", 2, nullptr, cfPower, true},
    {"\x04\x2B", 2, nullptr, cfPower, true},
};

// Indexed by CounterField, so the order must follow that enum exactly.
const char *const kCaptions[cfCounterFieldCount] = {"Device time",
                                                    "Heating energy",
                                                    "Cooling energy",
                                                    "Tariff 1",
                                                    "Tariff 2",
                                                    "Volume",
                                                    "Pulse input 1 volume",
                                                    "Pulse input 2 volume",
                                                    "Working time",
                                                    "Error free time",
                                                    "Error date & time",
                                                    "Error code",
                                                    "Temperature 1 (flow)",
                                                    "Temperature 2 (return)",
                                                    "Temperature difference",
                                                    "Flow",
                                                    "Power"};

// Only min(header size, pattern length) bytes are compared: a one-byte header 0x04 fits the
// two-byte device-time pattern "\x04\x6D", and a header 0x04 0x13 fits the "\x04" energy patterns,
// which is why names and order decide between them.
bool HeaderMatches(const QByteArray &header, const Pattern &p) {
  if (header.isEmpty())
    return false;
  const int n = std::min<int>(int(header.size()), p.Length);
  return std::memcmp(header.constData(), p.Header, size_t(n)) == 0;
}

} // namespace

// ---- Values

std::optional<uint8_t> ParsePrimaryAddress(QStringView text) {
  // Integers 0..250 only; text with anything besides an optional sign and digits after trimming
  // fails toInt.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < 0 || v > 250)
    return std::nullopt;
  return uint8_t(v);
}

// Converts decimal text to the meter's raw count, raw = value / 10^exponent. Only ASCII digits and
// one decimal point are read; the first other character ends the number and the rest is ignored.
// Text without digits gives the default-constructed result.
PulseStartValue PulseRawValue(QStringView text, int exponent, QChar decimalPoint) {
  PulseStartValue result;
  const QStringView t = text.trimmed();
  QString digits;
  int scale = 0;
  bool separator = false;
  for (QChar c : t) {
    if (c.isDigit() && c.unicode() < 128) {
      digits += c;
      scale += separator ? 1 : 0;
    } else if (c == decimalPoint && !separator) {
      separator = true;
    } else {
      break;
    }
  }
  if (digits.isEmpty())
    return result;
  result.Kind = PulseStartValue::OutOfRange;
  // raw = digits * 10^shift, exactly, then rounded half to even.
  const long long shift = -static_cast<long long>(scale) - exponent;
  QString whole = digits;
  QString dropped;
  if (shift >= 0) {
    // Beyond twelve zeros any non-zero value is out of range, so the long string is never built;
    // all-zero digits still give 0.
    if (shift > 12)
      return digits.count(QLatin1Char('0')) == digits.size() ? PulseStartValue{PulseStartValue::Ok, 0}
                                                             : result;
    whole += QString(int(shift), QLatin1Char('0'));
  } else {
    // cut stays at 0 when more digits are dropped than exist, and dropped is padded on the left to
    // the full -shift length: "0.004" with exponent 0 gives digits 0004, dropped "004", whole "0",
    // raw 0.
    const qsizetype cut = std::max<qsizetype>(0, whole.size() + qsizetype(shift));
    dropped = whole.mid(cut).rightJustified(qsizetype(-shift), QLatin1Char('0'));
    whole = whole.left(cut);
  }
  while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
    whole.remove(0, 1);
  if (whole.isEmpty())
    whole = QStringLiteral("0");
  // More than 11 digits is always past int32; up to 11 fits long long, and the int32 check follows
  // after rounding.
  if (whole.size() > 11)
    return result;
  long long raw = whole.toLongLong();
  if (!dropped.isEmpty()) {
    const QChar first = dropped[0];
    // restZero: every dropped digit after the first is '0', so a first digit of 5 is an exact half
    // and goes to the even neighbour.
    const bool restZero = dropped.mid(1).count(QLatin1Char('0')) == dropped.size() - 1;
    if (first > QLatin1Char('5') || (first == QLatin1Char('5') && (!restZero || (raw & 1))))
      ++raw;
  }
  if (raw > std::numeric_limits<int32_t>::max())
    return result;
  return {PulseStartValue::Ok, int32_t(raw)};
}

std::optional<std::array<uint8_t, 2>> ClockCorrectionBytes(QStringView text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < -255 || v > 255)
    return std::nullopt;
  // First byte is the magnitude, second is 1 for zero or positive and 0 for negative: -30 gives
  // {30, 0}, 30 gives {30, 1}.
  return std::array<uint8_t, 2>{uint8_t(v < 0 ? -v : v), uint8_t(v >= 0 ? 1 : 0)};
}

uint32_t MeterClockWord(bool localTime, int utcPlusHours, const QDateTime &nowUtc) {
  const QDateTime utc = nowUtc.toUTC();
  // Local time uses the system's zone; otherwise a fixed offset of whole hours from UTC is added,
  // with no daylight saving.
  return mbus::EncodeTypeF(localTime ? utc.toLocalTime() : utc.addSecs(qint64(utcPlusHours) * 3600));
}

QDateTime BatteryReplacementDate(uint32_t lifetimeS, uint32_t operatingS, const QDateTime &now) {
  // Signed 64-bit arithmetic: an operating time past the lifetime gives a date in the past instead
  // of wrapping.
  return now.addSecs(int64_t(lifetimeS) - int64_t(operatingS));
}

QString CounterFieldCaption(CounterField field) {
  // A field outside the table gives an empty string.
  return field >= 0 && field < cfCounterFieldCount ? QString::fromLatin1(kCaptions[field]) : QString();
}

QString DeviceModeName(int index) {
  static const char *const names[] = {"Mode not read !!!", "Normal operation", "Transport",  "Test",
                                      "Service",           "Adjustment",       "Manufacture"};
  // Indexes outside 0..6 give an empty string.
  return index >= 0 && index < 7 ? QString::fromLatin1(names[index]) : QString();
}

QList<CounterValue> CurrentDataValues(const DecodedTelegram &record) {
  QList<CounterValue> values;
  // Count is clamped so a bad record count can never index past Rec.
  const int count = std::clamp<int>(record.Count, 0, kMaxFullRecords);
  for (int k = 0; k < count; ++k) {
    const TableRecord &r = record.Rec[size_t(k)];
    // Each record gives at most one value, from the first pattern whose header prefix and name
    // both fit; records fitting none are skipped. The exponent comes from xVal at the same index.
    for (const Pattern &p : kPatterns) {
      if (!HeaderMatches(r.iDIF, p))
        continue;
      if (p.Name && r.Name != QLatin1String(p.Name))
        continue;
      CounterValue v;
      v.Field = p.Field;
      v.Text = RecordValueText(r.Value);
      if (p.WithUnit)
        v.Text += QLatin1Char(' ') + r.Units;
      v.Exponent = record.xVal[size_t(k)].ScaleExponent;
      values.append(v);
      break;
    }
  }
  return values;
}

// ---- Actions

bool SetDeviceIdAction(MeterDriver &drv, const QString &text) {
  // Text that is not a valid identification number refuses the start and returns its result.
  const std::optional<uint32_t> id = IdTextToBcd(text);
  if (!id)
    return drv.RefuseStart();
  const uint32_t value = *id;
  // value lives only for this call; a start delayed by a select relies on StartSelected having
  // copied its four bytes.
  const MemoryDescriptor d = ValueDescriptor(Command::SetDeviceId, FrameKind::SetDeviceId, &value, 4);
  return StartService(drv, Command::SetDeviceId, &d);
}

bool SetMBusAddressAction(MeterDriver &drv, const QString &text) {
  const std::optional<uint8_t> a = ParsePrimaryAddress(text);
  if (!a)
    return drv.RefuseStart();
  const uint8_t value = *a;
  const MemoryDescriptor d = ValueDescriptor(Command::SetMBusAddress, FrameKind::SetMBusAddress, &value, 1);
  return StartService(drv, Command::SetMBusAddress, &d);
}

bool SetPulseValueAction(MeterDriver &drv, int input, const QString &text, int exponent, QChar decimalPoint) {
  // A bad input number or text without digits returns false without RefuseStart; only a number out
  // of range refuses.
  if (input != 1 && input != 2)
    return false;
  const PulseStartValue v = PulseRawValue(text, exponent, decimalPoint);
  if (v.Kind == PulseStartValue::NoNumber)
    return false;
  if (v.Kind == PulseStartValue::OutOfRange)
    return drv.RefuseStart();
  const int32_t raw = v.Raw;
  const Command command = input == 1 ? Command::SetPulseValue1 : Command::SetPulseValue2;
  const MemoryDescriptor d =
      ValueDescriptor(command, input == 1 ? FrameKind::SetPulseValue1 : FrameKind::SetPulseValue2, &raw, 4);
  return StartService(drv, command, &d);
}

bool SetTimeAction(MeterDriver &drv, bool localTime, int utcPlusHours, const QDateTime &nowUtc) {
  const uint32_t word = MeterClockWord(localTime, utcPlusHours, nowUtc);
  const MemoryDescriptor d = ValueDescriptor(Command::SetDateTime, FrameKind::SetDateTime, &word, 4);
  return StartService(drv, Command::SetDateTime, &d);
}

bool ResetIntegratorsAction(MeterDriver &drv) {
  // Models other than modelPLV06 get their block checksums checked before the reset, as
  // RecomputeBlockChecksums does after some writes.
  if (drv.Image->DEVICE_MODELS != modelPLV06)
    CheckCurrentModelBlocks(*drv.Image, nullptr);
  return StartService(drv, Command::ResetIntegratorsAndArchive);
}

bool OffTransportAction(MeterDriver &drv) {
  return StartService(drv, Command::TransportModeOff);
}

bool OffServiceAction(MeterDriver &drv) {
  // ReadServiceMask stores the answer's first byte in Jumper_State (ServiceReadCompleted).
  return StartService(drv, Command::ReadServiceMask);
}

bool OffAdjModeAction(MeterDriver &drv) {
  const uint8_t zero = 0;
  const MemoryDescriptor d =
      ValueDescriptor(Command::AdjustmentModeOff, FrameKind::WriteMemory, &zero, 1, 0x10033);
  return StartService(drv, Command::AdjustmentModeOff, &d);
}

bool StartInstallAction(MeterDriver &drv) {
  // The read that follows the installation start stays silent about block checksums. Only a
  // chain that really started may ask for that: a port that did not open must leave the next
  // read's checks as they are.
  if (!StartService(drv, Command::StartInstallation))
    return false;
  drv.SetQuietBlockChecks(true);
  return true;
}

bool TestEPulsesAction(MeterDriver &drv) {
  // The unlocked variant reads the test mode first (its byte lands in ReadValue[0]); otherwise the
  // locked command is sent.
  return StartService(drv, AdjustmentOrManufacture(drv) ? Command::ReadTestModeForEnergyTest
                                                        : Command::LockedEnergyTestMode);
}

bool TestVPulsesAction(MeterDriver &drv) {
  return StartService(drv, AdjustmentOrManufacture(drv) ? Command::ReadTestModeForVolumeTest
                                                        : Command::LockedVolumeTestMode);
}

bool StartETestAction(MeterDriver &drv) {
  return StartService(drv, Command::StartEnergyTest);
}

bool TestOffAction(MeterDriver &drv) {
  return StartService(drv, AdjustmentOrManufacture(drv) ? Command::TestModeOff : Command::LockedTestModeOff);
}

bool ResetBatteryTimeAction(MeterDriver &drv) {
  const uint32_t zero = 0;
  const MemoryDescriptor d =
      ValueDescriptor(Command::ResetBatteryTime, FrameKind::WriteMemory, &zero, 4, 0x1003A);
  return StartService(drv, Command::ResetBatteryTime, &d);
}

bool CorrectClockAction(MeterDriver &drv, const QString &text) {
  const std::optional<std::array<uint8_t, 2>> bytes = ClockCorrectionBytes(text);
  // Non-integers and values outside -255..255 refuse the start.
  if (!bytes)
    return drv.RefuseStart();
  const std::array<uint8_t, 2> value = *bytes;
  const MemoryDescriptor d =
      ValueDescriptor(Command::WriteUserData, FrameKind::WriteMemory, value.data(), 2, 0x21012);
  return StartService(drv, Command::WriteUserData, &d);
}

// The archive select shares the CI of an application reset; the build fails if the two constants
// ever differ.
static_assert(kArchiveSelectCi == mbus::CI_ApplicationReset);

int ArchiveTelegramBound(uint16_t periodCode) {
  // An unknown period code allows a single telegram.
  const int period = PeriodOfCode(periodCode);
  return period < 0 ? 1 : kArchivePeriods[size_t(period)].TelegramBound;
}

bool ReadArchiveAction(MeterDriver &drv, const ArchiveRequest &request) {
  return drv.StartArchiveRead(request);
}

// ---- The chains inside the driver

bool MeterDriver::StartSelected(Command command, const MemoryDescriptor *descr) {
  // Without device-id mode there is no select: the command starts directly.
  if (!Host().DeviceIdMode())
    return StartCommand(command, Command::None, descr);
  Pending pending;
  pending.Active = true;
  pending.PendingCommand = command;
  if (descr) {
    pending.HasDescr = true;
    pending.Descr = *descr;
    if (descr->MemBuff) {
      // A value larger than the Pending buffer refuses the start instead of overflowing it; the
      // copy lets the caller's local value go out of scope before the select is acknowledged.
      if (descr->MemSize > uint32_t(WorkAreaSize))
        return RefuseStart();
      std::memcpy(pending.Value, descr->MemBuff, descr->MemSize);
    }
  }
  // Cleared so that nothing of an earlier archive request is left while the select is in progress.
  FArchive = ArchiveRequest();
  if (!StartCommand(Command::SelectArchiveDevice))
    return false;
  // FPending is set only after the select started, so a failed start leaves no pending command
  // behind.
  FPending = pending;
  return true;
}

bool MeterDriver::StartArchiveRead(const ArchiveRequest &request) {
  // A select that does not start leaves the previous archive request in place.
  const ArchiveRequest previous = FArchive;
  FArchive = request;
  if (!StartCommand(Command::SelectArchiveDevice)) {
    FArchive = previous;
    return false;
  }
  return true;
}

void MeterDriver::RecomputeBlockChecksums() {
  // The positions of the current models' checksums lie inside the older model's blocks.
  if (Image->DEVICE_MODELS != modelPLV06)
    CheckCurrentModelBlocks(*Image, nullptr);
}

void MeterDriver::PrepareServiceCommand(Command command) {
  switch (command) {
  case Command::SelectArchiveDevice:
    // A new archive read starts its telegram count, last telegram, repeats and empty-answer retry
    // afresh.
    DataSize = 0;
    FArchiveLast.clear();
    FArchiveRepeats = 0;
    FArchiveEmptyAsked = false;
    break;
  case Command::SelectArchive:
    // The period code goes out little-endian in two request bytes.
    TempValue[0] = uint8_t(FArchive.PeriodCode & 0xFF);
    TempValue[1] = uint8_t(FArchive.PeriodCode >> 8);
    break;
  default:
    break;
  }
}

bool MeterDriver::ServiceReadCompleted() {
  switch (FCommand) {
  case Command::ReadTransportMode: {
    // Two bytes, low byte first; the chain ends here and the device mode is shown again.
    Image->MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG = uint16_t(TempValue[0] | TempValue[1] << 8);
    EndChain(ChainEnd::Completed);
    ShowDeviceMode();
    return true;
  }
  case Command::ReadServiceMask:
    // The service mask is kept for AdjustmentOrManufacture.
    Jumper_State = TempValue[0];
    return false;
  case Command::ReadTestModeForEnergyTest:
  case Command::ReadTestModeForVolumeTest:
    ReadValue[0] = TempValue[0];
    return false;
  case Command::ReadBatteryTimeAfterReset: {
    // The replacement date is the battery lifetime less this operating time, counted from now.
    Battery_on_time = Le32(TempValue);
    const QDateTime date = BatteryReplacementDate(Image->MODEL.INFOA._BATTERY_LIFETIME, Battery_on_time,
                                                  QDateTime::currentDateTime());
    Host().ShowBatteryReplacementDate(date);
    return false;
  }
  default:
    return false;
  }
}

void MeterDriver::ServiceWriteCompleted() {
  switch (FCommand) {
  case Command::ServiceModeOff:
  case Command::LockedEnergyTestMode:
  case Command::LockedVolumeTestMode:
  case Command::LockedTestModeOff:
  case Command::AdjustmentModeOff:
    RecomputeBlockChecksums();
    break;
  default:
    break;
  }
}

// Handles a 0xE5 for the current command: service writes end, a select leads on, and an empty
// archive answer ends or is asked once more.
bool MeterDriver::ServiceAcknowledged() {
  switch (FCommand) {
  case Command::SetDeviceId:
  case Command::SetMBusAddress:
    EndChain(ChainEnd::Completed);
    Host().ArchiveFinished();
    return true;
  case Command::SelectArchiveDevice:
    if (FPending.Active) {
      // The meter is selected: the service command follows.
      Pending pending = FPending;
      // Cleared before the start so a later select acknowledgement takes the archive path.
      FPending.Active = false;
      // The buffer is pointed at the bytes StartSelected copied, since the caller's original value
      // is gone by now.
      if (pending.HasDescr && pending.Descr.MemBuff)
        pending.Descr.MemBuff = pending.Value;
      if (!StartCommand(pending.PendingCommand, Command::None, pending.HasDescr ? &pending.Descr : nullptr))
        FinishChain(ChainEnd::PortError, CantOpenPortText(Port(), LastOpenFailure()));
      return true;
    }
    Next(Command::SelectArchive);
    return true;
  case Command::SelectArchive:
    // Without a selection the data is read at once; otherwise the archive data is selected first.
    Next(FArchive.Selection.isEmpty() ? Command::ReadArchiveData : Command::SelectArchiveData);
    return true;
  case Command::ReadArchiveData:
    if (DataSize == 0 && !FArchiveEmptyAsked) {
      // A 0xE5 to the first request may be a meter that was not ready yet: the same request (the
      // same frame-count bit) goes out once more before the archive counts as empty.
      FArchiveEmptyAsked = true;
      FillText(QStringLiteral("\rNo telegram yet: asked once more"));
      return true;
    }
    // 0xE5: the archive holds no more telegrams.
    EndChain(ChainEnd::Completed);
    Host().ArchiveFinished();
    return true;
  default:
    return false;
  }
}

bool MeterDriver::ServiceDataReceived(const QByteArray &frame) {
  const auto *f = reinterpret_cast<const uint8_t *>(frame.constData());
  switch (FCommand) {
  case Command::ReadCurrentData:
    // The numbers shown are those kept from the last configuration read.
    Host().ShowMeterNumbers(FabricationNumber, RecID, RecMBusA);
    DecodeTelegram(frame, 0, [](const DecodedTelegram &r) { Host().ShowCurrentData(r); });
    EndChain(ChainEnd::Completed);
    return true;
  case Command::ReadArchiveData: {
    // DataSize counts telegrams received in this archive read.
    ++DataSize;
    FArchiveLast = frame;
    FArchiveRepeats = 0;
    // Identification number from the bytes at offset 7 and primary address from offset 5 of the
    // long frame.
    RecID = uint32_t(BcdIdFromBytes(f + 7));
    RecMBusA = f[5];
    const int count = Host().ArchiveRecordCount();
    // With a known record count the share of it (3 of 12 gives 25); without, the telegram count
    // itself, capped at 100.
    SetProgress(count > 0 ? std::min(100, DataSize * 100 / count) : std::min(100, DataSize));
    DecodeTelegram(frame, 0, [](const DecodedTelegram &r) { Host().AddArchiveRow(r); });
    const int bound = ArchiveTelegramBound(FArchive.PeriodCode);
    // A period code whose high byte is 0 ends after one telegram, as does reaching the requested
    // count; otherwise the period's bound stops a read that would run past what the archive can
    // hold.
    if (FArchive.PeriodCode >> 8 == 0 || (count > 0 && DataSize >= count)) {
      EndChain(ChainEnd::Completed);
      Host().ArchiveFinished();
    } else if (DataSize >= bound) {
      EndArchiveIncomplete(QStringLiteral("Archive read stopped after %1 telegram(s): more than the meter's "
                                          "archive can hold")
                               .arg(DataSize));
    }
    // Otherwise the next REQ_UD2, with the frame-count bit flipped, goes out at once.
    return true;
  }
  default:
    return false;
  }
}

bool MeterDriver::IsArchiveRepeat(const QByteArray &frame) const {
  // Frames of a different size, or under 9 bytes, never count as a repeat.
  if (FArchiveLast.size() != frame.size() || frame.size() < 9)
    return false;
  // The access number counts every answer the meter sends, so a telegram built again carries a
  // new one; it and the checksum over it are left out of the comparison.
  const uint8_t ci = uint8_t(frame[6]);
  // The access number sits at offset 15 after a long header (CI 0x72 or 0x76) and at 7 after a
  // short one (0x7A); other CIs compare every byte. The last two bytes, the checksum and stop
  // byte, are never compared.
  const int access = ci == 0x72 || ci == 0x76 ? 15 : ci == 0x7A ? 7 : -1;
  for (int i = 0; i < frame.size() - 2; ++i)
    if (i != access && frame[i] != FArchiveLast[i])
      return false;
  return true;
}

void MeterDriver::EndArchiveIncomplete(const QString &text) {
  // The text goes to the output area and as a warning, then the chain ends incomplete and the host
  // is told the archive is finished.
  FillText("\r" + text);
  Tell(MessageKind::Warning, text);
  EndChain(ChainEnd::Incomplete, text);
  Host().ArchiveFinished();
}
