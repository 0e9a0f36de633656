/*
 * Translates between a packed device configuration image and the positions shown in editor lists:
 * meter size, energy unit and resolution, two pulse channels, two tariffs, power supply credits,
 * sending period and medium code. Each Show function reads image fields and returns a position in
 * the list built by the matching list function, or -1 when the stored value is not listed. Each
 * Write function takes such a position and writes the bits back. The image is the only shared
 * state, and edits cascade: a meter size change runs RecomputeChannelsAndTariffs, tariff changes
 * re-settle channel codes and condition codes, and channel or switch changes rewrite the
 * power-supply credits through WritePowerSupply.
 */
#include "image/config_rules.h"

#include "core/host.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// ---- Image access by byte offset (packed fields may be unaligned) ----

template <class T> T GetAt(const ConfigurationImage &image, size_t offset) {
  // Copies sizeof(T) raw bytes from the given byte offset, so the offset must come from offsetof
  // on ConfigurationImage and leave sizeof(T) bytes inside the image; no byte-order conversion is
  // done.
  T v{};
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&image) + offset, sizeof v);
  return v;
}
// Mirror of GetAt: stores the raw bytes of v at the offset, whatever field type is declared there.
template <class T> void PutAt(ConfigurationImage &image, size_t offset, T v) {
  std::memcpy(reinterpret_cast<uint8_t *>(&image) + offset, &v, sizeof v);
}

// Byte offsets of the two tariff thresholds, indexed by tariff 0 or 1. The same four bytes hold
// either a float or two 16-bit minute counts, depending on the tariff trigger, so they are reached
// by offset rather than through a typed member.
constexpr size_t kThreshold[2] = {offsetof(ConfigurationImage, MODEL.INFOA._TARIFF_THRESHOLD1),
                                  offsetof(ConfigurationImage, MODEL.INFOA._TARIFF_THRESHOLD2)};

// Index 0 is the VIF byte and index 1 the VIFE byte of the energy code. This overload returns a
// reference so that writers can assign to it directly.
uint8_t &EnergyVif(ConfigurationImage &image, int i) {
  return image.MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF[i];
}
uint8_t EnergyVif(const ConfigurationImage &image, int i) {
  return image.MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF[i];
}

uint16_t PioCfg(const ConfigurationImage &image) {
  return image.MODEL.INFOA._PIO_CFG;
}
// _PIO_CFG holds one byte per channel: channel 0 in the low byte and any other channel in the high
// byte. Example: cfg 0x1234, channel 1, value 0xAB gives (0x1234 & 0x00FF) | 0xAB00 = 0xAB34.
void SetPioByte(ConfigurationImage &image, int channel, uint8_t value) {
  const int shift = channel == 0 ? 0 : 8;
  image.MODEL.INFOA._PIO_CFG = uint16_t((PioCfg(image) & ~(0xFF << shift)) | (value << shift));
}
uint8_t PioByte(const ConfigurationImage &image, int channel) {
  return uint8_t(PioCfg(image) >> (channel == 0 ? 0 : 8));
}

// Any channel other than 0 maps to the second channel's fields, so callers that accept arbitrary
// numbers check ValidChannel first.
uint16_t Increment(const ConfigurationImage &image, int channel) {
  return channel == 0 ? image.MODEL.INFOA._PIO1_INC : image.MODEL.INFOA._PIO2_INC;
}
void SetIncrement(ConfigurationImage &image, int channel, uint16_t value) {
  if (channel == 0)
    image.MODEL.INFOA._PIO1_INC = value;
  else
    image.MODEL.INFOA._PIO2_INC = value;
}
// Only the first byte of each channel's VIF array is read or written here.
uint8_t &PulseVif(ConfigurationImage &image, int channel) {
  return channel == 0 ? image.MODEL.INFOA._PIO1_VIF[0] : image.MODEL.INFOA._PIO2_VIF[0];
}
uint8_t PulseVif(const ConfigurationImage &image, int channel) {
  return channel == 0 ? image.MODEL.INFOA._PIO1_VIF[0] : image.MODEL.INFOA._PIO2_VIF[0];
}

// The value is shifted into place and then masked, so bits outside the mask stay as they were.
// Example: mask 0x0038, shift 3, value 5 sets those bits to 0x28.
void SetTarBits(ConfigurationImage &image, uint16_t mask, int shift, int value) {
  const uint16_t cfg = image.MODEL.INFOA._TAR_CONFIG;
  image.MODEL.INFOA._TAR_CONFIG = uint16_t((cfg & ~mask) | ((value << shift) & mask));
}

bool ValidChannel(int channel) {
  return channel == 0 || channel == 1;
}

// ---- Tables ----

constexpr EnergyResolution kKWh[] = {{0.01, 0x04, 0x00}, {0.1, 0x05, 0x00}, {1, 0x06, 0x00},
                                     {10, 0x07, 0x00},   {100, 0xFB, 0x00}, {1000, 0xFB, 0x01},
                                     {10000, 0x00, 0x00}};
// Each unit table lists resolutions from fine to coarse with their VIF and VIFE pair, and kAllowed
// refers to entries by index, so the order must stay. Entries with Vif 0 have no code: they are
// never matched when reading, but they still act as pulse values. kMWh 0.1 and kKWh 100 share the
// same pair, and so do kMWh 1 and kKWh 1000, which is why the kWh flag bit decides which table is
// searched.
constexpr EnergyResolution kMWh[] = {{0.0001, 0x05, 0x00}, {0.001, 0x06, 0x00}, {0.01, 0x07, 0x00},
                                     {0.1, 0xFB, 0x00},    {1, 0xFB, 0x01},     {10, 0x00, 0x00},
                                     {100, 0x00, 0x00},    {1000, 0x00, 0x00},  {10000, 0x00, 0x00}};
constexpr EnergyResolution kGJ[] = {{0.0001, 0x0D, 0x00}, {0.001, 0x0E, 0x00}, {0.01, 0x0F, 0x00},
                                    {0.1, 0xFB, 0x08},    {1, 0xFB, 0x09},     {10, 0x00, 0x00},
                                    {100, 0x00, 0x00},    {1000, 0x00, 0x00},  {10000, 0x00, 0x00}};
constexpr EnergyResolution kGcal[] = {{0.0001, 0xFB, 0x0C}, {0.001, 0xFB, 0x0D}, {0.01, 0xFB, 0x0E},
                                      {0.1, 0xFB, 0x0F},    {1, 0x00, 0x00},     {10, 0x00, 0x00},
                                      {100, 0x00, 0x00},    {1000, 0x00, 0x00},  {10000, 0x00, 0x00}};

