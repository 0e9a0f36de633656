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

// The meter model the editor works for, kept in the setting "Prietaiso tipas".
enum tDeviceType : int { dvt_Z7 = 0, dvt_Z8 = 1 };
extern tDeviceType CurrentDeviceType;

// Model of the meter an image belongs to; selects the layout of MODEL. One byte in the image.
enum tDEVICE_MODELS : uint8_t { modelUnknown = 0, modelPLV06 = 1, modelKUVRA = 2, modelZ8 = 3 };

// Model strings as the meters store them.
inline constexpr char kModelNameZ7[] = "7ZROKLEZ";
inline constexpr char kModelNameZ8[] = "8ZROKLEZ";

#pragma pack(push, 1)

typedef char String11[10];

// ---- Block layout (modelKUVRA, modelZ8) ----

struct _TEMPCALIBRATION { // meter address 0x1000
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
  int8_t NOWA1_CFG;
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

struct _FLOWCALIBRATION { // meter address 0xFC00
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

struct _USER_CONFIG { // meter address 0x21000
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

struct _INFOA { // meter address 0x1080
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

struct _INFOB { // meter address 0x1058
  uint8_t _MBUS_DEFAULT_BAUDRATE;
  uint8_t _Slenkstis;
  uint8_t _ACAM_FIRE_CNT;
  uint8_t _MV_LEVEL;
  uint8_t _PWR_LEVEL;
  uint8_t _MANUF_LSB;
  uint8_t _MANUF_MSB;
  uint8_t _AntifreezCfg;
  uint8_t _MbusCfg;
  uint8_t _MEDIUM_TYPE;
  uint8_t __D0, _D1, _D2, _D3; // bytes of the float32 antifreeze multiplier
  uint8_t _O0, _O1, _O2, _O3;  // bytes of the float32 antifreeze offset
  uint8_t _MeterCFG;
  uint8_t _Fake;
  uint8_t _SDUMUL0, _SDUMUL1, _SDUMUL2, _SDUMUL3; // bytes of the float32 pulse divider
};

// Sixteen rows of 12 bytes; row r at meter address 0x20000 + 12 * r. Each row is the bit set of
// the data records of one telegram kind (row = selection code / 4096).
typedef uint8_t tMenuSelections[16][12];

// ---- Old layout (modelPLV06): same sizes and positions, other names ----

struct tTemperKoef { // meter address 0x1000, layout of _TEMPCALIBRATION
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
  float Temperatura_min;
  float Temperatura_max;
  uint16_t Energijos_nustatymai;
  uint16_t Temperaturos_CRC;
};

struct tSkaitiklioNustatimai2 { // meter address 0x1080, layout of _INFOA
  uint16_t Konstanciu_CRC;
  uint16_t OptikosValandosKreditai;
  uint16_t MbusValandosKreditai;
  uint16_t TarifuKonfiguracija;
  float TarifuSlenkstis1;
  float TarifuSlenkstis2;
  uint16_t MetuAtaskaitineDiena;
  uint16_t MenesioAtaskaitineDiena;
  uint16_t VartotojoParametras;
  uint16_t TestParametras;
  uint8_t MENU_USER_HEAT_DISABLE[16];
  uint8_t MENU_MNF_MASK[16];
  uint16_t PIO_CFG;
  uint16_t PIO1_INC;
  uint16_t PIO2_INC;
  uint16_t ImpulsTrukme;
  uint8_t MENU_USER_MASK[16];
  uint32_t Baterijos_trukme;
  uint16_t FLOW_PIO_INC;
  float TEST_FLOW2;
  uint16_t BROADCAST_DELAY;
  uint32_t PrietaisoNumeris;
  uint32_t PrietaisoID;
  uint8_t OptinesSasajosAdresas;
  uint8_t MbusSasajosAdresas;
  uint8_t EnergijosVienetuID;
  uint8_t SrautoNominaloID;
  uint32_t PIO1_VIF;
  uint32_t PIO2_VIF;
  uint8_t DEV_MODEL[11];
  uint8_t Medium;
  uint8_t TestavimoRezultatas;
  uint8_t KEY_STAT_NEW_FLASH;
  uint16_t Parametru_CRC_info;
};

struct tSkaitiklioNustatimai1 { // meter address 0x1058: _INFOB's 24 bytes and 16 more
  uint8_t Mbus_standartinis_greitis;
  uint8_t AptikimoSlenkstis;
  uint8_t zadinimoImpulsai;
  uint8_t AptikimoOfsetas;
  uint8_t MinimaliSignaloGalia;
  uint16_t Gamintojo_kodas;
  uint8_t Antifrizo_raktas;
  uint8_t Mbus_Moda;
  uint8_t MEDIUM_TYPE;
  float AntifrizoDaugiklis;
  float AntifrizoOfsetas;
  uint8_t MeterCFG;
  uint8_t Fake;
  float SF2_Impulsu_daliklis;
  uint8_t Fake1[16];
};

struct tSrautoKalibrKoef_V7_5 { // meter address 0xFC00, layout of _FLOWCALIBRATION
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

// Both layouts are reached directly (MODEL.INFOA, MODEL.TemperKoef); DEVICE_MODELS says which
// one holds. Bytes 742..943 have no meaning in the old layout.
union tMODEL {
  struct {
    _TEMPCALIBRATION TEMPCALIBRATION;
    _FLOWCALIBRATION FLOWCALIBRATION;
    _USER_CONFIG USER_CONFIG;
    _INFOA INFOA;
    _INFOB INFOB;
    tMenuSelections MenuSelections;
  };
  struct {
    tSkaitiklioNustatimai1 SkaitiklioNustatimai1;
    tSkaitiklioNustatimai2 SkaitiklioNustatimai2;
    tSrautoKalibrKoef_V7_5 SrautoKoeficientai;
    tTemperKoef TemperKoef;
  };
  uint8_t Raw[944];
};

// ---- Radio blocks ----

struct tRadioConfig { // meter address 0x8000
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

struct tRadioVIFDIF { // meter address 0x8080
  uint8_t Count;
  uint8_t VIFDIF[255];
};

struct tRadioMeterVIFDIF { // meter address 0x8180
  uint8_t VIFDIF[256];
};

struct tRADIO {
  tRadioConfig RadioConfig;           // 0x8000
  tRadioVIFDIF RadioVIFDIF;           // 0x8080
  tRadioMeterVIFDIF RadioMeterVIFDIF; // 0x8180
  int16_t DarnioKorekcija;            // 0x8280, radio frequency correction, kHz
};

// ---- Z8 supplement ----

struct _Z8_Qpapild_Koef { // meter address 0x19D8, Z8 meters only, no checksum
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

union tZ8 {
  _Z8_Qpapild_Koef Z8_Qpapild_Koef;
  uint8_t DUMMY[101];
};

// ---- The image ----

enum : int { kStoredRecSlots = 5, kStoredRecSlotSize = 261 };

struct tKUVRA_ConfigData {
  // Flags held as bytes (0 false, 1 true): a loaded file may carry any byte value here, which a
  // C++ bool could not hold.
  uint8_t DataExists; // a read has stored MenuSelections
  uint8_t RFExists;   // a read has stored the radio frequency correction
  uint32_t Version;
  String11 BuildTime; // decimal text, zero-terminated, at most 9 characters
  uint32_t DevicePCBNumber;
  tDEVICE_MODELS DEVICE_MODELS;
  char DeviceName[9]; // reversed model string, at most 8 characters and a zero
  tMODEL MODEL;
  tRADIO RADIO;
  uint32_t CorrectionTime1; // last configuration in adjustment mode
  uint32_t CorrectionTime2; // ... in service mode
  uint32_t CorrectionTime3; // ... in transport mode
  // Raw long frames from the 0x68 start byte: current, hour, day, month, year data.
  uint8_t StoredRecData[kStoredRecSlots][kStoredRecSlotSize];
  uint8_t UTCIndex;        // time correction to UTC, hours
  int32_t BatteryLifeTime; // years
  tZ8 Z8;
  uint16_t CRC16; // file checksum over bytes 0..2962, meaningful only in a stored file
};

#pragma pack(pop)

typedef tKUVRA_ConfigData *pKUVRA_ConfigData;

// The program's one current image, shared by the driver and the main window.
extern tKUVRA_ConfigData KUVRA_Config;

inline constexpr int kConfigImageSize = 2965;
inline constexpr int kFileCrcSpan = 2963; // bytes covered by CRC16

// Sets all 2965 bytes to zero (DEVICE_MODELS becomes modelUnknown).
void ClearConfigImage(tKUVRA_ConfigData &image);

// ---- Layout checks: every block size and every field offset ----

#define Z7_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

static_assert(sizeof(tKUVRA_ConfigData) == 2965);
static_assert(sizeof(String11) == 10);
static_assert(sizeof(tMODEL) == 944);
static_assert(sizeof(tRADIO) == 566);
static_assert(sizeof(tZ8) == 101);
static_assert(sizeof(_TEMPCALIBRATION) == 88);
static_assert(sizeof(_FLOWCALIBRATION) == 486);
static_assert(sizeof(t_DEVICE_CFG) == 68);
static_assert(sizeof(t_ENE_CFG) == 28);
static_assert(sizeof(_USER_CONFIG) == 26);
static_assert(sizeof(_INFOA) == 128);
static_assert(sizeof(_INFOB) == 24);
static_assert(sizeof(tMenuSelections) == 192);
static_assert(sizeof(tTemperKoef) == 88);
static_assert(sizeof(tSkaitiklioNustatimai2) == 128);
static_assert(sizeof(tSkaitiklioNustatimai1) == 40);
static_assert(sizeof(tSrautoKalibrKoef_V7_5) == 486);
static_assert(sizeof(tRadioConfig) == 52);
static_assert(sizeof(tRadioVIFDIF) == 256);
static_assert(sizeof(tRadioMeterVIFDIF) == 256);
static_assert(sizeof(_Z8_Qpapild_Koef) == 13);

Z7_AT(tKUVRA_ConfigData, DataExists, 0);
Z7_AT(tKUVRA_ConfigData, RFExists, 1);
Z7_AT(tKUVRA_ConfigData, Version, 2);
Z7_AT(tKUVRA_ConfigData, BuildTime, 6);
Z7_AT(tKUVRA_ConfigData, DevicePCBNumber, 16);
Z7_AT(tKUVRA_ConfigData, DEVICE_MODELS, 20);
Z7_AT(tKUVRA_ConfigData, DeviceName, 21);
Z7_AT(tKUVRA_ConfigData, MODEL, 30);
Z7_AT(tKUVRA_ConfigData, RADIO, 974);
Z7_AT(tKUVRA_ConfigData, CorrectionTime1, 1540);
Z7_AT(tKUVRA_ConfigData, CorrectionTime2, 1544);
Z7_AT(tKUVRA_ConfigData, CorrectionTime3, 1548);
Z7_AT(tKUVRA_ConfigData, StoredRecData, 1552);
Z7_AT(tKUVRA_ConfigData, UTCIndex, 2857);
Z7_AT(tKUVRA_ConfigData, BatteryLifeTime, 2858);
Z7_AT(tKUVRA_ConfigData, Z8, 2862);
Z7_AT(tKUVRA_ConfigData, CRC16, 2963);

// Image offsets of the blocks (MODEL starts at 30, RADIO at 974).
Z7_AT(tKUVRA_ConfigData, MODEL.TEMPCALIBRATION, 30);
Z7_AT(tKUVRA_ConfigData, MODEL.FLOWCALIBRATION, 118);
Z7_AT(tKUVRA_ConfigData, MODEL.USER_CONFIG, 604);
Z7_AT(tKUVRA_ConfigData, MODEL.INFOA, 630);
Z7_AT(tKUVRA_ConfigData, MODEL.INFOB, 758);
Z7_AT(tKUVRA_ConfigData, MODEL.MenuSelections, 782);
Z7_AT(tKUVRA_ConfigData, MODEL.SkaitiklioNustatimai1, 30);
Z7_AT(tKUVRA_ConfigData, MODEL.SkaitiklioNustatimai2, 70);
Z7_AT(tKUVRA_ConfigData, MODEL.SrautoKoeficientai, 198);
Z7_AT(tKUVRA_ConfigData, MODEL.TemperKoef, 684);
Z7_AT(tKUVRA_ConfigData, RADIO.RadioConfig, 974);
Z7_AT(tKUVRA_ConfigData, RADIO.RadioVIFDIF, 1026);
Z7_AT(tKUVRA_ConfigData, RADIO.RadioMeterVIFDIF, 1282);
Z7_AT(tKUVRA_ConfigData, RADIO.DarnioKorekcija, 1538);
Z7_AT(tKUVRA_ConfigData, Z8.Z8_Qpapild_Koef, 2862);
// Fields that the chains, checks and editor address directly.
Z7_AT(tKUVRA_ConfigData, MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG, 616);
Z7_AT(tKUVRA_ConfigData, MODEL.USER_CONFIG._CRC_USER_CONFIG, 628);
Z7_AT(tKUVRA_ConfigData, MODEL.INFOA._DEVICE_FAB_NUMBR, 722);
Z7_AT(tKUVRA_ConfigData, MODEL.INFOA._DEV_MODEL, 742);
Z7_AT(tKUVRA_ConfigData, MODEL.INFOA._KEY_STAT_NEW_FLASH, 755);
Z7_AT(tKUVRA_ConfigData, MODEL.INFOA._CRC_INFOMEM_FLOAT, 756);
Z7_AT(tKUVRA_ConfigData, MODEL.FLOWCALIBRATION._CRC_FLOWCALIBRATION, 602);
Z7_AT(tKUVRA_ConfigData, MODEL.TEMPCALIBRATION._CRC_TEMPCALIBRATION, 116);
Z7_AT(tKUVRA_ConfigData, RADIO.RadioConfig.Selects, 1006);

Z7_AT(_TEMPCALIBRATION, _R1_REF1, 0);
Z7_AT(_TEMPCALIBRATION, _R1_REF2, 4);
Z7_AT(_TEMPCALIBRATION, _R2_REF1, 8);
Z7_AT(_TEMPCALIBRATION, _R2_REF2, 12);
Z7_AT(_TEMPCALIBRATION, _Tx, 16);
Z7_AT(_TEMPCALIBRATION, _Ta, 32);
Z7_AT(_TEMPCALIBRATION, _Tb, 48);
Z7_AT(_TEMPCALIBRATION, _T_DIFF_START, 64);
Z7_AT(_TEMPCALIBRATION, _T_DIFF_MIN, 68);
Z7_AT(_TEMPCALIBRATION, _T_DIFF_MAX, 72);
Z7_AT(_TEMPCALIBRATION, _TEMP_MIN, 76);
Z7_AT(_TEMPCALIBRATION, _TEMP_MAX, 80);
Z7_AT(_TEMPCALIBRATION, _CALC_CFG, 84);
Z7_AT(_TEMPCALIBRATION, _CRC_TEMPCALIBRATION, 86);

Z7_AT(_FLOWCALIBRATION, _Qx, 0);
Z7_AT(_FLOWCALIBRATION, _Qa, 64);
Z7_AT(_FLOWCALIBRATION, _Qb, 128);
Z7_AT(_FLOWCALIBRATION, _Qxt, 192);
Z7_AT(_FLOWCALIBRATION, _Qat, 256);
Z7_AT(_FLOWCALIBRATION, _Qbt, 320);
Z7_AT(_FLOWCALIBRATION, _Qf, 384);
Z7_AT(_FLOWCALIBRATION, _QfT, 388);
Z7_AT(_FLOWCALIBRATION, _Qz, 392);
Z7_AT(_FLOWCALIBRATION, _QzT, 396);
Z7_AT(_FLOWCALIBRATION, _RE, 400);
Z7_AT(_FLOWCALIBRATION, _RET, 404);
Z7_AT(_FLOWCALIBRATION, _T0_, 408);
Z7_AT(_FLOWCALIBRATION, _DELTA_T0, 412);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG, 414);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.FLOW_QMIN, 414);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.FLOW_QP, 418);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.FLOW_QMAX, 422);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.FLOW_QMIN_CHECK, 426);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.FLOW_QMAX_CHECK, 430);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.DUMMY, 434);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.NOWA2_FACTOR, 436);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.NOWA2_VIF, 440);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.PIO_FACTOR, 442);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.PIO_INC, 446);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.COUNTER_FACTOR, 448);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.VOLUME_VIF, 452);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.ENE_UNIT, 454);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.LCD_CFG, 455);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.NOWA1_CFG, 456);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.NOWA1_CFG_pad, 457);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.MBUS_FACTOR, 458);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.DUMMY_1, 462);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.DUMMY_2, 464);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.DUMMY_3, 468);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.PIO_FACTOR, 470);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.PIO_INC, 474);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.COUNTER_FACTOR, 476);
Z7_AT(_FLOWCALIBRATION, _DEVICE_CFG.ene_cfg.ENERGY_VIF, 480);
Z7_AT(_FLOWCALIBRATION, _MEDIUM_TYPE_, 482);
Z7_AT(_FLOWCALIBRATION, _DUMMY_, 483);
Z7_AT(_FLOWCALIBRATION, _CRC_FLOWCALIBRATION, 484);

