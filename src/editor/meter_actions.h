#pragma once
// What the main window needs from the layers below it: the settings store, the configuration
// image and its files, the meter driver and the simulated meter. The window reaches them only
// through these few functions and the MeterActions interface, so swapping an implementation
// touches meter_actions.cpp alone.

#include "image/config_files.h"
#include "image/config_image.h"
#include "core/settings.h"

#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// ---- Settings store (image/settings.h) -----------------------------------------------------

// Reads `key` of `section`; a missing key is stored with `def` and `def` comes back. The result is
// the stored text (booleans "True"/"False"), converted by the caller.
QString ReadSetting(const QString &key, const QVariant &def, const QString &section = kProgramSection);
// Returns false when the settings file could not be saved.
bool WriteSetting(const QString &key, const QVariant &value, const QString &section = kProgramSection);
// A protected (enciphered) per-user value; `def` when missing, empty when unreadable.
QString ReadProtectedSetting(const QString &name, const QString &def);

bool SettingToBool(const QString &text);
// The integer in `text`, or `def` when it is not a whole number.
int SettingToInt(const QString &text, int def);

// ---- Configuration image (image/config_image.h, image/config_files.h)
// ---------------------------------------------------------

inline constexpr int kImageSize = kConfigImageSize;
// Field offsets inside the image that the window itself touches.
inline constexpr int kOffDataExists = offsetof(ConfigurationImage, DataExists);
inline constexpr int kOffRFExists = offsetof(ConfigurationImage, RFExists);
inline constexpr int kOffDeviceName = offsetof(ConfigurationImage, DeviceName);
inline constexpr int kOffDevModel = offsetof(ConfigurationImage, MODEL.INFOA._DEV_MODEL);
inline constexpr int kDevModelSize = sizeof(InfoABlock::_DEV_MODEL);
inline constexpr int kDeviceNameSize = sizeof(ConfigurationImage::DeviceName);

// The program's one configuration image, CurrentImage, as its kImageSize bytes.
uint8_t *ConfigImage();

// ---- Meter driver --------------------------------------------------------------------------

class MeterDriver;

// Port settings of section "Optic" with the program's ordinals.
using PortSettings = OpticSettings;

// The actions of the window that reach the meter. Callbacks run on the GUI thread.
class MeterActions {
public:
  virtual ~MeterActions() = default;
  // Starts the whole-configuration read (the image cleared, the mode box at "Mode not read !!!");
  // false when the port could not be opened, which the action has reported.
  virtual bool StartRead() = 0;
  // Starts the write (with the meter-answers check first); false when the port could not be
  // opened, which the action has reported.
  virtual bool StartWrite() = 0;
  virtual void Stop() = 0;
  // A command chain runs or the port is open.
  virtual bool Active() const = 0;
  virtual QString PortName() const = 0;
  virtual int MBusAddress() const = 0;
  // The port the driver works on, for the communication status.
  virtual PortSettings CurrentPortSettings() const = 0;
  // The protocol driver behind these actions: the service and archive chains, the communication
  // settings dialog and the firmware build time use it; nullptr for actions without one (test doubles).
  virtual MeterDriver *MBusDriver() { return nullptr; }

  std::function<void()> OnRefreshDeviceConfiguration;
  std::function<void()> OnRefreshDeviceMenu;
};

// Creates the driver from the port settings under the interface name "Optic".
std::unique_ptr<MeterActions> CreateMeterActions(const PortSettings &port);

// ---- Simulated meter -----------------------------------------------------------------------

// Starts the in-process simulated meter (on a thread of its own, pacing its answers at `baud`) on a
// pseudo-terminal and registers its path as an extra port. Returns the path, or an empty text with
// `error` set.
QString StartDemoMeter(QString *error, int baud = 2400);
void StopDemoMeter();
