/*
 * Implements the main window's rules as plain functions over the settings, the configuration image
 * and injected callbacks. Placement helpers compute the caption, size and position from a work
 * area. The start-up and close helpers load or store the last configuration, treating the image's
 * DataExists and RFExists bytes as the sign of meter data. The device-type functions write the
 * model into the settings and the image. The password functions check entries, run the prompt loop
 * through callbacks and decide whether a page change needs the password.
 */
#include "editor/window_rules.h"

#include "core/host.h"
#include "image/meter_models.h"

#include <QDir>
#include <QLocale>

#include <cstring>

QStringList HeatmeterModeNames() {
  return {"Mode not read !!!", "Normal operation", "Transport", "Test",
          "Service",           "Adjustment",       "Manufacture"};
}

QString MainCaption(const QString &version, const QDateTime &buildTime) {
  return QString("%1 [v%2  %3]")
      .arg("Z7 configurator", version, QLocale::system().toString(buildTime, QLocale::ShortFormat));
}

QDateTime ProgramBuildTime() {
  // __DATE__ is "Mmm dd yyyy" with a blank-padded day, __TIME__ "hh:mm:ss".
  const QString date = QString::fromLatin1(__DATE__).simplified();
  // The C locale keeps the English month abbreviations parseable whatever the system locale is.
  const QDate d = QLocale::c().toDate(date, "MMM d yyyy");
  const QTime t = QTime::fromString(QString::fromLatin1(__TIME__), "hh:mm:ss");
  return QDateTime(d, t);
}

QPoint CentredPosition(const QRect &workArea, const QSize &window) {
  // A 1920x1040 area and a 1280x800 window give (320, 120); negative offsets become 0.
  return {std::max(0, (workArea.width() - window.width()) / 2),
          std::max(0, (workArea.height() - window.height()) / 2)};
}

QSize InitialWindowSize(const QRect &workArea, const QSize &designed) {
  constexpr int kFrameW = 16, kFrameH = 40; // borders and title bar of a typical desktop
  // With a designed 1000x700 in a 1920x1040 area: w = min(1280, 1904) = 1280 and h = min(800,
  // 1000) = 800.
  const int w = std::min(std::max(designed.width(), 1280), workArea.width() - kFrameW);
  const int h = std::min(std::max(designed.height(), 800), workArea.height() - kFrameH);
  // The 320x240 floor applies even on a tiny work area and overrides the frame allowance.
  return {std::max(w, 320), std::max(h, 240)};
}

QPoint VisiblePosition(const QPoint &stored, const QRect &workArea, const QPoint &fallback,
                       const QSize &window) {
  QPoint p = workArea.contains(stored) ? stored : fallback;
  // Pulled back so that the whole window is inside, where it fits (a window that grew since the
  // position was stored would otherwise hang over the screen's edge).
  if (window.isValid()) {
    // The min keeps the right edge inside and the max then keeps the left edge inside, so a window
    // wider than the area aligns with its left edge.
    p.setX(std::max(workArea.left(), std::min(p.x(), workArea.left() + workArea.width() - window.width())));
    p.setY(std::max(workArea.top(), std::min(p.y(), workArea.top() + workArea.height() - window.height())));
  }
  return p;
}

PortSettings ReadPortSettings() {
  return ReadOpticSettings();
}

StartupSettings ReadStartupSettings() {
  StartupSettings s;
  const int type = SettingToInt(ReadSetting("Prietaiso tipas", 0), 0);
  // Any stored value other than dvt_Z8 becomes dvt_Z7.
  s.DeviceType = type == dvt_Z8 ? dvt_Z8 : dvt_Z7;
  s.Port = ReadPortSettings();
  s.SelectAddr = SettingToBool(ReadSetting("SelectAddr", true));
  return s;
}

bool ImageDataExists(const uint8_t *image) {
  return image[kOffDataExists] != 0;
}
bool ImageRFExists(const uint8_t *image) {
  return image[kOffRFExists] != 0;
}

int LoadLastConfiguration(uint8_t *image, const std::function<void()> &onLoaded) {
  // The byte buffer is handed over as a ConfigurationImage, so it must have that layout and size.
  const int result = LoadConfiguration(LastConfigurationPath(), reinterpret_cast<ConfigurationImage *>(image));
  if (result == 0 && onLoaded)
    onLoaded();
  // The bytes are cleared even after a failed load, so closing does not store this configuration
  // back unless both bytes are set again.
  image[kOffDataExists] = 0;
  image[kOffRFExists] = 0;
  return result;
}

CloseStore StoreLastConfigurationOnClose(uint8_t *image, const std::function<void()> &storeRadioData,
                                          int utcIndex, const QString &batteryLifeTime) {
  // Both bytes must be non-zero; either one alone skips the store.
  if (!ImageDataExists(image) || !ImageRFExists(image))
    return CloseStore::NotNeeded;
  if (storeRadioData)
    storeRadioData();
  QString problem;
  const bool stored = StoreDeviceConfiguration(
      LastConfigurationPath(), reinterpret_cast<ConfigurationImage *>(image), utcIndex, batteryLifeTime, &problem);
  // The store's problem text is shown in an error box before Failed is returned.
  if (!stored)
    Host().MessageBox(MessageKind::Error, problem, mbOK);
  return stored ? CloseStore::Stored : CloseStore::Failed;
}

