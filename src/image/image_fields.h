#pragma once
// The configuration image's blocks and fields as data: where each lies in the image and in the
// meter's memory, its element type and count. Written once and used by the CSV dump, the tests
// and the editor's bindings. The static_asserts at the end prove that the table agrees with the
// packed records of config_image.h and that the fields of every block tile it without gaps or
// overlaps.

#include "image/config_image.h"
#include "image/memory_map.h"

#include <cstdint>
#include <string_view>
#include <utility>

enum ImageBlockId : uint8_t {
  ibTEMPCALIBRATION,
  ibFLOWCALIBRATION,
  ibUSER_CONFIG,
  ibINFOA,
  ibINFOB,
  ibMenuSelections,
  ibRadioConfig,
  ibFrequencyCorrection,
  ibRadioVIFDIF,
  ibRadioMeterVIFDIF,
  ibCorrectionTimes,
  ibZ8FlowSupplement,
  kImageBlockCount
};

struct BlockDesc {
  ImageBlockId Block;
  const char *Name;
  uint16_t Offset; // image offset
  uint16_t Size;
  uint32_t MeterAddr; // where the block lives in the meter's memory
  bool InDump;        // the CSV dump shows it (in this table's order)
};

// Image offsets and sizes of the blocks of the current layout (modelKUVRA, modelZ8).
inline constexpr BlockDesc kImageBlocks[kImageBlockCount] = {
    {ibTEMPCALIBRATION, "TEMPCALIBRATION", 30, 88, MeterItemAddress(MeterItem::TempCalibration), true},
    {ibFLOWCALIBRATION, "FLOWCALIBRATION", 118, 486, MeterItemAddress(MeterItem::FlowCalibration), true},
    {ibUSER_CONFIG, "USER_CONFIG", 604, 26, MeterItemAddress(MeterItem::UserConfig), true},
    {ibINFOA, "INFOA", 630, 128, MeterItemAddress(MeterItem::InfoA), true},
    {ibINFOB, "INFOB", 758, 24, MeterItemAddress(MeterItem::InfoB), true},
    {ibMenuSelections, "MenuSelections", 782, 192, MeterItemAddress(MeterItem::MenuSelections), true},
    {ibRadioConfig, "RADIO.RadioConfig", 974, 52, MeterItemAddress(MeterItem::RadioConfig), true},
    // The row names of the next entry and of the Z8 supplement are Lithuanian and stored in dumps:
    // "darnio korekcija" is the tuning (frequency) correction, "Q papild. koef." the supplementary
    // flow coefficients.
    {ibFrequencyCorrection, "RADIO.DarnioKorekcija", 1538, 2, MeterItemAddress(MeterItem::RadioFrequency),
     true},
    {ibRadioVIFDIF, "RADIO.RadioVIFDIF", 1026, 256, MeterItemAddress(MeterItem::RadioVifDif), true},
    {ibRadioMeterVIFDIF, "RADIO.RadioMeterVIFDIF", 1282, 256, MeterItemAddress(MeterItem::RadioMeterVifDif),
     true},
    {ibCorrectionTimes, "CorrectionTime", 1540, 12, MeterItemAddress(MeterItem::CorrectionTimes), false},
    {ibZ8FlowSupplement, "Z8.Z8_Qpapild_Koef", 2862, 13, MeterItemAddress(MeterItem::Z8FlowSupplement),
     false},
};

// Old layout (modelPLV06): the same memory blocks at other image offsets.
inline constexpr uint16_t kOldMeterSettings1Offset = 30;           // 40 bytes, 0x1058
inline constexpr uint16_t kOldMeterSettings2Offset = 70;           // 128 bytes, 0x1080
inline constexpr uint16_t kOldFlowCoefficientsOffset = 198;        // 486 bytes, 0xFC00
inline constexpr uint16_t kOldTemperatureCoefficientsOffset = 684; // 88 bytes, 0x1000

enum class FieldType : uint8_t { u8, s8, u16, s16, u32, s32, f32 };