// First and Last are inclusive indices into a unit table. Rows of kAllowed are indexed by the unit
// value itself, and columns by flow class 0 to 10.
struct Range {
  int8_t First, Last;
};
// Allowed resolution entries by unit and flow range class 0 .. 10.
constexpr Range kAllowed[kEnergyUnitCount][11] = {
    {{0, 2}, {0, 2}, {0, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {2, 2}, {2, 2}, {2, 2}},
    {{0, 2}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 4}, {0, 4}, {1, 4}, {1, 4}, {1, 4}},
    {{0, 3}, {0, 3}, {0, 3}, {0, 4}, {0, 4}, {1, 4}, {1, 4}, {1, 4}, {1, 4}, {1, 4}, {1, 4}},
    {{0, 2}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {1, 3}, {1, 3}, {1, 3}},
};

// Input pulse choices in m3, in ascending order. The multiplier becomes the channel increment and
// the Vif goes to the channel's VIF byte. Several entries share a multiplier, so only the pair
// tells them apart.
constexpr InputPulseValue kInputPulse[] = {
    {0.0001, 0x12, 1}, {0.0002, 0x12, 2},  {0.00025, 0x11, 25}, {0.0005, 0x12, 5}, {0.001, 0x13, 1},
    {0.002, 0x13, 2},  {0.0025, 0x12, 25}, {0.005, 0x13, 5},    {0.01, 0x14, 1},   {0.02, 0x14, 2},
    {0.025, 0x13, 25}, {0.05, 0x14, 5},    {0.1, 0x15, 1},      {0.2, 0x15, 2},    {0.25, 0x14, 25},
    {0.5, 0x15, 5},    {1, 0x16, 1},       {2, 0x16, 2},        {2.5, 0x15, 25},   {5, 0x16, 5},
    {10, 0x16, 10}};
// Output volume steps in m3. Pulse increments are counted against the first entry, 0.001.
constexpr double kOutputVolume[] = {0.001, 0.01, 0.1, 1, 10, 100, 1000, 10000};

// Row 0 is a placeholder of -1 entries that the row lookups skip. Other rows are found by their
// switch, channel and power columns, and the row number is what WritePowerSupply, CreditsRowOf and
// ComputeSendingPeriod pass between each other.
constexpr CreditsRow kCredits[] = {
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0},
    {1, 1, 1, 0, 1, 44, 437, 437, 422, 43, 1323},
    {1, 1, 1, 0, 2, 44, 12093, 12093, 1659, 1209, 338},
    {1, 1, 1, 1, 1, 44, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 2, 44, 12093, 12093, 1659, 1209, 338},
    {0, 1, 1, 0, 1, 44, 1097, 1097, 0, 109, 0},
    {0, 1, 1, 0, 2, 44, 12093, 12093, 0, 1209, 0},
    {0, 1, 1, 1, 1, 44, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 2, 44, 12093, 12093, 0, 1209, 0},
    {1, 1, 0, 0, 1, 44, 875, 0, 422, 0, 1323},
    {1, 1, 0, 0, 2, 44, 18067, 0, 2525, 0, 224},
    {1, 1, 0, 1, 1, 44, 0, 0, 0, 0, 0},
    {1, 1, 0, 1, 2, 44, 16160, 0, 2287, 0, 248},
    {1, 0, 0, 0, 1, 44, 0, 0, 583, 0, 860},
    {1, 0, 0, 0, 2, 44, 0, 0, 5081, 0, 112},
    {1, 0, 0, 1, 1, 44, 0, 0, 0, 0, 0},
    {1, 0, 0, 1, 2, 44, 0, 0, 5081, 0, 112},
    {0, 1, 0, 0, 1, 44, 4118, 0, 0, 0, 0},
    {0, 1, 0, 0, 2, 44, 42796, 0, 0, 0, 0},
    {0, 1, 0, 1, 1, 44, 0, 0, 0, 0, 0},
    {0, 1, 0, 1, 2, 44, 42796, 0, 0, 0, 0},
    {1, 0, 1, 0, 1, 44, 0, 875, 422, 87, 1323},
    {1, 0, 1, 0, 2, 44, 0, 18067, 2525, 1806, 224},
    {1, 0, 1, 1, 1, 44, 0, 0, 0, 0, 0},
    {1, 0, 1, 1, 2, 44, 0, 16160, 2287, 1616, 248},
    {0, 0, 1, 0, 1, 44, 0, 4118, 0, 412, 0},
    {0, 0, 1, 0, 2, 44, 0, 42796, 0, 4278, 0},
    {0, 0, 1, 1, 1, 44, 0, 0, 0, 0, 0},
    {0, 0, 1, 1, 2, 44, 0, 42796, 0, 4279, 0},
    {0, 0, 0, 0, 1, 44, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 2, 44, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 44, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 2, 44, 0, 0, 0, 0, 0},
};
// Pins the row count, so adding or removing a row fails to compile instead of shifting row
// numbers.
static_assert(std::size(kCredits) == 33);

// The increment of a value counted in units of `unit`, when it lies in 1 .. 10000.
std::optional<uint16_t> CountedIncrement(double value, double unit) {
  // The ratio is rounded half to even. Example: 0.1 / 0.01 is slightly above 10 in binary and
  // rounds to 10. The negated range test also rejects NaN, and a ratio below 0.5 rounds to 0 and
  // is refused.
  const double n = RoundHalfEven(value / unit);
  if (!(n >= 1 && n <= 10000))
    return std::nullopt;
  return uint16_t(n);
}

// The energy resolution the image selects, when it is in the allowed list.
std::optional<double> SelectedResolution(const ConfigurationImage &image, int flowClass,
                                         int *unitOut = nullptr, int *positionOut = nullptr) {
  // Succeeds only when both unit and position were found. The out-parameters are written only on
  // success, and the result is the Value of the allowed entry at that position.
  const EnergyShow shown = ShowEnergyUnit(image, flowClass);
  if (shown.Unit < 0 || shown.Resolution < 0)
    return std::nullopt;
  if (unitOut)
    *unitOut = shown.Unit;
  if (positionOut)
    *positionOut = shown.Resolution;
  // The position is the index ShowEnergyResolution found in this same allowed list for this unit
  // and class.
  return AllowedResolutions(shown.Unit, flowClass)[size_t(shown.Resolution)].Value;
}

} // namespace

