#pragma once
// Decoding of EN 13757-3 variable data structures (the user data of an RSP_UD long
// frame) into a table of named, scaled and formatted records, and the record header codecs used
// by the radio telegram editor.
//
// Contract of every decoding entry point: no byte outside the given frame is ever read, whatever
// the frame's lengths and extension bits claim. A record that would need bytes past the end of the
// user data (a truncated last record, a variable-length field longer than what is left, a header
// whose extension chain runs off the end) ends the decoding of the frame and is not stored; the
// records before it are kept and handed on.

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

// Value kinds of a data record. The ordinals are stored by other modules; never reorder.
enum ValueKind : uint8_t {
  rmNone = 0,
  rmEnergy_Wh,
  rmEnergy_J,
  rmVolume_m3,
  rmMass_kg,
  rmTime_ss,
  rmTime_min,
  rmTime_hour,
  rmTime_days,
  rmOper_ss,
  rmOper_min, // 10
  rmOper_hour,
  rmOper_days,
  rmPower_W,
  rmPower_J_h,
  rmVolumeFlow_m3_h,
  rmVolumeFlowExt_m3_min,
  rmVolumeFlowExt_m3_s,
  rmMassFlow_kg_h,
  rmFlowTemperature_C,
  rmReturnTemperature_C, // 20
  rmTemperatureDiff_K,
  rmExternalTemperature_C,
  rmPressure_bar,
  rmTimePoint_0,
  rmTimePoint_1,
  rmH_C_A,
  rmR1,
  rmAver_ss,
  rmAver_min,
  rmAver_hour, // 30
  rmAver_days,
  rmActual_ss,
  rmActual_min,
  rmActual_hour,
  rmActual_days,
  rmFabricationNo,
  rmEnhanced,
  rmBusAddress,
  rmEnergy_MWh,
  rmR2, // 40
  rmR3,
  rmEnergy_GJ,
  rmR4,
  rmEnergy_MCal,
  rmVolume_m3_100,
  rmError,
  rmR6,
  rmR7,
  rmMass_t,
  rmR8, // 50
  rmVolume_feet3,
  rmVolume_amgallon_01,
  rmVolume_amgallon_1,
  rmVolumeGallon_min0001,
  rmVolumeGallon_min1,
  rmVolumeGallon_h1,
  rmR9,
  rmPower_MW,
  rmR10,
  rmR11, // 60
  rmPower_GJ_h,
  rmR12,
  rmFlowTemperature_F,
  rmReturnTemperature_F,
  rmTemperatureDiff_F,
  rmExternalTemperature_F,
  rmName_ExtName,
  rmTemperatureLimit_F,
  rmTemperatureLimit_C,
  rmMaxPower_W, // 70
  rmCredits,
  rmDebit,
  rmAccessNumber,
  rmMedium,
  rmManufacturer,
  rmParameterIdentification,
  rmModelVersion,
  rmHardwareVersion,
  rmFirmwareVersion,
  rmSoftwareVersion, // 80
  rmCustomerLocation,
  rmCustomer,
  rmAccessUserCode,
  rmAccessCodeOper,
  rmAccessCodeSysOper,
  rmAccessCodeDevel,
  rmPassword,
  rmErrorFlag,
  rmErrorMask,
  rmR14, // 90
  rmDigitalOutput,
  rmDigitalInput,
  rmBaudRate,
  rmResponseDelayTime,
  rmRetry,
  rmR15,
  rmFirstStorage,
  rmLastStorage,
  rmSizeStorage,
  rmR16, // 100
  rmStorageIntervalSS,
  rmStorageIntervalMN,
  rmStorageIntervalYR,
  rmR17,
  rmR18,
  rmDurationSince,
  rmStartOfTariff,
  rmDurationOfTariff,
  rmPeriodOfTariffSS,
  rmPeriodOfTariffMN, // 110
  rmPeriodOfTariffYR,
  rmDimensionless,
  rmR19,
  rmR20,
  rmVolts,
  rmAmperes,
  rmResetCounter,
  rmCumulationCounter,
  rmControlSignal,
  rmDayOfWeek, // 120
  rmWeekNumber,
  rmTimeOfDayChange,
  rmStateOfParameterActivation,
  rmSpecialInformation,
  rmDurationSinceLast,
  rmOperatingTimeBatt,
  rmDateTimeBattChange,
  rmCosF,
  rmFrequency,
  rmSpecValue, // 130
};
constexpr int kValueKindCount = 131;
static_assert(rmSpecValue == kValueKindCount - 1);

