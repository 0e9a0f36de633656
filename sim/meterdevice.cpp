/*
 * Simulates a meter that answers M-Bus requests from a byte-addressed memory map. The constructor
 * sets the clock bases, registers working variables, loads a default configuration image into
 * memory and applies defaults; LoadImage and Image copy between an image and the memory blocks.
 * Handle takes one complete frame, checks the address and dispatches to handlers that build RSP_UD
 * telegrams or acks. Measured values are not stepped: ValuesNow extrapolates them from a base
 * captured at start or at the last integrator reset. Memory writes run AfterMemoryWrite, which
 * stamps correction times, reseals the user block and tracks battery and test state.
 */
#include "meterdevice.h"
#include "image/meter_models.h"

#include "data/archive_period_table.h"
#include "driver/mbusframe.h"
#include "image/checksums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

MeterDevice::MeterDevice(MeterModel model, ClockSource &clock) : FModel(model), FClock(clock) {
  const QDateTime now = QDateTime::currentDateTime();
  // Rebuilding the time from hour, minute and second drops the milliseconds, so the meter clock
  // starts on a whole second.
  SetMeterTime(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())));
  FValuesBaseMs = FBatteryBaseMs = FClock.NowMs();
  // Working variables whose addresses overlap keep values of their own.
  using namespace meteraddr;
  for (const auto &[address, size] : {std::pair{CorrectionTimes, 12},
                                      {CreditsMBus2, 4},
                                      {CreditsRadio, 4},
                                      {TestModeByte, 1},
                                      {StartInstall, 1}})
    FMemory.AddRegister(address, size);
  // LoadDefaults runs after the image, so its values win over any the image placed at the same
  // addresses.
  LoadImage(DefaultMeterImage(model));
  LoadDefaults();
}

QByteArray MeterDevice::ModelName(MeterModel model) {
  return QByteArray(ModelOfType(model == MeterModel::Z8 ? dvt_Z8 : dvt_Z7).Name);
}

void MeterDevice::LoadDefaults() {
  using namespace meteraddr;
  FMemory.SetByte(ModeByte, 0x00); // normal operation
  FMemory.SetByte(TestModeByte, 0x00);
  // Battery counter base: 2 × 365 × 86400 = 63,072,000 s. RefreshWorkingVariables adds the seconds
  // since FBatteryBaseMs.
  FBatteryBaseS = 2u * 365u * 24u * 3600u; // two years in service
  FBatteryBaseMs = FClock.NowMs();
  RefreshWorkingVariables();
  FMemory.SetLe32(CreditsOptical, 1000);
  FMemory.SetLe32(CreditsMBus1, 1000);
  FMemory.SetLe32(CreditsMBus2, 500);
  FMemory.SetLe32(CreditsRadio, 2000);
  FMemory.SetByte(RadioActivated, 1);
}

// The simulated meter numbers its archives as the period table does.
static_assert(int(ArchiveKind::Hour) == apHours && int(ArchiveKind::Day) == apDays &&
              int(ArchiveKind::Month) == apMonths && int(ArchiveKind::Year) == apYears);

namespace {
const uint8_t *ImageBytes(const ConfigurationImage &image) {
  return reinterpret_cast<const uint8_t *>(&image);
}
uint8_t *ImageBytes(ConfigurationImage &image) {
  return reinterpret_cast<uint8_t *>(&image);
}
// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t Le32Of(const uint8_t *b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// The text of a zero-terminated character field.
QByteArray FieldText(const char *chars, int size) {
  // A field filled to `size` without a terminating zero yields all `size` bytes.
  int n = 0;
  while (n < size && chars[n] != 0)
    ++n;
  return QByteArray(chars, n);
}
// Where each sealed block lies in kMeterBlocks, and its checksum field within the block.
struct SealInfo {
  int Block;
  int CrcOffset;
};
// Block is an index into kMeterBlocks. InfoA shares the final return with any value outside the
// enum.
SealInfo SealInfoOf(SealedBlock block) {
  switch (block) {
  case SealedBlock::TempCalibration:
    return {0, 86};
  case SealedBlock::FlowCalibration:
    return {1, 484};
  case SealedBlock::UserConfig:
    return {3, 24};
  case SealedBlock::InfoA:
    break;
  }
  return {4, 126};
}
} // namespace

