#pragma once
// The simulated meter's behaviour, free of any line: it takes one complete, valid M-Bus frame and
// says what the meter answers (nothing, 0xE5 or a long frame). MeterSim puts it on a
// pseudo-terminal.
//
// Addressing (EN 13757-2): the meter acts on frames to its primary address, to 0xFE (point to
// point: every meter answers) and, once selected by its identification number, to 0xFD. Frames to
// 0xFF (broadcast) are carried out but never answered. Frames to any other address are ignored.

#include "meterimage.h"
#include "metermemory.h"
#include "metertelegram.h"

#include "core/clock.h"
#include "image/memory_map.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <QList>

#include <cstdint>
#include <optional>

// Where the meter keeps what the tool reads and writes (the maker's memory map, image/memory_map.h).
namespace meteraddr {
constexpr uint32_t TempCalibration = MeterItemAddress(MeterItem::TempCalibration);
constexpr uint32_t InfoB = MeterItemAddress(MeterItem::InfoB);
constexpr uint32_t InfoA = MeterItemAddress(MeterItem::InfoA);
constexpr uint32_t Model = MeterItemAddress(MeterItem::ModelField); // count byte, then the model name
constexpr uint32_t Z8FlowSupplement = MeterItemAddress(MeterItem::Z8FlowSupplement);
constexpr uint32_t FlowCalibration = MeterItemAddress(MeterItem::FlowCalibration);
constexpr uint32_t RadioConfig = MeterItemAddress(MeterItem::RadioConfig);
constexpr uint32_t RadioVifDif = MeterItemAddress(MeterItem::RadioVifDif);
constexpr uint32_t RadioMeterVifDif = MeterItemAddress(MeterItem::RadioMeterVifDif);
constexpr uint32_t RadioFrequency = MeterItemAddress(MeterItem::RadioFrequency);
constexpr uint32_t MenuSelections = MeterItemAddress(MeterItem::MenuSelections);
constexpr uint32_t UserConfig = MeterItemAddress(MeterItem::UserConfig);
constexpr uint32_t TransportWord = MeterItemAddress(MeterItem::TransportWord);
constexpr uint16_t TransportMode = 0x8001; // value of the transport word in transport mode
constexpr uint32_t CreditsOptical = MeterItemAddress(MeterItem::CreditsOptical);
constexpr uint32_t CreditsMBus1 = MeterItemAddress(MeterItem::CreditsMBus1);
constexpr uint32_t RadioActivated = MeterItemAddress(MeterItem::RadioActivation);
constexpr uint32_t ModeByte = MeterItemAddress(MeterItem::ModeByte);
constexpr uint32_t TestControl = MeterItemAddress(MeterItem::TestControl);
constexpr uint32_t BatteryTime = MeterItemAddress(MeterItem::BatteryTime);
constexpr uint32_t BuildTime = MeterItemAddress(MeterItem::BuildTime);
constexpr uint32_t LockedTestControl = MeterItemAddress(MeterItem::LockedTestControl);
constexpr uint32_t LockedTestRead = MeterItemAddress(MeterItem::LockedTestRead);
constexpr uint32_t CorrectionTimes = MeterItemAddress(MeterItem::CorrectionTimes);
constexpr uint32_t CreditsMBus2 = MeterItemAddress(MeterItem::CreditsAdditional);
constexpr uint32_t CreditsRadio = MeterItemAddress(MeterItem::CreditsRadio);
constexpr uint32_t TestModeByte = MeterItemAddress(MeterItem::TestModeByte);
constexpr uint32_t StartInstall = MeterItemAddress(MeterItem::StartInstall);
} // namespace meteraddr

// The operating mode a meter is in: the jumper bits of the mode byte, or the transport word.
enum class MeterMode { Normal, Transport, Service, Adj, Manufacture };

// The archive a master picked by application-reset subcode.
enum class ArchiveKind { Current, Hour, Day, Month, Year };

