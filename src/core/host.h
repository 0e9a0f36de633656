#pragma once
// What the protocol core needs from a front end while a chain runs, split by what it is for:
//   HostQuestions  questions that must be answered before the chain goes on ("Repeat?");
//   HostProgress   status texts and the progress indicator;
//   HostEvents     what the meter told (a telegram decoded, credits, the mode, an archive row);
//   HostEditor     what the window's editor holds or does around a read or write (the address
//                  field, advanced mode, the radio page, the W-MBus check box).
// Every function has a default that suits a front end without a window, so a front end overrides
// only what it needs. What went wrong is never shown by the core: chains end with a result that
// carries their messages (Notices), and core functions return theirs; the front end shows them
// (the window as message boxes, z7cfg as "error:" / "warning:" lines). Nothing below the editor
// layer includes a widget header.

#include <QList>
#include <QString>

#include <cstdint>

class QDateTime;
struct DecodedTelegram;

enum class MessageKind { Warning, Error, Information, Confirmation };

// Buttons of a message box, combined as flags; the answer is one of them.
enum MessageButton : int { mbOK = 1, mbYes = 2, mbNo = 4, mbCancel = 8 };

// One message for the user, as the core reports it; the front end decides how to show it.
struct Notice {
  MessageKind Kind = MessageKind::Error;
  QString Text;
  bool operator==(const Notice &) const = default;
};
using Notices = QList<Notice>;

class HostQuestions {
public:
  virtual ~HostQuestions() = default;
  // A question with the given buttons; returns the button chosen. Without a front end that asks,
  // the answer is `defaultButton`, or the first button of `buttons` when 0.
  virtual int Ask(MessageKind kind, const QString &text, int buttons, int defaultButton = 0);
};

class HostProgress {
public:
  virtual ~HostProgress() = default;
  // Status bar panel `panel` (0..3) shows `text`.
  virtual void FillStatusBar(int panel, const QString &text) { (void)panel, (void)text; }
  // Progress indicator: start with a maximum, move, stop (hide).
  virtual void StartProgress(int max) { (void)max; }
  virtual void SetProgress(int pos) { (void)pos; }
  virtual void StopProgress() {}
};

class HostEvents {
public:
  virtual ~HostEvents() = default;
  // A decoded current-data telegram for the Counters page; valid only during the call.
  virtual void ShowCurrentData(const DecodedTelegram &record) { (void)record; }
  // Credits counter `index` (0 optic, 1 MBUS1, 2 additional interface, 3 RF) read from the meter.
  virtual void ShowCredits(int index, uint32_t value) { (void)index, (void)value; }
  // The radio status label: activated or waiting for activation.
  virtual void ShowRadioStatus(bool activated) { (void)activated; }
  // Selects entry `index` of the heat-meter mode box (0 "Mode not read !!!" .. 6 "Manufacture").
  virtual void ShowDeviceMode(int index) { (void)index; }
  // The numbers the Counters page shows above the current data: the fabrication number, and the
  // identification number and primary address of the last data telegram.
  virtual void ShowMeterNumbers(uint32_t fabricationNumber, uint32_t recId, uint8_t recMBusA) {
    (void)fabricationNumber, (void)recId, (void)recMBusA;
  }
  // "Next battery replacement date:" after the battery time was reset and read back.
  virtual void ShowBatteryReplacementDate(const QDateTime &date) { (void)date; }
  // One decoded archive telegram for the Archive page grid; valid only during the call.
  virtual void AddArchiveRow(const DecodedTelegram &record) { (void)record; }
  // An archive read (or a set of the ID or address) ended: an empty grid shows "Archive empty".
  virtual void ArchiveFinished() {}
  // The menu block went to the meter: the window clears its menu-changed flag.
  virtual void MenuWritten() {}
};

class HostEditor {
public:
  virtual ~HostEditor() = default;
  // True when frames go to the meter selected by its identification number ("Device ID  :").
  virtual bool DeviceIdMode() { return false; }
  // Text of the shared address field: the 8-digit identification number in device-ID mode.
  virtual QString AddressFieldText() { return QString(); }
  // The entry the heat-meter mode box shows now (0 when unknown).
  virtual int DeviceModeIndex() { return 0; }
  // The window's UserConfig step after a configuration read (enables the user-mode controls).
  virtual void UserConfig() {}
  // Advanced mode is on (diagnostic CSV dumps are written).
  virtual bool AdvancedMode() { return false; }
  // A chain ended by giving up: the window re-evaluates its actions (Exit, Stop, ...).
  virtual void RefreshActions() {}
  // Before a configuration read: hide the message panel and empty the radio data lists.
  virtual void PrepareConfigurationRead() {}
  // After a read started: the shown measured values read "XXXXXX" until new ones arrive.
  virtual void BlankShownValues() {}
  // Before a configuration write: take the editor's pending texts (temperatures in adjustment
  // or manufacture mode) into the image and hide the message panel.
  virtual void PrepareConfigurationWrite() {}
  // "Enable W-MBus telegram configuration" is checked; SetWMBusTelegramConfig unchecks it.
  virtual bool WMBusTelegramConfig() { return false; }
  virtual void SetWMBusTelegramConfig(bool on) { (void)on; }
  // Takes the radio page into the image before it is written.
  virtual void StoreRadioData() {}
  // "Record count:" of the Archive page: telegrams to read, 0 for all.
  virtual int ArchiveRecordCount() { return 0; }
};

// A whole front end: the four parts, and the message box in which it shows what went wrong.
class HostInterface : public HostQuestions, public HostProgress, public HostEvents, public HostEditor {
public:
  // A message box with the given text and buttons; returns the button chosen. The default answer
  // is `defaultButton`, or the first button of `buttons` when 0. Questions are asked through it.
  virtual int MessageBox(MessageKind kind, const QString &text, int buttons = mbOK, int defaultButton = 0);
  int Ask(MessageKind kind, const QString &text, int buttons, int defaultButton = 0) override {
    return MessageBox(kind, text, buttons, defaultButton);
  }
};

// The program's host. Never null: until one is installed a silent host answers every question
// with its default button.
HostInterface &Host();
// Installs `host` (nullptr restores the silent host). The caller keeps ownership.
void SetHost(HostInterface *host);

// Shows `notices` in order through `host`'s message box (an OK button each): how a front end
// tells the user what a chain or a core function reported.
void ShowNotices(HostInterface &host, const Notices &notices);

// Convenience wrappers used throughout the core, with the program's names.
void FillStatusBar(int panel, const QString &text);
void StartProgress(int max);
void SetProgress(int pos);
void StopProgress();