void MeterDevice::LoadImage(const ConfigurationImage &image) {
  // The whole image is kept so that Image() can return the parts not mapped into memory.
  FBase = image;
  FModel = ModelOfImage(image);
  for (const MeterBlock &b : kMeterBlocks) {
    // On a Z7, Z8-only blocks read as zeros in memory; Image() leaves the base bytes there
    // untouched.
    if (b.Z8Only && FModel != MeterModel::Z8)
      FMemory.Load(b.Address, QByteArray(b.Size, '\0')); // a Z7 has nothing there
    else
      FMemory.Load(b.Address, QByteArrayView(ImageBytes(image) + b.ImageOffset, b.Size));
  }
  // Build time: count byte, then the digits.
  const QByteArray build = FieldText(image.BuildTime, 9);
  // Example: build text "123456789" gives a field of 0x09 and the nine digits. A shorter text
  // leaves zeros after it.
  QByteArray buildField(10, '\0');
  buildField[0] = char(build.size());
  buildField.replace(1, build.size(), build);
  FMemory.Write(meteraddr::BuildTime, buildField);

  const InfoABlock &a = image.MODEL.INFOA;
  FIdentity.IdBcd = Le32Of(a._STORED_DEVICE_ID);
  // A stored address above 250 is not taken as a primary address; the meter then answers at 0.
  FIdentity.Address = a._STORED_A1_FIELD <= 250 ? a._STORED_A1_FIELD : 0;
  const uint16_t manufacturer = uint16_t(image.MODEL.INFOB._MANUF_LSB | image.MODEL.INFOB._MANUF_MSB << 8);
  // A zero manufacturer in the image leaves the one FIdentity already holds.
  if (manufacturer != 0)
    FIdentity.Manufacturer = manufacturer;
  FIdentity.Medium = a._DEV_MEDIUM;
  // A zero VIF byte keeps the previous pulse VIF, so only set VIFs replace it.
  if (a._PIO1_VIF[0] != 0)
    FValues.Pulse1Vif = a._PIO1_VIF[0];
  if (a._PIO2_VIF[0] != 0)
    FValues.Pulse2Vif = a._PIO2_VIF[0];
}

ConfigurationImage MeterDevice::Image() const {
  // Memory blocks overwrite their image ranges. Everything outside them comes from the last loaded
  // image.
  ConfigurationImage image = FBase;
  for (const MeterBlock &b : kMeterBlocks) {
    if (b.Z8Only && FModel != MeterModel::Z8)
      continue;
    const QByteArray bytes = FMemory.Read(b.Address, b.Size);
    std::memcpy(ImageBytes(image) + b.ImageOffset, bytes.constData(), size_t(b.Size));
  }
  // Build time and model name as the read chain takes them, where they differ from the base.
  const QByteArray buildField = FMemory.Read(meteraddr::BuildTime, 10);
  // The count byte is capped at 9, the size of BuildTime; e.g. count 12 still yields only the
  // first nine bytes after it.
  const QByteArray build = buildField.mid(1, std::min<int>(uint8_t(buildField[0]), 9));
  if (build != FieldText(image.BuildTime, 9)) {
    std::memset(image.BuildTime, 0, sizeof image.BuildTime);
    std::memcpy(image.BuildTime, build.constData(), size_t(build.size()));
  }
  const QByteArray modelField = FMemory.Read(meteraddr::Model, 11);
  // Count is capped at 10, then cut to the 8 bytes DeviceName holds. A count of 10 with
  // "ABCDEFGHIJ" gives "ABCDEFGH".
  const QByteArray name = modelField.mid(1, std::min<int>(uint8_t(modelField[0]), 10)).left(8);
  if (name != FieldText(image.DeviceName, 8)) {
    std::memset(image.DeviceName, 0, sizeof image.DeviceName);
    std::memcpy(image.DeviceName, name.constData(), size_t(name.size()));
    // The model type changes only when the new name matches a known row; otherwise the base's
    // model is kept.
    if (const MeterModelRow *known = ModelNamed(name))
      image.DEVICE_MODELS = known->Model;
  }
  return image;
}

void MeterDevice::SetMode(MeterMode mode) {
  using namespace meteraddr;
  uint8_t jumpers = 0;
  switch (mode) {
  case MeterMode::Service:
    jumpers = 0x04;
    break;
  case MeterMode::Adj:
    jumpers = 0x02;
    break;
  case MeterMode::Manufacture:
    jumpers = 0x20;
    break;
  case MeterMode::Normal:
  case MeterMode::Transport:
    break;
  }
  // Clears the jumper bits 0x26 and sets the one of the mode: Adj 0x02, Service 0x04, Manufacture
  // 0x20. Normal and Transport clear all three. Other bits, such as 0x40, are kept.
  FMemory.SetByte(ModeByte, uint8_t((FMemory.Byte(ModeByte) & ~0x26) | jumpers));
  const uint16_t word = mode == MeterMode::Transport ? TransportMode : 0;
  // Resealing only when the word changes keeps a checksum spoilt by SpoilChecksum in place while
  // the same mode is set again.
  if (FMemory.Le16(TransportWord) != word) {
    FMemory.SetLe16(TransportWord, word);
    Reseal(SealedBlock::UserConfig);
  }
}

