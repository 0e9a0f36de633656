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

  // Judges the sending periods of the bound configuration: shows the minimum allowed and the
  // average period, and beside them the note "Min allowed sending period < Average sending period.
  // It's OK" while that holds (nothing modal: the keyboard stays where it is). With `say`, an edit
  // was just finished: a note that the edit made true, or a new average while it holds, is also
  // said once through Said.
  void JudgeSendingPeriod(bool say);
  // The note beside the periods; empty while there is nothing to say.
  QString SendingPeriodNote() const;

  const rf::RadioLists &Lists() const { return FLists; }
  EditableListView *List(int period) const;
  QLineEdit *IntervalEdit(int period) const;

  // The power supply rule of the Device configuration page (power supply, credits, sending
  // periods), run when sleep mode switches the RF credits. Unset: the page runs the power supply
  // rule on the image itself. The other radio settings leave the credits as they are.
  std::function<void()> OnPowerSupplyRecompute;

signals:
  // The page changed USER_CONFIG credits or switches (sleep mode against RF credits, the power
  // supply rule): the Device configuration page shows them again.
  void CreditsChanged();
  // A finished edit made the sending-period note true (or changed the average while it holds):
  // the window shows `text` in its status bar.
  void Said(const QString &text);

private:
  void ScheduleChanged(QWidget *sender);
  void IntervalChanged();
  void AesKeyEdited(const QString &text);
  void IndividualKeyChanged();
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
  // The sending intervals (Conf4, Conf9) as bound or as the last finished edit left them: only a
  // value that differs from them marks the intervals changed (Conf0 bit 4).
  uint16_t FIntervalsShown[2] = {};
  bool FTypingInterval = false; // keys go into an interval edit that is not finished yet
  struct Judged {
    QString Tmin, Average;
    bool Note = false;
    bool operator==(const Judged &) const = default;
  };
  Judged FJudged;
};
