// Interim implementations of the window's back end: a plain ini store, the image as a buffer of
// its own, configuration files with their checksum, and a driver that reports the port as not
// available. Each block is replaced by the library implementation as it arrives.

#include "editor/backend.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstring>

namespace {

QString SettingsFileName() { return ProgramDataFolder() + "Z7_configurator.ini"; }

QString ValueText(const QVariant &v) {
  if (v.typeId() == QMetaType::Bool)
    return v.toBool() ? "True" : "False";
  return v.toString();
}

uint16_t FileCrc(const uint8_t *data, int size) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

uint8_t g_image[kImageSize];

} // namespace

QString ProgramDataFolder() {
  QString base = qEnvironmentVariable("Z7_DATA_DIR");
  if (base.isEmpty())
    base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString folder = QDir(base).filePath("Z7_configurator") + "/";
  QDir().mkpath(folder);
  return folder;
}

QString ReadSetting(const QString &key, const QVariant &def, const QString &section) {
  QSettings ini(SettingsFileName(), QSettings::IniFormat);
  const QString full = section + "/" + key;
  if (ini.contains(full))
    return ini.value(full).toString();
  ini.setValue(full, ValueText(def));
  ini.sync();
  return ValueText(def);
}

void WriteSetting(const QString &key, const QVariant &value, const QString &section) {
  QSettings ini(SettingsFileName(), QSettings::IniFormat);
  ini.setValue(section + "/" + key, ValueText(value));
  ini.sync();
}

QString ReadProtectedSetting(const QString &, const QString &def) { return def; }

bool SettingToBool(const QString &text) {
  return text.compare("True", Qt::CaseInsensitive) == 0 || text == "1";
}

int SettingToInt(const QString &text, int def) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : def;
}

uint8_t *ConfigImage() { return g_image; }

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
  const uint16_t stored = static_cast<uint16_t>(bytes[kImageSize - 2] | (bytes[kImageSize - 1] << 8));
  if (FileCrc(bytes, kImageSize - 2) != stored)
    return 1;
  if (image)
    std::memcpy(image, bytes, kImageSize);
  return 0;
}

bool StoreConfigurationFile(const QString &fileName, uint8_t *image) {
  const uint16_t crc = FileCrc(image, kImageSize - 2);
  image[kImageSize - 2] = static_cast<uint8_t>(crc & 0xFF);
  image[kImageSize - 1] = static_cast<uint8_t>(crc >> 8);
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
  QString PortStatusText() const override {
    static const int bauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    static const char *parities[] = {"None", "Odd", "Even", "Mark", "Space"};
    static const char *stops[] = {"1", "1.5", "2"};
    const int b = (FPort.Baudrate >= 0 && FPort.Baudrate < 10) ? bauds[FPort.Baudrate] : 0;
    const char *p = (FPort.Parity >= 0 && FPort.Parity < 5) ? parities[FPort.Parity] : "";
    const char *s = (FPort.StopBit >= 0 && FPort.StopBit < 3) ? stops[FPort.StopBit] : "";
    return QString("%1[%2,%3,%4]").arg(FPort.Port).arg(b).arg(p, s);
  }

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