// Display record of one decoded data record (also the shape of a value-kind row).
struct TableRecord {
  int32_t Index = 0; // 1-based position in its table
  QString Name;      // composed record name, at most 250 characters
  QString Units;     // at most 30 characters
  QVariant Value;    // display value: QString, QDate or QDateTime, or the raw number (hours, J/h)
  QVariant iValue;   // raw value as read from the data field, before scaling
  QByteArray iDIF;   // header bytes, DIF through the last VIFE
  QByteArray iVIF;   // VIF and VIFE bytes alone
  double iMul = 1.0; // multiplier 10^exponent applied to the raw value
  // The display value as a number in Units, as shown; NaN when it is not a number (dates, texts,
  // "- - -") or when the meter marked the value invalid.
  double Number = std::numeric_limits<double>::quiet_NaN();
};

// One decoded data record in the decoder's working form.
struct RecordValue {
  int32_t Index = 0;    // cursor: frame position where decoding continues
  uint32_t ValFunc = 0; // 0 instantaneous, 1 maximum, 2 minimum, 3 value during error state
  int64_t ValUnit = 0;  // subunit
  int64_t ValTariff = 0;
  int64_t ValStorage = 0;
  uint32_t ValSize = 0; // data field coding (DIF bits 0-3), or LVAR of a variable-length field
  QVariant Value;       // raw value; FormatRecordValue replaces it by the display value
  uint32_t ValByteSize = 0;
  double Scale = 1.0;        // multiplier 10^exponent
  int32_t ScaleExponent = 0; // decimal exponent / decimal count used when formatting
  ValueKind RecordKind = rmNone;
  ValueKind ExtRecordKind = rmNone; // 0, rmName_ExtName, or the kind a duration extension displaced
  QString ExtName;                  // accumulated text of VIF extensions
  QString UnitText;                 // the unit as plain text (VIF 0x7C / 0xFC), shown instead of the kind's
  bool NotANumber = false;          // BCD data with digits A-F: Value holds the digits as text
  QByteArray DIF;                   // whole header, DIF through the last VIFE
  QByteArray VIF;                   // VIF and VIFEs
  // The meter marked the value invalid: a BCD field with a digit above 9 (EN 13757-3 error
  // codes; shown as "- - -", see NotANumber) or a real that is not a finite number (shown as
  // decoded). Either way it is no number to compute with.
  bool Invalid = false;
  // The display record FormatRecordValue fills. DecodeMBusData formats each record straight into
  // its DecodedTelegram::Rec entry instead and leaves this and Value (the raw value) as decoded.
  TableRecord FullNames;
};

// Entries of a decoded telegram, the device entry included.
constexpr int kMaxFullRecords = 101;

// One decoded data telegram. Entry 0 is the device entry (Name "DeviceID", Value = ID, empty DIF);
// entries 1..Count-1 are the data records in frame order.
struct DecodedTelegram {
  uint32_t ID = 0;   // identification number (8 BCD digits)
  int32_t MBusA = 0; // A field of the frame
  int32_t Manuf = 0; // manufacturer field, raw little-endian 16-bit value
  int32_t Version = 0;
  int32_t Count = 0;
  bool MoreRecordsFollow = false; // the records ended with DIF 0x1F: the meter has more to send
  std::array<RecordValue, kMaxFullRecords> xVal;
  std::array<TableRecord, kMaxFullRecords> Rec;
};

