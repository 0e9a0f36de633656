#pragma once
// The main window's decisions, kept apart from the widgets: start-up and shutdown steps that touch
// the settings and the image, the device-type switch, the advanced-user password guard. The window
// only forwards its events here, so every rule is testable without a screen.

#include "editor/meter_actions.h"

#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// Pages of pcConfigurationPages in tab order.
enum ConfigPage : int {
  pgDeviceConfiguration = 0,
  pgMBusConfiguration = 1,
  pgRFconfiguration = 2,
  pgCounters = 3,
  pgArchive = 4,
  pgAdjustment = 5,
};

// Entries of the heat-meter mode box.
QStringList HeatmeterModeNames();

// ---- Caption and placement -----------------------------------------------------------------

// "Z7 configurator [v<version>  <build time>]" with the build time in the user's short format.
QString MainCaption(const QString &version, const QDateTime &buildTime);
// The build time of this program, from the compiler's date and time.
QDateTime ProgramBuildTime();
// Top-left corner that centres `window` in `workArea` (integer division, as offsets in the area).
// A window larger than the area starts at its edge, so the title bar stays reachable.
QPoint CentredPosition(const QRect &workArea, const QSize &window);
// The window's first size: the designed size grown towards 1280x800 where the work area leaves
// room (so the three columns of the Device configuration page fit without scrolling sideways),
// and never larger than the work area less room for the window frame.
QSize InitialWindowSize(const QRect &workArea, const QSize &designed);
// The stored position when its top-left corner lies in the work area, else `fallback`: a position
// saved on a larger or a detached screen must not put the window out of reach. With the window's
// size the position is moved so that the whole window lies in the work area where it fits.
QPoint VisiblePosition(const QPoint &stored, const QRect &workArea, const QPoint &fallback,
                       const QSize &window = QSize());

// ---- Start-up and shutdown -----------------------------------------------------------------

struct StartupSettings {
  MeterType DeviceType = dvt_Z7;
  bool SelectAddr = true;
  PortSettings Port;
};

// Reads "Prietaiso tipas", "SelectAddr" and the "Optic" keys in start-up order; missing keys are
// stored with their defaults. An unknown device type reads as Z7; an "MBAddr" that is not an
// address 0..255 reads as 254.
StartupSettings ReadStartupSettings();
PortSettings ReadPortSettings();

// Path of "LastConfiguration.defaultConfig" in the program data folder.
inline QString LastConfigurationPath() {
  return LastConfigurationFileName();
}

// Start-up step 16: loads the last configuration into `image`; on success `onLoaded` shows it.
// Whatever the result, DataExists and RFExists are cleared afterwards: the shown configuration
// does not count as read from a meter. Returns the load result (0 loaded).
int LoadLastConfiguration(uint8_t *image, const std::function<void()> &onLoaded = {});

enum class CloseStore { NotNeeded, Stored, Failed };
// Close step 2: stores the image as the last configuration when both DataExists and RFExists are
// set (a configuration read from a meter since start-up). `storeRadioData` runs first; the time
// correction and the battery-lifetime text go into the image as with every store. A failed store
// has been reported to the user by the store itself.
CloseStore StoreLastConfigurationOnClose(uint8_t *image, const std::function<void()> &storeRadioData,
                                         int utcIndex, const QString &batteryLifeTime);

bool ImageDataExists(const uint8_t *image);
bool ImageRFExists(const uint8_t *image);

// ---- Device type ---------------------------------------------------------------------------

// "7ZROKLEZ" or "8ZROKLEZ".
QByteArray DeviceModelString(MeterType type);
// Writes the model into the image as the meter stores it: INFOA._DEV_MODEL as a character count,
// the name and zero fill; DeviceName as at most 8 characters and a terminating zero.
void WriteDeviceModel(uint8_t *image, MeterType type);
// The user picked a model: stores "Prietaiso tipas", sets CurrentDeviceType and writes the model
// fields of the image.
void ApplyDeviceTypeChoice(uint8_t *image, MeterType type);
// The distinct meter-size names of a model in table order (the size list of cbqp_L_qp_qi).
QStringList MeterSizeNames(MeterType type);

// ---- Advanced-user guard -------------------------------------------------------------------

inline constexpr const char *kIncorrectPassword = "Incorrect password entered. You will repeat?";

enum class PasswordCheck { Accepted, Empty, Wrong };
// Exact, case-sensitive comparison with the master password and then the installation password.
// An empty entry never matches, even when a stored password is empty (unreadable).
PasswordCheck CheckAdvancedPassword(const QString &entered, const QString &expected, const QString &master);

// The installation password ("Administrator") and the master password ("MasterPassword") from the
// protected store, with the build-time defaults.
QString ExpectedAdvancedPassword();
QString MasterAdvancedPassword();

// The prompt loop of AskAdvancedPassword. `ask` shows the dialog once: nullopt on Cancel,
// otherwise the entered text. `askRepeat` asks kIncorrectPassword: true for Yes.
bool RunAdvancedPasswordPrompt(const std::function<std::optional<QString>()> &ask,
                               const std::function<bool()> &askRepeat, const QString &expected,
                               const QString &master);

struct PageGuardResult {
  bool Allowed = true;    // false: return to the page that was left
  bool WriteFlag = false; // "AdvancedUser" is to be written with Flag
  bool Flag = false;      // the advanced-user flag after the change
};
// Page change guard: entering Adjustment without the flag asks for the password.
PageGuardResult GuardPageChange(int newPage, bool advancedUser, const std::function<bool()> &askPassword);
