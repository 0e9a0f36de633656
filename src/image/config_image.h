#pragma once
// The configuration image: one packed, little-endian record of 2965 bytes that mirrors the meter's
// configuration blocks byte for byte, plus a few PC-side values, five raw telegram slots and the
// file checksum. It is a wire and file format: every offset below is binding, and the
// static_asserts make a wrong one fail the build. Field names are the meter firmware's own.
//
// Members of a packed record may lie at odd addresses: read and write them by value (as the
// compiler does for member access) and never bind a reference or typed pointer to one; code that
// needs a field's address works with byte offsets (see image_fields.h).

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the image is accessed in place as little-endian");
static_assert(sizeof(float) == 4, "float32 fields are IEEE 754 single precision");

// The meter model the editor works for, kept in the setting "Prietaiso tipas" (Lithuanian: device type).
enum MeterType : int { dvt_Z7 = 0, dvt_Z8 = 1 };
extern MeterType CurrentDeviceType;

// Model of the meter an image belongs to; selects the layout of MODEL. One byte in the image.
enum DeviceModel : uint8_t { modelUnknown = 0, modelPLV06 = 1, modelKUVRA = 2, modelZ8 = 3 };

// Model strings as the meters store them.
inline constexpr char kModelNameZ7[] = "7ZROKLEZ";
inline constexpr char kModelNameZ8[] = "8ZROKLEZ";

#pragma pack(push, 1)

typedef char Text10[10]; // ten bytes of zero-terminated text

// ---- Block layout (modelKUVRA, modelZ8) ----

struct TemperatureCalibrationBlock { // meter address 0x1000
  float _R1_REF1;
  float _R1_REF2;
  float _R2_REF1;
  float _R2_REF2;
  float _Tx[4];
  float _Ta[4];
  float _Tb[4];
  float _T_DIFF_START;
  float _T_DIFF_MIN;
  float _T_DIFF_MAX;
  float _TEMP_MIN;
  float _TEMP_MAX;
  uint16_t _CALC_CFG;
  uint16_t _CRC_TEMPCALIBRATION;
};

struct t_ENE_CFG {
  int8_t ENE_UNIT;
  int8_t LCD_CFG;
  int8_t NOWA1_CFG; // NOWA1_* / NOWA2_*: the first and second pulse channel (stored names)
  int8_t NOWA1_CFG_pad;
  float MBUS_FACTOR;
  uint16_t DUMMY_1;
  float DUMMY_2;
  int8_t DUMMY_3[2];
  float PIO_FACTOR;
  uint16_t PIO_INC;
  float COUNTER_FACTOR;
  uint8_t ENERGY_VIF[2];
};

struct t_DEVICE_CFG {
  float FLOW_QMIN;
  float FLOW_QP;
  float FLOW_QMAX;
  float FLOW_QMIN_CHECK;
  float FLOW_QMAX_CHECK;
  uint16_t DUMMY;
  float NOWA2_FACTOR;
  int8_t NOWA2_VIF[2];
  float PIO_FACTOR;
  uint16_t PIO_INC;
  float COUNTER_FACTOR;
  uint8_t VOLUME_VIF[2];
  t_ENE_CFG ene_cfg;
};

struct FlowCalibrationBlock { // meter address 0xFC00
  float _Qx[16];
  float _Qa[16];
  float _Qb[16];
  float _Qxt[16];
  float _Qat[16];
  float _Qbt[16];
  float _Qf;
  float _QfT;
  float _Qz;
  float _QzT;
  float _RE;
  float _RET;
  int32_t _T0_;
  int16_t _DELTA_T0;
  t_DEVICE_CFG _DEVICE_CFG;
  uint8_t _MEDIUM_TYPE_;
  uint8_t _DUMMY_;
  uint16_t _CRC_FLOWCALIBRATION;
};

struct UserConfigBlock { // meter address 0x21000
  uint8_t _METER_POWER_SOURCE_IS_EXTERNAL;
  uint8_t _RESERVED;
  uint16_t _TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms;
  uint16_t _TEMP_TEST_MEASUREMENT_ITERVAL_X128ms;
  uint16_t _FLOW_NORMAL_MEASUREMENT_ITERVAL_X128ms;
  uint16_t _MBUS_SELECTION_MEMORY_CONFIG;
  uint8_t _STORED_A2_FIELD;
  uint8_t _STORED_A3_FIELD;
  uint16_t _TRANSPORT_MENU_CONFIG;
  uint16_t _UART2_HOUR_CREDIT;
  uint16_t _UART3_HOUR_CREDIT;
  uint16_t _RTC_CLOCK_CALIBRATION;
  uint8_t _Qp_selected_Index;
  uint8_t _EXT_SWITCH;
  uint8_t _Profile;
  uint8_t _HW_CONFIG;
  uint16_t _CRC_USER_CONFIG;
};