// Examples: 2.5 gives 2, 3.5 gives 4, and -0.5 gives -0.
double RoundHalfEven(double value) {
  return std::nearbyint(value); // the default rounding mode rounds halves to even
}

// Formats with a fixed number of decimals, removes trailing zeros and a bare point, turns "-0"
// into "0", then uses the locale's decimal point. Example: -0.00001 with 4 decimals gives
// "-0.0000", then "-0.", then "-0", and finally "0".
QString FormatDecimals(double value, int decimals, const QLocale &locale) {
  QString text = QString::number(value, 'f', decimals);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0')))
      text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
      text.chop(1);
  }
  if (text == QLatin1String("-0"))
    text = QStringLiteral("0");
  return text.replace(QLatin1Char('.'), locale.decimalPoint());
}

// ---- Meter size ----

SizeSelectResult SelectMeterSize(ConfigurationImage &image, const MeterSizeList &table, int showIdx,
                                 MeterType model, Notices *problems) {
  // An index that is not a table choice leaves the image untouched.
  const MeterSize *row = table.Choice(showIdx);
  if (!row)
    return SizeSelectResult::NoSuchSize;
  // The index is stored even when the constants are missing. Only the calibration copy is skipped
  // in that case.
  image.MODEL.USER_CONFIG._Qp_selected_Index = uint8_t(showIdx);
  SizeSelectResult result = SizeSelectResult::Applied;
  if (row->HasCalibration) {
    CopyCalibration(image, row->CalibrationConstants, model);
  } else {
    result = SizeSelectResult::ConstantsMissing;
    if (problems)
      problems->append({MessageKind::Warning,
                        QStringLiteral("The calibration constants of meter size \"%1\" are not in the size table."
                                       "\rThe calibration constants were left unchanged."
                                       "\rThe maker's size table is placed as \"%2\".")
                            .arg(row->Name, MeterSizeOverrideFile(model))});
  }
  // Runs in both cases because the row's flow class selects which energy resolutions and pulse
  // values are allowed.
  RecomputeChannelsAndTariffs(image, row->FlowClass);
  return result;
}

// Returns -1 when the stored index is not a choice of this table.
int ShowMeterSize(const ConfigurationImage &image, const MeterSizeList &table) {
  const int index = image.MODEL.USER_CONFIG._Qp_selected_Index;
  return table.Choice(index) ? index : -1;
}

// ---- Energy ----

QStringList EnergyUnitNames() {
  return {QStringLiteral("kWh"), QStringLiteral("MWh"), QStringLiteral("GJ"), QStringLiteral("Gcal")};
}

// Unknown unit values give an empty span, so callers iterate over nothing.
std::span<const EnergyResolution> EnergyResolutions(int unit) {
  switch (unit) {
  case euKWh:
    return kKWh;
  case euMWh:
    return kMWh;
  case euGJ:
    return kGJ;
  case euGcal:
    return kGcal;
  default:
    return {};
  }
}

// Out-of-range units or classes give an empty list. Otherwise the result is the inclusive slice of
// the unit table. Example: unit 0, class 3 has range {1, 2}, so it yields the second and third
// entries of that unit's table.
std::vector<EnergyResolution> AllowedResolutions(int unit, int flowClass) {
  if (unit < 0 || unit >= kEnergyUnitCount || flowClass < 0 || flowClass > 10)
    return {};
  const auto all = EnergyResolutions(unit);
  const Range r = kAllowed[unit][flowClass];
  return {all.begin() + r.First, all.begin() + r.Last + 1};
}

// Example: 0.0001 gives "0.0001" and 10000 gives "10000".
QStringList ResolutionTexts(int unit, int flowClass, const QLocale &locale) {
  QStringList texts;
  for (const EnergyResolution &e : AllowedResolutions(unit, flowClass))
    texts << FormatDecimals(e.Value, 4, locale);
  return texts;
}

// Bit 0x80 of _ENE_CFG limits the search to the kWh table; otherwise every unit numbered from
// euMWh through euGcal is scanned. The first table whose entry matches the VIF and VIFE pair wins.
// When that entry is outside the allowed range for the flow class, Unit is set but Resolution is
// -1.
EnergyShow ShowEnergyUnit(const ConfigurationImage &image, int flowClass) {
  const bool kwh = image.MODEL.INFOA._ENE_CFG & 0x80;
  const uint8_t vif = EnergyVif(image, 0), vife = EnergyVif(image, 1);
  EnergyShow shown;
  for (int unit = kwh ? euKWh : euMWh; unit <= (kwh ? euKWh : euGcal); ++unit) {
    for (const EnergyResolution &e : EnergyResolutions(unit)) {
      // VIF 0 is "no code": an image without an energy code shows no unit.
      if (e.Vif != 0 && e.Vif == vif && e.Vife == vife) {
        shown.Unit = unit;
        shown.Resolution = ShowEnergyResolution(image, unit, flowClass);
        return shown;
      }
    }
  }
  return shown;
}

// The result is a position in the allowed list, not in the full unit table, and -1 when the stored
// code falls outside the allowed range.
int ShowEnergyResolution(const ConfigurationImage &image, int unit, int flowClass) {
  const auto allowed = AllowedResolutions(unit, flowClass);
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (allowed[i].Vif == EnergyVif(image, 0) && allowed[i].Vife == EnergyVif(image, 1))
      return int(i);
  }
  return -1;
}

// Sets bit 0x01 and sets or clears the kWh bit 0x80. The position is kept if it still fits the new
// list, otherwise 0 is used, and the position written is returned. Example: kWh position 2
// switched to MWh class 0 (range 0 to 2) keeps position 2, which is 0.01 MWh. Only the position
// carries over, not the value.
int WriteEnergyUnit(ConfigurationImage &image, int unit, int flowClass, int previousPosition) {
  const auto allowed = AllowedResolutions(unit, flowClass);
  if (allowed.empty())
    return -1;
  uint8_t cfg = uint8_t(image.MODEL.INFOA._ENE_CFG | 0x01);
  cfg = unit == euKWh ? uint8_t(cfg | 0x80) : uint8_t(cfg & ~0x80);
  image.MODEL.INFOA._ENE_CFG = cfg;
  const int position = previousPosition >= 0 && previousPosition < int(allowed.size()) ? previousPosition : 0;
  EnergyVif(image, 0) = allowed[size_t(position)].Vif;
  EnergyVif(image, 1) = allowed[size_t(position)].Vife;
  return position;
}

