#include "image/checksums.h"

#include "core/host.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<uint16_t, 256> MakeBlockCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t v = uint16_t(i);
    for (int bit = 0; bit < 8; ++bit)
      v = (v & 1) ? uint16_t((v >> 1) ^ 0x8408) : uint16_t(v >> 1);
    table[i] = v;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kBlockCrcTable = MakeBlockCrcTable();
static_assert(kBlockCrcTable[1] == 0x1189 && kBlockCrcTable[2] == 0x2312 && kBlockCrcTable[3] == 0x329B);

const uint8_t *Bytes(const ConfigurationImage *image, size_t offset) {
  return reinterpret_cast<const uint8_t *>(image) + offset;
}

void Report(bool info, bool differs, const char *message) {
  if (info && differs)
    Host().MessageBox(MessageKind::Error, QString::fromLatin1(message), mbOK);
}

// Checksum of one contiguous span of the image.
uint16_t SpanCrc(const ConfigurationImage *image, size_t offset, int count) {
  int running = 0;
  const uint16_t v = BlockCrc(0xFFFF, Bytes(image, offset), count, running);
  return BlockCrcFinish(v, running);
}

// Constants checksum: serial number (4 bytes at 92), medium (123), flow configuration (103) of an
// INFOA-shaped block at `block`.
uint16_t ConstantsCrc(const ConfigurationImage *image, size_t block) {
  int running = 0;
  uint16_t v = BlockCrc(0xFFFF, Bytes(image, block + 92), 4, running);
  v = BlockCrc(v, Bytes(image, block + 123), 1, running);
  v = BlockCrc(v, Bytes(image, block + 103), 1, running);
  return BlockCrcFinish(v, running);
}

constexpr size_t kUserConfig = offsetof(ConfigurationImage, MODEL.USER_CONFIG);
constexpr size_t kInfoA = offsetof(ConfigurationImage, MODEL.INFOA);
constexpr size_t kFlow = offsetof(ConfigurationImage, MODEL.FLOWCALIBRATION);
constexpr size_t kTemp = offsetof(ConfigurationImage, MODEL.TEMPCALIBRATION);
constexpr size_t kOldTemp = offsetof(ConfigurationImage, MODEL.TemperatureCoefficients);
constexpr size_t kOldSettings2 = offsetof(ConfigurationImage, MODEL.MeterSettings2);
constexpr size_t kOldFlow = offsetof(ConfigurationImage, MODEL.FlowCoefficients);

} // namespace

uint16_t BlockCrc(uint16_t start, const void *data, int count, int &runningCount) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint16_t v = start;
  for (int i = 0; i < count; ++i)
    v = kBlockCrcTable[(v ^ p[i]) & 0xFF] ^ (v >> 8);
  runningCount += count;
  return v;
}

uint16_t BlockCrcFinish(uint16_t value, int runningCount) {
  if (runningCount % 2 != 0) {
    const uint8_t pad = 0xFF;
    value = BlockCrc(value, &pad, 1, runningCount);
  }
  return value;
}

uint16_t FileCrc(const void *data, int length) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint16_t v = 0xFFFF;
  for (int i = 0; i < length; ++i) {
    v ^= p[i];
    for (int bit = 0; bit < 8; ++bit)
      v = (v & 1) ? uint16_t((v >> 1) ^ 0xA001) : uint16_t(v >> 1);
  }
  return v;
}

bool CheckUserConfigCrc(ConfigurationImage *ConfigData, bool info) {
  const uint16_t crc = SpanCrc(ConfigData, kUserConfig, 24);
  const bool differs = crc != ConfigData->MODEL.USER_CONFIG._CRC_USER_CONFIG;
  Report(info, differs, "Bad user config CRC");
  ConfigData->MODEL.USER_CONFIG._CRC_USER_CONFIG = crc;
  return differs;
}