Z7_AT(_USER_CONFIG, _METER_POWER_SOURCE_IS_EXTERNAL, 0);
Z7_AT(_USER_CONFIG, _RESERVED, 1);
Z7_AT(_USER_CONFIG, _TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms, 2);
Z7_AT(_USER_CONFIG, _TEMP_TEST_MEASUREMENT_ITERVAL_X128ms, 4);
Z7_AT(_USER_CONFIG, _FLOW_NORMAL_MEASUREMENT_ITERVAL_X128ms, 6);
Z7_AT(_USER_CONFIG, _MBUS_SELECTION_MEMORY_CONFIG, 8);
Z7_AT(_USER_CONFIG, _STORED_A2_FIELD, 10);
Z7_AT(_USER_CONFIG, _STORED_A3_FIELD, 11);
Z7_AT(_USER_CONFIG, _TRANSPORT_MENU_CONFIG, 12);
Z7_AT(_USER_CONFIG, _UART2_HOUR_CREDIT, 14);
Z7_AT(_USER_CONFIG, _UART3_HOUR_CREDIT, 16);
Z7_AT(_USER_CONFIG, _RTC_CLOCK_CALIBRATION, 18);
Z7_AT(_USER_CONFIG, _Qp_selected_Index, 20);
Z7_AT(_USER_CONFIG, _EXT_SWITCH, 21);
Z7_AT(_USER_CONFIG, _Profile, 22);
Z7_AT(_USER_CONFIG, _HW_CONFIG, 23);
Z7_AT(_USER_CONFIG, _CRC_USER_CONFIG, 24);

