// The window's back end over the image library (settings, image, checksums). The configuration
// files and the driver are interim: files are read and written here until the image library
// offers them, and the driver reports the port as not available until it exists.

#include "editor/backend.h"

#include "image/checksums.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>

QString ReadSetting(const QString &key, const QVariant &def, const QString &section) {
  return ReadWriteIniSetting(false, key, def, QString(), section).toString();
}

bool WriteSetting(const QString &key, const QVariant &value, const QString &section) {
  return WriteIniSetting(key, value, section);
}

QString ReadProtectedSetting(const QString &name, const QString &def) {
  return ReadWriteRegistrySetting(false, name, def, true).toString();
}

bool SettingToBool(const QString &text) {
  return text.compare("True", Qt::CaseInsensitive) == 0 || text == "1";
}

int SettingToInt(const QString &text, int def) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : def;
}

uint8_t *ConfigImage() { return reinterpret_cast<uint8_t *>(&KUVRA_Config); }

int LoadConfigurationFile(const QString &fileName, uint8_t *image) {
  if (!QFile::exists(fileName))
    return 3;
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly) || f.size() != kImageSize)
    return 2;
  const QByteArray data = f.readAll();
  if (data.size() != kImageSize)
    return 2;
  const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
  const uint16_t stored = static_cast<uint16_t>(bytes[kFileCrcSpan] | (bytes[kFileCrcSpan + 1] << 8));
  if (FileCrc(bytes, kFileCrcSpan) != stored)
    return 1;
  if (image)
    std::memcpy(image, bytes, kImageSize);
  return 0;
}

bool StoreConfigurationFile(const QString &fileName, uint8_t *image) {
  const uint16_t crc = FileCrc(image, kFileCrcSpan);
  image[kFileCrcSpan] = static_cast<uint8_t>(crc & 0xFF);
  image[kFileCrcSpan + 1] = static_cast<uint8_t>(crc >> 8);
  QSaveFile f(fileName);
  if (!f.open(QIODevice::WriteOnly))
    return false;
  if (f.write(reinterpret_cast<const char *>(image), kImageSize) != kImageSize)
    return false;
  return f.commit();
}

namespace {

// Stands in until the driver exists: every start fails as an unopenable port would.
class TUnavailableDriver final : public TMeterActions {
public:
  explicit TUnavailableDriver(const TPortSettings &port) : FPort(port) {}
  bool StartRead() override { return false; }
  bool StartWrite() override { return false; }
  void Stop() override {}
  bool Active() const override { return false; }
  QString PortName() const override { return FPort.Port; }
  int MBusAddress() const override { return FPort.MBAddr; }
  TPortSettings PortSettings() const override { return FPort; }

private:
  TPortSettings FPort;
};

} // namespace

std::unique_ptr<TMeterActions> CreateMeterActions(const TPortSettings &port) {
  return std::make_unique<TUnavailableDriver>(port);
}

QString StartDemoMeter(QString *error) {
  if (error)
    *error = "The simulated meter is not part of this build.";
  return {};
}

void StopDemoMeter() {}