struct InfoABlock { // meter address 0x1080
  uint16_t _CRC_CONSTANTS;
  uint16_t _UART0_HOUR_CREDIT;
  uint16_t _UART1_HOUR_CREDIT;
  uint16_t _TAR_CONFIG;
  float _TARIFF_THRESHOLD1;
  float _TARIFF_THRESHOLD2;
  uint16_t _NEXT_SET_DAY;
  uint16_t _NEXT_MONTH_DAY;
  uint16_t _wr_en_mask_user;
  uint16_t _wr_en_mask_test;
  int8_t _MENU_USER_HEAT_DISABLE[16];
  int8_t _MENU_MNF_MASK[16];
  uint16_t _PIO_CFG;
  uint16_t _PIO1_INC;
  uint16_t _PIO2_INC;
  uint16_t _PIO_P_DURATION;
  uint8_t _MENU_USER_MASK[16];
  uint32_t _BATTERY_LIFETIME;
  uint16_t _PIO_CFG2;
  float _TEST_FLOW2;
  uint16_t _BROADCAST_DELAY;
  uint8_t _DEVICE_FAB_NUMBR[4];
  uint8_t _STORED_DEVICE_ID[4];
  uint8_t _STORED_A0_FIELD;
  uint8_t _STORED_A1_FIELD;
  uint8_t _ENE_CFG;
  uint8_t _FLOW_CFG;
  uint8_t _PIO1_VIF[4];
  uint8_t _PIO2_VIF[4];
  uint8_t _DEV_MODEL[11];
  uint8_t _DEV_MEDIUM;
  uint8_t _TEST_RESULT;
  uint8_t _KEY_STAT_NEW_FLASH;
  uint16_t _CRC_INFOMEM_FLOAT;
};

struct InfoBBlock { // meter address 0x1058
  uint8_t _MBUS_DEFAULT_BAUDRATE;
  uint8_t _Slenkstis; // detection threshold (Lithuanian "slenkstis"); the CSV dump shows this name
  uint8_t _ACAM_FIRE_CNT;
  uint8_t _MV_LEVEL;
  uint8_t _PWR_LEVEL;
  uint8_t _MANUF_LSB;
  uint8_t _MANUF_MSB;
  uint8_t _AntifreezCfg; // antifreeze configuration (bit 0: antifreeze medium); stored name
  uint8_t _MbusCfg;
  uint8_t _MEDIUM_TYPE;
  uint8_t D0, _D1, _D2, _D3;  // bytes of the float32 antifreeze multiplier; the meter names the first "__D0"
  uint8_t _O0, _O1, _O2, _O3; // bytes of the float32 antifreeze offset
  uint8_t _MeterCFG;
  uint8_t _Fake;
  uint8_t _SDUMUL0, _SDUMUL1, _SDUMUL2, _SDUMUL3; // bytes of the float32 pulse divider
};

// Sixteen rows of 12 bytes; row r at meter address 0x20000 + 12 * r. Each row is the bit set of
// the data records of one telegram kind (row = selection code / 4096).
typedef uint8_t MenuSelectionTable[16][12];

// ---- Old layout (modelPLV06): same sizes and positions, other names ----

struct OldTemperatureCalibration { // meter address 0x1000, layout of TemperatureCalibrationBlock
  float R1_max;
  float R1_min;
  float R2_max;
  float R2_min;
  float Tx[4];
  float Ta[4];
  float Tb[4];
  float deltaT_start;
  float deltaT_min;
  float deltaT_max;
  float TemperatureMin;
  float TemperatureMax;
  uint16_t EnergySettings;
  uint16_t TemperatureCrc;
};

struct OldMeterSettings2 { // meter address 0x1080, layout of InfoABlock
  uint16_t CrcConstants;
  uint16_t OpticHourCredits;
  uint16_t MBusHourCredits;
  uint16_t TariffConfig;
  float TariffThreshold1;
  float TariffThreshold2;
  uint16_t YearReportingDay;
  uint16_t MonthReportingDay;
  uint16_t UserParameter;
  uint16_t TestParameter;
  uint8_t MENU_USER_HEAT_DISABLE[16];
  uint8_t MENU_MNF_MASK[16];
  uint16_t PIO_CFG;
  uint16_t PIO1_INC;
  uint16_t PIO2_INC;
  uint16_t PulseDuration;
  uint8_t MENU_USER_MASK[16];
  uint32_t BatteryLife;
  uint16_t FLOW_PIO_INC;
  float TEST_FLOW2;
  uint16_t BROADCAST_DELAY;
  uint32_t SerialNumber;
  uint32_t DeviceId;
  uint8_t OpticAddress;
  uint8_t MBusPrimaryAddress;
  uint8_t EnergyUnitId;
  uint8_t NominalFlowId;
  uint32_t PIO1_VIF;
  uint32_t PIO2_VIF;
  uint8_t DEV_MODEL[11];
  uint8_t Medium;
  uint8_t TestResult;
  uint8_t KEY_STAT_NEW_FLASH;
  uint16_t ParametersCrc;
};

