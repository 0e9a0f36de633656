#include "link/serial_line.h"

#include <array>

namespace {
constexpr std::array<int, BaudRateCount> kBaudRates = {300,  600,   1200,  2400,  4800,
                                                       9600, 19200, 38400, 57600, 115200};
constexpr std::array<const char *, StopBitsCount> kStopBitsTexts = {"1", "1.5", "2"};
constexpr std::array<const char *, ParityCount> kParityTexts = {"None", "Odd", "Even", "Mark", "Space"};

template <typename E> E FromOrdinal(int ordinal, int count, E fallback) {
  return ordinal >= 0 && ordinal < count ? static_cast<E>(ordinal) : fallback;
}

TSerialLineFactory &DefaultFactory() {
  static TSerialLineFactory factory;
  return factory;
}
} // namespace

int BaudRateValue(TBaudRate rate) {
  return kBaudRates.at(BaudRateFromOrdinal(rate));
}
int BitsValue(TBits bits) {
  return 5 + BitsFromOrdinal(bits);
}
QString BaudRateText(TBaudRate rate) {
  return QString::number(BaudRateValue(rate));
}
QString BitsText(TBits bits) {
  return QString::number(BitsValue(bits));
}
QString StopBitsText(TStopBits stopBits) {
  return QString::fromLatin1(kStopBitsTexts.at(StopBitsFromOrdinal(stopBits)));
}
QString ParityText(TParity parity) {
  return QString::fromLatin1(kParityTexts.at(ParityFromOrdinal(parity)));
}

TBaudRate BaudRateFromOrdinal(int ordinal, TBaudRate fallback) {
  return FromOrdinal(ordinal, BaudRateCount, fallback);
}
TBits BitsFromOrdinal(int ordinal, TBits fallback) {
  return FromOrdinal(ordinal, BitsCount, fallback);
}
TStopBits StopBitsFromOrdinal(int ordinal, TStopBits fallback) {
  return FromOrdinal(ordinal, StopBitsCount, fallback);
}
TParity ParityFromOrdinal(int ordinal, TParity fallback) {
  return FromOrdinal(ordinal, ParityCount, fallback);
}

std::unique_ptr<SerialLine> CreateDefaultSerialLine() {
  const TSerialLineFactory &factory = DefaultFactory();
  return factory ? factory() : CreateSystemSerialLine();
}

void SetDefaultSerialLineFactory(TSerialLineFactory factory) {
  DefaultFactory() = std::move(factory);
}