// Leaves _ENE_CFG alone, so the unit bits must already match the unit passed here, for example
// through WriteEnergyUnit.
bool WriteEnergyResolution(ConfigurationImage &image, int unit, int flowClass, int position) {
  const auto allowed = AllowedResolutions(unit, flowClass);
  if (position < 0 || position >= int(allowed.size()))
    return false;
  EnergyVif(image, 0) = allowed[size_t(position)].Vif;
  EnergyVif(image, 1) = allowed[size_t(position)].Vife;
  return true;
}

// ---- Pulse channels ----

bool ChannelIsOutput(const ConfigurationImage &image, int channel) {
  // The direction flag is bit 0x10 of each channel's PIO byte, which is 0x0010 for channel 0 and
  // 0x1000 for channel 1 in the word.
  return PioCfg(image) & (channel == 0 ? 0x0010 : 0x1000);
}
bool ChannelIsOn(const ConfigurationImage &image, int channel) {
  return image.MODEL.INFOA._PIO_CFG2 & (channel == 0 ? 0x0001 : 0x0002);
}
// The low nibble of the channel's PIO byte; it is compared with ParameterItem codes.
uint8_t ChannelCode(const ConfigurationImage &image, int channel) {
  return PioByte(image, channel) & 0x0F;
}
// Bit 9 of _TAR_CONFIG, the same bit SetTariffsEnabled writes with mask 0x0200.
bool TariffsEnabled(const ConfigurationImage &image) {
  return image.MODEL.INFOA._TAR_CONFIG & 0x0200;
}

// Tariff 0 is checked first, so when both tariffs use the same input, tariff 0 is reported.
int SwitchingTariffOf(const ConfigurationImage &image, int channel) {
  if (!TariffsEnabled(image) || !ValidChannel(channel))
    return -1;
  for (int tariff = 0; tariff < 2; ++tariff) {
    if (TariffTrigger(image, tariff) == ttInput1 + channel)
      return tariff;
  }
  return -1;
}

// The list depends on direction, on whether tariffs are on, and on whether the channel drives a
// tariff. Show and Write exchange positions in this list, so any change to these conditions shifts
// what a stored position means. An input that switches a tariff offers only the codes 0xE and 0xF;
// an output with tariffs on offers five items.
std::vector<ParameterItem> ChannelParameters(const ConfigurationImage &image, int channel) {
  if (!ValidChannel(channel))
    return {};
  const bool tariffs = TariffsEnabled(image);
  if (!ChannelIsOutput(image, channel)) {
    if (SwitchingTariffOf(image, channel) >= 0)
      return {{QStringLiteral("L1"), 0xE}, {QStringLiteral("L2"), 0xF}};
    if (!tariffs)
      return {{QStringLiteral("V"), 0}};
    return {{QStringLiteral("V"), 0}, {QStringLiteral("L1"), 1}, {QStringLiteral("L2"), 2}};
  }
  std::vector<ParameterItem> items = {
      {QStringLiteral("E"), 0}, {QStringLiteral("E*"), 1}, {QStringLiteral("V"), 2}};
  if (tariffs) {
    items.push_back({QStringLiteral("L1"), 0xE});
    items.push_back({QStringLiteral("L2"), 0xF});
  }
  return items;
}

// Returns -1 when the stored nibble is not in the current list, for example code 0xE on an output
// after tariffs are switched off.
int ShowChannelParameter(const ConfigurationImage &image, int channel) {
  const auto items = ChannelParameters(image, channel);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Code == ChannelCode(image, channel))
      return int(i);
  }
  return -1;
}

bool WriteChannelParameter(ConfigurationImage &image, int channel, int item) {
  const auto items = ChannelParameters(image, channel);
  if (item < 0 || item >= int(items.size()))
    return false;
  // The high nibble, including the direction bit, is kept; only the code nibble is replaced.
  SetPioByte(image, channel, uint8_t((PioByte(image, channel) & 0xF0) | items[size_t(item)].Code));
  return true;
}

void ChangeChannelDirection(ConfigurationImage &image, int channel, bool output) {
  if (!ValidChannel(channel))
    return;
  const uint8_t b = PioByte(image, channel);
  if (output) {
    SetPioByte(image, channel, uint8_t(b | 0x10));
    return;
  }
  const int tariff = SwitchingTariffOf(image, channel);
  // Going to input keeps the top three bits and clears the direction bit. The code becomes 0, or
  // 0xE when the channel drives tariff 0, or 0xF when it drives tariff 1.
  SetPioByte(image, channel, uint8_t((b & 0xE0) | (tariff < 0 ? 0 : tariff == 0 ? 0x0E : 0x0F)));
}

// A channel that is the trigger of an enabled tariff is forced to input with code 0xE or 0xF, even
// if it was an output. Other inputs get code 0, and other outputs are left as they are.
void SettleChannelsForTariffs(ConfigurationImage &image) {
  for (int channel = 0; channel < 2; ++channel) {
    const int tariff = SwitchingTariffOf(image, channel);
    const uint8_t b = PioByte(image, channel);
    if (tariff >= 0)
      SetPioByte(image, channel, uint8_t((b & 0xE0) | (tariff == 0 ? 0x0E : 0x0F)));
    else if (!(b & 0x10))
      SetPioByte(image, channel, uint8_t(b & 0xF0));
  }
}

std::span<const InputPulseValue> InputPulseValues() {
  return kInputPulse;
}
std::span<const double> OutputVolumeValues() {
  return kOutputVolume;
}