void MeterDevice::Reseal(SealedBlock block) {
  // The checksum routines work on a whole image. Only the resealed block is written back below, so
  // other blocks keep whatever memory holds, including wrong checksums.
  ConfigurationImage image = Image();
  switch (block) {
  case SealedBlock::TempCalibration:
    CheckTempCalibrationCrc(&image);
    break;
  case SealedBlock::FlowCalibration:
    CheckFlowCalibrationCrc(&image);
    break;
  case SealedBlock::UserConfig:
    CheckUserConfigCrc(&image);
    break;
  case SealedBlock::InfoA:
    RepairInfoACrcs(&image);
    break;
  }
  const MeterBlock &b = kMeterBlocks[size_t(SealInfoOf(block).Block)];
  FMemory.Write(b.Address, QByteArrayView(ImageBytes(image) + b.ImageOffset, b.Size));
}

void MeterDevice::SpoilChecksum(SealedBlock block) {
  // Reseal runs first, so the XOR always lands on the right value and leaves it wrong. A second
  // call reseals and flips again; it does not restore the checksum.
  Reseal(block);
  const SealInfo info = SealInfoOf(block);
  const uint32_t at = kMeterBlocks[size_t(info.Block)].Address + uint32_t(info.CrcOffset);
  FMemory.SetLe16(at, uint16_t(FMemory.Le16(at) ^ 0xA55A));
}

void MeterDevice::SetIdentificationNumber(uint32_t idBcd) {
  FIdentity.IdBcd = idBcd;
  // The ID is written both to FIdentity, which answers selection, and into the InfoA bytes, before
  // that block is resealed.
  FMemory.SetLe32(meteraddr::InfoA + offsetof(InfoABlock, _STORED_DEVICE_ID), idBcd);
  Reseal(SealedBlock::InfoA);
}

void MeterDevice::SetPrimaryAddress(uint8_t address) {
  FIdentity.Address = address;
  FMemory.SetByte(meteraddr::InfoA + offsetof(InfoABlock, _STORED_A1_FIELD), address);
  Reseal(SealedBlock::InfoA);
}

void MeterDevice::SetModelName(const QByteArray &name) {
  // Model field: count byte, the name, zero padding to 11 bytes.
  const QByteArray n = name.left(10);
  QByteArray field(11, '\0');
  field[0] = char(n.size());
  field.replace(1, n.size(), n);
  FMemory.Write(meteraddr::Model, field);
  Reseal(SealedBlock::InfoA);
}

MeterDevice::Reply MeterDevice::Ack() const {
  return {QByteArray(1, char(mbus::Ack)), 0};
}

QByteArray MeterDevice::LongFrame(uint8_t c, uint8_t ci, QByteArrayView data) const {
  // L counts C, A and CI plus the data, so two data bytes give L = 5.
  const qsizetype l = data.size() + 3;
  QByteArray f;
  f.append(char(mbus::LongStart)).append(char(l)).append(char(l)).append(char(mbus::LongStart));
  f.append(char(c)).append(char(FIdentity.Address)).append(char(ci)).append(data);
  int length = 0;
  MBusCheckSum(f, length, true);
  f.truncate(length);
  return f;
}

bool MeterDevice::Addressed(uint8_t a) const {
  // The secondary address is answered only while a selection made by OnSelect is in force.
  return a == FIdentity.Address || a == mbus::A_PointToPoint || a == mbus::A_Broadcast ||
         (a == mbus::A_Secondary && FSelected);
}

MeterDevice::Reply MeterDevice::Handle(QByteArrayView frame) {
  Reply reply;
  // Masking 0xDF clears the FCB bit (0x20), so REQ_UD2 with either FCB value counts.
  const bool requestData = frame.size() == 5 && (uint8_t(frame[1]) & 0xDF) == mbus::C_REQ_UD2;
  if (!requestData)
    FLastFcb.reset(); // a repeat is only a REQ_UD2 right after a REQ_UD2
  if (frame.size() == 5 && uint8_t(frame[0]) == mbus::ShortStart) {
    const uint8_t a = uint8_t(frame[2]);
    if (!Addressed(a))
      return {};
    reply = OnShort(uint8_t(frame[1]), a);
    // A broadcast is still acted on, but no meter answers it, since several would collide.
    if (a == mbus::A_Broadcast)
      reply = {};
    return reply;
  }
  if (frame.size() >= 9 && uint8_t(frame[0]) == mbus::LongStart) {
    const uint8_t c = uint8_t(frame[4]);
    const uint8_t a = uint8_t(frame[5]);
    const uint8_t ci = uint8_t(frame[6]);
    // The data lies between CI (index 6) and the checksum and stop bytes; a 9-byte frame has none.
    const QByteArrayView data = frame.sliced(7, frame.size() - 9);
    if (ci == mbus::CI_Select && a == mbus::A_Secondary)
      return OnSelect(data); // selection is decided by the number, not by the current selection
    if (!Addressed(a))
      return {};
    reply = OnLong(c, a, ci, data);
    if (a == mbus::A_Broadcast)
      reply = {};
  }
  // Frames of any other shape get no answer.
  return reply;
}