struct OldMeterSettings1 { // meter address 0x1058: InfoBBlock's 24 bytes and 16 more
  uint8_t MBusDefaultBaudRate;
  uint8_t DetectionThreshold;
  uint8_t ExcitationPulses;
  uint8_t DetectionOffset;
  uint8_t MinimumSignalPower;
  uint16_t ManufacturerId;
  uint8_t AntifreezeKey;
  uint8_t MBusMode;
  uint8_t MEDIUM_TYPE;
  float AntifreezeMultiplier;
  float AntifreezeOffset;
  uint8_t MeterCFG;
  uint8_t Fake;
  float SF2PulseDivider;
  uint8_t Fake1[16];
};

struct OldFlowCalibration { // meter address 0xFC00, layout of FlowCalibrationBlock
  float Qx[16];
  float Qa[16];
  float Qb[16];
  float Qxt[16];
  float Qat[16];
  float Qbt[16];
  float Qf;
  float Qft;
  float Qz;
  float QzT;
  float RE;
  float RET;
  int32_t T0_;
  int16_t DELTA_T0;
  float fQmin;
  float fQp;
  float fQmax;
  float fQminCheck;
  float fQmaxCheck;
  uint16_t Nowa2_inc;
  float Nowa2_factor;
  uint8_t Nowa2_VIF0, Nowa2_VIF1;
  float PIO_Factor;
  uint16_t PIO_inc;
  float Counter_Factor;
  uint8_t Volume_VIF0, Volume_VIF1;
  uint8_t ene_unit;
  uint8_t LCD_CFG;
  uint8_t Nowa1_CFG;
  uint8_t Nowa1_CFG_;
  float MBUS_factor;
  uint16_t Nowa1_inc;
  float Nowa1_factor;
  uint8_t Nowa1_VIF0, Nowa1_VIF1;
  float PIO_Factor1;
  uint16_t PIO_inc1;
  float Counter_Factor1;
  uint8_t Energy_VIF0, Energy_VIF1;
  int8_t delta_n;
  uint8_t delta_n_;
  uint16_t CRC_FLOWCALIBRATION_;
};

// ---- The two MODEL layouts over the same 944 bytes ----

// Both layouts are reached directly (MODEL.INFOA, MODEL.TemperatureCoefficients); DEVICE_MODELS says which
// one holds. Bytes 742..943 have no meaning in the old layout.
union ModelBlocks {
  struct {
    TemperatureCalibrationBlock TEMPCALIBRATION;
    FlowCalibrationBlock FLOWCALIBRATION;
    UserConfigBlock USER_CONFIG;
    InfoABlock INFOA;
    InfoBBlock INFOB;
    MenuSelectionTable MenuSelections;
  };
  struct {
    OldMeterSettings1 MeterSettings1;
    OldMeterSettings2 MeterSettings2;
    OldFlowCalibration FlowCoefficients;
    OldTemperatureCalibration TemperatureCoefficients;
  };
  uint8_t Raw[944];
};

// ---- Radio blocks ----

struct RadioConfigBlock { // meter address 0x8000
  uint8_t Conf0;
  uint8_t Conf1;
  uint16_t Conf2;
  uint8_t Conf3;
  uint16_t Conf4;
  uint8_t Conf5;
  uint8_t Conf6[16];
  uint8_t Conf7;
  uint8_t Conf8;
  uint16_t Conf9;
  uint16_t Conf10;
  uint16_t RF_CRC;
  uint32_t Selects[5]; // radio list selections: current, hour, day, month, year
};

struct RadioVifDifBlock { // meter address 0x8080
  uint8_t Count;
  uint8_t VIFDIF[255];
};

struct RadioMeterVifDifBlock { // meter address 0x8180
  uint8_t VIFDIF[256];
};

struct RadioBlocks {
  RadioConfigBlock RadioConfig;           // 0x8000
  RadioVifDifBlock RadioVIFDIF;           // 0x8080
  RadioMeterVifDifBlock RadioMeterVIFDIF; // 0x8180
  int16_t FrequencyCorrection;            // 0x8280, radio frequency correction, kHz
};