// The measured values behind the telegrams. Integrating values grow with the meter's clock at
// the constant flow and power below, starting from the values here at the moment of the last
// integrator reset (or the creation of the meter).
struct MeterValues {
  // Five years of service at the flow and power below, so every archive reaches back into them.
  double HeatEnergyKWh = 670123.0;
  double CoolEnergyKWh = 12.0;
  double Tariff1KWh = 2100.0;
  double Tariff2KWh = 340.0;
  double VolumeM3 = 22776.543;
  double FlowM3h = 0.52; // constant flow
  double PowerKW = 15.3; // constant power: 1.163 kWh/(m3 K) * flow * difference
  float FlowTempC = 65.3f;
  float ReturnTempC = 40.1f;
  int64_t WorkingS = 5 * 365 * 86400LL;
  int64_t ErrorFreeS = 5 * 365 * 86400LL - 7200;
  int32_t ErrorCode = 0x0004;
  uint8_t Pulse1Vif = 0x13; // litres
  uint8_t Pulse2Vif = 0x13;
  int32_t Pulse1 = 1500;
  int32_t Pulse2 = 20;
  double Pulse1PerHour = 12.0; // counts of the pulse inputs
  double Pulse2PerHour = 0.5;
  // The temperatures follow the day: both rise and fall by this much (same difference, so the
  // power stays as it is), highest six hours after the integrators' time base.
  double DailySwingK = 1.5;
};

// The identity the meter shows on the link.
struct MeterIdentity {
  uint8_t Address = 0;            // primary address 0..250
  uint32_t IdBcd = 0x12345678;    // identification number, BCD
  uint16_t Manufacturer = 0x2EB6; // "KUV" in the EN 13757-3 three-letter code
  uint8_t Version = 0x01;
  uint8_t Medium = 0x04; // heat (outlet)
};

class MeterDevice {
public:
  // `clock` drives the meter's own clock and its integrators; it must outlive the device. The
  // meter starts with DefaultMeterImage(model) and the working variables of LoadDefaults().
  explicit MeterDevice(MeterModel model = MeterModel::Z7, ClockSource &clock = SystemClock());

  // Puts the blocks of `image` at their addresses (the Z8 supplement only for a Z8), its build
  // time into the build-time field, and takes the model, identification number, primary address,
  // manufacturer, medium and pulse-input VIFs from its blocks. Fields the meter does not hold
  // (UTCIndex, BatteryLifeTime, the stored telegrams, ...) are kept for Image().
  void LoadImage(const ConfigurationImage &image);
  // The meter's configuration as a configuration read would leave it: the loaded image with every
  // block, the build time, the correction times and the model name taken from the meter's memory
  // as it is now. Checksums are those stored in the meter, right or wrong.
  ConfigurationImage Image() const;
  // Stores a wrong checksum in `block` (the whole-block checksum for INFOA), for the badblock
  // fault. The rest of the block stays as it was.
  void SpoilChecksum(SealedBlock block);
  // Changes the identification number or primary address as a data send does: the link identity
  // and the stored fields of INFOA, whose checksums the meter then renews.
  void SetIdentificationNumber(uint32_t idBcd);
  void SetPrimaryAddress(uint8_t address);
  // Puts the meter into `mode` as its jumpers or the transport word would: the mode byte, and the
  // transport word of USER_CONFIG with a renewed checksum when that word changes.
  void SetMode(MeterMode mode);

  // What the meter does with one complete frame whose checksum and stop byte are valid.
  struct Reply {
    QByteArray Bytes;     // empty: no answer
    int ExtraDelayMs = 0; // on top of the usual answer latency (a slow operation)
  };
  Reply Handle(QByteArrayView frame);

  // How many telegrams each archive kind holds before the meter answers 0xE5.
  static constexpr int ArchiveRecords[5] = {0, 24, 31, 12, 4}; // per ArchiveKind
  static constexpr int StoragesPerTelegram = 8;

  // The meter's clock now: its wall-clock time, marked Qt::UTC like every decoded meter time, so
  // that it runs straight through the PC's daylight-saving changes. SetMeterTime takes the date and
  // time fields of `t` whether it is marked local, UTC or an offset.
  QDateTime MeterTime() const;
  void SetMeterTime(const QDateTime &t);
  // The measured values as they are now (integrators advanced to the meter's clock).
  MeterValues ValuesNow() const;
  MeterValues &BaseValues() { return FValues; }
  // The current-data telegram: the full set, or the records selected by the last data send.
  QByteArray CurrentTelegram();
  // Archive telegram `page` of `kind`; empty when the archive holds no more.
  QByteArray ArchiveTelegram(ArchiveKind kind, int page);
  bool InstallationStarted() const { return FInstallationStarted; }
  int ArchiveClears() const { return FArchiveClears; }

