/*
 * Gives the driver one entry point each to the image checksum checks, the device-type setting, CSV
 * and configuration files, and telegram decoding. Most functions forward straight to the layer
 * below. LoadImageFile turns the load result code into a bool and a text, and DecodeTelegram finds
 * the frame's end and adapts the decoder's callback to a plain handler.
 */
#include "driver/driver_support.h"

#include "data/telegram_decoder.h"
#include "image/checksums.h"
#include "image/config_files.h"
#include "core/settings.h"

void CheckCurrentModelBlocks(ConfigurationImage &image, Notices *problems) {
  RepairInfoACrcs(&image, problems);
  CheckFlowCalibrationCrc(&image, problems);
  CheckTempCalibrationCrc(&image, problems);
  CheckUserConfigCrc(&image, problems);
}

void CheckOldModelBlocks(ConfigurationImage &image, Notices *problems) {
  CheckOldMeterSettingsCrc(&image, problems);
  CheckOldFlowCoefficientsCrc(&image, problems);
  CheckOldTemperatureCrc(&image, problems);
}

int ReadDeviceTypeSetting() {
  // Any stored value other than 1, a missing setting (default 0) included, reads as 0.
  return ReadIniInt(QStringLiteral("Prietaiso tipas"), 0) == 1 ? 1 : 0;
}

void WriteDeviceTypeSetting(int type) {
  WriteIniSetting(QStringLiteral("Prietaiso tipas"), type);
}

QString DriverDataFolder() {
  return ProgramDataFolder();
}

void WriteImageCsv(const QString &fileName, const ConfigurationImage &image) {
  StoreConfigurationCSV(fileName, image);
}

bool StoreImageFile(const QString &fileName, ConfigurationImage &image, int utcIndex, int batteryLifeTime,
                    QString *problem) {
  return StoreDeviceConfiguration(fileName, &image, utcIndex, QString::number(batteryLifeTime), problem);
}

bool LoadImageFile(const QString &fileName, ConfigurationImage &image, QString *error) {
  const int result = LoadConfiguration(fileName, &image);
  if (result != lrOK && error)
    *error = LoadResultText(result);
  return result == lrOK;
}

void DecodeTelegram(const QByteArray &frame, int tag,
                    const std::function<void(const DecodedTelegram &)> &handler) {
  if (frame.size() < 6)
    return;
  // Frames under six bytes never reach the handler. frame[1] is the L field, and the checksum
  // follows the four header bytes and L data bytes, so L = 3 gives end index 7.
  const int endIndex = uint8_t(frame[1]) + 4;
  DecodeMBusData(
      QByteArrayView(frame), endIndex, tag,
      [&handler](QObject *, const DecodedTelegram &record, int) -> uint8_t {
        if (handler)
          handler(record);
        return 0;
      },
      nullptr);
}