MeterDevice::Reply MeterDevice::OnShort(uint8_t c, uint8_t a) {
  if (c == mbus::C_SND_NKE) {
    if (a == mbus::A_Secondary)
      FSelected = false; // link reset to the selected meter ends the selection
    return Ack();
  }
  // REQ_UD2 is matched with either FCB value; OnRequestData reads the bit itself.
  if ((c & 0xDF) == mbus::C_REQ_UD2)
    return OnRequestData(c);
  return {};
}

MeterDevice::Reply MeterDevice::OnLong(uint8_t c, uint8_t a, uint8_t ci, QByteArrayView data) {
  (void)c;
  (void)a;
  switch (ci) {
  case mbus::CI_ApplicationReset:
    return OnApplicationReset(data);
  case mbus::CI_DataSend:
    return OnDataSend(data);
  case mbus::CI_ReadMemory:
    return OnReadMemory(data);
  case mbus::CI_WriteMemory:
    return OnWriteMemory(data);
  default:
    return {};
  }
}

MeterDevice::Reply MeterDevice::OnSelect(QByteArrayView data) {
  if (data.size() < 4)
    return {};
  // Identification number: each BCD digit of 0xF in the request is a wildcard.
  bool match = true;
  for (int i = 0; i < 4; ++i) {
    const uint8_t want = uint8_t(data[i]);
    // Request byte i is compared with byte i of the little-endian BCD ID, one nibble at a time. ID
    // 0x12345678 matches bytes 78 F6 34 12, the F being a wildcard.
    const uint8_t have = uint8_t(FIdentity.IdBcd >> (8 * i));
    for (int shift : {0, 4}) {
      const uint8_t w = (want >> shift) & 0x0F;
      if (w != 0x0F && w != ((have >> shift) & 0x0F))
        match = false;
    }
  }
  // Manufacturer (0xFFFF), version (0xFF) and medium (0xFF) wildcards; missing fields match.
  if (data.size() >= 6) {
    const uint16_t man = uint16_t(uint8_t(data[4]) | (uint8_t(data[5]) << 8));
    if (man != 0xFFFF && man != FIdentity.Manufacturer)
      match = false;
  }
  if (data.size() >= 7 && uint8_t(data[6]) != 0xFF && uint8_t(data[6]) != FIdentity.Version)
    match = false;
  if (data.size() >= 8 && uint8_t(data[7]) != 0xFF && uint8_t(data[7]) != FIdentity.Medium)
    match = false;
  // A failed selection also drops an earlier one, so this meter then ignores the secondary
  // address.
  FSelected = match;
  return match ? Ack() : Reply{};
}

MeterDevice::Reply MeterDevice::OnReadMemory(QByteArrayView data) {
  // 0x0F, type, count, a0..a3
  if (data.size() != 7 || uint8_t(data[0]) != mbus::MemoryRequestTag)
    return {};
  const int count = uint8_t(data[2]);
  // The answer's L is count + 4 (the tag byte plus C, A and CI), so a count whose answer would
  // exceed MaxL gets no reply.
  if (count + 4 > mbus::MaxL)
    return {};
  const uint32_t address = uint32_t(uint8_t(data[3])) | (uint32_t(uint8_t(data[4])) << 8) |
                           (uint32_t(uint8_t(data[5])) << 16) | (uint32_t(uint8_t(data[6])) << 24);
  // The battery counter is refreshed first, so a read returns the time up to now.
  RefreshWorkingVariables();
  // Reading any range that covers the StartInstall byte marks installation as started.
  if (Covers(address, count, meteraddr::StartInstall))
    FInstallationStarted = true;
  QByteArray payload(1, char(mbus::MemoryRequestTag));
  payload.append(FMemory.Read(address, count));
  return {LongFrame(mbus::C_RSP_UD, mbus::CI_ReadMemory, payload), 0};
}

MeterDevice::Reply MeterDevice::OnWriteMemory(QByteArrayView data) {
  // 0x0F, type, a0..a3, data
  if (data.size() < 6 || uint8_t(data[0]) != mbus::MemoryRequestTag)
    return {};
  const uint32_t address = uint32_t(uint8_t(data[2])) | (uint32_t(uint8_t(data[3])) << 8) |
                           (uint32_t(uint8_t(data[4])) << 16) | (uint32_t(uint8_t(data[5])) << 24);
  // Mode and transport word are taken before the write, so correction times are stamped for the
  // mode the meter was in, even when this write changes it.
  const uint8_t mode = FMemory.Byte(meteraddr::ModeByte);
  const uint16_t transport = FMemory.Le16(meteraddr::TransportWord);
  // The type byte data[1] is not looked at; everything after the address is written.
  FMemory.Write(address, data.sliced(6));
  AfterMemoryWrite(address, int(data.size() - 6), mode, transport);
  return Ack();
}

// ---- Clock and measured values.

QDateTime MeterDevice::MeterTime() const {
  // Meter time advances with the clock source from the base set by SetMeterTime.
  return FTimeBase.addMSecs(FClock.NowMs() - FTimeBaseMs);
}