// Inputs always get the full input table, with 6 decimals for channel 0 and 5 for channel 1.
// Outputs get lists that depend on the channel code and the flow class, and an empty list for any
// other code. The texts are only for display; Show and Write compare increments and VIFs.
std::vector<PulseValue> PulseValues(const ConfigurationImage &image, int channel, int flowClass,
                                    const QLocale &locale) {
  std::vector<PulseValue> list;
  if (!ValidChannel(channel))
    return list;
  const QString m3 = QStringLiteral(" m3");
  if (!ChannelIsOutput(image, channel)) {
    for (const InputPulseValue &p : kInputPulse)
      list.push_back(
          {p.Value, FormatDecimals(p.Value, channel == 0 ? 6 : 5, locale) + m3, p.Multiplier, p.Vif});
    return list;
  }
  const uint8_t code = ChannelCode(image, channel);
  // Increments are counted in units of the selected resolution. Example: a resolution of 0.01 kWh
  // gives 0.01→1, 0.1→10, 1→100, 10→1000 and 100→10000, while 1000 and 10000 exceed 10000 and are
  // dropped.
  if (code == 0 || code == 1) { // "E", "E*"
    int unit = -1, position = -1;
    const auto resolution = SelectedResolution(image, flowClass, &unit, &position);
    if (!resolution)
      return list;
    const auto all = EnergyResolutions(unit);
    // For flow class 6 and above, with MWh at allowed position 0, the finest table entry is
    // skipped.
    const size_t first = flowClass >= 6 && unit == euMWh && position == 0 ? 1 : 0;
    for (size_t i = first; i < all.size(); ++i) {
      if (const auto inc = CountedIncrement(all[i].Value, *resolution))
        list.push_back({all[i].Value,
                        FormatDecimals(all[i].Value, 4, locale) + QLatin1Char(' ') + EnergyUnitNames()[unit],
                        *inc, 0});
    }
    return list;
  }
  // Counted in 0.001 m3: 0.001→1, 0.01→10, 0.1→100, 1→1000, 10→10000, and 100 and above are
  // dropped. Flow class 6 and above starts at 0.01. A negative class, meaning no meter size is
  // chosen, gives an empty list.
  if (code == 2 || code == 0xE || code == 0xF) { // "V", "L1", "L2"
    if (flowClass < 0)
      return list;
    for (size_t i = flowClass >= 6 ? 1 : 0; i < std::size(kOutputVolume); ++i) {
      if (const auto inc = CountedIncrement(kOutputVolume[i], kOutputVolume[0]))
        list.push_back({kOutputVolume[i], FormatDecimals(kOutputVolume[i], 4, locale) + m3, *inc, 0});
    }
  }
  return list;
}

int ShowPulseValue(const ConfigurationImage &image, int channel, int flowClass) {
  const auto list = PulseValues(image, channel, flowClass);
  const bool input = !ChannelIsOutput(image, channel);
  for (size_t i = 0; i < list.size(); ++i) {
    // Inputs also compare the VIF because entries share multipliers; for outputs the listed Vif is
    // 0 and is not compared.
    if (list[i].Increment == Increment(image, channel) && (!input || list[i].Vif == PulseVif(image, channel)))
      return int(i);
  }
  return -1;
}

bool WritePulseValue(ConfigurationImage &image, int channel, int flowClass, int item) {
  const auto list = PulseValues(image, channel, flowClass);
  if (item < 0 || item >= int(list.size()))
    return false;
  // Outputs store only the increment; the VIF byte is written for inputs alone.
  SetIncrement(image, channel, list[size_t(item)].Increment);
  if (!ChannelIsOutput(image, channel))
    PulseVif(image, channel) = list[size_t(item)].Vif;
  return true;
}

PowerResult SetChannelOn(ConfigurationImage &image, int channel, bool on) {
  if (!ValidChannel(channel))
    return {};
  const uint16_t bit = channel == 0 ? 0x0001 : 0x0002;
  image.MODEL.INFOA._PIO_CFG2 =
      uint16_t(on ? image.MODEL.INFOA._PIO_CFG2 | bit : image.MODEL.INFOA._PIO_CFG2 & ~bit);
  // Switching a channel off also sets its direction bit to output. The power supply is then
  // rewritten with the current index, because the credits depend on whether any channel is on.
  if (!on)
    SetPioByte(image, channel, uint8_t(PioByte(image, channel) | 0x10));
  return WritePowerSupply(image, ShowPowerSupply(image));
}

// Settling channel codes comes first, because the pulse lists depend on them. Each channel then
// keeps its pulse value if it is still listed, otherwise takes the first entry. When a list is
// empty, the write fails and the fields stay unchanged.
void RecomputeChannelsAndTariffs(ConfigurationImage &image, int flowClass) {
  SettleChannelsForTariffs(image);
  RecomputeTariffConditions(image);
  for (int channel = 0; channel < 2; ++channel) {
    const int shown = ShowPulseValue(image, channel, flowClass);
    WritePulseValue(image, channel, flowClass, shown >= 0 ? shown : 0);
  }
}

// ---- Tariffs ----

QStringList TariffTriggerNames() {
  // Eight names, one for each value the three-bit trigger field can hold.
  return {QStringLiteral("P, kW   "), QStringLiteral("Q, m3/h"), QStringLiteral("T1, °C"),
          QStringLiteral("T2, °C"),   QStringLiteral("dT, °C"),  QStringLiteral("time, h"),
          QStringLiteral("Input 1"),  QStringLiteral("Input 2")};
}

// Tariff 0 uses bits 3 to 5 and any other tariff bits 6 to 8; the register bit is 10 or 13.
int TariffTrigger(const ConfigurationImage &image, int tariff) {
  return (image.MODEL.INFOA._TAR_CONFIG >> (tariff == 0 ? 3 : 6)) & 0x7;
}
int TariffRegister(const ConfigurationImage &image, int tariff) {
  return (image.MODEL.INFOA._TAR_CONFIG >> (tariff == 0 ? 10 : 13)) & 0x1;
}

QStringList TariffConditionsAtStart() {
  return {QStringLiteral("MIN"), QStringLiteral("MAX"), QStringLiteral("MIN-MAX")};
}
// A time trigger has only two conditions, so a stored third-condition position shows as -1 for it.
QStringList TariffConditions(int trigger) {
  if (trigger == ttTime)
    return {QStringLiteral("MIN"), QStringLiteral("MAX")};
  return {QStringLiteral("MIN"), QStringLiteral("MAX"), QStringLiteral("MIN+MAX")};
}

namespace {
// The low three bits of _TAR_CONFIG are a condition code, and kCodeShow gives each code's
// positions for both tariffs. Codes 2, 4 and 5 all show MAX and MIN; WriteTariffConditions tells
// them apart by comparing triggers, registers and thresholds.
enum { cMIN = 0, cMAX = 1, cThird = 2 };
// Condition positions (tariff 1, tariff 2) of codes 0 .. 7.
constexpr int kCodeShow[8][2] = {{cMAX, cMAX}, {cMIN, cMAX}, {cMAX, cMIN},   {cMIN, cMIN},
                                 {cMAX, cMIN}, {cMAX, cMIN}, {cThird, cMIN}, {cMAX, cThird}};

// Reads the threshold as a float, scales it by ten and rounds, so thresholds are compared at the
// one decimal that is shown. Example: 20.0 and 20.04 both give 200.
double ThresholdTimesTen(const ConfigurationImage &image, int tariff) {
  return RoundHalfEven(double(GetAt<float>(image, kThreshold[tariff])) * 10);
}
} // namespace

