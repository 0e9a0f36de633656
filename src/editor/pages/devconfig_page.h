#pragma once
// DevConfigPage: the "Device configuration" page. Every control is bound to its field of the
// configuration image (devconfig_bindings.h); a user's choice goes straight into the image with
// the meter's rules applied (image/config_rules.h), and showing the image never changes it.
//
// The page looks its controls up by object name, first among its own children and then in its
// window, so controls that live elsewhere (the window's device type and size list, the radio
// page's sleep mode and sending periods, the Adjustment page's limit texts) take part when they
// exist and are skipped when they do not.
//
// Recursion: only user signals write (binding.h); a handler applies the rules to the image and
// then shows every bound control of the page again, which never writes. So handlers that set
// each other's controls end after one pass.

#include "image/config_image.h"
#include "image/config_rules.h"

#include <QList>
#include <QPair>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

struct DevConfigBinding;
class QLineEdit;

namespace Ui {
class DevConfigPage;
}

class DevConfigPage : public QWidget {
  Q_OBJECT

public:
  // Builds the page and fills its fixed choice lists. `image` must outlive the page.
  explicit DevConfigPage(QWidget *parent = nullptr, ConfigurationImage *image = &CurrentImage);
  ~DevConfigPage() override;

  // Moves controls of the window into the page's "Device" group, one row per (label, control)
  // pair in the order given. Hidden controls stay hidden.
  void AdoptDeviceControls(const QList<QPair<QWidget *, QWidget *>> &rows);

  // The image was read, restored or loaded: binds the controls when the image holds a
  // configuration of a current meter model.
  void ShowDeviceConfiguration();
  // (Re)binds the display menu masks, the Device configuration controls and fills the
  // display-only fields. Does nothing unless force is set or the image holds a meter's
  // configuration (DataExists). Every control's previous binding is replaced.
  void BindConfigurationControls(bool force);

  // Shows the image again on every bound control and refills the display-only fields, after
  // another page changed fields this page shows (the radio page's credit switches). Nothing
  // happens before the controls were bound.
  void ShowImageAgain();
  // The battery operating time last read from the meter, seconds (for the replacement date).
  std::function<uint32_t()> BatteryOperatingTime;

  ConfigurationImage &Image() const { return *FImage; }

signals:
  // A change altered what the M-Bus data selection lists offer (RebuildDataLists).
  void DataListsChanged();
  // The power supply or a credit switch changed: the sending periods are to be judged again.
  void SendingPeriodChanged();

private:
  friend std::span<const DevConfigBinding> DevConfigBindings();

  void FillFixedLists();
  QWidget *FindControl(const QString &name) const;
  QList<QWidget *> FindEverywhere(const QString &name) const;
  void ShowControl(const QString &name) const;
  void BindRow(const DevConfigBinding &row);
  void BindLcdMasks();
  void FillDisplayFields();
  // Shows every bound control of the page again (except `keep`, an edit the user is typing in),
  // then the display of tariff conditions.
  void ShowAll(QWidget *keep = nullptr);
  // The end of every user change: the controls show the image again and, when the sender's row
  // says so, the data lists are rebuilt.
  void Changed(QWidget *sender);
  int FlowClass() const;
  // The pulse value of a channel stays when its list still has it, else the list's first value.
  void SettlePulseValue(int channel);
  void ApplyPowerResult(const PowerResult &result);
  void SetOutsideText(const QString &name, const QString &text);
  bool eventFilter(QObject *watched, QEvent *event) override;

  // ---- Handlers of the binding table
  void AfterSizeChange(QWidget *sender);
  void AfterTmaxChange(QWidget *sender);
  void AfterdTminChange(QWidget *sender);
  void AfterMediumTypeChange(QWidget *sender);
  void AfterDataListChange(QWidget *sender);
  void ShowPowerSupply(QWidget *sender);
  void WritePowerSupply(QWidget *sender);
  void ShowBatteryLife(QWidget *sender);
  void WriteBatteryLife(QWidget *sender);
  void ShowTransportMode(QWidget *sender);
  void WriteTransportMode(QWidget *sender);
  void ShowEnergyUnit(QWidget *sender);
  void WriteEnergyUnit(QWidget *sender);
  void ShowEnergyResolution(QWidget *sender);
  void WriteEnergyResolution(QWidget *sender);
  void AfterChannelOnOff(QWidget *sender);
  void AfterDirectionChange(QWidget *sender);
  void ShowChannelControls(QWidget *sender);
  void ShowChannelParameter(QWidget *sender);
  void WriteChannelParameter(QWidget *sender);
  void ShowPulseValue(QWidget *sender);
  void WritePulseValue(QWidget *sender);
  void AfterTariffEnable(QWidget *sender);
  void AfterTriggerChange(QWidget *sender);
  void ShowTariffControls(QWidget *sender);
  void ShowTariffCondition(QWidget *sender);
  void WriteTariffCondition(QWidget *sender);
  void ShowTariffThreshold(QWidget *sender);
  void WriteTariffThreshold(QWidget *sender);
  void AfterCreditSwitch(QWidget *sender);
  void ShowManufacturer(QWidget *sender);
  void WriteManufacturer(QWidget *sender);
  void ShowSerialNumber(QWidget *sender);
  void WriteSerialNumber(QWidget *sender);
  void ShowDeviceId(QWidget *sender);
  void WriteDeviceId(QWidget *sender);
  void ShowMediumCode(QWidget *sender);
  void WriteMediumCode(QWidget *sender);
  // Codes 6 and 7 show one tariff's register and trigger as the other's (display only).
  void ShowTariffOverlay();

  std::unique_ptr<Ui::DevConfigPage> ui;
  ConfigurationImage *FImage;
  bool FBound = false;
};
