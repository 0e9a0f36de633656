#include "meterimage.h"

#include "image/checksums.h"
#include "image/memory_map.h"

#include <cstring>

// The block names are the meter's own; "Qpapild_Koef" (Lithuanian) is the flow supplement
// factors, "DarnioKorekcija" the radio frequency correction.
const std::array<MeterBlock, 12> kMeterBlocks = {{
    {"TEMPCALIBRATION", MeterItemAddress(MeterItem::TempCalibration),
     MeterItemSize(MeterItem::TempCalibration), offsetof(ConfigurationImage, MODEL.TEMPCALIBRATION), false},
    {"FLOWCALIBRATION", MeterItemAddress(MeterItem::FlowCalibration),
     MeterItemSize(MeterItem::FlowCalibration), offsetof(ConfigurationImage, MODEL.FLOWCALIBRATION), false},
    {"Z8_Qpapild_Koef", MeterItemAddress(MeterItem::Z8FlowSupplement),
     MeterItemSize(MeterItem::Z8FlowSupplement), offsetof(ConfigurationImage, Z8.FlowSupplement), true},
    {"USER_CONFIG", MeterItemAddress(MeterItem::UserConfig), MeterItemSize(MeterItem::UserConfig),
     offsetof(ConfigurationImage, MODEL.USER_CONFIG), false},
    {"INFOA", MeterItemAddress(MeterItem::InfoA), MeterItemSize(MeterItem::InfoA),
     offsetof(ConfigurationImage, MODEL.INFOA), false},
    {"INFOB", MeterItemAddress(MeterItem::InfoB), MeterItemSize(MeterItem::InfoB),
     offsetof(ConfigurationImage, MODEL.INFOB), false},
    {"MenuSelections", MeterItemAddress(MeterItem::MenuSelections), MeterItemSize(MeterItem::MenuSelections),
     offsetof(ConfigurationImage, MODEL.MenuSelections), false},
    {"CorrectionTimes", MeterItemAddress(MeterItem::CorrectionTimes),
     MeterItemSize(MeterItem::CorrectionTimes), offsetof(ConfigurationImage, CorrectionTime1), false},
    {"RadioConfig", MeterItemAddress(MeterItem::RadioConfig), MeterItemSize(MeterItem::RadioConfig),
     offsetof(ConfigurationImage, RADIO.RadioConfig), false},
    {"RadioVIFDIF", MeterItemAddress(MeterItem::RadioVifDif), MeterItemSize(MeterItem::RadioVifDif),
     offsetof(ConfigurationImage, RADIO.RadioVIFDIF), false},
    {"RadioMeterVIFDIF", MeterItemAddress(MeterItem::RadioMeterVifDif),
     MeterItemSize(MeterItem::RadioMeterVifDif), offsetof(ConfigurationImage, RADIO.RadioMeterVIFDIF), false},
    {"DarnioKorekcija", MeterItemAddress(MeterItem::RadioFrequency), MeterItemSize(MeterItem::RadioFrequency),
     offsetof(ConfigurationImage, RADIO.FrequencyCorrection), false},
}};

uint32_t MeterSeconds(const QDateTime &t) {
  const QDateTime epoch(QDate(2000, 1, 1), QTime(0, 0), t.timeSpec());
  const qint64 s = epoch.secsTo(t);
  return s < 0 ? 0 : uint32_t(s);
}

MeterModel ModelOfImage(const ConfigurationImage &image) {
  const uint8_t *field = image.MODEL.INFOA._DEV_MODEL;
  const int n = field[0] <= 10 ? field[0] : 10;
  const QByteArray name(reinterpret_cast<const char *>(field + 1), n);
  return image.DEVICE_MODELS == modelZ8 || name == kModelNameZ8 ? MeterModel::Z8 : MeterModel::Z7;
}

