/*
 * Holds the tables and conversions that the Device configuration page walks to show and store a
 * ConfigurationImage. Each binding row names a control and gives a function returning a raw byte
 * address inside the image, together with that field's encoding, range and page handlers. The LCD
 * mask functions derive the byte and bit of each display-menu check box from its group and box
 * number rather than listing every box. DisplayFields maps read-only controls to functions that
 * format text from the image plus a DisplayContext holding the battery time, clock and locale. The
 * tables are function-local statics returned as spans, so they are built on first use and stay
 * valid afterwards.
 */
#include "editor/pages/devconfig_bindings.h"

#include "core/mbus_codec.h"
#include "editor/pages/devconfig_page.h"
#include "image/config_rules.h"
#include "editor/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// The address of a field of the image (fields of the packed record may sit at any offset).
#define Z7_FIELD(path)                                                                                       \
  [](ConfigurationImage &c) -> void * {                                                                      \
    return reinterpret_cast<uint8_t *>(&c) + offsetof(ConfigurationImage, path);                             \
  }

// The value is copied out with memcpy, so a field at an unaligned offset in the packed image is
// read safely. T must be trivially copyable, and offset + sizeof(T) must lie inside the image.
template <class T> T Read(const ConfigurationImage &image, size_t offset) {
  T v{};
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&image) + offset, sizeof v);
  return v;
}

using P = DevConfigPage;

} // namespace