Z7_AT(_INFOA, _CRC_CONSTANTS, 0);
Z7_AT(_INFOA, _UART0_HOUR_CREDIT, 2);
Z7_AT(_INFOA, _UART1_HOUR_CREDIT, 4);
Z7_AT(_INFOA, _TAR_CONFIG, 6);
Z7_AT(_INFOA, _TARIFF_THRESHOLD1, 8);
Z7_AT(_INFOA, _TARIFF_THRESHOLD2, 12);
Z7_AT(_INFOA, _NEXT_SET_DAY, 16);
Z7_AT(_INFOA, _NEXT_MONTH_DAY, 18);
Z7_AT(_INFOA, _wr_en_mask_user, 20);
Z7_AT(_INFOA, _wr_en_mask_test, 22);
Z7_AT(_INFOA, _MENU_USER_HEAT_DISABLE, 24);
Z7_AT(_INFOA, _MENU_MNF_MASK, 40);
Z7_AT(_INFOA, _PIO_CFG, 56);
Z7_AT(_INFOA, _PIO1_INC, 58);
Z7_AT(_INFOA, _PIO2_INC, 60);
Z7_AT(_INFOA, _PIO_P_DURATION, 62);
Z7_AT(_INFOA, _MENU_USER_MASK, 64);
Z7_AT(_INFOA, _BATTERY_LIFETIME, 80);
Z7_AT(_INFOA, _PIO_CFG2, 84);
Z7_AT(_INFOA, _TEST_FLOW2, 86);
Z7_AT(_INFOA, _BROADCAST_DELAY, 90);
Z7_AT(_INFOA, _DEVICE_FAB_NUMBR, 92);
Z7_AT(_INFOA, _STORED_DEVICE_ID, 96);
Z7_AT(_INFOA, _STORED_A0_FIELD, 100);
Z7_AT(_INFOA, _STORED_A1_FIELD, 101);
Z7_AT(_INFOA, _ENE_CFG, 102);
Z7_AT(_INFOA, _FLOW_CFG, 103);
Z7_AT(_INFOA, _PIO1_VIF, 104);
Z7_AT(_INFOA, _PIO2_VIF, 108);
Z7_AT(_INFOA, _DEV_MODEL, 112);
Z7_AT(_INFOA, _DEV_MEDIUM, 123);
Z7_AT(_INFOA, _TEST_RESULT, 124);
Z7_AT(_INFOA, _KEY_STAT_NEW_FLASH, 125);
Z7_AT(_INFOA, _CRC_INFOMEM_FLOAT, 126);