// ---- Z8 supplement ----

struct Z8SupplementBlock { // meter address 0x19D8, Z8 meters only, no checksum
  uint8_t UG_start;
  uint8_t UG_step;
  uint8_t Min_power;
  uint8_t ultra_stop_cnt;
  uint8_t ultra_stop_start;
  uint8_t pad;
  uint16_t Fixed_amplitude;
  int8_t UG_start_ratio;
  int8_t UG_step_ratio;
  uint8_t Dac_change_threshold;
  uint8_t power_change_threshold;
  uint8_t Zero_calibration_value_count;
};

union Z8Block {
  Z8SupplementBlock FlowSupplement;
  uint8_t DUMMY[101];
};

// ---- The image ----

enum : int { kStoredRecSlots = 5, kStoredRecSlotSize = 261 };

struct ConfigurationImage {
  // Flags held as bytes (0 false, 1 true): a loaded file may carry any byte value here, which a
  // C++ bool could not hold.
  uint8_t DataExists; // a read has stored MenuSelections
  uint8_t RFExists;   // a read has stored the radio frequency correction
  uint32_t Version;
  Text10 BuildTime; // decimal text, zero-terminated, at most 9 characters
  uint32_t DevicePCBNumber;
  DeviceModel DEVICE_MODELS;
  char DeviceName[9]; // reversed model string, at most 8 characters and a zero
  ModelBlocks MODEL;
  RadioBlocks RADIO;
  uint32_t CorrectionTime1; // last configuration in adjustment mode
  uint32_t CorrectionTime2; // ... in service mode
  uint32_t CorrectionTime3; // ... in transport mode
  // Raw long frames from the 0x68 start byte: current, hour, day, month, year data.
  uint8_t StoredRecData[kStoredRecSlots][kStoredRecSlotSize];
  uint8_t UTCIndex;        // time correction to UTC, hours
  int32_t BatteryLifeTime; // years
  Z8Block Z8;
  uint16_t CRC16; // file checksum over bytes 0..2962, meaningful only in a stored file
};

#pragma pack(pop)

// The program's one current image, shared by the driver and the main window.
extern ConfigurationImage CurrentImage;

inline constexpr int kConfigImageSize = 2965;
inline constexpr int kFileCrcSpan = 2963; // bytes covered by CRC16

// Sets all 2965 bytes to zero (DEVICE_MODELS becomes modelUnknown).
void ClearConfigImage(ConfigurationImage &image);

// ---- Layout checks: every block size and every field offset ----

#define Z7_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

static_assert(sizeof(ConfigurationImage) == 2965);
static_assert(sizeof(Text10) == 10);
static_assert(sizeof(ModelBlocks) == 944);
static_assert(sizeof(RadioBlocks) == 566);
static_assert(sizeof(Z8Block) == 101);
static_assert(sizeof(TemperatureCalibrationBlock) == 88);
static_assert(sizeof(FlowCalibrationBlock) == 486);
static_assert(sizeof(t_DEVICE_CFG) == 68);
static_assert(sizeof(t_ENE_CFG) == 28);
static_assert(sizeof(UserConfigBlock) == 26);
static_assert(sizeof(InfoABlock) == 128);
static_assert(sizeof(InfoBBlock) == 24);
static_assert(sizeof(MenuSelectionTable) == 192);
static_assert(sizeof(OldTemperatureCalibration) == 88);
static_assert(sizeof(OldMeterSettings2) == 128);
static_assert(sizeof(OldMeterSettings1) == 40);
static_assert(sizeof(OldFlowCalibration) == 486);
static_assert(sizeof(RadioConfigBlock) == 52);
static_assert(sizeof(RadioVifDifBlock) == 256);
static_assert(sizeof(RadioMeterVifDifBlock) == 256);
static_assert(sizeof(Z8SupplementBlock) == 13);

Z7_AT(ConfigurationImage, DataExists, 0);
Z7_AT(ConfigurationImage, RFExists, 1);
Z7_AT(ConfigurationImage, Version, 2);
Z7_AT(ConfigurationImage, BuildTime, 6);
Z7_AT(ConfigurationImage, DevicePCBNumber, 16);
Z7_AT(ConfigurationImage, DEVICE_MODELS, 20);
Z7_AT(ConfigurationImage, DeviceName, 21);
Z7_AT(ConfigurationImage, MODEL, 30);
Z7_AT(ConfigurationImage, RADIO, 974);
Z7_AT(ConfigurationImage, CorrectionTime1, 1540);
Z7_AT(ConfigurationImage, CorrectionTime2, 1544);
Z7_AT(ConfigurationImage, CorrectionTime3, 1548);
Z7_AT(ConfigurationImage, StoredRecData, 1552);
Z7_AT(ConfigurationImage, UTCIndex, 2857);
Z7_AT(ConfigurationImage, BatteryLifeTime, 2858);
Z7_AT(ConfigurationImage, Z8, 2862);
Z7_AT(ConfigurationImage, CRC16, 2963);