// Several rows share one field and split its bits by their XOR masks. For example,
// _MBUS_DEFAULT_BAUDRATE is split 0x07, 0x08, 0x70 and 0x80 across four combos. Two controls bound
// to _MEDIUM_TYPE always show the same value.
std::span<const DevConfigBinding> DevConfigBindings() {
  // In binding order. Combo ranges: 0 .. item count (Max -1).
  static const DevConfigBinding rows[] = {
      {.Control = "cbqp_L_qp_qi",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._Qp_selected_Index),
       .Encoding = vltByte,
       .Min = 0,
       .Max = -1,
       .AfterChange = &P::AfterSizeChange,
       .RebuildsDataLists = true},
      {.Control = "cbTmax",
       .Field = Z7_FIELD(MODEL.TEMPCALIBRATION._TEMP_MAX),
       .Encoding = vltFloat_Fix,
       .AfterChange = &P::AfterTmaxChange},
      {.Control = "cbdTmin",
       .Field = Z7_FIELD(MODEL.TEMPCALIBRATION._T_DIFF_MIN),
       .Encoding = vltFloat_Fix,
       .AfterChange = &P::AfterdTminChange},
      {.Control = "cbHeatCool",
       .Field = Z7_FIELD(MODEL.TEMPCALIBRATION._CALC_CFG),
       .Encoding = vltWordXOR_0x0100,
       .Max = -1,
       .AfterChange = &P::AfterDataListChange,
       .RebuildsDataLists = true},
      {.Control = "cbFlowReturn",
       .Field = Z7_FIELD(MODEL.TEMPCALIBRATION._CALC_CFG),
       .Encoding = vltWordXOR_0x0002,
       .Max = -1,
       .ApplyAtBind = true},
      {.Control = "cbAntifreezeType",
       .Field = Z7_FIELD(MODEL.INFOB._AntifreezCfg),
       .Encoding = vltByteXOR_0x01,
       .ApplyAtBind = true},
      {.Control = "cbAntifreezeLiquid",
       .Field = Z7_FIELD(MODEL.INFOB._MEDIUM_TYPE),
       .Encoding = vltByte,
       .Max = -1,
       .AfterChange = &P::AfterMediumTypeChange,
       .ApplyAtBind = true},
      {.Control = "comboBoxMediumCFG",
       .Field = Z7_FIELD(MODEL.INFOB._MEDIUM_TYPE),
       .Encoding = vltByte,
       .Max = -1,
       .AfterChange = &P::AfterMediumTypeChange,
       .ApplyAtBind = true},
      {.Control = "seReportingDay",
       .Field = Z7_FIELD(MODEL.INFOA._NEXT_MONTH_DAY),
       .Encoding = vltWordXOR_0x001F,
       .Min = 1,
       .Max = 31,
       .ApplyAtBind = true},
      {.Control = "seReportingMonth",
       .Field = Z7_FIELD(MODEL.INFOA._NEXT_SET_DAY),
       .Encoding = vltWordXOR_0x0F00,
       .Min = 1,
       .Max = 12,
       .ApplyAtBind = true},
      {.Control = "seMonthReportingDay",
       .Field = Z7_FIELD(MODEL.INFOA._NEXT_SET_DAY),
       .Encoding = vltWordXOR_0x001F,
       .Min = 1,
       .Max = 31,
       .ApplyAtBind = true},
      {.Control = "cbPowerSupplyType",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._EXT_SWITCH),
       .Encoding = vltFunction,
       .Show = &P::ShowPowerSupply,
       .Write = &P::WritePowerSupply},
      // The four credit edits, bound with the power supply.
      {.Control = "edOpticCredits",
       .Field = Z7_FIELD(MODEL.INFOA._UART0_HOUR_CREDIT),
       .Encoding = vltWord,
       .Min = 0,
       .Max = 65535},
      {.Control = "edMBus1Credits",
       .Field = Z7_FIELD(MODEL.INFOA._UART1_HOUR_CREDIT),
       .Encoding = vltWord,
       .Min = 0,
       .Max = 65535},
      {.Control = "edMBus2Credits",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._UART2_HOUR_CREDIT),
       .Encoding = vltWord,
       .Min = 0,
       .Max = 65535},
      {.Control = "edRFCredits",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._UART3_HOUR_CREDIT),
       .Encoding = vltWord,
       .Min = 0,
       .Max = 65535},
      {.Control = "edBatteryLife",
       .Field = Z7_FIELD(MODEL.INFOA._BATTERY_LIFETIME),
       .Encoding = vltFunction,
       .Min = 1,
       .Max = 20,
       .Show = &P::ShowBatteryLife,
       .Write = &P::WriteBatteryLife},
      {.Control = "cbTransportMode",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG),
       .Encoding = vltFunction,
       .Show = &P::ShowTransportMode,
       .Write = &P::WriteTransportMode},
      {.Control = "cbEnergyUnits",
       .Field = Z7_FIELD(MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF),
       .Encoding = vltFunction,
       .Show = &P::ShowEnergyUnit,
       .Write = &P::WriteEnergyUnit,
       .RebuildsDataLists = true},
      {.Control = "cbEnergyDecimalPoint",
       .Field = Z7_FIELD(MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF),
       .Encoding = vltFunction,
       .Show = &P::ShowEnergyResolution,
       .Write = &P::WriteEnergyResolution},
      {.Control = "cbChannel1OnOff",
       .Field = Z7_FIELD(MODEL.INFOA._PIO_CFG2),
       .Encoding = vltWordXOR_0x0001,
       .AfterChange = &P::AfterChannelOnOff,
       .RebuildsDataLists = true},
      {.Control = "cbInOut1",
       .Field = Z7_FIELD(MODEL.INFOA._PIO_CFG),
       .Encoding = vltWordXOR_0x0010,
       .Max = -1,
       .AfterChange = &P::AfterDirectionChange,
       .Dependants = &P::ShowChannelControls,
       .ApplyAtBind = true,
       .RebuildsDataLists = true},
      {.Control = "cbParameter1",
       .Field = Z7_FIELD(MODEL.INFOA._PIO_CFG),
       .Encoding = vltFunction,
       .Show = &P::ShowChannelParameter,
       .Write = &P::WriteChannelParameter},
      {.Control = "cbPulseValue1",
       .Field = Z7_FIELD(MODEL.INFOA._PIO1_INC),
       .Encoding = vltFunction,
       .Show = &P::ShowPulseValue,
       .Write = &P::WritePulseValue},
      {.Control = "cbChannel2OnOff",
       .Field = Z7_FIELD(MODEL.INFOA._PIO_CFG2),
       .Encoding = vltWordXOR_0x0002,
       .AfterChange = &P::AfterChannelOnOff,
       .RebuildsDataLists = true},
      {.Control = "cbInOut2",
       .Field = Z7_FIELD(MODEL.INFOA._PIO_CFG),
       .Encoding = vltWordXOR_0x1000,
       .Max = -1,
       .AfterChange = &P::AfterDirectionChange,
       .Dependants = &P::ShowChannelControls,
       .ApplyAtBind = true,
       .RebuildsDataLists = true},
      {.Control = "cbParameter2",
       .Field = Z7_FIELD(MODEL.INFOA._PIO_CFG),
       .Encoding = vltFunction,
       .Show = &P::ShowChannelParameter,
       .Write = &P::WriteChannelParameter},
      {.Control = "cbPulseValue2",
       .Field = Z7_FIELD(MODEL.INFOA._PIO2_INC),
       .Encoding = vltFunction,
       .Show = &P::ShowPulseValue,
       .Write = &P::WritePulseValue},
      {.Control = "cbTariffEnable",
       .Field = Z7_FIELD(MODEL.INFOA._TAR_CONFIG),
       .Encoding = vltWordXOR_0x0200,
       .AfterChange = &P::AfterTariffEnable,
       .RebuildsDataLists = true},
      {.Control = "cbTariff1Counter",
       .Field = Z7_FIELD(MODEL.INFOA._TAR_CONFIG),
       .Encoding = vltWordXOR_0x0400,
       .Max = -1,
       .AfterChange = &P::AfterDataListChange,
       .RebuildsDataLists = true},
      {.Control = "cbTariff1Condition",
       .Field = Z7_FIELD(MODEL.INFOA._TAR_CONFIG),
       .Encoding = vltFunction,
       .Show = &P::ShowTariffCondition,
       .Write = &P::WriteTariffCondition},
      {.Control = "cbTariff1Trigger",
       .Field = Z7_FIELD(MODEL.INFOA._TAR_CONFIG),
       .Encoding = vltWordXOR_0x0038,
       .Max = -1,
       .AfterChange = &P::AfterTriggerChange,
       .Dependants = &P::ShowTariffControls,
       .ApplyAtBind = true,
       .RebuildsDataLists = true},
      {.Control = "meTariff1Threshold",
       .Field = Z7_FIELD(MODEL.INFOA._TARIFF_THRESHOLD1),
       .Encoding = vltFunction,
       .Show = &P::ShowTariffThreshold,
       .Write = &P::WriteTariffThreshold},
      {.Control = "cbTariff2Counter",
       .Field = Z7_FIELD(MODEL.INFOA._TAR_CONFIG),
       .Encoding = vltWordXOR_0x2000,
       .Max = -1,
       .AfterChange = &P::AfterDataListChange,
       .RebuildsDataLists = true},
      {.Control = "cbTariff2Condition",
       .Field = Z7_FIELD(MODEL.INFOA._TAR_CONFIG),
       .Encoding = vltFunction,
       .Show = &P::ShowTariffCondition,
       .Write = &P::WriteTariffCondition},
      {.Control = "cbTariff2Trigger",
       .Field = Z7_FIELD(MODEL.INFOA._TAR_CONFIG),
       .Encoding = vltWordXOR_0x01C0,
       .Max = -1,
       .AfterChange = &P::AfterTriggerChange,
       .Dependants = &P::ShowTariffControls,
       .ApplyAtBind = true,
       .RebuildsDataLists = true},
      {.Control = "meTariff2Threshold",
       .Field = Z7_FIELD(MODEL.INFOA._TARIFF_THRESHOLD2),
       .Encoding = vltFunction,
       .Show = &P::ShowTariffThreshold,
       .Write = &P::WriteTariffThreshold},
      {.Control = "cbAdditionalInterfaceType",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._RESERVED),
       .Encoding = vltByteXOR_0x0F,
       .Max = -1,
       .ApplyAtBind = true},
      {.Control = "cbMBus1Credits",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._EXT_SWITCH),
       .Encoding = vltByteXOR_0x04,
       .AfterChange = &P::AfterCreditSwitch,
       .RebuildsDataLists = true},
      {.Control = "cbMBus2Credits",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._EXT_SWITCH),
       .Encoding = vltByteXOR_0x08,
       .AfterChange = &P::AfterCreditSwitch,
       .RebuildsDataLists = true},
      {.Control = "cbRFCredits",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._EXT_SWITCH),
       .Encoding = vltByteXOR_0x10,
       .AfterChange = &P::AfterCreditSwitch,
       .RebuildsDataLists = true},
      {.Control = "cbMBUS1BaudRate",
       .Field = Z7_FIELD(MODEL.INFOB._MBUS_DEFAULT_BAUDRATE),
       .Encoding = vltByteXOR_0x07,
       .Max = -1,
       .ApplyAtBind = true},
      {.Control = "cbMBUS1parity",
       .Field = Z7_FIELD(MODEL.INFOB._MBUS_DEFAULT_BAUDRATE),
       .Encoding = vltByteXOR_0x08,
       .Max = -1,
       .ApplyAtBind = true},
      {.Control = "cbMBUS2BaudRate",
       .Field = Z7_FIELD(MODEL.INFOB._MBUS_DEFAULT_BAUDRATE),
       .Encoding = vltByteXOR_0x70,
       .Max = -1,
       .ApplyAtBind = true},
      {.Control = "cbMBUS2parity",
       .Field = Z7_FIELD(MODEL.INFOB._MBUS_DEFAULT_BAUDRATE),
       .Encoding = vltByteXOR_0x80,
       .Max = -1,
       .ApplyAtBind = true},
      {.Control = "edOpticAddress",
       .Field = Z7_FIELD(MODEL.INFOA._STORED_A0_FIELD),
       .Encoding = vltByte,
       .Min = 0,
       .Max = 250,
       .ApplyAtBind = true},
      {.Control = "edMBUS1Address",
       .Field = Z7_FIELD(MODEL.INFOA._STORED_A1_FIELD),
       .Encoding = vltByte,
       .Min = 0,
       .Max = 250,
       .ApplyAtBind = true},
      {.Control = "edMBUS2Address",
       .Field = Z7_FIELD(MODEL.USER_CONFIG._STORED_A2_FIELD),
       .Encoding = vltByte,
       .Min = 1,
       .Max = 250,
       .ApplyAtBind = true},
      {.Control = "edManufacturerCode",
       .Field = Z7_FIELD(MODEL.INFOB._MANUF_LSB),
       .Encoding = vltFunction,
       .Show = &P::ShowManufacturer,
       .Write = &P::WriteManufacturer},
      {.Control = "edMeterSerialNumber",
       .Field = Z7_FIELD(MODEL.INFOA._DEVICE_FAB_NUMBR),
       .Encoding = vltFunction,
       .Min = 1,
       .Max = 4294967295.0,
       .Show = &P::ShowSerialNumber,
       .Write = &P::WriteSerialNumber},
      {.Control = "edMeterId",
       .Field = Z7_FIELD(MODEL.INFOA._STORED_DEVICE_ID),
       .Encoding = vltFunction,
       .Min = 1,
       .Max = 4294967295.0,
       .Show = &P::ShowDeviceId,
       .Write = &P::WriteDeviceId},
      {.Control = "LCD_BIL_2_24",
       .Field = Z7_FIELD(MODEL.INFOA._MENU_USER_MASK[7]),
       .Encoding = vltByteXOR_0xC0,
       .Max = -1,
       .ApplyAtBind = true},
      // Rebuilt from the image each time it is shown: two fixed codes and the image's own.
      {.Control = "cbMediumCode",
       .Field = Z7_FIELD(MODEL.INFOA._DEV_MEDIUM),
       .Encoding = vltFunction,
       .Show = &P::ShowMediumCode,
       .Write = &P::WriteMediumCode},
  };
  // The span points at the static array, so it stays valid for the rest of the program.
  return rows;
}

