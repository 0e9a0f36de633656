// The window's back end over the image library. The driver is interim: it reports the port as
// not available until the meter driver exists.

#include "editor/backend.h"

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

uint8_t *ConfigImage() {
  return reinterpret_cast<uint8_t *>(&KUVRA_Config);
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