// Image offsets of the blocks (MODEL starts at 30, RADIO at 974).
Z7_AT(ConfigurationImage, MODEL.TEMPCALIBRATION, 30);
Z7_AT(ConfigurationImage, MODEL.FLOWCALIBRATION, 118);
Z7_AT(ConfigurationImage, MODEL.USER_CONFIG, 604);
Z7_AT(ConfigurationImage, MODEL.INFOA, 630);
Z7_AT(ConfigurationImage, MODEL.INFOB, 758);
Z7_AT(ConfigurationImage, MODEL.MenuSelections, 782);
Z7_AT(ConfigurationImage, MODEL.MeterSettings1, 30);
Z7_AT(ConfigurationImage, MODEL.MeterSettings2, 70);
Z7_AT(ConfigurationImage, MODEL.FlowCoefficients, 198);
Z7_AT(ConfigurationImage, MODEL.TemperatureCoefficients, 684);
Z7_AT(ConfigurationImage, RADIO.RadioConfig, 974);
Z7_AT(ConfigurationImage, RADIO.RadioVIFDIF, 1026);
Z7_AT(ConfigurationImage, RADIO.RadioMeterVIFDIF, 1282);
Z7_AT(ConfigurationImage, RADIO.FrequencyCorrection, 1538);
Z7_AT(ConfigurationImage, Z8.FlowSupplement, 2862);
// Fields that the chains, checks and editor address directly.
Z7_AT(ConfigurationImage, MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG, 616);
Z7_AT(ConfigurationImage, MODEL.USER_CONFIG._CRC_USER_CONFIG, 628);
Z7_AT(ConfigurationImage, MODEL.INFOA._DEVICE_FAB_NUMBR, 722);
Z7_AT(ConfigurationImage, MODEL.INFOA._DEV_MODEL, 742);
Z7_AT(ConfigurationImage, MODEL.INFOA._KEY_STAT_NEW_FLASH, 755);
Z7_AT(ConfigurationImage, MODEL.INFOA._CRC_INFOMEM_FLOAT, 756);
Z7_AT(ConfigurationImage, MODEL.FLOWCALIBRATION._CRC_FLOWCALIBRATION, 602);
Z7_AT(ConfigurationImage, MODEL.TEMPCALIBRATION._CRC_TEMPCALIBRATION, 116);
Z7_AT(ConfigurationImage, RADIO.RadioConfig.Selects, 1006);

Z7_AT(TemperatureCalibrationBlock, _R1_REF1, 0);
Z7_AT(TemperatureCalibrationBlock, _R1_REF2, 4);
Z7_AT(TemperatureCalibrationBlock, _R2_REF1, 8);
Z7_AT(TemperatureCalibrationBlock, _R2_REF2, 12);
Z7_AT(TemperatureCalibrationBlock, _Tx, 16);
Z7_AT(TemperatureCalibrationBlock, _Ta, 32);
Z7_AT(TemperatureCalibrationBlock, _Tb, 48);
Z7_AT(TemperatureCalibrationBlock, _T_DIFF_START, 64);
Z7_AT(TemperatureCalibrationBlock, _T_DIFF_MIN, 68);
Z7_AT(TemperatureCalibrationBlock, _T_DIFF_MAX, 72);
Z7_AT(TemperatureCalibrationBlock, _TEMP_MIN, 76);
Z7_AT(TemperatureCalibrationBlock, _TEMP_MAX, 80);
Z7_AT(TemperatureCalibrationBlock, _CALC_CFG, 84);
Z7_AT(TemperatureCalibrationBlock, _CRC_TEMPCALIBRATION, 86);

