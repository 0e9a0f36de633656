#include "driver/driver_support.h"

#include "data/mbusobject.h"
#include "image/checksums.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstring>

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

namespace {
int g_deviceType = -1; // until the settings store is wired: the process's current type
}

int ReadDeviceTypeSetting() {
  if (g_deviceType < 0)
    g_deviceType = int(CurrentDeviceType);
  return g_deviceType;
}

void WriteDeviceTypeSetting(int type) {
  g_deviceType = type;
}

QString DriverDataFolder() {
  QString dir = qEnvironmentVariable("Z7_DATA_DIR");
  if (dir.isEmpty())
    dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Z7_configurator";
  QDir().mkpath(dir);
  return QDir::cleanPath(dir) + "/";
}

void WriteImageCsv(const QString &fileName, const tKUVRA_ConfigData &image) {
  (void)fileName, (void)image;
}

bool StoreImageFile(const QString &fileName, tKUVRA_ConfigData &image, QString *error) {
  image.CRC16 = FileCrc(&image, kFileCrcSpan);
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char *>(&image), kConfigImageSize) != kConfigImageSize ||
      !file.commit()) {
    if (error)
      *error = QStringLiteral("Can't write \"%1\": %2").arg(fileName, file.errorString());
    return false;
  }
  return true;
}

bool LoadImageFile(const QString &fileName, tKUVRA_ConfigData &image, QString *error) {
  auto fail = [&](const char *text) {
    if (error)
      *error = QString::fromLatin1(text);
    return false;
  };
  QFile file(fileName);
  if (!file.exists())
    return fail("File not exists");
  if (!file.open(QIODevice::ReadOnly) || file.size() != kConfigImageSize)
    return fail("Bad file length");
  const QByteArray bytes = file.readAll();
  if (bytes.size() != kConfigImageSize)
    return fail("Bad file length");
  tKUVRA_ConfigData loaded;
  std::memcpy(&loaded, bytes.constData(), sizeof loaded);
  if (FileCrc(&loaded, kFileCrcSpan) != loaded.CRC16)
    return fail("Bad file CRC");
  image = loaded;
  return true;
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