constexpr int FieldTypeSize(FieldType t) {
  switch (t) {
  case FieldType::u8:
  case FieldType::s8:
    return 1;
  case FieldType::u16:
  case FieldType::s16:
    return 2;
  default:
    return 4;
  }
}

// How the CSV dump writes a field's row.
enum class DumpKind : uint8_t {
  Elements,        // address, hex and decimal of every element
  Bit0,            // one element whose value is bit 0 of the byte
  Bytes,           // "__u8[n]", the field's address, all bytes as "%.2X " in one field
  BytesAfterCount, // as Bytes, over the bytes after the leading count byte, at the block address
};

struct FieldDesc {
  ImageBlockId Block;
  const char *Name;   // row name: block name, a dot, field name ("INFOB.__D0")
  uint16_t Offset;    // image offset of the first element
  FieldType Type;     // element type as the meter declares it
  FieldType DumpType; // element type the CSV dump shows (differs for a few single bytes)
  uint16_t Count;     // number of elements
  uint16_t Width;     // bytes the field occupies in the image
  uint32_t MeterAddr; // meter address of the first element
  DumpKind Dump;
};

namespace image_fields_detail {
constexpr FieldDesc Make(ImageBlockId block, const char *name, size_t offset, size_t width, FieldType type,
                         FieldType dumpType, int count, DumpKind dump) {
  const BlockDesc &b = kImageBlocks[block];
  return {block,
          name,
          uint16_t(offset),
          type,
          dumpType,
          uint16_t(count),
          uint16_t(width),
          uint32_t(b.MeterAddr + (offset - b.Offset)),
          dump};
}
} // namespace image_fields_detail

#define Z7_FIELD_WIDTH(path) sizeof(std::declval<ConfigurationImage &>().path)
// Field whose dump type is its declared type.
#define Z7_F(block, name, path, type, count)                                                                 \
  image_fields_detail::Make(block, name, offsetof(ConfigurationImage, path), Z7_FIELD_WIDTH(path),           \
                            FieldType::type, FieldType::type, count, DumpKind::Elements)
// Field that the dump shows with another element type.
#define Z7_FD(block, name, path, type, dumpType, count)                                                      \
  image_fields_detail::Make(block, name, offsetof(ConfigurationImage, path), Z7_FIELD_WIDTH(path),           \
                            FieldType::type, FieldType::dumpType, count, DumpKind::Elements)
#define Z7_FK(block, name, path, type, count, kind)                                                          \
  image_fields_detail::Make(block, name, offsetof(ConfigurationImage, path), Z7_FIELD_WIDTH(path),           \
                            FieldType::type, FieldType::type, count, DumpKind::kind)

#define Z7_TC(f, t, n) Z7_F(ibTEMPCALIBRATION, "TEMPCALIBRATION." #f, MODEL.TEMPCALIBRATION.f, t, n)
#define Z7_FC(f, t, n) Z7_F(ibFLOWCALIBRATION, "FLOWCALIBRATION." #f, MODEL.FLOWCALIBRATION.f, t, n)
#define Z7_FCD(f, t, d, n) Z7_FD(ibFLOWCALIBRATION, "FLOWCALIBRATION." #f, MODEL.FLOWCALIBRATION.f, t, d, n)
#define Z7_UC(f, t) Z7_F(ibUSER_CONFIG, "USER_CONFIG." #f, MODEL.USER_CONFIG.f, t, 1)
#define Z7_UCD(f, t, d) Z7_FD(ibUSER_CONFIG, "USER_CONFIG." #f, MODEL.USER_CONFIG.f, t, d, 1)
#define Z7_IA(f, t, n) Z7_F(ibINFOA, "INFOA." #f, MODEL.INFOA.f, t, n)
#define Z7_IB(f) Z7_F(ibINFOB, "INFOB." #f, MODEL.INFOB.f, u8, 1)
#define Z7_MS(r) Z7_F(ibMenuSelections, "MenuSelections[" #r "]", MODEL.MenuSelections[r], u8, 12)
#define Z7_RC(f, t) Z7_F(ibRadioConfig, "RADIO.RadioConfig." #f, RADIO.RadioConfig.f, t, 1)
#define Z7_Z8(f, t) Z7_F(ibZ8FlowSupplement, "Z8.Z8_Qpapild_Koef." #f, Z8.FlowSupplement.f, t, 1)