std::span<const LcdMaskGroup> LcdMaskGroups() {
  // Each row holds the prefix, box count, mask choice, first byte and inversion. LCD_BIL_2_ stops
  // at box 23, so LCD_BIL_2_24 is not generated here; its own binding row covers two bits of user
  // mask byte 7.
  static const LcdMaskGroup groups[] = {
      {"LCD_EN_1_", 15, true, 0, true},
      {"LCD_INT_1_", 15, false, 0, false},
      {"LCD_BIL_2_", 23, false, 4, false},
      {"LCD_INF_3_", 30, false, 8, false},
  };
  return groups;
}

QString LcdBoxName(const LcdMaskGroup &group, int n) {
  // Box 5 of the LCD_INF_3_ group is named "LCD_INF_3_5".
  return QString::fromLatin1(group.Prefix) + QString::number(n);
}

void *LcdBoxField(ConfigurationImage &image, const LcdMaskGroup &group, int n) {
  // Offset of the start of the mask array within the image; the manufacturer flag picks which
  // mask.
  const size_t mask = group.ManufacturerMask ? offsetof(ConfigurationImage, MODEL.INFOA._MENU_MNF_MASK)
                                             : offsetof(ConfigurationImage, MODEL.INFOA._MENU_USER_MASK);
  // Eight boxes per byte: box 17 of LCD_INF_3_ lands in byte 8 + 16 / 8 = 10 of the user mask. Box
  // numbers start at 1.
  return reinterpret_cast<uint8_t *>(&image) + mask + size_t(group.FirstByte + (n - 1) / 8);
}