Z7_AT(_INFOB, _MBUS_DEFAULT_BAUDRATE, 0);
Z7_AT(_INFOB, _Slenkstis, 1);
Z7_AT(_INFOB, _ACAM_FIRE_CNT, 2);
Z7_AT(_INFOB, _MV_LEVEL, 3);
Z7_AT(_INFOB, _PWR_LEVEL, 4);
Z7_AT(_INFOB, _MANUF_LSB, 5);
Z7_AT(_INFOB, _MANUF_MSB, 6);
Z7_AT(_INFOB, _AntifreezCfg, 7);
Z7_AT(_INFOB, _MbusCfg, 8);
Z7_AT(_INFOB, _MEDIUM_TYPE, 9);
Z7_AT(_INFOB, __D0, 10);
Z7_AT(_INFOB, _D3, 13);
Z7_AT(_INFOB, _O0, 14);
Z7_AT(_INFOB, _O3, 17);
Z7_AT(_INFOB, _MeterCFG, 18);
Z7_AT(_INFOB, _Fake, 19);
Z7_AT(_INFOB, _SDUMUL0, 20);
Z7_AT(_INFOB, _SDUMUL3, 23);

Z7_AT(tTemperKoef, R1_max, 0);
Z7_AT(tTemperKoef, R2_min, 12);
Z7_AT(tTemperKoef, Tx, 16);
Z7_AT(tTemperKoef, Ta, 32);
Z7_AT(tTemperKoef, Tb, 48);
Z7_AT(tTemperKoef, deltaT_start, 64);
Z7_AT(tTemperKoef, Temperatura_max, 80);
Z7_AT(tTemperKoef, Energijos_nustatymai, 84);
Z7_AT(tTemperKoef, Temperaturos_CRC, 86);

