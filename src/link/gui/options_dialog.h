#pragma once
// OptionsDialog, "Program options": the modal dialog in which the technician chooses the serial port
// and the line settings of the meter protocol driver. It edits the driver directly (through a
// OptionsTarget) and stores what it applied in section "Optic" of the settings file, from which
// the main window builds the driver at the next start.
//
// Applying is all or nothing: a missing port choice or a time-out that is not a usable number is
// reported before anything is touched, so the driver, its open state and the settings file stay
// as they were.

#include "link/comm_port.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class UsbNotifier;

namespace Ui {
class OptionsDialog;
}

// What the dialog edits: the driver's port (the protocol driver derives from CommPort) and its
// inter-frame silence, which lives in the driver rather than in the port.
struct OptionsTarget {
  CommPort *Port = nullptr;
  std::function<int()> TimeToWait;            // current silence, ms
  std::function<void(int)> SetTimeToWait;     // new silence, ms
  std::function<bool()> EndAtFrameEnd;        // whether an answer ends with its frame
  std::function<void(bool)> SetEndAtFrameEnd; // new rule
  // Opens or closes the driver's port; empty means Port->SetOpen.
  std::function<void(bool)> SetOpen;
  // Runs after settings were applied; the main window asks for its communication status here.
  std::function<void()> Applied;
};

// The target for a protocol driver with InterFrameSilence and EndAtFrameEnd options. This is
// the one place where the dialog meets the driver class.
template <class DriverType> OptionsTarget OptionsTargetFor(DriverType &driver) {
  OptionsTarget t;
  t.Port = &driver;
  t.TimeToWait = [&driver] { return int(driver.InterFrameSilence()); };
  t.SetTimeToWait = [&driver](int ms) { driver.SetInterFrameSilence(uint32_t(ms)); };
  t.EndAtFrameEnd = [&driver] { return driver.EndAtFrameEnd(); };
  t.SetEndAtFrameEnd = [&driver](bool on) { driver.SetEndAtFrameEnd(on); };
  t.SetOpen = [&driver](bool open) { driver.SetActivated(open); };
  return t;
}

// The communication status text of the status bar: port name, baud rate, parity and stop bits,
// "COM3[2400,Even,1]".
QString PortStatusText(const CommPort &port);

// A stored port name that is a full device path (a pseudo-terminal, an adapter the system does
// not list) is registered with the shared port list, so that it is listed and can be opened.
// Other names are left alone. The main window calls this for the stored "Port" at start-up.
void RegisterPortDevicePath(const QString &port);

// Limits of the "Timeout, ms:" field. A silence of 0 would never end an answer.
inline constexpr int kMinTimeToWait = 1;
inline constexpr int kMaxTimeToWait = 60000;

// The time-out field's text as milliseconds; false when it is not a whole number within the limits.
bool ParseTimeOut(const QString &text, int &ms);

class OptionsDialog : public QDialog {
  Q_OBJECT
public:
  // `target.Port` must outlive the dialog.
  explicit OptionsDialog(const OptionsTarget &target, QWidget *parent = nullptr);
  ~OptionsDialog() override;

  // Applies the dialog's settings to the driver and stores them in section "Optic": closes the
  // port, sets port name, line settings, DTR, RTS and silence, stores the eight keys, reopens the
  // port when it was open, updates the status bar's port text and disables Apply. Without a
  // selected port ("No port selected") or with an unusable time-out it shows a message, changes
  // nothing and returns false.
  bool ApplyChanges();

  // True while there are changes that "&Ok" or "&Apply" would apply.
  bool ApplyEnabled() const;

  // Rescans the shared port list, refills the port box and selects the driver's port again
  // (no selection when it is not listed). Runs on every device arrival and removal.
  void RefreshPortList();

  // The name of the selected port line; empty when none is selected.
  QString SelectedPort() const;

  UsbNotifier *USBNotifier = nullptr;

public slots:
  // "&Ok": with pending changes the dialog closes only when they could be applied.
  void accept() override;

private:
  void SetUpWindow();
  void MarkChanged();
  void AddDevicePath();
  void FillPortList();
  void ShowDriverSettings();
  void RestrictItems();

  std::unique_ptr<Ui::OptionsDialog> ui;
  OptionsTarget FTarget;
  QAction *Apply = nullptr;
  QButtonGroup *FBaudRate = nullptr;
  QButtonGroup *FBits = nullptr;
  QButtonGroup *FStopBits = nullptr;
  QButtonGroup *FParity = nullptr;
  bool FFilling = false; // programmatic changes do not count as the user's
};

// The open dialog, if any.
extern OptionsDialog *fmOptions;