// Every field of the current layout's blocks, block by block in dump order, each block's fields
// by offset.
inline constexpr FieldDesc kImageFields[] = {
    Z7_TC(_R1_REF1, f32, 1),
    Z7_TC(_R1_REF2, f32, 1),
    Z7_TC(_R2_REF1, f32, 1),
    Z7_TC(_R2_REF2, f32, 1),
    Z7_TC(_Tx, f32, 4),
    Z7_TC(_Ta, f32, 4),
    Z7_TC(_Tb, f32, 4),
    Z7_TC(_T_DIFF_START, f32, 1),
    Z7_TC(_T_DIFF_MIN, f32, 1),
    Z7_TC(_T_DIFF_MAX, f32, 1),
    Z7_TC(_TEMP_MIN, f32, 1),
    Z7_TC(_TEMP_MAX, f32, 1),
    Z7_TC(_CALC_CFG, u16, 1),
    Z7_TC(_CRC_TEMPCALIBRATION, u16, 1),

    Z7_FC(_Qx, f32, 16),
    Z7_FC(_Qa, f32, 16),
    Z7_FC(_Qb, f32, 16),
    Z7_FC(_Qxt, f32, 16),
    Z7_FC(_Qat, f32, 16),
    Z7_FC(_Qbt, f32, 16),
    Z7_FC(_Qf, f32, 1),
    Z7_FC(_QfT, f32, 1),
    Z7_FC(_Qz, f32, 1),
    Z7_FC(_QzT, f32, 1),
    Z7_FC(_RE, f32, 1),
    Z7_FC(_RET, f32, 1),
    Z7_FC(_T0_, s32, 1),
    Z7_FC(_DELTA_T0, s16, 1),
    Z7_FC(_DEVICE_CFG.FLOW_QMIN, f32, 1),
    Z7_FC(_DEVICE_CFG.FLOW_QP, f32, 1),
    Z7_FC(_DEVICE_CFG.FLOW_QMAX, f32, 1),
    Z7_FC(_DEVICE_CFG.FLOW_QMIN_CHECK, f32, 1),
    Z7_FC(_DEVICE_CFG.FLOW_QMAX_CHECK, f32, 1),
    Z7_FC(_DEVICE_CFG.DUMMY, u16, 1),
    Z7_FC(_DEVICE_CFG.NOWA2_FACTOR, f32, 1),
    Z7_FC(_DEVICE_CFG.NOWA2_VIF, s8, 2),
    Z7_FC(_DEVICE_CFG.PIO_FACTOR, f32, 1),
    Z7_FC(_DEVICE_CFG.PIO_INC, u16, 1),
    Z7_FC(_DEVICE_CFG.COUNTER_FACTOR, f32, 1),
    Z7_FC(_DEVICE_CFG.VOLUME_VIF, u8, 2),
    Z7_FC(_DEVICE_CFG.ene_cfg.ENE_UNIT, s8, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.LCD_CFG, s8, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.NOWA1_CFG, s8, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.NOWA1_CFG_pad, s8, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.MBUS_FACTOR, f32, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.DUMMY_1, u16, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.DUMMY_2, f32, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.DUMMY_3, s8, 2),
    Z7_FC(_DEVICE_CFG.ene_cfg.PIO_FACTOR, f32, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.PIO_INC, u16, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.COUNTER_FACTOR, f32, 1),
    Z7_FC(_DEVICE_CFG.ene_cfg.ENERGY_VIF, u8, 2),
    Z7_FCD(_MEDIUM_TYPE_, u8, s8, 1),
    Z7_FCD(_DUMMY_, u8, s8, 1),
    Z7_FC(_CRC_FLOWCALIBRATION, u16, 1),

    // The dump shows the single bytes of USER_CONFIG as signed.
    Z7_UCD(_METER_POWER_SOURCE_IS_EXTERNAL, u8, s8),
    Z7_UCD(_RESERVED, u8, s8),
    Z7_UC(_TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms, u16),
    Z7_UC(_TEMP_TEST_MEASUREMENT_ITERVAL_X128ms, u16),
    Z7_UC(_FLOW_NORMAL_MEASUREMENT_ITERVAL_X128ms, u16),
    Z7_UC(_MBUS_SELECTION_MEMORY_CONFIG, u16),
    Z7_UCD(_STORED_A2_FIELD, u8, s8),
    Z7_UCD(_STORED_A3_FIELD, u8, s8),
    Z7_UC(_TRANSPORT_MENU_CONFIG, u16),
    Z7_UC(_UART2_HOUR_CREDIT, u16),
    Z7_UC(_UART3_HOUR_CREDIT, u16),
    Z7_UC(_RTC_CLOCK_CALIBRATION, u16),
    Z7_UCD(_Qp_selected_Index, u8, s8),
    Z7_UCD(_EXT_SWITCH, u8, s8),
    Z7_UCD(_Profile, u8, s8),
    Z7_UCD(_HW_CONFIG, u8, s8),
    Z7_UC(_CRC_USER_CONFIG, u16),

    Z7_IA(_CRC_CONSTANTS, u16, 1),
    Z7_IA(_UART0_HOUR_CREDIT, u16, 1),
    Z7_IA(_UART1_HOUR_CREDIT, u16, 1),
    Z7_IA(_TAR_CONFIG, u16, 1),
    Z7_IA(_TARIFF_THRESHOLD1, f32, 1),
    Z7_IA(_TARIFF_THRESHOLD2, f32, 1),
    Z7_IA(_NEXT_SET_DAY, u16, 1),
    Z7_IA(_NEXT_MONTH_DAY, u16, 1),
    Z7_IA(_wr_en_mask_user, u16, 1),
    Z7_IA(_wr_en_mask_test, u16, 1),
    Z7_IA(_MENU_USER_HEAT_DISABLE, s8, 16),
    Z7_IA(_MENU_MNF_MASK, s8, 16),
    Z7_IA(_PIO_CFG, u16, 1),
    Z7_IA(_PIO1_INC, u16, 1),
    Z7_IA(_PIO2_INC, u16, 1),
    Z7_IA(_PIO_P_DURATION, u16, 1),
    Z7_IA(_MENU_USER_MASK, u8, 16),
    Z7_IA(_BATTERY_LIFETIME, u32, 1),
    Z7_IA(_PIO_CFG2, u16, 1),
    Z7_IA(_TEST_FLOW2, f32, 1),
    Z7_IA(_BROADCAST_DELAY, u16, 1),
    Z7_IA(_DEVICE_FAB_NUMBR, u8, 4),
    Z7_IA(_STORED_DEVICE_ID, u8, 4),
    Z7_IA(_STORED_A0_FIELD, u8, 1),
    Z7_IA(_STORED_A1_FIELD, u8, 1),
    Z7_IA(_ENE_CFG, u8, 1),
    Z7_IA(_FLOW_CFG, u8, 1),
    Z7_IA(_PIO1_VIF, u8, 4),
    Z7_IA(_PIO2_VIF, u8, 4),
    Z7_IA(_DEV_MODEL, u8, 11),
    Z7_IA(_DEV_MEDIUM, u8, 1),
    Z7_IA(_TEST_RESULT, u8, 1),
    Z7_IA(_KEY_STAT_NEW_FLASH, u8, 1),
    Z7_IA(_CRC_INFOMEM_FLOAT, u16, 1),

    Z7_IB(_MBUS_DEFAULT_BAUDRATE),
    Z7_IB(_Slenkstis),
    Z7_IB(_ACAM_FIRE_CNT),
    Z7_IB(_MV_LEVEL),
    Z7_IB(_PWR_LEVEL),
    Z7_IB(_MANUF_LSB),
    Z7_IB(_MANUF_MSB),
    Z7_IB(_AntifreezCfg),
    Z7_IB(_MbusCfg),
    Z7_IB(_MEDIUM_TYPE),
    Z7_F(ibINFOB, "INFOB.__D0", MODEL.INFOB.D0, u8, 1), // the dump keeps the meter's name
    Z7_IB(_D1),
    Z7_IB(_D2),
    Z7_IB(_D3),
    Z7_IB(_O0),
    Z7_IB(_O1),
    Z7_IB(_O2),
    Z7_IB(_O3),
    Z7_IB(_MeterCFG),
    Z7_IB(_Fake),
    Z7_IB(_SDUMUL0),
    Z7_IB(_SDUMUL1),
    Z7_IB(_SDUMUL2),
    Z7_IB(_SDUMUL3),

    Z7_MS(0),
    Z7_MS(1),
    Z7_MS(2),
    Z7_MS(3),
    Z7_MS(4),
    Z7_MS(5),
    Z7_MS(6),
    Z7_MS(7),
    Z7_MS(8),
    Z7_MS(9),
    Z7_MS(10),
    Z7_MS(11),
    Z7_MS(12),
    Z7_MS(13),
    Z7_MS(14),
    Z7_MS(15),

    Z7_FK(ibRadioConfig, "RADIO.RadioConfig.Conf0", RADIO.RadioConfig.Conf0, u8, 1, Bit0),
    Z7_RC(Conf1, u8),
    Z7_RC(Conf2, u16),
    Z7_RC(Conf3, u8),
    Z7_RC(Conf4, u16),
    Z7_RC(Conf5, u8),
    Z7_FK(ibRadioConfig, "RADIO.RadioConfig.Conf6", RADIO.RadioConfig.Conf6, u8, 16, Bytes),
    Z7_RC(Conf7, u8),
    Z7_RC(Conf8, u8),
    Z7_RC(Conf9, u16),
    Z7_RC(Conf10, u16),
    Z7_RC(RF_CRC, u16),
    Z7_RC(Selects[0], u32),
    Z7_RC(Selects[1], u32),
    Z7_RC(Selects[2], u32),
    Z7_RC(Selects[3], u32),
    Z7_RC(Selects[4], u32),

    Z7_F(ibFrequencyCorrection, "RADIO.DarnioKorekcija", RADIO.FrequencyCorrection, s16, 1),
    Z7_FK(ibRadioVIFDIF, "RADIO.RadioVIFDIF", RADIO.RadioVIFDIF, u8, 256, BytesAfterCount),
    Z7_FK(ibRadioMeterVIFDIF, "RADIO.RadioMeterVIFDIF", RADIO.RadioMeterVIFDIF, u8, 256, Bytes),

    Z7_F(ibCorrectionTimes, "CorrectionTime1", CorrectionTime1, u32, 1),
    Z7_F(ibCorrectionTimes, "CorrectionTime2", CorrectionTime2, u32, 1),
    Z7_F(ibCorrectionTimes, "CorrectionTime3", CorrectionTime3, u32, 1),

    Z7_Z8(UG_start, u8),
    Z7_Z8(UG_step, u8),
    Z7_Z8(Min_power, u8),
    Z7_Z8(ultra_stop_cnt, u8),
    Z7_Z8(ultra_stop_start, u8),
    Z7_Z8(pad, u8),
    Z7_Z8(Fixed_amplitude, u16),
    Z7_Z8(UG_start_ratio, s8),
    Z7_Z8(UG_step_ratio, s8),
    Z7_Z8(Dac_change_threshold, u8),
    Z7_Z8(power_change_threshold, u8),
    Z7_Z8(Zero_calibration_value_count, u8),
};