namespace {

void SetFloatBytes(uint8_t *bytes, float value) {
  std::memcpy(bytes, &value, 4);
}

void FillTempCalibration(TemperatureCalibrationBlock &t) {
  // Pt1000 sensors: reference resistances at 0 and 100 degrees, four-point corrections.
  t._R1_REF1 = 1000.0f;
  t._R1_REF2 = 1385.06f;
  t._R2_REF1 = 1000.0f;
  t._R2_REF2 = 1385.06f;
  const float tx[4] = {10.0f, 40.0f, 80.0f, 150.0f};
  for (int i = 0; i < 4; ++i) {
    t._Tx[i] = tx[i];
    t._Ta[i] = 1.0f + 0.0002f * float(i);
    t._Tb[i] = -0.01f * float(i);
  }
  t._T_DIFF_START = 0.2f;
  t._T_DIFF_MIN = 3.0f;
  t._T_DIFF_MAX = 150.0f;
  t._TEMP_MIN = 2.0f;
  t._TEMP_MAX = 150.0f;
  t._CALC_CFG = 0x0001;
}

void FillFlowCalibration(FlowCalibrationBlock &f, MeterModel model) {
  const float qp = model == MeterModel::Z8 ? 1.5f : 0.6f;
  for (int i = 0; i < 16; ++i) {
    // Calibration points from 1 % to 200 % of the permanent flow rate.
    const float q = qp * (0.01f + 1.99f * float(i) / 15.0f);
    f._Qx[i] = q;
    // The corrected flow is Qx * (Qa * Qx + Qb): a sound meter has Qa near 0 and Qb near 1. These
    // leave errors of about +1.5 % at the smallest flow, 0 at the middle and -1 % at the largest.
    f._Qa[i] = 0.0f;
    f._Qb[i] = 1.0f / (1.0f + 0.015f * float(8 - i) / 8.0f);
    f._Qxt[i] = q;
    f._Qat[i] = 0.0f;
    f._Qbt[i] = 1.0f / (1.0f + 0.01f * float(8 - i) / 8.0f);
  }
  f._Qf = 1.0f;
  f._QfT = 1.0f;
  f._Qz = 0.0005f;
  f._QzT = 0.0005f;
  f._RE = 1.0f;
  f._RET = 1.0f;
  f._T0_ = 12040;
  f._DELTA_T0 = -3;
  t_DEVICE_CFG &d = f._DEVICE_CFG;
  d.FLOW_QMIN = qp / 100.0f;
  d.FLOW_QP = qp;
  d.FLOW_QMAX = qp * 2.0f;
  d.FLOW_QMIN_CHECK = qp / 200.0f;
  d.FLOW_QMAX_CHECK = qp * 2.5f;
  d.DUMMY = 0;
  d.NOWA2_FACTOR = 1.0f;
  d.NOWA2_VIF[0] = 0x13;
  d.NOWA2_VIF[1] = 0;
  d.PIO_FACTOR = 1.0f;
  d.PIO_INC = 10;
  d.COUNTER_FACTOR = 1.0f;
  d.VOLUME_VIF[0] = 0x13; // litres
  d.VOLUME_VIF[1] = 0;
  d.ene_cfg.ENE_UNIT = 0; // kWh
  d.ene_cfg.LCD_CFG = 0;
  d.ene_cfg.NOWA1_CFG = 0;
  d.ene_cfg.MBUS_FACTOR = 1.0f;
  d.ene_cfg.PIO_FACTOR = 1.0f;
  d.ene_cfg.PIO_INC = 1;
  d.ene_cfg.COUNTER_FACTOR = 1.0f;
  // Energy register code as the configurator offers it: 1 kWh per count (VIF 06, no extension).
  d.ene_cfg.ENERGY_VIF[0] = 0x06;
  d.ene_cfg.ENERGY_VIF[1] = 0x00;
  f._MEDIUM_TYPE_ = 0;
}

void FillUserConfig(UserConfigBlock &u) {
  u._METER_POWER_SOURCE_IS_EXTERNAL = 0;
  u._TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms = 235; // about 30 s
  u._TEMP_TEST_MEASUREMENT_ITERVAL_X128ms = 16;
  u._FLOW_NORMAL_MEASUREMENT_ITERVAL_X128ms = 8;
  u._TRANSPORT_MENU_CONFIG = 0; // in service, not in transport
  u._Qp_selected_Index = 2;
  u._EXT_SWITCH = 0x04; // credits of M-Bus interface 1 switched on
  u._HW_CONFIG = 0x01;  // radio fitted
}

void FillInfoA(InfoABlock &a, MeterModel model) {
  a._UART0_HOUR_CREDIT = 30;
  a._UART1_HOUR_CREDIT = 60;
  a._TAR_CONFIG = 0;
  a._NEXT_SET_DAY = (6 << 8) | 1; // 1 June
  a._NEXT_MONTH_DAY = 1;
  a._wr_en_mask_user = 0x00FF;
  a._wr_en_mask_test = 0xFFFF;
  a._PIO_CFG = 0x0000; // both channels: input, volume
  a._PIO1_INC = 1;     // 1 litre a pulse: VIF 13 with increment 1
  a._PIO2_INC = 1;
  a._PIO_P_DURATION = 100;
  for (int i = 0; i < 4; ++i)
    a._MENU_USER_MASK[i] = 0xFF;
  a._BATTERY_LIFETIME = 10u * 31536000u; // ten years in seconds
  a._PIO_CFG2 = 0x0003;                  // both pulse channels on
  a._TEST_FLOW2 = model == MeterModel::Z8 ? 1.5f : 0.6f;
  const uint8_t number[4] = {0x78, 0x56, 0x34, 0x12}; // 12345678
  std::memcpy(a._DEVICE_FAB_NUMBR, number, 4);
  std::memcpy(a._STORED_DEVICE_ID, number, 4);
  a._STORED_A0_FIELD = 0;
  a._STORED_A1_FIELD = 0;
  a._ENE_CFG = 0x81; // kWh
  a._FLOW_CFG = model == MeterModel::Z8 ? 3 : 2;
  a._PIO1_VIF[0] = 0x13; // litres
  a._PIO2_VIF[0] = 0x13;
  const QByteArray name = model == MeterModel::Z8 ? kModelNameZ8 : kModelNameZ7;
  a._DEV_MODEL[0] = uint8_t(name.size()); // count byte, then the name
  std::memcpy(a._DEV_MODEL + 1, name.constData(), size_t(name.size()));
  a._DEV_MEDIUM = 0x04; // heat
  a._TEST_RESULT = 1;
  a._KEY_STAT_NEW_FLASH = 0; // locked
}

void FillInfoB(InfoBBlock &b) {
  b._MBUS_DEFAULT_BAUDRATE = 0x33; // both M-Bus interfaces 2400 Bd, even parity
  b._Slenkstis = 40;
  b._ACAM_FIRE_CNT = 8;
  b._MV_LEVEL = 10;
  b._PWR_LEVEL = 20;
  b._MANUF_LSB = 0xB6;
  b._MANUF_MSB = 0x2E;
  b._MEDIUM_TYPE = 0; // water
  SetFloatBytes(&b.D0, 1.0f);
  SetFloatBytes(&b._O0, 0.0f);
  SetFloatBytes(&b._SDUMUL0, 1.0f);
}

void FillMenuSelections(MenuSelectionTable &m) {
  // Current data: every record from the date to the temperature difference, the serial number
  // and the CRC (the configurator's lists keep their check marks in bytes 1, 9, 10 and 11).
  m[0][11] = 0xFF;
  m[0][10] = 0xFF;
  m[0][9] = 0x80;
  m[0][1] = 0x03;
  // Hour, day, month and year data: date, averages, working time, heating energy, volume, CRC.
  for (int row : {6, 3, 4, 2}) {
    m[row][9] = 0xC7;
    m[row][5] = 0xC4;
    m[row][1] = 0x01;
  }
}

void FillRadio(RadioBlocks &r) {
  r.RadioConfig.Conf0 = 1;
  r.RadioConfig.Conf2 = 0x0FFF; // every month
  r.RadioConfig.Conf4 = 900;    // sending interval, s
  r.RadioConfig.Conf9 = 3600;   // sending interval outside the selected hours, s
  r.RadioConfig.Conf7 = 0;
  // The radio telegram as the configurator stores it for a new meter: the current data with date
  // and time, heating energy and volume, sent every 200 minutes; an 11-byte block followed by the
  // selection descriptors of its records.
  const uint32_t selects[5] = {0x221, 0, 0, 0, 0};
  for (int i = 0; i < 5; ++i)
    r.RadioConfig.Selects[i] = selects[i];
  const QByteArray headers =
      QByteArray::fromHex("04 6D 00 00 00 00  04 86 3B 00 00 00 00  04 13 00 00 00 00");
  const QByteArray meter = QByteArray::fromHex("07 FF 40 C1 14 50 00 A1 00 00 00"
                                               "C8 FF 7F 04 6D  C8 0F FE 3B  C8 FF 7F 04 13");
  r.RadioVIFDIF.Count = 0; // telegram configuration switched off
  std::memcpy(r.RadioVIFDIF.VIFDIF, headers.constData(), size_t(headers.size()));
  std::memcpy(r.RadioMeterVIFDIF.VIFDIF, meter.constData(), size_t(meter.size()));
  r.FrequencyCorrection = -3;
}

void FillZ8(Z8SupplementBlock &z) {
  z.UG_start = 20;
  z.UG_step = 2;
  z.Min_power = 30;
  z.ultra_stop_cnt = 3;
  z.ultra_stop_start = 10;
  z.Fixed_amplitude = 512;
  z.UG_start_ratio = 4;
  z.UG_step_ratio = 1;
  z.Dac_change_threshold = 5;
  z.power_change_threshold = 5;
  z.Zero_calibration_value_count = 16;
}

} // namespace

