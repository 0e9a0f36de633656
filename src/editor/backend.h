#pragma once
// What the main window needs from the layers below it: the settings store, the configuration
// image and its files, the meter driver and the simulated meter. The window reaches them only
// through these few functions and the TMeterActions interface, so swapping an implementation
// touches backend.cpp alone.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

// ---- Settings store ------------------------------------------------------------------------

inline constexpr const char *kProgramSection = "Program settings";
inline constexpr const char *kOpticSection = "Optic";

// Reads `key` of `section`; a missing key is stored with `def` and `def` comes back. The result is
// the stored text (booleans "True"/"False"), converted by the caller.
QString ReadSetting(const QString &key, const QVariant &def, const QString &section = kProgramSection);
void WriteSetting(const QString &key, const QVariant &value, const QString &section = kProgramSection);
// A protected (enciphered) per-user value; `def` when missing, empty when unreadable.
QString ReadProtectedSetting(const QString &name, const QString &def);

bool SettingToBool(const QString &text);
// The integer in `text`, or `def` when it is not a whole number.
int SettingToInt(const QString &text, int def);

// The program data folder with a trailing separator; created when missing.
QString ProgramDataFolder();

// ---- Configuration image and files ---------------------------------------------------------

inline constexpr int kImageSize = 2965;
// Field offsets inside the image that the window itself touches.
inline constexpr int kOffDataExists = 0;
inline constexpr int kOffRFExists = 1;
inline constexpr int kOffDeviceName = 21;  // char[9]
inline constexpr int kOffDevModel = 742;   // INFOA._DEV_MODEL, uint8[11]
inline constexpr int kDevModelSize = 11;
inline constexpr int kDeviceNameSize = 9;

// The program's one configuration image (kImageSize bytes).
uint8_t *ConfigImage();

// Loads a configuration file into `image` (nullptr: verify only). 0 loaded, 1 checksum wrong,
// 2 length wrong or unreadable, 3 missing. A refused file leaves `image` untouched.
int LoadConfigurationFile(const QString &fileName, uint8_t *image);
// Stores `image` as a configuration file (the file checksum is filled in the image first).
// Returns false when the file could not be written; an existing file is then left as it was.
bool StoreConfigurationFile(const QString &fileName, uint8_t *image);

// ---- Meter driver --------------------------------------------------------------------------

// Port settings of section "Optic" with the program's ordinals.
struct TPortSettings {
  QString Port = "Unknown";
  int Baudrate = 3; // 2400 Bd
  int Bits = 3;     // 8 bits
  int StopBit = 0;  // 1 stop bit
  int Parity = 2;   // even
  bool DTR = false;
  bool RTS = false;
  int Timeoutas = 30;
  int MBAddr = 254;
};

// The actions of the window that reach the meter. Callbacks run on the GUI thread.
class TMeterActions {
public:
  virtual ~TMeterActions() = default;
  // Starts the whole-configuration read; false when the port could not be opened.
  virtual bool StartRead() = 0;
  // Starts the write (with the meter-answers check first); false when the port could not be opened.
  virtual bool StartWrite() = 0;
  virtual void Stop() = 0;
  // A command chain runs or the port is open.
  virtual bool Active() const = 0;
  virtual QString PortName() const = 0;
  virtual int MBusAddress() const = 0;
  // Port text for the status bar, "COM3[2400,Even,1]".
  virtual QString PortStatusText() const = 0;

  std::function<void()> OnRefreshDeviceConfiguration;
  std::function<void()> OnRefreshDeviceMenu;
  std::function<void(int mode)> OnDeviceMode; // index of the heat-meter mode box
};

// Creates the driver from the port settings under the interface name "Optic".
std::unique_ptr<TMeterActions> CreateMeterActions(const TPortSettings &port);

// ---- Simulated meter -----------------------------------------------------------------------

// Starts the in-process simulated meter on a pseudo-terminal and registers its path as an extra
// port. Returns the path, or an empty text with `error` set.
QString StartDemoMeter(QString *error);
void StopDemoMeter();