#undef Z7_TC
#undef Z7_FC
#undef Z7_FCD
#undef Z7_UC
#undef Z7_UCD
#undef Z7_IA
#undef Z7_IB
#undef Z7_MS
#undef Z7_RC
#undef Z7_Z8
#undef Z7_F
#undef Z7_FD
#undef Z7_FK
#undef Z7_FIELD_WIDTH

inline constexpr int kImageFieldCount = int(sizeof(kImageFields) / sizeof(kImageFields[0]));

// The field with the given row name, or nullptr.
constexpr const FieldDesc *FindImageField(std::string_view name) {
  for (const FieldDesc &f : kImageFields)
    if (name == f.Name)
      return &f;
  return nullptr;
}

// Number of fields of a block.
constexpr int ImageFieldCount(ImageBlockId block) {
  int n = 0;
  for (const FieldDesc &f : kImageFields)
    n += f.Block == block;
  return n;
}

namespace image_fields_detail {
// Every field's width is its element count times its element size, and the fields of each block,
// in table order, follow one another without a gap from the block's first byte to its last.
constexpr bool FieldsTileBlocks() {
  for (const BlockDesc &b : kImageBlocks) {
    int next = b.Offset;
    for (const FieldDesc &f : kImageFields) {
      if (f.Width != f.Count * FieldTypeSize(f.Type))
        return false;
      if (f.Block != b.Block)
        continue;
      if (f.Offset != next)
        return false;
      next += f.Width;
    }
    if (next != b.Offset + b.Size)
      return false;
  }
  return true;
}
// Blocks appear in the table in the order of ImageBlockId, and each block's entry is its own.
constexpr bool BlocksInOrder() {
  for (int i = 0; i < kImageBlockCount; ++i)
    if (kImageBlocks[i].Block != i)
      return false;
  int last = 0;
  for (const FieldDesc &f : kImageFields) {
    if (f.Block < last)
      return false;
    last = f.Block;
  }
  return true;
}
} // namespace image_fields_detail