ValueEncoding LcdBoxEncoding(const LcdMaskGroup &group, int n) {
  // Box 12 gives bit 3, so the result is the bit-0 encoding plus 3. This relies on the eight
  // single-bit encodings of each kind following one another in the enum.
  const int bit = (n - 1) % 8;
  return ValueEncoding((group.Inverted ? vltByteNOT_0x01 : vltByteXOR_0x01) + bit);
}

// ---- Conversions ----

std::optional<uint16_t> ManufacturerCode(const QString &text, uint16_t previous) {
  // A text the M-Bus parser rejects yields nothing, and the field is left for the caller to keep.
  const std::optional<uint16_t> code = mbus::ManufacturerFromText(text);
  if (!code)
    return std::nullopt;
  // Bit 15 of the stored word is carried over while the letter code fills the low bits. For
  // example, previous 0x8000 keeps its top bit.
  return uint16_t((previous & 0x8000) | *code);
}

QString HexNumberText(uint32_t value) {
  // A uint32_t never exceeds eight hex digits, so the result is exactly eight characters: 0x1A
  // gives "0000001A".
  return QString::asprintf("%.8X", value);
}

std::optional<uint32_t> HexNumber(const QString &text, uint32_t min, uint32_t max) {
  const QString digits = text.trimmed();
  // Sixteen hex digits is all a 64-bit value can hold, so longer text is refused before parsing.
  if (digits.isEmpty() || digits.size() > 16)
    return std::nullopt;
  bool ok = false;
  const qulonglong v = digits.toULongLong(&ok, 16);
  if (!ok)
    return std::nullopt;
  // Out-of-range numbers are clamped rather than refused: "1FFFFFFFF" with max 0xFFFFFFFF gives
  // 0xFFFFFFFF, and "0" with min 1 gives 1.
  return uint32_t(std::clamp<qulonglong>(v, min, max));
}

