#pragma once
// The main window tests' fixture: a fake driver, stored settings read back, the window on a meter.

#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "core/settings.h"
#include "metersim.h"
#include "window_test.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QUrl>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>

void PrintTo(const QString &s, std::ostream *os); // readable texts (defined with the window tests)

// Reads a stored setting straight from the settings file, without storing a default.
inline QString StoredSetting(const QString &section, const QString &key) {
  QFile f(ProgramDataFolder() + "Z7_configurator.ini");
  if (!f.open(QIODevice::ReadOnly))
    return "<no file>";
  const QByteArray raw = f.readAll();
  QString text;
  if (raw.startsWith("\xFF\xFE"))
    text = QStringDecoder(QStringDecoder::Utf16LE)(raw.mid(2));
  else
    text = QString::fromUtf8(raw);
  QString current;
  for (QString line : text.split('\n')) {
    line = line.trimmed();
    if (line.startsWith('[') && line.endsWith(']'))
      current = QUrl::fromPercentEncoding(line.mid(1, line.size() - 2).toUtf8());
    else if (current == section &&
             QUrl::fromPercentEncoding(line.section('=', 0, 0).trimmed().toUtf8()) == key)
      return line.section('=', 1).trimmed();
  }
  return "<missing>";
}

// A driver whose read fills the image as a meter read would.
class FakeDriver : public MeterActions {
public:
  bool Busy = false;
  int Reads = 0;
  bool StartRead() override {
    ++Reads;
    Busy = true;
    return true;
  }
  // The chain's end: the image filled, the events raised, the port closed.
  void Complete() {
    Busy = false;
    uint8_t *image = ConfigImage();
    image[kOffDataExists] = 1;
    image[kOffRFExists] = 1;
    image[20] = 2;
    image[722] = 0x78, image[723] = 0x56, image[724] = 0x34, image[725] = 0x12;
    if (OnRefreshDeviceMenu)
      OnRefreshDeviceMenu();
    if (OnRefreshDeviceConfiguration)
      OnRefreshDeviceConfiguration();
    Host().ShowDeviceMode(4);
  }
  bool StartWrite() override { return true; }
  void Stop() override { Busy = false; }
  bool Active() const override { return Busy; }
  QString PortName() const override { return "/dev/fake"; }
  int MBusAddress() const override { return 254; }
  PortSettings CurrentPortSettings() const override {
    PortSettings p;
    p.Port = "/dev/fake";
    return p;
  }
};

class MainWindowTest : public WindowTest {
protected:
  // A simulated meter at 115200 baud (the wire time of a full read stays short), in `mode` when
  // one is given.
  static MeterSimOptions FastMeter(std::optional<MeterMode> mode = std::nullopt) {
    MeterSimOptions options;
    options.Baud = 115200;
    options.Mode = mode;
    return options;
  }
  // The window on `meter` after its configuration was read ("caReadConfiguration"); null,
  // and the test failed, when the read did not complete.
  std::unique_ptr<MainWindow> StartAndRead(MeterSim &meter) {
    auto w = StartOnMeter(meter);
    if (!RunChain(*w, "caReadConfiguration")) {
      ADD_FAILURE() << "the read did not complete: " << Messages.join('|').toStdString();
      return nullptr;
    }
    return w;
  }
  FakeDriver *UseFakeDriver(MainWindow &w) {
    auto d = std::make_unique<FakeDriver>();
    FakeDriver *raw = d.get();
    w.SetDriver(std::move(d));
    return raw;
  }
  // A stored configuration as a meter read leaves it.
  static QByteArray ReadImage(uint8_t marker) {
    QByteArray image(kImageSize, '\0');
    image[kOffDataExists] = 1;
    image[kOffRFExists] = 1;
    image[20] = 2; // modelKUVRA
    std::memcpy(image.data() + 6, "20230115", 8);
    const uint8_t fab[4] = {0x21, 0x43, 0x65, 0x87};
    std::memcpy(image.data() + 722, fab, 4);
    image[100] = char(marker);
    return image;
  }
  static ConfigurationImage *Image(QByteArray &bytes) {
    return reinterpret_cast<ConfigurationImage *>(bytes.data());
  }
  static QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};
