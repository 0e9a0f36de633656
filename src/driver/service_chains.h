#pragma once
// The service and data actions of the window and of z7cfg, without their widgets: the checks of
// the values typed for the meter, the fields the Counters page fills from a current-data
// telegram, and one start function per service button. The chains themselves run in MeterDriver.
//
// Every action checks its input before anything is sent: a value that cannot be converted or
// does not fit its frame field is refused with "Bad parameter. Check it" and nothing goes out.
// A port that cannot be opened is reported with "Can't open \"%s\" port.\rCheck parameters.".
// Each action returns whether its chain started.

#include "driver/meter_driver.h"

#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

struct DecodedTelegram;

inline constexpr const char *kBadParameter = "Bad parameter. Check it";

// ---- Values typed for the meter

// A new primary address: a whole number 0..250 (blanks around it allowed).
std::optional<uint8_t> ParsePrimaryAddress(QStringView text);

// The leading number of a pulse-input field, as the raw value the meter counts.
struct PulseStartValue {
  enum Type {
    NoNumber,   // the field does not start with a number: nothing is sent, nothing shown
    OutOfRange, // the raw value does not fit the signed 32-bit frame field
    Ok,
  };
  Type Kind = NoNumber;
  int32_t Raw = 0;
};
// Takes the leading number of `text` (digits and at most one `decimalPoint`; the unit text after
// it is ignored) and divides it by 10^`exponent`, rounded to the nearest integer, halves to even.
// The arithmetic is decimal and exact: "12,5 m3" with exponent -3 is 12500.
PulseStartValue PulseRawValue(QStringView text, int exponent, QChar decimalPoint);

// "Clock correction, ppm:": a whole number of at most 255 in magnitude, as the two bytes of the
// calibration word (magnitude, then 1 for a value >= 0 and 0 for a negative one).
std::optional<std::array<uint8_t, 2>> ClockCorrectionBytes(QStringView text);

// The type F word of the clock to send: the local time of `nowUtc`, or with `localTime` false
// the UTC time plus `utcPlusHours`.
uint32_t MeterClockWord(bool localTime, int utcPlusHours, const QDateTime &nowUtc);

// The date the battery is due: `now` + (`lifetimeS` - `operatingS`) seconds, the difference
// signed (an operating time above the lifetime gives a date in the past).
QDateTime BatteryReplacementDate(uint32_t lifetimeS, uint32_t operatingS, const QDateTime &now);

// ---- The Counters page fields of a current-data telegram

enum CounterField : int {
  cfDeviceTime,
  cfHeatingEnergy,
  cfCoolingEnergy,
  cfTariff1,
  cfTariff2,
  cfVolume,
  cfPulseInput1,
  cfPulseInput2,
  cfWorkingTime,
  cfErrorFreeTime,
  cfErrorDateTime,
  cfErrorCode,
  cfTemperature1,
  cfTemperature2,
  cfTemperatureDiff,
  cfFlow,
  cfPower,
  cfCounterFieldCount
};
// The caption of a field ("Heating energy", ...).
QString CounterFieldCaption(CounterField field);

struct CounterValue {
  CounterField Field = cfDeviceTime;
  QString Text;     // value, or value, space, unit
  int Exponent = 0; // the record's decimal exponent (kept by the pulse-input fields)
};
// One value per record of `record` that a header pattern claims, in record order: the first
// pattern row that matches a record decides its field, and a later record overwrites an earlier
// value of the same field. The value's text is the decoder's display text (RecordValueText). A
// pattern matches when it and the header agree on their common length;
// the device entry (empty header) matches nothing; rows with a name also need the record's name.
QList<CounterValue> CurrentDataValues(const DecodedTelegram &record);

// Entry `index` of the heat-meter mode box ("Mode not read !!!" .. "Manufacture"); empty outside.
QString DeviceModeName(int index);

// ---- Service actions
// Each starts its chain and returns whether it started. A value that cannot be sent or a port that
// cannot be opened ends at once with the chain's result (OnChainEnd), before false is returned.

// "Set" of the Device ID: the new identification number, 1 to 8 decimal digits.
bool SetDeviceIdAction(MeterDriver &drv, const QString &text);
// "Set" of the M-Bus address: the new primary address, 0 to 250.
bool SetMBusAddressAction(MeterDriver &drv, const QString &text);
// "Set" of pulse input `input` (1 or 2). A field without a leading number sends nothing and
// shows nothing (false, no message).
bool SetPulseValueAction(MeterDriver &drv, int input, const QString &text, int exponent, QChar decimalPoint);
// "Set" of the time: the local time, or UTC plus `utcPlusHours` ("CET time").
bool SetTimeAction(MeterDriver &drv, bool localTime, int utcPlusHours,
                   const QDateTime &nowUtc = QDateTime::currentDateTimeUtc());
// "RESET Integrators and Archive": the block checksums are recomputed first.
bool ResetIntegratorsAction(MeterDriver &drv);
bool OffTransportAction(MeterDriver &drv);
bool OffServiceAction(MeterDriver &drv);
bool OffAdjModeAction(MeterDriver &drv);
bool StartInstallAction(MeterDriver &drv);
// The test buttons choose their chain by the mode byte last read (adjustment or manufacture mode:
// the test-mode byte is changed; otherwise the locked test control).
bool TestEPulsesAction(MeterDriver &drv);
bool TestVPulsesAction(MeterDriver &drv);
bool StartETestAction(MeterDriver &drv);
bool TestOffAction(MeterDriver &drv);
bool ResetBatteryTimeAction(MeterDriver &drv);
// "Correct clock" with the text of "Clock correction, ppm:".
bool CorrectClockAction(MeterDriver &drv, const QString &text);
// The Archive page's "Read data".
bool ReadArchiveAction(MeterDriver &drv, const ArchiveRequest &request);

// The most telegrams an archive read of `periodCode` takes before it stops: every telegram carries
// at least one storage, so no meter can fill more than its archive depth. The meters' depths are
// not documented; the bounds are generous (well above what heat meters of this class keep).
// Current data (and any code that is not a statistic period) is one telegram.
int ArchiveTelegramBound(uint16_t periodCode);