Z7_AT(FlowCalibrationBlock, _Qx, 0);
Z7_AT(FlowCalibrationBlock, _Qa, 64);
Z7_AT(FlowCalibrationBlock, _Qb, 128);
Z7_AT(FlowCalibrationBlock, _Qxt, 192);
Z7_AT(FlowCalibrationBlock, _Qat, 256);
Z7_AT(FlowCalibrationBlock, _Qbt, 320);
Z7_AT(FlowCalibrationBlock, _Qf, 384);
Z7_AT(FlowCalibrationBlock, _QfT, 388);
Z7_AT(FlowCalibrationBlock, _Qz, 392);
Z7_AT(FlowCalibrationBlock, _QzT, 396);
Z7_AT(FlowCalibrationBlock, _RE, 400);
Z7_AT(FlowCalibrationBlock, _RET, 404);
Z7_AT(FlowCalibrationBlock, _T0_, 408);
Z7_AT(FlowCalibrationBlock, _DELTA_T0, 412);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG, 414);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.FLOW_QMIN, 414);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.FLOW_QP, 418);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.FLOW_QMAX, 422);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.FLOW_QMIN_CHECK, 426);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.FLOW_QMAX_CHECK, 430);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.DUMMY, 434);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.NOWA2_FACTOR, 436);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.NOWA2_VIF, 440);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.PIO_FACTOR, 442);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.PIO_INC, 446);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.COUNTER_FACTOR, 448);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.VOLUME_VIF, 452);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.ENE_UNIT, 454);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.LCD_CFG, 455);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.NOWA1_CFG, 456);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.NOWA1_CFG_pad, 457);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.MBUS_FACTOR, 458);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.DUMMY_1, 462);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.DUMMY_2, 464);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.DUMMY_3, 468);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.PIO_FACTOR, 470);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.PIO_INC, 474);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.COUNTER_FACTOR, 476);
Z7_AT(FlowCalibrationBlock, _DEVICE_CFG.ene_cfg.ENERGY_VIF, 480);
Z7_AT(FlowCalibrationBlock, _MEDIUM_TYPE_, 482);
Z7_AT(FlowCalibrationBlock, _DUMMY_, 483);
Z7_AT(FlowCalibrationBlock, _CRC_FLOWCALIBRATION, 484);

Z7_AT(UserConfigBlock, _METER_POWER_SOURCE_IS_EXTERNAL, 0);
Z7_AT(UserConfigBlock, _RESERVED, 1);
Z7_AT(UserConfigBlock, _TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms, 2);
Z7_AT(UserConfigBlock, _TEMP_TEST_MEASUREMENT_ITERVAL_X128ms, 4);
Z7_AT(UserConfigBlock, _FLOW_NORMAL_MEASUREMENT_ITERVAL_X128ms, 6);
Z7_AT(UserConfigBlock, _MBUS_SELECTION_MEMORY_CONFIG, 8);
Z7_AT(UserConfigBlock, _STORED_A2_FIELD, 10);
Z7_AT(UserConfigBlock, _STORED_A3_FIELD, 11);
Z7_AT(UserConfigBlock, _TRANSPORT_MENU_CONFIG, 12);
Z7_AT(UserConfigBlock, _UART2_HOUR_CREDIT, 14);
Z7_AT(UserConfigBlock, _UART3_HOUR_CREDIT, 16);
Z7_AT(UserConfigBlock, _RTC_CLOCK_CALIBRATION, 18);
Z7_AT(UserConfigBlock, _Qp_selected_Index, 20);
Z7_AT(UserConfigBlock, _EXT_SWITCH, 21);
Z7_AT(UserConfigBlock, _Profile, 22);
Z7_AT(UserConfigBlock, _HW_CONFIG, 23);
Z7_AT(UserConfigBlock, _CRC_USER_CONFIG, 24);

Z7_AT(InfoABlock, _CRC_CONSTANTS, 0);
Z7_AT(InfoABlock, _UART0_HOUR_CREDIT, 2);
Z7_AT(InfoABlock, _UART1_HOUR_CREDIT, 4);
Z7_AT(InfoABlock, _TAR_CONFIG, 6);
Z7_AT(InfoABlock, _TARIFF_THRESHOLD1, 8);
Z7_AT(InfoABlock, _TARIFF_THRESHOLD2, 12);
Z7_AT(InfoABlock, _NEXT_SET_DAY, 16);
Z7_AT(InfoABlock, _NEXT_MONTH_DAY, 18);
Z7_AT(InfoABlock, _wr_en_mask_user, 20);
Z7_AT(InfoABlock, _wr_en_mask_test, 22);
Z7_AT(InfoABlock, _MENU_USER_HEAT_DISABLE, 24);
Z7_AT(InfoABlock, _MENU_MNF_MASK, 40);
Z7_AT(InfoABlock, _PIO_CFG, 56);
Z7_AT(InfoABlock, _PIO1_INC, 58);
Z7_AT(InfoABlock, _PIO2_INC, 60);
Z7_AT(InfoABlock, _PIO_P_DURATION, 62);
Z7_AT(InfoABlock, _MENU_USER_MASK, 64);
Z7_AT(InfoABlock, _BATTERY_LIFETIME, 80);
Z7_AT(InfoABlock, _PIO_CFG2, 84);
Z7_AT(InfoABlock, _TEST_FLOW2, 86);
Z7_AT(InfoABlock, _BROADCAST_DELAY, 90);
Z7_AT(InfoABlock, _DEVICE_FAB_NUMBR, 92);
Z7_AT(InfoABlock, _STORED_DEVICE_ID, 96);
Z7_AT(InfoABlock, _STORED_A0_FIELD, 100);
Z7_AT(InfoABlock, _STORED_A1_FIELD, 101);
Z7_AT(InfoABlock, _ENE_CFG, 102);
Z7_AT(InfoABlock, _FLOW_CFG, 103);
Z7_AT(InfoABlock, _PIO1_VIF, 104);
Z7_AT(InfoABlock, _PIO2_VIF, 108);
Z7_AT(InfoABlock, _DEV_MODEL, 112);
Z7_AT(InfoABlock, _DEV_MEDIUM, 123);
Z7_AT(InfoABlock, _TEST_RESULT, 124);
Z7_AT(InfoABlock, _KEY_STAT_NEW_FLASH, 125);
Z7_AT(InfoABlock, _CRC_INFOMEM_FLOAT, 126);

