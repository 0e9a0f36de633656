/*
 * Computes and stores the block checksums of a configuration image, and the file checksum. Each
 * check is a BlockCheck holding image byte offsets. CheckBlock hashes the described bytes through
 * SpanCrc or ConstantsCrc, which are both built on BlockCrc and BlockCrcFinish, then reads and
 * overwrites the stored checksum. Each public check function runs one BlockCheck, and
 * CheckConfigCrcs picks the set of checks for the image's model. FileCrc is a separate bitwise
 * checksum that uses no table.
 */
#include "image/checksums.h"

#include "core/host.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

// Each entry is byte i shifted through eight reflected polynomial steps, so BlockCrc can process a
// whole byte with one lookup.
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

// `offset` counts bytes from the start of the image, as the BlockCheck offsets do.
const uint8_t *Bytes(const ConfigurationImage *image, size_t offset) {
  return reinterpret_cast<const uint8_t *>(image) + offset;
}

// Appends nothing when no list is given or when the checksums match.
void Report(Notices *problems, bool differs, const char *message) {
  if (problems && differs)
    problems->append({MessageKind::Error, QString::fromLatin1(message)});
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
  // The three pieces feed one running checksum; 4 + 1 + 1 = 6 bytes is even, so BlockCrcFinish
  // adds no pad.
  int running = 0;
  uint16_t v = BlockCrc(0xFFFF, Bytes(image, block + 92), 4, running);
  v = BlockCrc(v, Bytes(image, block + 123), 1, running);
  v = BlockCrc(v, Bytes(image, block + 103), 1, running);
  return BlockCrcFinish(v, running);
}

// One stored block checksum: where the block starts, what the checksum covers (a span of the
// block, or the constants of an INFOA-shaped block), where it is stored and the message of a
// mismatch.
struct BlockCheck {
  // Both offsets are image offsets, not block offsets: for USER_CONFIG, Block is 604 and Stored is
  // 628, so the 24-byte span ends just before the stored checksum.
  size_t Block;
  int SpanLength; // 0: the constants checksum
  size_t Stored;
  const char *Message;
};

// offsetof on the nested member MODEL.block gives the image offsets; for example, the full INFOA
// check spans bytes 630..755 and stores its checksum at 756.
#define Z7_BLOCK_CHECK(block, length, stored, message)                                                       \
  BlockCheck { offsetof(ConfigurationImage, MODEL.block), length, offsetof(ConfigurationImage, MODEL.block.stored), \
               message }

constexpr BlockCheck kUserConfigCheck = Z7_BLOCK_CHECK(USER_CONFIG, 24, _CRC_USER_CONFIG, "Bad user config CRC");
constexpr BlockCheck kInfoAConstantsCheck = Z7_BLOCK_CHECK(INFOA, 0, _CRC_CONSTANTS, "Bad INFOA CRC_CONSTANTS[3]");
constexpr BlockCheck kInfoAFullCheck = Z7_BLOCK_CHECK(INFOA, 126, _CRC_INFOMEM_FLOAT, "Bad INFOA CRC[full]");
constexpr BlockCheck kFlowCheck =
    Z7_BLOCK_CHECK(FLOWCALIBRATION, 484, _CRC_FLOWCALIBRATION, "Incorrect flow factors CRC");
constexpr BlockCheck kTempCheck =
    Z7_BLOCK_CHECK(TEMPCALIBRATION, 86, _CRC_TEMPCALIBRATION, "Wrong temperature coefficients CRC");
constexpr BlockCheck kOldTempCheck =
    Z7_BLOCK_CHECK(TemperatureCoefficients, 86, TemperatureCrc, "Wrong temperature coefficients CRC");
constexpr BlockCheck kOldSettingsCheck =
    Z7_BLOCK_CHECK(MeterSettings2, 0, CrcConstants, "Incorrect meter settings CRC");
constexpr BlockCheck kOldFlowCheck =
    Z7_BLOCK_CHECK(FlowCoefficients, 484, CRC_FLOWCALIBRATION_, "Incorrect flow factors CRC");

#undef Z7_BLOCK_CHECK