TariffConditionShow ShowTariffConditions(const ConfigurationImage &image) {
  TariffConditionShow shown;
  // With code 6 the second tariff's shown register and trigger are copied from the first tariff;
  // with code 7 the first tariff's are copied from the second.
  const int code = image.MODEL.INFOA._TAR_CONFIG & 0x7;
  for (int tariff = 0; tariff < 2; ++tariff) {
    const int position = kCodeShow[code][tariff];
    shown.Condition[tariff] =
        position < TariffConditions(TariffTrigger(image, tariff)).size() ? position : -1;
  }
  if (code == 6) {
    shown.ShownRegister2 = TariffRegister(image, 0);
    shown.ShownTrigger2 = TariffTrigger(image, 0);
  } else if (code == 7) {
    shown.ShownRegister1 = TariffRegister(image, 1);
    shown.ShownTrigger1 = TariffTrigger(image, 1);
  }
  return shown;
}

// changed names the tariff whose condition was edited. Choosing the third condition for tariff 1
// forces tariff 2 to MIN, and choosing it for tariff 2 forces tariff 1 to MAX, matching codes 6
// and 7. Pairs without a code, such as MIN with the third condition or a -1, leave the bits
// unchanged. The adjusted pair is returned either way.
std::pair<int, int> WriteTariffConditions(ConfigurationImage &image, int c1, int c2, int changed) {
  if (changed == 0 && c1 == cThird)
    c2 = cMIN;
  else if (changed == 1 && c2 == cThird)
    c1 = cMAX;

  int code = -1;
  if (c1 == cMAX && c2 == cMAX) {
    code = 0;
  } else if (c1 == cMIN && c2 == cMAX) {
    code = 1;
  } else if (c1 == cMIN && c2 == cMIN) {
    code = 3;
  } else if (c1 == cThird && c2 == cMIN) {
    code = 6;
  } else if (c1 == cMAX && c2 == cThird) {
    code = 7;
  } else if (c1 == cMAX && c2 == cMIN) {
    // Same trigger and register with equal rounded thresholds gives code 4; with the first
    // threshold lower it gives code 5; any other case gives code 2.
    const bool same = TariffTrigger(image, 0) == TariffTrigger(image, 1) &&
                      TariffRegister(image, 0) == TariffRegister(image, 1);
    const double t1 = ThresholdTimesTen(image, 0), t2 = ThresholdTimesTen(image, 1);
    if (same && t1 == t2)
      code = 4;
    else if (same && t1 < t2)
      code = 5;
    else
      code = 2;
  }
  if (code >= 0)
    SetTarBits(image, 0x0007, 0, code);
  return {c1, c2};
}

// Reads the shown positions and writes them back, so codes 2, 4 and 5 are rederived after a
// trigger, register or threshold changes.
void RecomputeTariffConditions(ConfigurationImage &image) {
  const TariffConditionShow shown = ShowTariffConditions(image);
  WriteTariffConditions(image, shown.Condition[0], shown.Condition[1], 0);
}

void ChangeTariffTrigger(ConfigurationImage &image, int tariff, int trigger) {
  if ((tariff != 0 && tariff != 1) || trigger < 0 || trigger >= kTariffTriggerCount)
    return;
  SetTarBits(image, tariff == 0 ? 0x0038 : 0x01C0, tariff == 0 ? 3 : 6, trigger);
  // A threshold means nothing for another quantity (and a time window's bits are no float): the
  // edit starts again at "0" or "00:00-00:00", both of which are four zero bytes. (The bound
  // combo has already written the new trigger bits, so the old trigger is not known here.)
  PutAt<uint32_t>(image, kThreshold[tariff], 0);
  // Both conditions restart at MIN (code 3). Channels are then re-settled, because an input may
  // have started or stopped driving this tariff.
  WriteTariffConditions(image, cMIN, cMIN, 0);
  SettleChannelsForTariffs(image);
}

// Channels settle first in both directions, and the condition code is recomputed only when tariffs
// are switched on.
void SetTariffsEnabled(ConfigurationImage &image, bool on) {
  SetTarBits(image, 0x0200, 9, on ? 1 : 0);
  SettleChannelsForTariffs(image);
  if (on)
    RecomputeTariffConditions(image);
}

// Minutes since midnight become HH:MM. Example: 450 and 1020 give "07:30-17:00". A start hour of
// 25 or more, or an end hour above 24, gives the all-zero text instead.
QString TariffTimeToText(uint16_t start, uint16_t end) {
  if (start / 60 < 25 && end / 60 <= 24)
    return QString::asprintf("%.2d:%.2d-%.2d:%.2d", start / 60, start % 60, end / 60, end % 60);
  return QStringLiteral("00:00-00:00");
}

// Accepts exactly eleven characters shaped like "HH:MM-HH:MM". Each two-character part is trimmed,
// so a single digit padded with a space passes, and the rest must be digits.
bool TextToTariffTime(const QString &text, uint16_t &start, uint16_t &end) {
  if (text.size() != 11 || text[2] != QLatin1Char(':') || text[5] != QLatin1Char('-') ||
      text[8] != QLatin1Char(':'))
    return false;
  int numbers[4];
  for (int i = 0; i < 4; ++i) {
    const QString part = text.mid(i * 3, 2).trimmed();
    if (part.isEmpty())
      return false;
    for (QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9'))
        return false;
    }
    numbers[i] = part.toInt();
  }
  // An hour above 24 gives 1440 whatever the minutes are, and minutes above 60 count as 60.
  // Example: "08:75-25:00" gives a start of 540 and an end of 1440.
  auto minutes = [](int h, int m) {
    if (h > 24)
      return 24 * 60;
    return h * 60 + (m > 60 ? 60 : m);
  };
  start = uint16_t(minutes(numbers[0], numbers[1]));
  end = uint16_t(minutes(numbers[2], numbers[3]));
  return true;
}

