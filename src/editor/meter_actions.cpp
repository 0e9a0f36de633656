// The window's back end over the image library and the meter driver.

#include "editor/meter_actions.h"

#include "driver/meter_driver.h"
#include "link/port_list.h"
#include "metersim.h"

#include <QThread>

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
  return reinterpret_cast<uint8_t *>(&CurrentImage);
}

namespace {

// The window's meter actions over the one driver, MeterDriver, created under the name "Optic".
class DriverActions final : public MeterActions {
public:
  explicit DriverActions(const PortSettings &port)
      : FPort(port), FDriver(nullptr, "Optic", DriverConfigOf(port), true) {
    FDriver.Image = &CurrentImage; // the configuration the window shows and edits
    FDriver.OnRefreshDeviceConfiguration = [this](ConfigurationImage *) {
      if (OnRefreshDeviceConfiguration)
        OnRefreshDeviceConfiguration();
    };
    FDriver.OnRefreshDeviceMenu = [this](ConfigurationImage *) {
      if (OnRefreshDeviceMenu)
        OnRefreshDeviceMenu();
    };
  }
  bool StartRead() override { return ReadConfigurationAction(FDriver); }
  bool StartWrite() override { return WriteConfigurationAction(FDriver); }
  void Stop() override { FDriver.EndChain(ChainEnd::Cancelled); }
  bool Active() const override { return FDriver.Activated() || FDriver.ChainRunning(); }
  QString PortName() const override { return FDriver.Port(); }
  int MBusAddress() const override { return static_cast<int>(FDriver.PrimaryAddress()); }
  // The port as the driver holds it now: the settings dialog changes it in place.
  PortSettings CurrentPortSettings() const override {
    PortSettings p = FPort;
    p.Port = FDriver.Port();
    p.Baudrate = static_cast<int>(FDriver.BaudRate());
    p.Bits = static_cast<int>(FDriver.Bits());
    p.StopBit = static_cast<int>(FDriver.StopBits());
    p.Parity = static_cast<int>(FDriver.Parity());
    return p;
  }
  MeterDriver *MBusDriver() override { return &FDriver; }
  // --- end action state ---

private:
  static ComPortConfig DriverConfigOf(const PortSettings &p) {
    ComPortConfig c;
    c.COM = p.Port;
    c.Baudrate = static_cast<BaudRateSetting>(p.Baudrate);
    c.Bits = static_cast<DataBitsSetting>(p.Bits);
    c.StopBit = static_cast<StopBitsSetting>(p.StopBit);
    c.Parity = static_cast<ParitySetting>(p.Parity);
    c.DTR = p.DTR;
    c.RTS = p.RTS;
    c.Timeout = p.TimeoutMs;
    c.MBusAddr = p.MBAddr;
    c.EndAtFrameEnd = p.EndAtFrameEnd;
    return c;
  }

  PortSettings FPort;
  MeterDriver FDriver;
};

} // namespace

std::unique_ptr<MeterActions> CreateMeterActions(const PortSettings &port) {
  return std::make_unique<DriverActions>(port);
}

namespace {
// The demo meter runs on a thread of its own, as a real meter runs beside the program: a busy
// window (the log filling) must not hold its answers back and fake a silence on the line.
struct DemoMeter {
  QThread Thread;
  QObject Context; // lives on Thread; the meter is created, served and destroyed there
  MeterSim *Meter = nullptr;
  QString Path;
};
std::unique_ptr<DemoMeter> g_demoMeter;

void StopDemoThread(DemoMeter &demo) {
  if (demo.Thread.isRunning()) {
    QMetaObject::invokeMethod(
        &demo.Context,
        [&demo] {
          delete demo.Meter;
          demo.Meter = nullptr;
        },
        Qt::BlockingQueuedConnection);
    demo.Thread.quit();
    demo.Thread.wait();
  }
}
} // namespace

QString StartDemoMeter(QString *error, int baud) {
  if (!g_demoMeter) {
    auto demo = std::make_unique<DemoMeter>();
    demo->Thread.setObjectName(QStringLiteral("demo meter"));
    demo->Context.moveToThread(&demo->Thread);
    demo->Thread.start();
    QString reason;
    QMetaObject::invokeMethod(
        &demo->Context,
        [&demo, &reason, baud] {
          // A meter in service mode: the technician can try every setting and service command.
          MeterSimOptions options;
          options.Mode = MeterMode::Service;
          options.Baud = baud;
          auto meter = std::make_unique<MeterSim>(options);
          if (!meter->Open(&reason))
            return;
          demo->Path = meter->SlavePath();
          demo->Meter = meter.release();
        },
        Qt::BlockingQueuedConnection);
    if (!demo->Meter) {
      StopDemoThread(*demo);
      if (error)
        *error = reason;
      return {};
    }
    g_demoMeter = std::move(demo);
    PortList().AddDevicePath(g_demoMeter->Path);
  }
  return g_demoMeter->Path;
}

void StopDemoMeter() {
  if (!g_demoMeter)
    return;
  PortList().RemoveDevicePath(g_demoMeter->Path);
  StopDemoThread(*g_demoMeter);
  g_demoMeter.reset();
}