  MeterModel Model() const { return FModel; }
  MeterIdentity &Identity() { return FIdentity; }
  const MeterIdentity &Identity() const { return FIdentity; }
  bool Selected() const { return FSelected; }
  MeterMemory &Memory() { return FMemory; }
  const MeterMemory &Memory() const { return FMemory; }

  // Model name as the meter stores it ("7ZROKLEZ" or "8ZROKLEZ").
  static QByteArray ModelName(MeterModel model);
  // Stores another model name in the model field of INFOA (count byte, at most 10 characters);
  // the meter renews the INFOA checksums.
  void SetModelName(const QByteArray &name);

  // How long the integrator reset takes before it is acknowledged.
  static constexpr int ResetDelayMs = 300;
  static constexpr int SlowResetMs = 6000; // later than the 5 s a master waits for it
  void SetResetDelayMs(int ms) { FResetDelayMs = ms; }
  // Writes the working variables of a meter in service (mode byte, test bytes, battery time,
  // credits, radio activation). Configuration blocks are left as they are.
  void LoadDefaults();

private:
  Reply Ack() const;
  QByteArray LongFrame(uint8_t c, uint8_t ci, QByteArrayView data) const;
  bool Addressed(uint8_t a) const;
  Reply OnShort(uint8_t c, uint8_t a);
  Reply OnLong(uint8_t c, uint8_t a, uint8_t ci, QByteArrayView data);
  Reply OnSelect(QByteArrayView data);
  Reply OnReadMemory(QByteArrayView data);
  Reply OnWriteMemory(QByteArrayView data);
  Reply OnRequestData(uint8_t c);
  Reply OnApplicationReset(QByteArrayView data);
  Reply OnDataSend(QByteArrayView data);
  // Values the meter keeps moving in its memory (battery time) are refreshed before a read.
  void RefreshWorkingVariables();
  // Acts on what a memory write changed; `modeBefore` and `transportBefore` are the mode byte
  // and transport word as they were before the write.
  void AfterMemoryWrite(uint32_t address, int size, uint8_t modeBefore, uint16_t transportBefore);
  bool Covers(uint32_t address, int size, uint32_t what) const;
  // Computes the checksums of `block` as the meter does after changing it itself.
  void Reseal(SealedBlock block);
  // Stamps the correction time of each mode the meter was in when a configuration block is
  // written: adjustment (CorrectionTime1), service (2), transport (3).
  void StampCorrectionTime(uint32_t address, int size, uint8_t mode, uint16_t transport);
  QByteArray RspUd(const QByteArray &records);
  double ElapsedHours() const;

  MeterModel FModel;
  ClockSource &FClock;
  ConfigurationImage FBase; // the image last loaded; Image() overlays the meter's memory
  MeterIdentity FIdentity;
  MeterMemory FMemory;
  bool FSelected = false;
  int FResetDelayMs = ResetDelayMs;

  int64_t FTimeBaseMs = 0; // clock reading at which the meter's clock showed FTimeBase
  QDateTime FTimeBase;
  int64_t FValuesBaseMs = 0; // clock reading at which the integrators held FValues
  MeterValues FValues;
  int64_t FBatteryBaseMs = 0; // clock reading at which the battery time was last stored
  uint32_t FBatteryBaseS = 0;

  ArchiveKind FArchive = ArchiveKind::Current;
  int FArchivePage = 0;
  QDateTime FArchiveStart; // periods ending before this were cleared by an integrator reset
  QList<telegram::TelegramSelection> FSelections; // from the last data send of selection records
  uint8_t FAccess = 0;
  // The frame-count bit of the REQ_UD2 just before, when nothing else came in between: the same
  // bit again asks for the last telegram once more.
  std::optional<bool> FLastFcb;
  QByteArray FLastAnswer;
  bool FInstallationStarted = false;
  int FArchiveClears = 0;
};