Z7_AT(tSkaitiklioNustatimai2, Konstanciu_CRC, 0);
Z7_AT(tSkaitiklioNustatimai2, TarifuSlenkstis1, 8);
Z7_AT(tSkaitiklioNustatimai2, MetuAtaskaitineDiena, 16);
Z7_AT(tSkaitiklioNustatimai2, MENU_USER_HEAT_DISABLE, 24);
Z7_AT(tSkaitiklioNustatimai2, MENU_MNF_MASK, 40);
Z7_AT(tSkaitiklioNustatimai2, PIO_CFG, 56);
Z7_AT(tSkaitiklioNustatimai2, ImpulsTrukme, 62);
Z7_AT(tSkaitiklioNustatimai2, MENU_USER_MASK, 64);
Z7_AT(tSkaitiklioNustatimai2, Baterijos_trukme, 80);
Z7_AT(tSkaitiklioNustatimai2, FLOW_PIO_INC, 84);
Z7_AT(tSkaitiklioNustatimai2, TEST_FLOW2, 86);
Z7_AT(tSkaitiklioNustatimai2, BROADCAST_DELAY, 90);
Z7_AT(tSkaitiklioNustatimai2, PrietaisoNumeris, 92);
Z7_AT(tSkaitiklioNustatimai2, PrietaisoID, 96);
Z7_AT(tSkaitiklioNustatimai2, OptinesSasajosAdresas, 100);
Z7_AT(tSkaitiklioNustatimai2, MbusSasajosAdresas, 101);
Z7_AT(tSkaitiklioNustatimai2, EnergijosVienetuID, 102);
Z7_AT(tSkaitiklioNustatimai2, SrautoNominaloID, 103);
Z7_AT(tSkaitiklioNustatimai2, PIO1_VIF, 104);
Z7_AT(tSkaitiklioNustatimai2, PIO2_VIF, 108);
Z7_AT(tSkaitiklioNustatimai2, DEV_MODEL, 112);
Z7_AT(tSkaitiklioNustatimai2, Medium, 123);
Z7_AT(tSkaitiklioNustatimai2, TestavimoRezultatas, 124);
Z7_AT(tSkaitiklioNustatimai2, KEY_STAT_NEW_FLASH, 125);
Z7_AT(tSkaitiklioNustatimai2, Parametru_CRC_info, 126);