// Computes the checksum of `check`, compares it with the stored one (reported in `problems`),
// stores the computed one and tells whether the stored one differed. The checksum fields are
// packed members, hence the byte copies.
bool CheckBlock(ConfigurationImage *image, const BlockCheck &check, Notices *problems) {
  // The checksum is computed before the stored field is overwritten. The spans of 24, 126, 484 and
  // 86 bytes are all even, so no check here ever gets the pad byte.
  const uint16_t crc =
      check.SpanLength > 0 ? SpanCrc(image, check.Block, check.SpanLength) : ConstantsCrc(image, check.Block);
  uint8_t *stored = reinterpret_cast<uint8_t *>(image) + check.Stored;
  uint16_t old;
  std::memcpy(&old, stored, sizeof old);
  const bool differs = crc != old;
  Report(problems, differs, check.Message);
  std::memcpy(stored, &crc, sizeof crc);
  return differs;
}

} // namespace

// The low byte of v XOR the data byte selects the table entry, and v shifted right by eight bits
// is folded in.
uint16_t BlockCrc(uint16_t start, const void *data, int count, int &runningCount) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint16_t v = start;
  for (int i = 0; i < count; ++i)
    v = kBlockCrcTable[(v ^ p[i]) & 0xFF] ^ (v >> 8);
  runningCount += count;
  return v;
}

// Example: a running count of 5 feeds one 0xFF and the count becomes 6. The count is passed by
// value, so the caller's count stays 5.
uint16_t BlockCrcFinish(uint16_t value, int runningCount) {
  if (runningCount % 2 != 0) {
    const uint8_t pad = 0xFF;
    value = BlockCrc(value, &pad, 1, runningCount);
  }
  return value;
}

// Works bit by bit, eight shifts per byte; a zero or negative length returns the start value
// 0xFFFF.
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

bool CheckUserConfigCrc(ConfigurationImage *ConfigData, Notices *problems) {
  return CheckBlock(ConfigData, kUserConfigCheck, problems);
}

bool RepairInfoACrcs(ConfigurationImage *ConfigData, Notices *problems) {
  CheckBlock(ConfigData, kInfoAConstantsCheck, problems); // the full checksum covers the new value
  return CheckBlock(ConfigData, kInfoAFullCheck, problems);
}

bool CheckFlowCalibrationCrc(ConfigurationImage *ConfigData, Notices *problems) {
  return CheckBlock(ConfigData, kFlowCheck, problems);
}

bool CheckTempCalibrationCrc(ConfigurationImage *ConfigData, Notices *problems) {
  return CheckBlock(ConfigData, kTempCheck, problems);
}

bool CheckOldTemperatureCrc(ConfigurationImage *ConfigData, Notices *problems) {
  return CheckBlock(ConfigData, kOldTempCheck, problems);
}

bool CheckOldMeterSettingsCrc(ConfigurationImage *ConfigData, Notices *problems) {
  return CheckBlock(ConfigData, kOldSettingsCheck, problems);
}

bool CheckOldFlowCoefficientsCrc(ConfigurationImage *ConfigData, Notices *problems) {
  return CheckBlock(ConfigData, kOldFlowCheck, problems);
}

bool CheckConfigCrcs(ConfigurationImage *ConfigData, Notices *problems, CrcPurpose purpose) {
  const uint8_t model = ConfigData->DEVICE_MODELS;
  if (model == modelPLV06) {
    // A PLV06 image takes this path whatever the purpose.
    bool any = CheckOldMeterSettingsCrc(ConfigData, problems);
    // Uses |= rather than || so that every later check still runs, and stores its checksum, after
    // an earlier mismatch.
    any |= CheckOldFlowCoefficientsCrc(ConfigData, problems);
    any |= CheckOldTemperatureCrc(ConfigData, problems);
    return any;
  }
  if (model != modelKUVRA && model != modelZ8 && purpose == CrcPurpose::AfterRead)
    return false;
  bool any = RepairInfoACrcs(ConfigData, problems);
  any |= CheckFlowCalibrationCrc(ConfigData, problems);
  any |= CheckTempCalibrationCrc(ConfigData, problems);
  any |= CheckUserConfigCrc(ConfigData, problems);
  return any;
}