bool CheckInfoACrc(ConfigurationImage *ConfigData, bool info) {
  const uint16_t constants = ConstantsCrc(ConfigData, kInfoA);
  Report(info, constants != ConfigData->MODEL.INFOA._CRC_CONSTANTS, "Bad INFOA CRC_CONSTANTS[3]");
  ConfigData->MODEL.INFOA._CRC_CONSTANTS = constants;

  const uint16_t full = SpanCrc(ConfigData, kInfoA, 126);
  const bool differs = full != ConfigData->MODEL.INFOA._CRC_INFOMEM_FLOAT;
  Report(info, differs, "Bad INFOA CRC[full]");
  ConfigData->MODEL.INFOA._CRC_INFOMEM_FLOAT = full;
  return differs;
}

bool CheckFlowCalibrationCrc(ConfigurationImage *ConfigData, bool info) {
  const uint16_t crc = SpanCrc(ConfigData, kFlow, 484);
  const bool differs = crc != ConfigData->MODEL.FLOWCALIBRATION._CRC_FLOWCALIBRATION;
  Report(info, differs, "Incorrect flow factors CRC");
  ConfigData->MODEL.FLOWCALIBRATION._CRC_FLOWCALIBRATION = crc;
  return differs;
}

bool CheckTempCalibrationCrc(ConfigurationImage *ConfigData, bool info) {
  const uint16_t crc = SpanCrc(ConfigData, kTemp, 86);
  const bool differs = crc != ConfigData->MODEL.TEMPCALIBRATION._CRC_TEMPCALIBRATION;
  Report(info, differs, "Wrong temperature coefficients CRC");
  ConfigData->MODEL.TEMPCALIBRATION._CRC_TEMPCALIBRATION = crc;
  return differs;
}

bool CheckOldTemperatureCrc(ConfigurationImage *ConfigData, bool info) {
  const uint16_t crc = SpanCrc(ConfigData, kOldTemp, 86);
  const bool differs = crc != ConfigData->MODEL.TemperatureCoefficients.TemperatureCrc;
  Report(info, differs, "Wrong temperature coefficients CRC");
  ConfigData->MODEL.TemperatureCoefficients.TemperatureCrc = crc;
  return differs;
}

bool CheckOldMeterSettingsCrc(ConfigurationImage *ConfigData, bool info) {
  const uint16_t crc = ConstantsCrc(ConfigData, kOldSettings2);
  const bool differs = crc != ConfigData->MODEL.MeterSettings2.CrcConstants;
  Report(info, differs, "Incorrect meter settings CRC");
  ConfigData->MODEL.MeterSettings2.CrcConstants = crc;
  return differs;
}

bool CheckOldFlowCoefficientsCrc(ConfigurationImage *ConfigData, bool info) {
  const uint16_t crc = SpanCrc(ConfigData, kOldFlow, 484);
  const bool differs = crc != ConfigData->MODEL.FlowCoefficients.CRC_FLOWCALIBRATION_;
  Report(info, differs, "Incorrect flow factors CRC");
  ConfigData->MODEL.FlowCoefficients.CRC_FLOWCALIBRATION_ = crc;
  return differs;
}

bool CheckConfigCrcs(ConfigurationImage *ConfigData, bool info, CrcPurpose purpose) {
  const uint8_t model = ConfigData->DEVICE_MODELS;
  if (model == modelPLV06) {
    bool any = CheckOldMeterSettingsCrc(ConfigData, info);
    any |= CheckOldFlowCoefficientsCrc(ConfigData, info);
    any |= CheckOldTemperatureCrc(ConfigData, info);
    return any;
  }
  if (model != modelKUVRA && model != modelZ8 && purpose == CrcPurpose::AfterRead)
    return false;
  bool any = CheckInfoACrc(ConfigData, info);
  any |= CheckFlowCalibrationCrc(ConfigData, info);
  any |= CheckTempCalibrationCrc(ConfigData, info);
  any |= CheckUserConfigCrc(ConfigData, info);
  return any;
}