Z7_AT(tSkaitiklioNustatimai1, Mbus_standartinis_greitis, 0);
Z7_AT(tSkaitiklioNustatimai1, MinimaliSignaloGalia, 4);
Z7_AT(tSkaitiklioNustatimai1, Gamintojo_kodas, 5);
Z7_AT(tSkaitiklioNustatimai1, Antifrizo_raktas, 7);
Z7_AT(tSkaitiklioNustatimai1, Mbus_Moda, 8);
Z7_AT(tSkaitiklioNustatimai1, MEDIUM_TYPE, 9);
Z7_AT(tSkaitiklioNustatimai1, AntifrizoDaugiklis, 10);
Z7_AT(tSkaitiklioNustatimai1, AntifrizoOfsetas, 14);
Z7_AT(tSkaitiklioNustatimai1, MeterCFG, 18);
Z7_AT(tSkaitiklioNustatimai1, Fake, 19);
Z7_AT(tSkaitiklioNustatimai1, SF2_Impulsu_daliklis, 20);
Z7_AT(tSkaitiklioNustatimai1, Fake1, 24);

Z7_AT(tSrautoKalibrKoef_V7_5, Qa, 64);
Z7_AT(tSrautoKalibrKoef_V7_5, Qbt, 320);
Z7_AT(tSrautoKalibrKoef_V7_5, Qf, 384);
Z7_AT(tSrautoKalibrKoef_V7_5, RET, 404);
Z7_AT(tSrautoKalibrKoef_V7_5, T0_, 408);
Z7_AT(tSrautoKalibrKoef_V7_5, DELTA_T0, 412);
Z7_AT(tSrautoKalibrKoef_V7_5, fQmin, 414);
Z7_AT(tSrautoKalibrKoef_V7_5, fQmaxCheck, 430);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa2_inc, 434);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa2_factor, 436);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa2_VIF0, 440);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa2_VIF1, 441);
Z7_AT(tSrautoKalibrKoef_V7_5, PIO_Factor, 442);
Z7_AT(tSrautoKalibrKoef_V7_5, PIO_inc, 446);
Z7_AT(tSrautoKalibrKoef_V7_5, Counter_Factor, 448);
Z7_AT(tSrautoKalibrKoef_V7_5, Volume_VIF0, 452);
Z7_AT(tSrautoKalibrKoef_V7_5, ene_unit, 454);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa1_CFG_, 457);
Z7_AT(tSrautoKalibrKoef_V7_5, MBUS_factor, 458);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa1_inc, 462);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa1_factor, 464);
Z7_AT(tSrautoKalibrKoef_V7_5, Nowa1_VIF0, 468);
Z7_AT(tSrautoKalibrKoef_V7_5, PIO_Factor1, 470);
Z7_AT(tSrautoKalibrKoef_V7_5, PIO_inc1, 474);
Z7_AT(tSrautoKalibrKoef_V7_5, Counter_Factor1, 476);
Z7_AT(tSrautoKalibrKoef_V7_5, Energy_VIF0, 480);
Z7_AT(tSrautoKalibrKoef_V7_5, delta_n, 482);
Z7_AT(tSrautoKalibrKoef_V7_5, delta_n_, 483);
Z7_AT(tSrautoKalibrKoef_V7_5, CRC_FLOWCALIBRATION_, 484);