QString BatteryYearsText(uint32_t seconds, const QLocale &locale) {
  // 315360000 s gives 10.0 years, shown as "10.0". 94608000 s gives " 3.0", with a leading space
  // from the field width of 4. The '.' is then replaced by the locale's separator.
  return QString::asprintf("%4.1f", double(seconds) / kSecondsPerYear)
      .replace(QLatin1Char('.'), locale.decimalPoint());
}

std::optional<uint32_t> BatterySeconds(const QString &text, double min, double max, const QLocale &locale) {
  QString t = text.trimmed();
  // Both ',' and '.' become the locale's separator, so either is accepted; under a ',' locale,
  // "7.5" becomes "7,5".
  t.replace(QLatin1Char(','), locale.decimalPoint()).replace(QLatin1Char('.'), locale.decimalPoint());
  bool ok = false;
  const double years = TextToFloat(t, &ok, locale);
  if (!ok)
    return std::nullopt;
  // The value is clamped in years before scaling: 7.5 years gives 236520000 s, and 25 with max 20
  // gives 630720000 s.
  return uint32_t(RoundHalfEven(std::clamp(years, min, max) * kSecondsPerYear));
}

// ---- Display-only fields ----

QString ClockCorrectionText(uint16_t calibration) {
  // 0x0105 gives "5", and 0x0005 gives "-5"; any nonzero high byte leaves the value positive.
  const int low = calibration & 0xFF;
  return QString::number((calibration >> 8) == 0 ? -low : low);
}

