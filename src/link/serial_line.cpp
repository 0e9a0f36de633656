/*
 * Maps the line-setting enumerations to their numeric values and log texts, turns stored ordinals
 * back into settings, and keeps the process-wide factory that CreateDefaultSerialLine consults.
 * Every value and text function first passes its argument through the matching FromOrdinal check,
 * so an out-of-range enumeration value reads as the default setting instead of indexing past a
 * table.
 */
#include "link/serial_line.h"

#include <array>

namespace {
// Indexed by BaudRateSetting ordinal, so the order must match the enumeration: index 5 (br_9600)
// holds 9600.
constexpr std::array<int, BaudRateCount> kBaudRates = {300,  600,   1200,  2400,  4800,
                                                       9600, 19200, 38400, 57600, 115200};
constexpr std::array<const char *, StopBitsCount> kStopBitsTexts = {"1", "1.5", "2"};
constexpr std::array<const char *, ParityCount> kParityTexts = {"None", "Odd", "Even", "Mark", "Space"};

// FromOrdinal(12, BaudRateCount, br_9600) gives br_9600 because 12 is not below 10; FromOrdinal(3,
// ...) gives br_2400.
template <typename E> E FromOrdinal(int ordinal, int count, E fallback) {
  return ordinal >= 0 && ordinal < count ? static_cast<E>(ordinal) : fallback;
}

// A function-local static is built on first use, so it does not depend on static initialisation
// order; it stays empty until SetDefaultSerialLineFactory installs one.
SerialLineFactory &DefaultFactory() {
  static SerialLineFactory factory;
  return factory;
}
} // namespace

int BaudRateValue(BaudRateSetting rate) {
  return kBaudRates.at(BaudRateFromOrdinal(rate));
}
int BitsValue(DataBitsSetting bits) {
  // bt_5 to bt_8 have ordinals 0 to 3, so adding 5 gives the data bits: bt_7 gives 7.
  return 5 + BitsFromOrdinal(bits);
}
QString BaudRateText(BaudRateSetting rate) {
  return QString::number(BaudRateValue(rate));
}
QString BitsText(DataBitsSetting bits) {
  return QString::number(BitsValue(bits));
}
QString StopBitsText(StopBitsSetting stopBits) {
  return QString::fromLatin1(kStopBitsTexts.at(StopBitsFromOrdinal(stopBits)));
}
QString ParityText(ParitySetting parity) {
  return QString::fromLatin1(kParityTexts.at(ParityFromOrdinal(parity)));
}

BaudRateSetting BaudRateFromOrdinal(int ordinal, BaudRateSetting fallback) {
  return FromOrdinal(ordinal, BaudRateCount, fallback);
}
DataBitsSetting BitsFromOrdinal(int ordinal, DataBitsSetting fallback) {
  return FromOrdinal(ordinal, BitsCount, fallback);
}
StopBitsSetting StopBitsFromOrdinal(int ordinal, StopBitsSetting fallback) {
  return FromOrdinal(ordinal, StopBitsCount, fallback);
}
ParitySetting ParityFromOrdinal(int ordinal, ParitySetting fallback) {
  return FromOrdinal(ordinal, ParityCount, fallback);
}

std::unique_ptr<SerialLine> CreateDefaultSerialLine() {
  const SerialLineFactory &factory = DefaultFactory();
  // An empty std::function tests false, which is how an empty factory falls back to the system
  // line.
  return factory ? factory() : CreateSystemSerialLine();
}

void SetDefaultSerialLineFactory(SerialLineFactory factory) {
  DefaultFactory() = std::move(factory);
}