Z7_AT(tRadioConfig, Conf0, 0);
Z7_AT(tRadioConfig, Conf1, 1);
Z7_AT(tRadioConfig, Conf2, 2);
Z7_AT(tRadioConfig, Conf3, 4);
Z7_AT(tRadioConfig, Conf4, 5);
Z7_AT(tRadioConfig, Conf5, 7);
Z7_AT(tRadioConfig, Conf6, 8);
Z7_AT(tRadioConfig, Conf7, 24);
Z7_AT(tRadioConfig, Conf8, 25);
Z7_AT(tRadioConfig, Conf9, 26);
Z7_AT(tRadioConfig, Conf10, 28);
Z7_AT(tRadioConfig, RF_CRC, 30);
Z7_AT(tRadioConfig, Selects, 32);
Z7_AT(tRadioVIFDIF, VIFDIF, 1);

Z7_AT(_Z8_Qpapild_Koef, UG_start, 0);
Z7_AT(_Z8_Qpapild_Koef, pad, 5);
Z7_AT(_Z8_Qpapild_Koef, Fixed_amplitude, 6);
Z7_AT(_Z8_Qpapild_Koef, UG_start_ratio, 8);
Z7_AT(_Z8_Qpapild_Koef, Zero_calibration_value_count, 12);

#undef Z7_AT