QString CorrectionTimeText(uint32_t seconds, const QLocale &locale) {
  if (seconds == 0)
    return QStringLiteral("- - -");
  // Seconds are added to 2000-01-01 00:00 in QDateTime's default local time, so 86400 shows
  // 2000-01-02 00:00.
  const QDateTime epoch(QDate(2000, 1, 1), QTime(0, 0));
  return locale.toString(epoch.addSecs(qint64(seconds)), QLocale::ShortFormat);
}

namespace {

QString BuildTimeText(const ConfigurationImage &image, const DisplayContext &) {
  // strnlen stops at the first NUL or at the array's end, so a BuildTime filling the whole array
  // is not read past.
  const int n = int(strnlen(image.BuildTime, sizeof image.BuildTime));
  return QString::fromLatin1(image.BuildTime, n);
}

template <size_t Offset> QString PeriodText(const ConfigurationImage &image, const DisplayContext &context) {
  // The offset is a template argument, so each period control gets its own plain function pointer
  // that fits DisplayText. A raw value of 80 is shown as 10.
  return FloatToStr(Read<uint16_t>(image, Offset) * 0.125, context.Locale);
}

QString RfCorrectionText(const ConfigurationImage &image, const DisplayContext &context) {
  // The raw value is signed, and the product is computed in int before dividing: -100 gives -6100
  // / 1000.0 = -6.1.
  return FloatToStr(Read<int16_t>(image, offsetof(ConfigurationImage, RADIO.FrequencyCorrection)) * 61 /
                        1000.0,
                    context.Locale);
}

QString ClockText(const ConfigurationImage &image, const DisplayContext &) {
  return ClockCorrectionText(image.MODEL.USER_CONFIG._RTC_CLOCK_CALIBRATION);
}

QString ReplacementDateText(const ConfigurationImage &image, const DisplayContext &context) {
  // The subtraction is done in signed 64 bits, so an operating time beyond the lifetime yields a
  // date before Now. For example, lifetime 315360000 with on-time 31536000 gives Now + 283824000
  // s.
  const qint64 left = qint64(image.MODEL.INFOA._BATTERY_LIFETIME) - qint64(context.BatteryOnTime);
  return context.Locale.toString(context.Now.addSecs(left).date(), QLocale::ShortFormat);
}

template <int Which> QString CorrectionText(const ConfigurationImage &image, const DisplayContext &context) {
  // Which 1 and 2 pick the first two times; any other value reads CorrectionTime3.
  const uint32_t seconds = Which == 1   ? image.CorrectionTime1
                           : Which == 2 ? image.CorrectionTime2
                                        : image.CorrectionTime3;
  return CorrectionTimeText(seconds, context.Locale);
}

} // namespace

std::span<const DisplayField> DisplayFields() {
  // The offset of the user block plus a field's offset within UserConfigBlock gives the field's
  // position in the whole image, computed at compile time for PeriodText.
  constexpr size_t kUser = offsetof(ConfigurationImage, MODEL.USER_CONFIG);
  // Most controls appear twice, under a name with and without a "1" suffix, and share one
  // function, so both copies always show the same text.
  static const DisplayField fields[] = {
      {"lbBuildTimeValue", BuildTimeText},
      {"lbBuildTimeManufactureValue", BuildTimeText},
      {"edTPeriodWork",
       PeriodText<kUser + offsetof(UserConfigBlock, _TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms)>},
      {"edTPeriodTest", PeriodText<kUser + offsetof(UserConfigBlock, _TEMP_TEST_MEASUREMENT_ITERVAL_X128ms)>},
      {"edQPeriodWork",
       PeriodText<kUser + offsetof(UserConfigBlock, _FLOW_NORMAL_MEASUREMENT_ITERVAL_X128ms)>},
      {"edRFFrequencyCorrection", RfCorrectionText},
      {"edClockCorrection", ClockText},
      {"edClockCorrection1", ClockText},
      {"edNextReplacementDate", ReplacementDateText},
      {"edNextReplacementDate1", ReplacementDateText},
      {"edConfigurationDateADJ", CorrectionText<1>},
      {"edConfigurationDateADJ1", CorrectionText<1>},
      {"edConfigurationDateSERVICE", CorrectionText<2>},
      {"edConfigurationDateSERVICE1", CorrectionText<2>},
      {"edConfigurationDateTRANSPORT", CorrectionText<3>},
      {"edConfigurationDateTRANSPORT1", CorrectionText<3>},
  };
  return fields;
}