Z7_AT(InfoBBlock, _MBUS_DEFAULT_BAUDRATE, 0);
Z7_AT(InfoBBlock, _Slenkstis, 1);
Z7_AT(InfoBBlock, _ACAM_FIRE_CNT, 2);
Z7_AT(InfoBBlock, _MV_LEVEL, 3);
Z7_AT(InfoBBlock, _PWR_LEVEL, 4);
Z7_AT(InfoBBlock, _MANUF_LSB, 5);
Z7_AT(InfoBBlock, _MANUF_MSB, 6);
Z7_AT(InfoBBlock, _AntifreezCfg, 7);
Z7_AT(InfoBBlock, _MbusCfg, 8);
Z7_AT(InfoBBlock, _MEDIUM_TYPE, 9);
Z7_AT(InfoBBlock, D0, 10);
Z7_AT(InfoBBlock, _D3, 13);
Z7_AT(InfoBBlock, _O0, 14);
Z7_AT(InfoBBlock, _O3, 17);
Z7_AT(InfoBBlock, _MeterCFG, 18);
Z7_AT(InfoBBlock, _Fake, 19);
Z7_AT(InfoBBlock, _SDUMUL0, 20);
Z7_AT(InfoBBlock, _SDUMUL3, 23);

Z7_AT(OldTemperatureCalibration, R1_max, 0);
Z7_AT(OldTemperatureCalibration, R2_min, 12);
Z7_AT(OldTemperatureCalibration, Tx, 16);
Z7_AT(OldTemperatureCalibration, Ta, 32);
Z7_AT(OldTemperatureCalibration, Tb, 48);
Z7_AT(OldTemperatureCalibration, deltaT_start, 64);
Z7_AT(OldTemperatureCalibration, TemperatureMax, 80);
Z7_AT(OldTemperatureCalibration, EnergySettings, 84);
Z7_AT(OldTemperatureCalibration, TemperatureCrc, 86);

Z7_AT(OldMeterSettings2, CrcConstants, 0);
Z7_AT(OldMeterSettings2, TariffThreshold1, 8);
Z7_AT(OldMeterSettings2, YearReportingDay, 16);
Z7_AT(OldMeterSettings2, MENU_USER_HEAT_DISABLE, 24);
Z7_AT(OldMeterSettings2, MENU_MNF_MASK, 40);
Z7_AT(OldMeterSettings2, PIO_CFG, 56);
Z7_AT(OldMeterSettings2, PulseDuration, 62);
Z7_AT(OldMeterSettings2, MENU_USER_MASK, 64);
Z7_AT(OldMeterSettings2, BatteryLife, 80);
Z7_AT(OldMeterSettings2, FLOW_PIO_INC, 84);
Z7_AT(OldMeterSettings2, TEST_FLOW2, 86);
Z7_AT(OldMeterSettings2, BROADCAST_DELAY, 90);
Z7_AT(OldMeterSettings2, SerialNumber, 92);
Z7_AT(OldMeterSettings2, DeviceId, 96);
Z7_AT(OldMeterSettings2, OpticAddress, 100);
Z7_AT(OldMeterSettings2, MBusPrimaryAddress, 101);
Z7_AT(OldMeterSettings2, EnergyUnitId, 102);
Z7_AT(OldMeterSettings2, NominalFlowId, 103);
Z7_AT(OldMeterSettings2, PIO1_VIF, 104);
Z7_AT(OldMeterSettings2, PIO2_VIF, 108);
Z7_AT(OldMeterSettings2, DEV_MODEL, 112);
Z7_AT(OldMeterSettings2, Medium, 123);
Z7_AT(OldMeterSettings2, TestResult, 124);
Z7_AT(OldMeterSettings2, KEY_STAT_NEW_FLASH, 125);
Z7_AT(OldMeterSettings2, ParametersCrc, 126);