// Every block is as long as the meter memory it mirrors.
static_assert(kImageBlocks[ibTEMPCALIBRATION].Size == MeterItemSize(MeterItem::TempCalibration) &&
              kImageBlocks[ibFLOWCALIBRATION].Size == MeterItemSize(MeterItem::FlowCalibration) &&
              kImageBlocks[ibUSER_CONFIG].Size == MeterItemSize(MeterItem::UserConfig) &&
              kImageBlocks[ibINFOA].Size == MeterItemSize(MeterItem::InfoA) &&
              kImageBlocks[ibINFOB].Size == MeterItemSize(MeterItem::InfoB) &&
              kImageBlocks[ibMenuSelections].Size == MeterItemSize(MeterItem::MenuSelections) &&
              kImageBlocks[ibRadioConfig].Size == MeterItemSize(MeterItem::RadioConfig) &&
              kImageBlocks[ibFrequencyCorrection].Size == MeterItemSize(MeterItem::RadioFrequency) &&
              kImageBlocks[ibRadioVIFDIF].Size == MeterItemSize(MeterItem::RadioVifDif) &&
              kImageBlocks[ibRadioMeterVIFDIF].Size == MeterItemSize(MeterItem::RadioMeterVifDif) &&
              kImageBlocks[ibCorrectionTimes].Size == MeterItemSize(MeterItem::CorrectionTimes) &&
              kImageBlocks[ibZ8FlowSupplement].Size == MeterItemSize(MeterItem::Z8FlowSupplement));
static_assert(image_fields_detail::BlocksInOrder());
static_assert(image_fields_detail::FieldsTileBlocks());
static_assert(ImageFieldCount(ibTEMPCALIBRATION) == 14);
static_assert(ImageFieldCount(ibFLOWCALIBRATION) == 41);
static_assert(ImageFieldCount(ibUSER_CONFIG) == 17);
static_assert(ImageFieldCount(ibINFOA) == 34);
static_assert(ImageFieldCount(ibINFOB) == 24);
static_assert(ImageFieldCount(ibMenuSelections) == 16);
static_assert(ImageFieldCount(ibRadioConfig) == 17);
static_assert(FindImageField("RADIO.RadioConfig.Selects[2]")->MeterAddr == 0x8028);
static_assert(FindImageField("MenuSelections[15]")->MeterAddr == 0x20000 + 12 * 15);
static_assert(FindImageField("USER_CONFIG._TRANSPORT_MENU_CONFIG")->MeterAddr == 0x2100C);
static_assert(FindImageField("INFOA._DEV_MODEL")->MeterAddr == 0x10F0);

// The bits of element `index` of a field (zero-extended), read little-endian from the image.
uint32_t FieldElementBits(const ConfigurationImage &image, const FieldDesc &field, int index);
