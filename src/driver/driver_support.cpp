#include "driver/driver_support.h"

#include "data/mbusobject.h"
#include "image/checksums.h"
#include "image/config_files.h"
#include "image/settings.h"

void CheckCurrentModelBlocks(tKUVRA_ConfigData &image, bool info) {
  CheckCRC_KUVRA_INFOA(&image, info);
  CheckCRC_KUVRA_FLOWCALIBRATION(&image, info);
  CheckCRC_KUVRA_TEMPCALIBRATION(&image, info);
  CheckCRC_KUVRA_USER_CONFIG(&image, info);
}

void CheckOldModelBlocks(tKUVRA_ConfigData &image, bool info) {
  CheckCRC_SkaitiklioNustatimai2(&image, info);
  CheckCRC_SrautoKoeficientai(&image, info);
  CheckCRC_TemperKoef(&image, info);
}

int ReadDeviceTypeSetting() {
  return ReadIniInt(QStringLiteral("Prietaiso tipas"), 0) == 1 ? 1 : 0;
}

void WriteDeviceTypeSetting(int type) {
  WriteIniSetting(QStringLiteral("Prietaiso tipas"), type);
}

QString DriverDataFolder() {
  return ProgramDataFolder();
}

void WriteImageCsv(const QString &fileName, const tKUVRA_ConfigData &image) {
  StoreConfigurationCSV(fileName, image);
}

bool StoreImageFile(const QString &fileName, tKUVRA_ConfigData &image, int utcIndex, int batteryLifeTime) {
  return StoreDeviceConfiguration(fileName, &image, utcIndex, QString::number(batteryLifeTime));
}

bool LoadImageFile(const QString &fileName, tKUVRA_ConfigData &image, QString *error) {
  const int result = LoadConfiguration(fileName, &image);
  if (result != lrOK && error)
    *error = LoadResultText(result);
  return result == lrOK;
}

void DecodeTelegram(const QByteArray &frame, int tag,
                    const std::function<void(const TFullRecord &)> &handler) {
  if (frame.size() < 6)
    return;
  const int endIndex = uint8_t(frame[1]) + 4;
  DecodeMBusData(
      QByteArrayView(frame), endIndex, tag,
      [&handler](QObject *, const TFullRecord &record, int) -> uint8_t {
        if (handler)
          handler(record);
        return 0;
      },
      nullptr);
}