void MeterDevice::SetMeterTime(const QDateTime &t) {
  // The date and time fields are kept and marked UTC, so no time-zone conversion shifts them.
  FTimeBase = QDateTime(t.date(), t.time(), Qt::UTC);
  FTimeBaseMs = FClock.NowMs();
}

double MeterDevice::ElapsedHours() const {
  // Milliseconds to hours: 5,400,000 ms give 1.5 h.
  return double(FClock.NowMs() - FValuesBaseMs) / 3.6e6;
}

MeterValues MeterDevice::ValuesNow() const {
  MeterValues v = FValues;
  const double h = ElapsedHours();
  // Linear growth: 10 kW over 1.5 h adds 15 kWh. The base values change only through
  // OnApplicationReset and OnDataSend.
  v.HeatEnergyKWh += v.PowerKW * h;
  v.Tariff1KWh += v.PowerKW * h;
  v.VolumeM3 += v.FlowM3h * h;
  // Working and error-free time grow together, so their difference stays as the base set it.
  v.WorkingS += int64_t(h * 3600);
  v.ErrorFreeS += int64_t(h * 3600);
  v.Pulse1 += int32_t(std::llround(v.Pulse1PerHour * h));
  v.Pulse2 += int32_t(std::llround(v.Pulse2PerHour * h));
  // A 24-hour sine: zero at h = 0, peak of DailySwingK at h = 6. Both temperatures move alike, so
  // their difference does not swing.
  const float swing = float(v.DailySwingK * std::sin(2 * std::numbers::pi * h / 24.0));
  v.FlowTempC += swing;
  v.ReturnTempC += swing;
  return v;
}

QByteArray MeterDevice::RspUd(const QByteArray &records) {
  // The access number advances with each telegram built. A repeat sent from FLastAnswer does not
  // build one, so it keeps the old number.
  const QByteArray header = telegram::FixedHeader(FIdentity.IdBcd, FIdentity.Manufacturer, FIdentity.Version,
                                                  FIdentity.Medium, FAccess++, 0x00);
  return LongFrame(mbus::C_RSP_UD, mbus::CI_RspUdVariable, header + records);
}

QByteArray MeterDevice::CurrentTelegram() {
  using namespace telegram;
  const MeterValues v = ValuesNow();
  QByteArray records;
  auto add = [&](const RecordPlace &place, const char *vif, const QByteArray &record) {
    // With no selections, every record goes in. Otherwise a record is kept only when at least one
    // selection matches its place and VIF.
    if (!FSelections.isEmpty()) {
      bool wanted = false;
      for (const TelegramSelection &s : FSelections)
        wanted = wanted || s.Matches(place, QByteArrayView(vif));
      if (!wanted)
        return;
    }
    records += record;
  };
  const RecordPlace now;
  RecordPlace error;
  // Function field 3 marks the records that hold values of the error state.
  error.Function = 3;
  const uint8_t idBytes[4] = {uint8_t(FIdentity.IdBcd), uint8_t(FIdentity.IdBcd >> 8),
                              uint8_t(FIdentity.IdBcd >> 16), uint8_t(FIdentity.IdBcd >> 24)};
  add(now, "\x78", Bcd8Record(now, "\x78", uint64_t(mbus::BcdToInt64(idBytes, 4))));
  add(now, "\x6D", DateTimeRecord(now, MeterTime()));
  add(now, "\x86\x3B", Int32Record(now, "\x86\x3B", int32_t(std::llround(v.HeatEnergyKWh))));
  add(now, "\x86\x3C", Int32Record(now, "\x86\x3C", int32_t(std::llround(v.CoolEnergyKWh))));
  add({0, 1, 0, 0}, "\x06", Int32Record({0, 1, 0, 0}, "\x06", int32_t(std::llround(v.Tariff1KWh))));
  add({0, 2, 0, 0}, "\x06", Int32Record({0, 2, 0, 0}, "\x06", int32_t(std::llround(v.Tariff2KWh))));
  // VIF 0x13 counts litres, so cubic metres are scaled by 1000.
  add(now, "\x13", Int32Record(now, "\x13", int32_t(std::llround(v.VolumeM3 * 1000))));
  // The pulse VIFs are one byte, zero-terminated so they fit the lambda's text form.
  const char vif1[2] = {char(v.Pulse1Vif), 0}, vif2[2] = {char(v.Pulse2Vif), 0};
  add({0, 0, 1, 0}, vif1, Int32Record({0, 0, 1, 0}, QByteArrayView(vif1, 1), v.Pulse1));
  add({0, 0, 2, 0}, vif2, Int32Record({0, 0, 2, 0}, QByteArrayView(vif2, 1), v.Pulse2));
  add(now, "\x20", Int32Record(now, "\x20", int32_t(v.WorkingS)));
  add(now, "\x24", Int32Record(now, "\x24", int32_t(v.ErrorFreeS)));
  // The error date lies as many seconds before now as working time exceeds error-free time.
  add(error, "\x6D", DateTimeRecord(error, MeterTime().addSecs(-(v.WorkingS - v.ErrorFreeS))));
  add(error, "\xFD\x17", Int32Record(error, "\xFD\x17", v.ErrorCode));
  add(now, "\x5B", RealRecord(now, "\x5B", v.FlowTempC));
  add(now, "\x5F", RealRecord(now, "\x5F", v.ReturnTempC));
  add(now, "\x63", RealRecord(now, "\x63", v.FlowTempC - v.ReturnTempC));
  add(now, "\x3E", RealRecord(now, "\x3E", float(v.FlowM3h)));
  add(now, "\x2E", RealRecord(now, "\x2E", float(v.PowerKW)));
  return RspUd(records);
}