// For time triggers the low 16 bits are the start and the high 16 bits the end. Other triggers
// show the float with one decimal, or an empty text when it is not finite.
QString ShowTariffThreshold(const ConfigurationImage &image, int tariff, const QLocale &locale) {
  if (tariff != 0 && tariff != 1)
    return {};
  if (TariffTrigger(image, tariff) == ttTime) {
    const uint32_t raw = GetAt<uint32_t>(image, kThreshold[tariff]);
    return TariffTimeToText(uint16_t(raw), uint16_t(raw >> 16));
  }
  const float value = GetAt<float>(image, kThreshold[tariff]);
  return std::isfinite(value) ? FormatDecimals(value, 1, locale) : QString();
}

bool WriteTariffThreshold(ConfigurationImage &image, int tariff, const QString &text, const QLocale &locale) {
  if (tariff != 0 && tariff != 1)
    return false;
  if (TariffTrigger(image, tariff) == ttTime) {
    uint16_t start = 0, end = 0;
    if (!TextToTariffTime(text, start, end))
      return false;
    PutAt<uint32_t>(image, kThreshold[tariff], uint32_t(start) | uint32_t(end) << 16);
  } else {
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    // The magnitude limit keeps the float conversion below float's range instead of turning into
    // infinity.
    if (!ok || !std::isfinite(value) || std::fabs(value) > 3.4e38)
      return false;
    PutAt<float>(image, kThreshold[tariff], float(value));
  }
  // Run because codes 2, 4 and 5 depend on the thresholds.
  RecomputeTariffConditions(image);
  return true;
}

// Returns the key to insert, or nullopt to reject it.
std::optional<QChar> FilterThresholdKey(const QString &text, QChar key, bool masked, const QLocale &locale) {
  constexpr QChar kBackspace(0x08);
  // In masked mode every key passes, except that backspace becomes '0' so the mask keeps its
  // shape.
  if (masked)
    return key == kBackspace ? QChar(QLatin1Char('0')) : key;
  const QString separator = locale.decimalPoint();
  const QChar sep = separator.isEmpty() ? QChar(QLatin1Char('.')) : separator[0];
  // Both ',' and '.' map to the locale separator. Only one separator and one minus are allowed,
  // wherever they are typed; digits and backspace always pass.
  if (key == QLatin1Char(',') || key == QLatin1Char('.'))
    key = sep;
  if (key == sep)
    return text.contains(sep) ? std::nullopt : std::optional<QChar>(key);
  if (key == QLatin1Char('-'))
    return text.contains(QLatin1Char('-')) ? std::nullopt : std::optional<QChar>(key);
  if (key == kBackspace || (key >= QLatin1Char('0') && key <= QLatin1Char('9')))
    return key;
  return std::nullopt;
}

// ---- Power supply and credits ----

QStringList PowerSupplyNames() {
  return {QStringLiteral("1 batt."), QStringLiteral("2 batt."), QStringLiteral("External")};
}

// Index 2 is the external supply; the unused value 3 shows as -1.
int ShowPowerSupply(const ConfigurationImage &image) {
  const int index = image.MODEL.USER_CONFIG._EXT_SWITCH & 0x03;
  return index <= 2 ? index : -1;
}

std::span<const CreditsRow> CreditsTable() {
  return kCredits;
}

namespace {

// The first credits row for these switches, channel state and power index; -1 when none.
int MatchingCreditsRow(int rf, int mbus1, int additional, int channel, int index) {
  // Starts at 1 to skip the placeholder row. The Power column is counted from 1, so power index 0
  // matches Power 1.
  for (size_t r = 1; r < std::size(kCredits); ++r) {
    const CreditsRow &row = kCredits[r];
    if (row.Rf == rf && row.MBus1 == mbus1 && row.Additional == additional && row.Channel == channel &&
        row.Power == index + 1)
      return int(r);
  }
  return -1;
}

} // namespace

// The index goes into the low two bits of _EXT_SWITCH. An external supply sets all four credits to
// 0xFFFF and Tmin to "0" without a row. A battery with no switch set gets fixed credits and no
// Tmin. Otherwise the credits come from the matching row, using channel 1 when either pulse
// channel is on. When no row matches, the credits are left unchanged.
PowerResult WritePowerSupply(ConfigurationImage &image, int index, int additionalInterface) {
  PowerResult result;
  if (index < 0 || index > 2)
    return result;
  UserConfigBlock &user = image.MODEL.USER_CONFIG;
  InfoABlock &infoa = image.MODEL.INFOA;
  user._EXT_SWITCH = uint8_t((user._EXT_SWITCH & ~0x03) | index);
  result.Written = true;
  if (index == 2) {
    user._METER_POWER_SOURCE_IS_EXTERNAL = 1;
    infoa._UART0_HOUR_CREDIT = 0xFFFF;
    infoa._UART1_HOUR_CREDIT = 0xFFFF;
    user._UART2_HOUR_CREDIT = 0xFFFF;
    user._UART3_HOUR_CREDIT = 0xFFFF;
    result.Tmin = QStringLiteral("0");
    return result;
  }
  user._METER_POWER_SOURCE_IS_EXTERNAL = 0;
  // Read after the index is written, because the switch flags share this byte with the index bits.
  const int sw = user._EXT_SWITCH;
  const int rf = (sw & csRf) ? 1 : 0, mbus1 = (sw & csMBus1) ? 1 : 0, add = (sw & csAdditional) ? 1 : 0;
  if (!rf && !mbus1 && !add) {
    infoa._UART0_HOUR_CREDIT = 0xFFFE;
    infoa._UART1_HOUR_CREDIT = 0;
    user._UART2_HOUR_CREDIT = 0;
    user._UART3_HOUR_CREDIT = 0;
    return result;
  }
  const int channel = ChannelIsOn(image, 0) || ChannelIsOn(image, 1) ? 1 : 0;
  const int r = MatchingCreditsRow(rf, mbus1, add, channel, index);
  if (r > 0) {
    const CreditsRow &row = kCredits[r];
    // A negative argument falls back to the low nibble of _RESERVED. Kinds 6 and 8 take the
    // CreditAdditionalLoRa column.
    const int kind = additionalInterface >= 0 ? additionalInterface : (user._RESERVED & 0x0F);
    infoa._UART0_HOUR_CREDIT = uint16_t(row.Optic);
    infoa._UART1_HOUR_CREDIT = uint16_t(row.CreditMBus1);
    user._UART3_HOUR_CREDIT = uint16_t(row.CreditRf);
    user._UART2_HOUR_CREDIT =
        uint16_t(kind == 6 || kind == 8 ? row.CreditAdditionalLoRa : row.CreditAdditional);
    result.Row = r;
    result.Tmin = QString::number(row.TminSeconds);
  }
  return result;
}