// Called once per decoded telegram; the record lives only for the duration of the call. The
// result is handed back by DecodeMBusData.
using DecodedTelegramHandler =
    std::function<uint8_t(QObject *driver, const DecodedTelegram &record, int tag)>;

// Decodes the long frame `frame` (starting at its 0x68 start byte); records are decoded while the
// cursor is below `endIndex` (the index of the checksum byte, L + 4) and below the frame's size.
// Returns 0 when `handler` is empty, the handler's result otherwise, and 1 when decoding failed
// (a frame shorter than its fixed header, or an exception from decoding, logging or the handler).
// Decoding stops once the table holds kMaxFullRecords entries; later records are not decoded.
uint8_t DecodeMBusData(QByteArrayView frame, int endIndex, int tag, const DecodedTelegramHandler &handler,
                       QObject *driver);

// Decodes one record at `value.Index` and advances the cursor over its header (and the LVAR byte of
// a variable-length field). Idle filler bytes (DIF 0x2F) before the record are skipped. Returns the
// data length (the cursor must still be advanced by it), 0 for the end of the records (DIF 0x0F or
// 0x1F, with the cursor on that DIF; a data coding without data; an empty or reserved LVAR; only
// filler up to `limit`) and -1 for a record that does not fit below `limit`. A variable-length
// field is read by its LVAR as EN 13757-3 defines it: text (value: QString), BCD or a binary
// number of the given length. BCD data with digits A-F (other than a leading minus sign F) is no
// number: `NotANumber` is set and the value holds the digits as text.
int DecodeDataRecord(QByteArrayView frame, int limit, RecordValue &value);

// Scales and formats `value.Value` and fills `value.FullNames` (name, units, display value).
void FormatRecordValue(RecordValue &value);

// The row of ValueKindTable for `kind` as a record with only Name and Units filled.
TableRecord ValueKindRecord(ValueKind kind);

// 16-bit error code of a 32-bit error-flag value.
uint16_t ErrorCodeMap(uint32_t raw);

// Appends a record header (DIF, DIFEs, the VIF bytes up to the first zero byte) and the data
// bytes that `coding` implies (taken from `data`, zero-padded) to `out`. Returns the bytes
// written.
int EncodeRecordHeader(QByteArray &out, int function, int64_t storage, int coding, QByteArrayView data,
                       QByteArrayView vif, int64_t tariff, int64_t subunit);

struct RecordHeaderFields {
  int Function = 0;
  int64_t Storage = 0;
  int64_t Tariff = 0;
  int64_t Subunit = 0;
};

// The header bytes that RecordHeaderText copies for a telegram description.
struct RecordHeaderBytes {
  QByteArray VIFDIF; // DIF, DIFEs, VIF and VIFEs
  QByteArray VIF;    // VIF and VIFEs
};

// Longest DIF + DIFE chain and longest VIF + VIFE chain RecordHeaderText accepts.
constexpr int kMaxDifChain = 11;
constexpr int kMaxVifChain = 12;

// Rebuilds the header starting at h[0] (bytes up to `lastIndex`) with zero data bytes and returns
// its length; `text` gets every byte as "%.2X ". With `takeFromHeader` the fields are decoded from
// the header and returned in `fields`, else the given `fields` are used. A header starting with
// 0x00 or 0xFF, one whose DIF or VIF chain is longer than kMaxDifChain / kMaxVifChain, or one that
// ends before its VIF gives length 0 and an empty text. `bytes`, when given, receives the copied
// header bytes.
int RecordHeaderText(QByteArrayView h, int lastIndex, RecordHeaderBytes *bytes, bool takeFromHeader,
                     RecordHeaderFields &fields, QString &text);

// Writes the decoded telegram to the communication log.
void DumpFullRecord(const DecodedTelegram &record);

// A display or raw value as text in the current default locale (no group separators; dates in the
// locale's short format).
QString RecordValueText(const QVariant &value);
