#pragma once
// The "Counters" page: the meter's current values as the last current-data telegram showed them,
// the credits counters, and the "Set" buttons for the identification number, the primary
// address, the pulse-input start values and the clock. The window hands the driver's reports
// (HostInterface) to the Show* functions; the buttons start their chains on the driver the window gives.
//
// Also here: the wiring of the service buttons that live on other pages (mode, test and reset
// buttons, "Correct clock"), found by their object names, so that each page stays its own widget.

#include "driver/service_chains.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QDateTime;
class QLineEdit;
struct DecodedTelegram;

namespace Ui {
class CountersPage;
}

class CountersPage : public QWidget {
  Q_OBJECT

public:
  explicit CountersPage(QWidget *parent = nullptr);
  ~CountersPage() override;

  Ui::CountersPage *Form() const { return ui.get(); }

  // The driver the buttons use (may return nullptr: the buttons do nothing).
  void SetDriverSource(std::function<MeterDriver *()> source) { FDriver = std::move(source); }

  // ---- What the driver reports.
  // "Manufacturer number", Device ID and M-Bus address, eight digits with leading zeros for the
  // two numbers.
  void ShowMeterNumbers(uint32_t fabricationNumber, uint32_t recId, uint8_t recMBusA);
  // ShowCurrentData: the fields the telegram's records claim; the others keep their text.
  void ShowCurrentData(const DecodedTelegram &record);
  // Credits counter 0 optic, 1 MBUS1, 2 additional interface, 3 RF.
  void ShowCredits(int index, uint32_t value);
  void ShowBatteryReplacementDate(const QDateTime &date);
  // A configuration read started: every value field shows "XXXXXX".
  void BlankShownValues();

  // The decimal exponent pulse input `input` (1, 2) kept from the last current-data display.
  int PulseExponent(int input) const;
  QLineEdit *Field(CounterField field) const;

  // ---- Button handlers.
  void btDeviceIDClick();
  void btSetMBusAddressClick();
  void btSetPulse1Click();
  void btSetPulse2Click();
  void btSetTimeClick();

signals:
  // A chain started from a button whose focus then goes to "Read configuration".
  void ServiceStarted();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void SetPulse(int input);
  void UpdateTimeZoneVisibility();

  std::unique_ptr<Ui::CountersPage> ui;
  std::function<MeterDriver *()> FDriver;
  std::array<QLineEdit *, cfCounterFieldCount> FFields{};
  std::array<int, 2> FPulseExponent{};
};

// Connects the service buttons found under `root` by object name (btRESETIntegratorsAndLoggers,
// btOFFTransportMode, btOFFServiceMode, btSTART_Install, btON_Test_E_Pulse_Mode,
// btON_Test_V_Pulse_Mode, btStart_E_Test, btOFF_TEST_Mode, btRESET_BatteryTime, btOFF_ADJ_Mode,
// btCorrectClock with edClockCorrection) to their actions on `driver`; `started` runs after a
// chain started. A button already connected is left alone, so the call may be repeated once more
// pages exist. Returns the count of buttons connected by this call.
int WireServiceButtons(QWidget *root, const std::function<MeterDriver *()> &driver,
                       const std::function<void()> &started);

// Advanced mode (Ctrl+Alt+F12) is granted to an advanced user, or after the advanced-user
// password (`askPassword`); otherwise the command does nothing.
bool GrantAdvancedMode(bool advancedUser, const std::function<bool()> &askPassword);