QByteArray MeterDevice::ArchiveTelegram(ArchiveKind kind, int page) {
  using namespace telegram;
  const int count = ArchiveRecords[int(kind)];
  // Storages are numbered from 1, StoragesPerTelegram to a page: page p starts at p × N + 1.
  const int first = page * StoragesPerTelegram + 1;
  // An empty result turns into a bare ack in OnRequestData, which marks the end of the archive.
  if (kind == ArchiveKind::Current || first > count)
    return {};
  // Storage 1 is the last completed period; storage s ends s - 1 periods before it.
  const QDateTime t = MeterTime();
  QDateTime last;
  switch (kind) {
  case ArchiveKind::Hour:
    // The start of the current hour is the end of the last completed hour; the other kinds cut to
    // day, month or year in the same way.
    last = QDateTime(t.date(), QTime(t.time().hour(), 0), Qt::UTC);
    break;
  case ArchiveKind::Day:
    last = QDateTime(t.date(), QTime(0, 0), Qt::UTC);
    break;
  case ArchiveKind::Month:
    last = QDateTime(QDate(t.date().year(), t.date().month(), 1), QTime(0, 0), Qt::UTC);
    break;
  default:
    last = QDateTime(QDate(t.date().year(), 1, 1), QTime(0, 0), Qt::UTC);
    break;
  }
  // Day archive read at 14:30 on day D: storage 1 ends on D at 00:00, and storage 3 ends on D − 2
  // at 00:00.
  auto periodEnd = [&](int s) {
    switch (kind) {
    case ArchiveKind::Hour:
      return last.addSecs(-3600LL * (s - 1));
    case ArchiveKind::Day:
      return last.addDays(-(s - 1));
    case ArchiveKind::Month:
      return last.addMonths(-(s - 1));
    default:
      return last.addYears(-(s - 1));
    }
  };
  if (FArchiveStart.isValid() && periodEnd(first) <= FArchiveStart)
    return {}; // cleared by the integrator reset
  const MeterValues v = ValuesNow();
  QByteArray records;
  auto add = [&](const RecordPlace &place, const char *vif, const QByteArray &record) {
    bool wanted = FSelections.isEmpty();
    for (const TelegramSelection &s : FSelections)
      wanted = wanted || s.Matches(place, QByteArrayView(vif));
    // What does not fit one long frame (252 data bytes less the 12-byte header) is left out.
    if (wanted && records.size() + record.size() <= 240)
      records += record;
  };
  // The page stops at the archive's record count or at the first period cleared by a reset.
  for (int s = first; s < first + StoragesPerTelegram && s <= count; ++s) {
    const QDateTime end = periodEnd(s);
    if (FArchiveStart.isValid() && end <= FArchiveStart)
      break;
    // Past values are taken back along the current rate. For example, 5 kW over 10 hours back
    // gives 50 kWh less, and the result is clamped at zero.
    const double hoursBack = double(end.secsTo(t)) / 3600.0;
    const RecordPlace place{s, 0, 0, 0};
    RecordPlace maxPlace = place;
    maxPlace.Function = 1;
    add(place, "\x6D", DateTimeRecord(place, end));
    add(place, "\x06",
        Bcd8Record(place, "\x06",
                   uint64_t(std::llround(std::max(0.0, v.HeatEnergyKWh - v.PowerKW * hoursBack)))));
    add(place, "\x13",
        Bcd8Record(place, "\x13",
                   uint64_t(std::llround(std::max(0.0, (v.VolumeM3 - v.FlowM3h * hoursBack) * 1000)))));
    // The period's maximum power is 1.2 × the present power.
    add(maxPlace, "\x2E", RealRecord(maxPlace, "\x2E", float(v.PowerKW * 1.2)));
    // The period's averages only when a selection asks for them, so that the full telegram keeps
    // its size.
    if (!FSelections.isEmpty()) {
      add(place, "\x2E", RealRecord(place, "\x2E", float(v.PowerKW)));
      add(place, "\x3E", RealRecord(place, "\x3E", float(v.FlowM3h)));
      add(place, "\x5B", RealRecord(place, "\x5B", v.FlowTempC));
      add(place, "\x5F", RealRecord(place, "\x5F", v.ReturnTempC));
      add(place, "\x63", RealRecord(place, "\x63", v.FlowTempC - v.ReturnTempC));
    }
  }
  return RspUd(records);
}