ConfigurationImage DefaultMeterImage(MeterModel model) {
  ConfigurationImage image;
  ClearConfigImage(image);
  image.DataExists = 1;
  image.RFExists = 1;
  std::memcpy(image.BuildTime, "241105093", 9);
  image.DEVICE_MODELS = model == MeterModel::Z8 ? modelZ8 : modelKUVRA;
  std::memcpy(image.DeviceName, model == MeterModel::Z8 ? kModelNameZ8 : kModelNameZ7, 8);
  FillTempCalibration(image.MODEL.TEMPCALIBRATION);
  FillFlowCalibration(image.MODEL.FLOWCALIBRATION, model);
  FillUserConfig(image.MODEL.USER_CONFIG);
  FillInfoA(image.MODEL.INFOA, model);
  FillInfoB(image.MODEL.INFOB);
  FillMenuSelections(image.MODEL.MenuSelections);
  FillRadio(image.RADIO);
  if (model == MeterModel::Z8)
    FillZ8(image.Z8.FlowSupplement);
  const QDateTime adjusted(QDate(2024, 11, 20), QTime(8, 15));
  image.CorrectionTime1 = MeterSeconds(adjusted);
  image.CorrectionTime2 = 0;
  image.CorrectionTime3 = MeterSeconds(adjusted.addDays(1));
  image.UTCIndex = 2;
  image.BatteryLifeTime = 10;
  RepairInfoACrcs(&image);
  CheckFlowCalibrationCrc(&image);
  CheckTempCalibrationCrc(&image);
  CheckUserConfigCrc(&image);
  return image;
}