QByteArray DeviceModelString(MeterType type) {
  return ModelOfType(type).Name;
}

void WriteDeviceModel(uint8_t *image, MeterType type) {
  const QByteArray name = DeviceModelString(type);
  // The meter answers its model read with a counted string and the read chain takes byte 0 as
  // the count; a zero-terminated string here would put '7' over the count.
  uint8_t *model = image + kOffDevModel;
  std::memset(model, 0, kDevModelSize);
  // At most kDevModelSize - 1 characters fit after the count byte; an 8-character name gives count
  // 8 followed by its 8 bytes.
  const int n = std::min<int>(name.size(), kDevModelSize - 1);
  model[0] = static_cast<uint8_t>(n);
  std::memcpy(model + 1, name.constData(), n);

  uint8_t *deviceName = image + kOffDeviceName;
  std::memset(deviceName, 0, kDeviceNameSize);
  // At most kDeviceNameSize - 1 bytes are copied, so the zeroed last byte stays as the terminator.
  std::memcpy(deviceName, name.constData(), std::min<int>(name.size(), kDeviceNameSize - 1));
}

void ApplyDeviceTypeChoice(uint8_t *image, MeterType type) {
  // The setting, the global CurrentDeviceType and the image are all updated, so the next start
  // reads the same type.
  WriteSetting("Prietaiso tipas", static_cast<int>(type));
  CurrentDeviceType = type;
  WriteDeviceModel(image, type);
}

QStringList MeterSizeNames(MeterType type) {
  if (type == dvt_Z8)
    return {"0,6-DN15-100", "1-DN15-250",   "1-DN15-100",   "1,5-DN15-250", "1,5-DN15-100",
            "1,5-DN20-250", "1,5-DN20-100", "2,5-DN20-250", "2,5-DN20-100", "3,5-DN25-250",
            "3,5-DN25-100", "3,5-DN32-100", "6-DN25-250",   "6-DN25-100",   "6-DN32-250",
            "6-DN32-100",   "10-DN40-250",  "10-DN40-100",  "15-DN50-250",  "15-DN50-100"};
  // Any type other than dvt_Z8 gets this list.
  return {"0,6-L110-100", "0,6-L190-100", "1-L110-100",   "1-L190-100",    "1,5-L110-250",  "1,5-L165-250",
          "1,5-L190-250", "1,5-L110-100", "1,5-L165-100", "1,5-L130-100",  "1,5-L190-100",  "2,5-L130-250",
          "2,5-L190-250", "2,5-L130-100", "2,5-L190-100", "3,5-L260T-100", "3,5-L260A-100", "3,5-L260A-250",
          "6-L260T-250",  "6-L260T-100",  "10-L300-250",  "10-L300-100",   "15-L270-250",   "15-L270-100",
          "25-L300-250",  "25-L300-100",  "40-L300-250",  "40-L300-100",   "40-L350-250",   "40-L350-100",
          "60-L360-250",  "60-L350-250",  "60-L360-100",  "60-L350-100"};
}

PasswordCheck CheckAdvancedPassword(const QString &entered, const QString &expected, const QString &master) {
  // Empty is tested first, so an empty stored password can never be matched.
  if (entered.isEmpty())
    return PasswordCheck::Empty;
  // The master password is checked before the installation password, and either one accepts.
  if (!master.isEmpty() && entered == master)
    return PasswordCheck::Accepted;
  if (!expected.isEmpty() && entered == expected)
    return PasswordCheck::Accepted;
  return PasswordCheck::Wrong;
}

QString ExpectedAdvancedPassword() {
  return ReadProtectedSetting(kAdministratorValue, kDefaultAdministratorPassword);
}
QString MasterAdvancedPassword() {
  return ReadProtectedSetting(kMasterPasswordValue, kDefaultMasterPassword);
}

bool RunAdvancedPasswordPrompt(const std::function<std::optional<QString>()> &ask,
                               const std::function<bool()> &askRepeat, const QString &expected,
                               const QString &master) {
  // Loops until an entry is accepted, the dialog is cancelled or a retry is declined; a wrong
  // entry and an empty one both lead to askRepeat.
  for (;;) {
    const std::optional<QString> entered = ask();
    if (!entered)
      return false;
    if (CheckAdvancedPassword(*entered, expected, master) == PasswordCheck::Accepted)
      return true;
    if (!askRepeat())
      return false;
  }
}

PageGuardResult GuardPageChange(int newPage, bool advancedUser, const std::function<bool()> &askPassword) {
  PageGuardResult r;
  r.Flag = advancedUser;
  // Only entering pgAdjustment without the flag prompts; otherwise Allowed stays true, WriteFlag
  // stays false and Flag mirrors advancedUser.
  if (newPage != pgAdjustment || advancedUser)
    return r;
  // The prompt's result becomes both the new flag and the permission; WriteFlag is set even on
  // refusal, so false is then written.
  r.Flag = askPassword();
  r.Allowed = r.Flag;
  r.WriteFlag = true;
  return r;
}