// ---- Requests.

MeterDevice::Reply MeterDevice::OnRequestData(uint8_t c) {
  // The FCB equal to the previous one marks a repeat. Any other frame in between has already
  // cleared FLastFcb in Handle.
  const bool fcb = c & 0x20;
  if (FLastFcb && *FLastFcb == fcb && !FLastAnswer.isEmpty())
    return {FLastAnswer, 0}; // the master did not get our last answer: the same again
  QByteArray answer;
  if (FArchive == ArchiveKind::Current) {
    answer = CurrentTelegram();
  } else {
    answer = ArchiveTelegram(FArchive, FArchivePage);
    // The page advances only when a telegram was built, so each new request reads the next page.
    if (!answer.isEmpty())
      ++FArchivePage;
  }
  if (answer.isEmpty())
    answer = QByteArray(1, char(mbus::Ack)); // nothing (more) to send
  FLastFcb = fcb;
  // The answer is kept so that a repeat returns it unchanged, ack included.
  FLastAnswer = answer;
  return {answer, 0};
}

MeterDevice::Reply MeterDevice::OnApplicationReset(QByteArrayView data) {
  // More than one data byte gets no answer and leaves the state as it is.
  if (data.size() > 1)
    return {};
  // Every accepted reset clears the selections and goes back to current data from page 0.
  FSelections.clear();
  FArchivePage = 0;
  FArchive = ArchiveKind::Current;
  if (data.isEmpty())
    return Ack();
  switch (uint8_t(data[0])) {
  case mbus::SubResetIntegrators: {
    const MeterValues now = ValuesNow();
    // Energies and volume restart from zero. Working times keep their present values, so they go
    // on growing.
    FValues.HeatEnergyKWh = FValues.CoolEnergyKWh = FValues.Tariff1KWh = FValues.Tariff2KWh = 0;
    FValues.VolumeM3 = 0;
    FValues.WorkingS = now.WorkingS;
    FValues.ErrorFreeS = now.ErrorFreeS;
    // Taking a new base here makes ValuesNow extrapolate from zero from now on.
    FValuesBaseMs = FClock.NowMs();
    // Archive periods that end at or before this time read as cleared in ArchiveTelegram.
    FArchiveStart = MeterTime();
    ++FArchiveClears;
    // The ack is delayed by FResetDelayMs.
    return {QByteArray(1, char(mbus::Ack)), FResetDelayMs};
  }
  default:
    // An archive's subcode picks it; any other subcode leaves the current data.
    if (const int period = PeriodOfSubcode(uint8_t(data[0])); period > apCurrent)
      FArchive = ArchiveKind(period);
    break;
  }
  return Ack();
}

MeterDevice::Reply MeterDevice::OnDataSend(QByteArrayView data) {
  QList<telegram::SentRecord> records;
  if (!telegram::ParseRecords(data, &records) || records.isEmpty())
    return Ack(); // the link layer took it; nothing the meter can use
  bool allSelections = true;
  for (const telegram::SentRecord &r : records)
    allSelections = allSelections && r.DataField == 0x08;
  if (allSelections) {
    FSelections.clear();
    for (const telegram::SentRecord &r : records)
      FSelections.append({r.Place.Storage, r.Place.Tariff, r.Place.Subunit, r.Place.Function, r.Vif});
    FArchivePage = 0;
    return Ack();
  }
  auto le32 = [](const QByteArray &d) {
    return uint32_t(uint8_t(d[0])) | (uint32_t(uint8_t(d[1])) << 8) | (uint32_t(uint8_t(d[2])) << 16) |
           (uint32_t(uint8_t(d[3])) << 24);
  };
  for (const telegram::SentRecord &r : records) {
    const uint8_t vif = r.Vif.isEmpty() ? 0 : uint8_t(r.Vif[0]);
    // DIF 0x0C with VIF 0x79 at subunit 0 gives a new identification number, stored as its raw
    // little-endian BCD word.
    if (r.DataField == 0x0C && vif == 0x79 && r.Place.Subunit == 0) {
      SetIdentificationNumber(le32(r.Data));
    } else if (r.DataField == 0x01 && vif == 0x7A) {
      // Primary addresses above 250 are ignored.
      if (uint8_t(r.Data[0]) <= 250)
        SetPrimaryAddress(uint8_t(r.Data[0]));
    } else if (r.DataField == 0x04 && vif == 0x6D && r.Place.Function == 0) {
      // A word that holds no date-time is ignored.
      const QDateTime dt = mbus::DecodeTypeF(le32(r.Data)).Value;
      if (dt.isValid())
        SetMeterTime(dt);
    } else if (r.DataField == 0x04 && (r.Place.Subunit == 1 || r.Place.Subunit == 2)) {
      // The counter shows the value from now on; it keeps counting from there.
      const double h = ElapsedHours();
      if (r.Place.Subunit == 1) {
        FValues.Pulse1Vif = vif;
        // The rate's share is subtracted so that ValuesNow adds it back. For example, writing 100
        // after 2 h at 10 per hour stores 80, and the meter shows 100 now.
        FValues.Pulse1 = int32_t(le32(r.Data)) - int32_t(std::llround(FValues.Pulse1PerHour * h));
      } else {
        FValues.Pulse2Vif = vif;
        FValues.Pulse2 = int32_t(le32(r.Data)) - int32_t(std::llround(FValues.Pulse2PerHour * h));
      }
    }
  }
  return Ack();
}

