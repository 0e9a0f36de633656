#pragma once
// The "RF configuration" page: the radio schedule bound to the image's RadioConfig, the AES and
// mode switches, the key generator and the five radio telegram lists (logic in radio_lists.h).
//
// The schedule controls write the image through their bindings. The telegram lists are the page's
// own state between two StoreRadioData calls: they are rebuilt from the image by BuildRadioLists
// and reach the image only through StoreRadioData (before a write to the meter and at close).

#include "editor/pages/radio_lists.h"
#include "image/config_rules.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;
class QTreeWidgetItem;
class EditableListView;

namespace Ui {
class RadioPage;
}

class RadioPage : public QWidget {
  Q_OBJECT

public:
  explicit RadioPage(QWidget *parent = nullptr);
  ~RadioPage() override;

  Ui::RadioPage *Form() const { return ui.get(); }

  // Binds the page to `image` (which must outlive the bindings) and rebuilds the five lists.
  void BindRadioControls(ConfigurationImage &image);
  // Rebuilds all five lists, or only the list of `period` (0..4), from the bound image.
  void BuildRadioLists();
  void BuildRadioList(int period);
  // Empties the five lists (a configuration read starts).
  void ClearRadioLists();
  // Takes the lists into the image. Items that do not fit are named to the user (Host()).
  rf::RadioStoreResult StoreRadioData();

  // "Enable W-MBus telegram configuration" (RadioConfig.Conf0 bit 0 clear).
  bool WMBusTelegramConfig() const;
  void SetWMBusTelegramConfig(bool on);

  // End of an in-place edit of an R column (sub-items 4..7) of `list`'s item `itemIndex`.
  void EditRadioValue(EditableListView *list, const QString &text, int subItem, int itemIndex);
  // Click of "Enable AES coding" or "MODE 7".
  void cbMODE7Click(QCheckBox *sender);
  void btGenerateAESkeyClick();
  // The R columns can be edited while the telegram configuration is enabled and the image holds
  // radio data read from a meter.
  void UpdateListEditing();

  // "RF Status:" as the meter reported it: "Activated" or "Wait activation".
  void ShowRadioStatus(bool activated);

  // Shows the sending periods computed by ReportSendingPeriod.
  void ShowSendingPeriod(const SendingPeriodResult &period);

  const rf::RadioLists &Lists() const { return FLists; }
  EditableListView *List(int period) const;
  QLineEdit *IntervalEdit(int period) const;

  // The power supply rule of the Device configuration page (power supply, credits, sending
  // periods). Unset: the page runs the power supply rule on the image itself and shows the
  // sending periods.
  std::function<void()> OnPowerSupplyRecompute;

signals:
  // The page changed USER_CONFIG credits or switches (sleep mode against RF credits, the power
  // supply rule): the Device configuration page shows them again.
  void CreditsChanged();

private:
  void ScheduleChanged(QWidget *sender);
  void IntervalChanged();
  void ProtocolChanged();
  void RadioAsMBusChanged();
  void BindRadioAsMBus();
  void PowerSupplyRecompute();
  void FillList(int period);
  void ShowItem(int period, int index);
  void ListItemChanged(int period, QTreeWidgetItem *item, int column);
  int PeriodOf(const EditableListView *list) const;
  RadioConfigBlock &Config() const;

  std::unique_ptr<Ui::RadioPage> ui;
  ConfigurationImage *FImage = nullptr;
  rf::RadioLists FLists;
  EditableListView *FListViews[rf::kRadioPeriods] = {};
  QLineEdit *FIntervals[rf::kRadioPeriods] = {};
  int FFilling = 0; // > 0 while the page itself fills the lists
};