Z7_AT(OldMeterSettings1, MBusDefaultBaudRate, 0);
Z7_AT(OldMeterSettings1, MinimumSignalPower, 4);
Z7_AT(OldMeterSettings1, ManufacturerId, 5);
Z7_AT(OldMeterSettings1, AntifreezeKey, 7);
Z7_AT(OldMeterSettings1, MBusMode, 8);
Z7_AT(OldMeterSettings1, MEDIUM_TYPE, 9);
Z7_AT(OldMeterSettings1, AntifreezeMultiplier, 10);
Z7_AT(OldMeterSettings1, AntifreezeOffset, 14);
Z7_AT(OldMeterSettings1, MeterCFG, 18);
Z7_AT(OldMeterSettings1, Fake, 19);
Z7_AT(OldMeterSettings1, SF2PulseDivider, 20);
Z7_AT(OldMeterSettings1, Fake1, 24);

Z7_AT(OldFlowCalibration, Qa, 64);
Z7_AT(OldFlowCalibration, Qbt, 320);
Z7_AT(OldFlowCalibration, Qf, 384);
Z7_AT(OldFlowCalibration, RET, 404);
Z7_AT(OldFlowCalibration, T0_, 408);
Z7_AT(OldFlowCalibration, DELTA_T0, 412);
Z7_AT(OldFlowCalibration, fQmin, 414);
Z7_AT(OldFlowCalibration, fQmaxCheck, 430);
Z7_AT(OldFlowCalibration, Nowa2_inc, 434);
Z7_AT(OldFlowCalibration, Nowa2_factor, 436);
Z7_AT(OldFlowCalibration, Nowa2_VIF0, 440);
Z7_AT(OldFlowCalibration, Nowa2_VIF1, 441);
Z7_AT(OldFlowCalibration, PIO_Factor, 442);
Z7_AT(OldFlowCalibration, PIO_inc, 446);
Z7_AT(OldFlowCalibration, Counter_Factor, 448);
Z7_AT(OldFlowCalibration, Volume_VIF0, 452);
Z7_AT(OldFlowCalibration, ene_unit, 454);
Z7_AT(OldFlowCalibration, Nowa1_CFG_, 457);
Z7_AT(OldFlowCalibration, MBUS_factor, 458);
Z7_AT(OldFlowCalibration, Nowa1_inc, 462);
Z7_AT(OldFlowCalibration, Nowa1_factor, 464);
Z7_AT(OldFlowCalibration, Nowa1_VIF0, 468);
Z7_AT(OldFlowCalibration, PIO_Factor1, 470);
Z7_AT(OldFlowCalibration, PIO_inc1, 474);
Z7_AT(OldFlowCalibration, Counter_Factor1, 476);
Z7_AT(OldFlowCalibration, Energy_VIF0, 480);
Z7_AT(OldFlowCalibration, delta_n, 482);
Z7_AT(OldFlowCalibration, delta_n_, 483);
Z7_AT(OldFlowCalibration, CRC_FLOWCALIBRATION_, 484);

Z7_AT(RadioConfigBlock, Conf0, 0);
Z7_AT(RadioConfigBlock, Conf1, 1);
Z7_AT(RadioConfigBlock, Conf2, 2);
Z7_AT(RadioConfigBlock, Conf3, 4);
Z7_AT(RadioConfigBlock, Conf4, 5);
Z7_AT(RadioConfigBlock, Conf5, 7);
Z7_AT(RadioConfigBlock, Conf6, 8);
Z7_AT(RadioConfigBlock, Conf7, 24);
Z7_AT(RadioConfigBlock, Conf8, 25);
Z7_AT(RadioConfigBlock, Conf9, 26);
Z7_AT(RadioConfigBlock, Conf10, 28);
Z7_AT(RadioConfigBlock, RF_CRC, 30);
Z7_AT(RadioConfigBlock, Selects, 32);
Z7_AT(RadioVifDifBlock, VIFDIF, 1);

Z7_AT(Z8SupplementBlock, UG_start, 0);
Z7_AT(Z8SupplementBlock, pad, 5);
Z7_AT(Z8SupplementBlock, Fixed_amplitude, 6);
Z7_AT(Z8SupplementBlock, UG_start_ratio, 8);
Z7_AT(Z8SupplementBlock, Zero_calibration_value_count, 12);

#undef Z7_AT