// ---- Memory side effects.

bool MeterDevice::Covers(uint32_t address, int size, uint32_t what) const {
  // Unsigned wrap turns `what` below `address` into a huge difference. With address 0x100 and size
  // 4, 0x103 is covered while 0x104 and 0xFF are not.
  return what - address < uint32_t(size);
}

void MeterDevice::RefreshWorkingVariables() {
  const int64_t elapsedS = (FClock.NowMs() - FBatteryBaseMs) / 1000;
  FMemory.SetLe32(meteraddr::BatteryTime, FBatteryBaseS + uint32_t(elapsedS));
}

void MeterDevice::StampCorrectionTime(uint32_t address, int size, uint8_t mode, uint16_t transport) {
  using namespace meteraddr;
  bool block = false;
  for (const MeterBlock &b : kMeterBlocks) {
    // The correction-time block is skipped, so writing the stamps alone stamps nothing.
    if (b.Address == CorrectionTimes || (b.Z8Only && FModel != MeterModel::Z8))
      continue;
    // Unsigned differences test both ways: the write starts inside the block, or the block starts
    // inside the write.
    if (address - b.Address < uint32_t(b.Size) || b.Address - address < uint32_t(size))
      block = true; // the two ranges overlap
  }
  if (!block)
    return;
  const uint32_t now = MeterSeconds(MeterTime());
  QByteArray times = FMemory.Read(CorrectionTimes, 12);
  // Slot i takes bytes 4i to 4i + 3, little-endian meter seconds.
  auto stamp = [&](int i) {
    for (int k = 0; k < 4; ++k)
      times[4 * i + k] = char(now >> (8 * k));
  };
  // The slots follow the jumper bits of SetMode: slot 0 for Adj (0x02), slot 1 for Service (0x04),
  // slot 2 for transport mode.
  if (mode & 0x02)
    stamp(0);
  if (mode & 0x04)
    stamp(1);
  if (transport == TransportMode)
    stamp(2);
  FMemory.Write(CorrectionTimes, times);
}

void MeterDevice::AfterMemoryWrite(uint32_t address, int size, uint8_t modeBefore, uint16_t transportBefore) {
  using namespace meteraddr;
  StampCorrectionTime(address, size, modeBefore, transportBefore);
  // USER_CONFIG fields written without the block's checksum word (the transport word when
  // transport mode is left, the clock calibration word of "Correct clock"): the meter renews the
  // checksum itself, as the master sends none for them. A write that brings the checksum word (the
  // whole block) keeps the checksum the master sent, right or wrong.
  constexpr uint32_t userCrc = UserConfig + 24; // the two checksum bytes close the 26-byte block
  // Example: a 2-byte write at UserConfig + 10 touches fields and reseals. A 26-byte write at
  // UserConfig brings the checksum and does not.
  const bool touchesFields = address - UserConfig < 24u || UserConfig - address < uint32_t(size);
  const bool bringsChecksum = Covers(address, size, userCrc) || Covers(address, size, userCrc + 1);
  if (touchesFields && !bringsChecksum)
    Reseal(SealedBlock::UserConfig);
  // The counter takes a new base when the write covers its first or last byte, so it counts on
  // from the written value.
  if (Covers(address, size, BatteryTime) || Covers(address, size, BatteryTime + 3)) {
    FBatteryBaseS = FMemory.Le32(BatteryTime);
    FBatteryBaseMs = FClock.NowMs();
  }
  if (Covers(address, size, TestControl)) {
    const uint8_t v = FMemory.Byte(TestControl);
    if (v == 0x82) { // end of test
      // Clears bit 0x40 of the mode byte.
      FMemory.SetByte(ModeByte, FMemory.Byte(ModeByte) & ~0x40);
      FMemory.SetByte(TestModeByte, 0);
    } else if (v == 0x89) { // energy test started
      FMemory.SetByte(TestModeByte, FMemory.Byte(TestModeByte) | 0x40);
    }
  }
  if (Covers(address, size, LockedTestControl)) {
    // The two bytes form a little-endian word. Only a write covering its first byte gets here.
    const uint16_t v = uint16_t(FMemory.Byte(LockedTestControl) | (FMemory.Byte(LockedTestControl + 1) << 8));
    // Word 2 sets test mode 0x40, word 1 sets 0x20, and any other value clears it.
    FMemory.SetByte(TestModeByte, v == 2 ? 0x40 : v == 1 ? 0x20 : 0x00);
  }
}