// The same lookup as WritePowerSupply without writing. An external supply or no switch set gives
// -1, which ComputeSendingPeriod reports as bad parameters.
int CreditsRowOf(const ConfigurationImage &image) {
  const int index = ShowPowerSupply(image);
  if (index < 0 || index > 1)
    return -1;
  const int sw = image.MODEL.USER_CONFIG._EXT_SWITCH;
  const int rf = (sw & csRf) ? 1 : 0, mbus1 = (sw & csMBus1) ? 1 : 0, add = (sw & csAdditional) ? 1 : 0;
  if (!rf && !mbus1 && !add)
    return -1;
  const int channel = ChannelIsOn(image, 0) || ChannelIsOn(image, 1) ? 1 : 0;
  return MatchingCreditsRow(rf, mbus1, add, channel, index);
}

PowerResult SetCreditSwitch(ConfigurationImage &image, CreditSwitch which, bool on) {
  UserConfigBlock &user = image.MODEL.USER_CONFIG;
  user._EXT_SWITCH = uint8_t(on ? user._EXT_SWITCH | which : user._EXT_SWITCH & ~which);
  // The RF switch and bit 0x80 of Conf7 are kept opposite: turning RF on clears that bit, and
  // turning RF off sets it.
  if (which == csRf) {
    uint8_t conf7 = image.RADIO.RadioConfig.Conf7;
    image.RADIO.RadioConfig.Conf7 = on ? uint8_t(conf7 & ~0x80) : uint8_t(conf7 | 0x80);
  }
  return WritePowerSupply(image, ShowPowerSupply(image));
}

// The inverse of the RF switch: setting sleep mode clears csRf, and the credits are then
// recomputed.
PowerResult SetSleepMode(ConfigurationImage &image, bool on) {
  uint8_t conf7 = image.RADIO.RadioConfig.Conf7;
  image.RADIO.RadioConfig.Conf7 = on ? uint8_t(conf7 | 0x80) : uint8_t(conf7 & ~0x80);
  UserConfigBlock &user = image.MODEL.USER_CONFIG;
  user._EXT_SWITCH = uint8_t(on ? user._EXT_SWITCH & ~csRf : user._EXT_SWITCH | csRf);
  return WritePowerSupply(image, ShowPowerSupply(image));
}

// The row is checked first, even in sleep mode. hours is the low byte of Conf10 minus its high
// byte, and days and months count the set mask bits when the Conf1 flags are set. d is the share
// of time inside the window; the rate blends 1/t1 inside it with 1/t2 outside. Example: 12 hours,
// all days and months, t1 60, t2 600 give d 0.5 and an average of about 109.09, which rounds to
// 109.
SendingPeriodResult ComputeSendingPeriod(const ConfigurationImage &image, int row) {
  SendingPeriodResult period;
  if (row < 1 || row >= int(std::size(kCredits))) {
    period.BadParameters = true;
    return period;
  }
  const RadioConfigBlock &rc = image.RADIO.RadioConfig;
  if (rc.Conf7 & 0x80) { // sleep mode
    period.Tmin = QStringLiteral("0");
    return period;
  }
  const int tmin = kCredits[row].TminSeconds;
  period.Tmin = QString::number(tmin);
  if (rc.Conf7 & 0x02) { // "S1"
    period.AverageTime = QStringLiteral("14400");
    return period;
  }
  const uint16_t conf10 = rc.Conf10;
  const double hours = double(int(conf10 & 0xFF) - int(conf10 >> 8));
  const double days = (rc.Conf1 & 0x20) ? std::popcount(unsigned(rc.Conf5 & 0x7F)) : 7;
  const double months = (rc.Conf1 & 0x40) ? std::popcount(unsigned(rc.Conf2 & 0x0FFF)) : 12;
  const double t1 = rc.Conf4, t2 = rc.Conf9;
  if (t1 <= 0 || t2 <= 0) {
    period.BadParameters = true;
    return period;
  }
  const double d = hours / 24 * days / 7 * months / 12;
  const double rate = (1 / t2) * (1 - d) + d / t1;
  // A negative hour span can push the rate to zero or below; that case and periods over 1e9 are
  // reported as bad parameters.
  if (!(rate > 0) || !std::isfinite(1 / rate) || 1 / rate > 1e9) {
    period.BadParameters = true;
    return period;
  }
  const double average = 1 / rate;
  const double rounded = RoundHalfEven(average);
  period.AverageTime = QString::number(qint64(rounded));
  period.MinBelowAverage = tmin < rounded;
  return period;
}

// Adds at most one notice, with the error taking precedence over the warning, and none when
// problems is null.
SendingPeriodResult ReportSendingPeriod(const ConfigurationImage &image, int row, Notices *problems) {
  const SendingPeriodResult period = ComputeSendingPeriod(image, row);
  if (!problems)
    return period;
  if (period.BadParameters)
    problems->append({MessageKind::Error, QStringLiteral("Bad parameters, check it")});
  else if (period.MinBelowAverage)
    problems->append(
        {MessageKind::Warning, QStringLiteral("Min allowed sending period < Average sending period. It's OK")});
  return period;
}

// ---- Medium code ----

QStringList MediumCodeItems(const ConfigurationImage &image) {
  // A stored code that is neither 0x04 nor 0x0D adds a third item showing it in hex, so position 2
  // from ShowMediumCode has a text.
  QStringList items = {QStringLiteral("04 (Heat)"), QStringLiteral("0D (Heat/Cold)")};
  const uint8_t code = image.MODEL.INFOA._DEV_MEDIUM;
  if (code != 0x04 && code != 0x0D)
    items << QString::asprintf("Medium code %.2X", code);
  return items;
}

int ShowMediumCode(const ConfigurationImage &image) {
  const uint8_t code = image.MODEL.INFOA._DEV_MEDIUM;
  return code == 0x04 ? 0 : code == 0x0D ? 1 : 2;
}

// Item 1 writes 0x0D and every other valid item writes 0x04. The return value is the position of
// the code now stored.
int WriteMediumCode(ConfigurationImage &image, int item) {
  if (item < 0 || item >= MediumCodeItems(image).size())
    return -1;
  image.MODEL.INFOA._DEV_MEDIUM = item == 1 ? 0x0D : 0x04;
  return item == 1 ? 1 : 0;
}
