/*
 * Runs the RF configuration page. The constructor wires the five telegram list views and their
 * interval edits. BindRadioControls ties the schedule, interval, AES and mode controls to
 * RadioConfig fields by byte offset, then judges the sending periods and builds the lists.
 * Handlers keep the image, the RF credits and the Conf1 label in step as controls change. The
 * lists live in FLists between builds; FillList and ShowItem draw them with signals blocked and
 * FFilling raised, so the page's own drawing is never taken as a user check change. StoreRadioData
 * hands FLists to rf::StoreRadioData and warns about items that did not fit.
 */
#include "editor/pages/radio_page.h"

#include "core/host.h"
#include "editor/pages/record_lists_view.h"
#include "editor/binding.h"
#include "log/listview.h"
#include "ui_radio_page.h"

#include <QHeaderView>
#include <QIntValidator>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr const char *kRadioAsMBusQuestion =
    "Really change\rW-MBus telegram parameters?\r"
    "After the change, the configuration buttons will not be active.";

// The eleven columns hold the name, the four D values, the four R values, the header text and the
// stored header text, matching the labels set in the constructor.
constexpr int kColumnCount = 11;
constexpr int kHeaderTextColumn = 9;
constexpr int kStoredTextColumn = 10;

// Field addresses inside the image: the record is packed, so fields are reached by byte offset.
#define Z7_RADIO_FIELD(image, member)                                                                        \
  (reinterpret_cast<uint8_t *>(&(image)) + offsetof(ConfigurationImage, RADIO.RadioConfig.member))

} // namespace

RadioPage::RadioPage(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::RadioPage>()) {
  ui->setupUi(this);
  // The array index is the period number (0 current .. 4 years), the same index FLists and
  // PeriodOf use.
  FListViews[0] = ui->lvCurrentData;
  FListViews[1] = ui->lvHoursData;
  FListViews[2] = ui->lvDaysData;
  FListViews[3] = ui->lvMonthData;
  FListViews[4] = ui->lvYearsData;
  FIntervals[0] = ui->edRadioCurrentInterval;
  FIntervals[1] = ui->edRadioHoursInterval;
  FIntervals[2] = ui->edRadioDaysInterval;
  FIntervals[3] = ui->edRadioMonthInterval;
  FIntervals[4] = ui->edRadioYearsInterval;

  const QStringList columns = {"Parameters", "D.Unit",   "D.Stor", "D.Tariff", "D.Func",        "R.Unit",
                               "R.Stor",     "R.Tariff", "R.Func", "DIF VIF",  "Stored DIF VIF"};
  for (int period = 0; period < rf::kRadioPeriods; ++period) {
    EditableListView *list = FListViews[period];
    list->setColumnCount(kColumnCount);
    list->setHeaderLabels(columns);
    list->setItemDelegate(new RadioDiffDelegate(list));
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(0, 250);
    // Columns 1..8 are the D and R value columns that ShowItem fills.
    for (int column = 1; column <= 8; ++column)
      list->setColumnWidth(column, 62);
    list->setColumnWidth(kHeaderTextColumn, 190);
    // The captured period tells ListItemChanged which FLists entry the changed row belongs to.
    connect(list, &QTreeWidget::itemChanged, this,
            [this, period](QTreeWidgetItem *item, int column) { ListItemChanged(period, item, column); });
    // The sender identifies the list, and EditRadioValue maps it back to its period with PeriodOf.
    connect(list, &EditableListView::OnEventEditOnExit, this,
            [this](EditableListView *sender, const QString &text, bool, int itemIndex, int subItem) {
              EditRadioValue(sender, text, subItem, itemIndex);
            });
    FIntervals[period]->setValidator(new QIntValidator(0, 255, FIntervals[period]));
    // textEdited fires only on user typing, not on FillList's setText. The interval text goes into
    // the list model only, and reaches the image through StoreRadioData.
    connect(FIntervals[period], &QLineEdit::textEdited, this,
            [this, period](const QString &text) { FLists[size_t(period)].Interval = text; });
  }

  // These two boxes are not bound. BindRadioControls sets them from Conf1, and cbMODE7Click writes
  // them back, telling the boxes apart by the captured pointer.
  for (QCheckBox *box : {ui->cbEnableAES, ui->cbMODE7})
    connect(box, &QCheckBox::clicked, this, [this, box] { cbMODE7Click(box); });
  connect(ui->btGenerateAESkey, &QPushButton::clicked, this, &RadioPage::btGenerateAESkeyClick);

  // Connected before the bindings (which connect at every bind): a key marks the interval edit as
  // unfinished before its binding stores the keystroke, and finishing clears the mark before the
  // binding limits and stores the value, so the periods are judged once, on the finished value.
  for (QLineEdit *edit : {ui->edSendInterval, ui->edSendIntervalUnselected}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { FTypingInterval = true; });
    connect(edit, &QLineEdit::editingFinished, this, [this] { FTypingInterval = false; });
  }
  // The key is typed as 32 hexadecimal digits; it reaches the image when all of them are there.
  ui->edAESKey->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,32}")), ui->edAESKey));
  ui->edAESKey->setPlaceholderText(QStringLiteral("32 hexadecimal digits"));
  // Typing passes the current text, so the progress label counts digits; finishing passes an empty
  // string, which hides the label.
  connect(ui->edAESKey, &QLineEdit::textEdited, this, &RadioPage::AesKeyEdited);
  connect(ui->edAESKey, &QLineEdit::editingFinished, this, [this] { AesKeyEdited(QString()); });
  // The hours are taken when their edit is finished (Enter, leaving the box, the arrows).
  ui->seHourFrom->setKeyboardTracking(false);
  ui->seHourTo->setKeyboardTracking(false);
}

RadioPage::~RadioPage() = default;

// This dereferences FImage without a check, so it needs an image bound by BindRadioControls.
RadioConfigBlock &RadioPage::Config() const {
  return FImage->RADIO.RadioConfig;
}

// A period outside 0..4 gives nullptr instead of indexing past the array.
EditableListView *RadioPage::List(int period) const {
  return period >= 0 && period < rf::kRadioPeriods ? FListViews[period] : nullptr;
}

QLineEdit *RadioPage::IntervalEdit(int period) const {
  return period >= 0 && period < rf::kRadioPeriods ? FIntervals[period] : nullptr;
}

// A list that is not one of the five gives -1, which EditRadioValue treats as nothing to do.
int RadioPage::PeriodOf(const EditableListView *list) const {
  for (int period = 0; period < rf::kRadioPeriods; ++period)
    if (FListViews[period] == list)
      return period;
  return -1;
}

// ---- Binding -------------------------------------------------------------------------------

void RadioPage::BindRadioControls(ConfigurationImage &image) {
  // FImage is set first because Config() and every binding callback read it.
  FImage = &image;
  const auto schedule = [this](QWidget *sender) { ScheduleChanged(sender); };
  const auto interval = [this](QWidget *) { IntervalChanged(); };

  // Several controls share one byte (Conf7 here, also Conf1, Conf2, Conf5); each control reads and
  // writes only the bit its encoding names.
  BindCheckBox(ui->cbSleepMode, Z7_RADIO_FIELD(image, Conf7), vltByteXOR_0x80, schedule);
  BindComboBox(
      ui->cbProtocol, Z7_RADIO_FIELD(image, Conf7), 0, ui->cbProtocol->count(), {},
      [this](QWidget *) { ProtocolChanged(); }, false, vltByteXOR_0x02);
  BindCheckBox(ui->cbSendInSelectedMonths, Z7_RADIO_FIELD(image, Conf1), vltByteXOR_0x40, schedule);
  QCheckBox *const months[] = {ui->cbJanuary,   ui->cbFebruary, ui->cbMarch,    ui->cbApril,
                               ui->cbMay,       ui->cbJune,     ui->cbJuly,     ui->cbAugust,
                               ui->cbSeptember, ui->cbOctober,  ui->cbNovember, ui->cbDecember};
  // Month k uses the k-th encoding after vltWordXOR_0x0001, so the ValueEncoding enumerators for
  // the twelve months must be consecutive and in this order.
  for (int month = 0; month < 12; ++month)
    BindCheckBox(months[month], Z7_RADIO_FIELD(image, Conf2), ValueEncoding(vltWordXOR_0x0001 + month),
                 schedule);
  BindCheckBox(ui->cbSendInTimeWindow, Z7_RADIO_FIELD(image, Conf1), vltByteXOR_0x20, schedule);
  QCheckBox *const weekdays[] = {ui->cbSunday,   ui->cbMonday, ui->cbTuesday, ui->cbWednesday,
                                 ui->cbThursday, ui->cbFriday, ui->cbSaturday};
  // Weekdays work the same way: Sunday takes vltByteXOR_0x01 and each following day the next
  // encoding.
  for (int day = 0; day < 7; ++day)
    BindCheckBox(weekdays[day], Z7_RADIO_FIELD(image, Conf5), ValueEncoding(vltByteXOR_0x01 + day), schedule);
  // From and To share the word Conf10, each through its own encoding.
  BindSpinEdit(ui->seHourFrom, Z7_RADIO_FIELD(image, Conf10), ui->seHourFrom->minimum(),
               ui->seHourFrom->maximum(), schedule, false, vltWordXOR_0xFF00);
  BindSpinEdit(ui->seHourTo, Z7_RADIO_FIELD(image, Conf10), ui->seHourTo->minimum(), ui->seHourTo->maximum(),
               schedule, false, vltWordXOR_0x00FF);
  BindEdit(ui->edSendInterval, Z7_RADIO_FIELD(image, Conf4), vltWord, {}, interval, false, 1, 5, 65535);
  BindEdit(ui->edSendIntervalUnselected, Z7_RADIO_FIELD(image, Conf9), vltWord, {}, interval, false, 1, 5,
           65535);
  // These snapshots are taken after binding, so IntervalChanged compares against this image's
  // values. FTypingInterval is reset so a mark left over from an earlier image cannot hold back
  // judging.
  FIntervalsShown[0] = Config().Conf4;
  FIntervalsShown[1] = Config().Conf9;
  FTypingInterval = false;

  // MODE 7 is shown checked while bit 0x08 is clear, the inverse of its bit.
  ui->cbEnableAES->setChecked(Config().Conf1 & 0x80);
  ui->cbMODE7->setChecked(!(Config().Conf1 & 0x08));

  BindCheckBox(ui->cbIndividualKEY, Z7_RADIO_FIELD(image, Conf1), vltByteXOR_0x10,
               [this](QWidget *) { IndividualKeyChanged(); });
  BindEdit(ui->edAESKey, Z7_RADIO_FIELD(image, Conf6), vltTextHEX, {}, {}, false, 1, 0,
           sizeof(RadioConfigBlock::Conf6));
  // Called with an empty string, so the key progress label starts hidden.
  AesKeyEdited(QString());
  BindRadioAsMBus();

  ui->edRFFrequencyCorrection->setText(QString::number(image.RADIO.FrequencyCorrection * 61 / 1000.0));
  ui->lbTestRF->setText(QString::asprintf("Conf1=%.2X", Config().Conf1));

  FJudged = {};
  JudgeSendingPeriod(false);
  // The lists are built last, from the image and its Device configuration context, after every
  // binding exists.
  BuildRadioLists();
}

void RadioPage::BindRadioAsMBus() {
  // The box shows checked while Conf0 bit 0 is clear, the same reading WMBusTelegramConfig uses.
  BindCheckBox(ui->cbRadioAsMBus, Z7_RADIO_FIELD(*FImage, Conf0), vltByteNOT_0x01,
               [this](QWidget *) { RadioAsMBusChanged(); });
  UpdateListEditing();
}

bool RadioPage::WMBusTelegramConfig() const {
  // With no image bound, the check box itself is the state.
  return FImage ? !(Config().Conf0 & 0x01) : ui->cbRadioAsMBus->isChecked();
}

void RadioPage::SetWMBusTelegramConfig(bool on) {
  if (!FImage) {
    ui->cbRadioAsMBus->setChecked(on);
    return;
  }
  // A direct write bypasses the binding, so Show redraws the box from the image.
  Config().Conf0 = on ? uint8_t(Config().Conf0 & ~0x01) : uint8_t(Config().Conf0 | 0x01);
  if (FieldBinding *binding = FieldBinding::Of(ui->cbRadioAsMBus))
    binding->Show();
  UpdateListEditing();
}

void RadioPage::UpdateListEditing() {
  // Editing needs a bound image, the telegram configuration enabled and RFExists. Any open editor
  // is ended before editing is turned off.
  const bool on = FImage && WMBusTelegramConfig() && FImage->RFExists;
  for (EditableListView *list : FListViews) {
    if (!on)
      list->EndEdit();
    list->SetEditorEnabled(on);
  }
}

// ---- Handlers ------------------------------------------------------------------------------

void RadioPage::ScheduleChanged(QWidget *sender) {
  if (!FImage)
    return;
  if (sender == ui->cbSleepMode) {
    // Sleep mode and the RF credits exclude each other; the credits follow the switch as they do
    // when the switch is changed on the Device configuration page.
    uint8_t &sw = FImage->MODEL.USER_CONFIG._EXT_SWITCH;
    // Checking sleep mode clears csRf and unchecking sets it. The power rule then runs, and
    // CreditsChanged lets the Device configuration page redraw.
    sw = ui->cbSleepMode->isChecked() ? uint8_t(sw & ~csRf) : uint8_t(sw | csRf);
    PowerSupplyRecompute();
    emit CreditsChanged();
  }
  // Every schedule control rejudges with say set, so a note it makes true reaches Said.
  JudgeSendingPeriod(true);
}

void RadioPage::IntervalChanged() {
  if (!FImage)
    return;
  // Only a value other than the one shown marks the intervals changed: leaving the field
  // untouched (Tab, a click elsewhere, F6) changes nothing.
  const uint16_t now[2] = {Config().Conf4, Config().Conf9};
  // For example, with 60 shown, finishing 120 sets Conf0 bit 0x10. The bit is only ever set here,
  // never cleared.
  if (now[0] != FIntervalsShown[0] || now[1] != FIntervalsShown[1])
    Config().Conf0 |= 0x10;
  // The shown values stay put while typing, so the edit's final callback still sees a difference
  // and judges once.
  if (FTypingInterval)
    return; // judged when the edit is finished
  FIntervalsShown[0] = now[0];
  FIntervalsShown[1] = now[1];
  JudgeSendingPeriod(true);
}

void RadioPage::IndividualKeyChanged() {
  AesKeyEdited(QString());
  ui->lbTestRF->setText(QString::asprintf("Conf1=%.2X", Config().Conf1));
}

void RadioPage::AesKeyEdited(const QString &text) {
  // What the key field holds against what goes to the meter: a key is taken whole.
  const int digits = int(text.size());
  // Only 1..31 digits count as typing: "ABC" shows "3 of 32 ...", while 0 or 32 digits hide the
  // label.
  const bool typing = digits > 0 && digits < 32;
  ui->lbAESKeyState->setVisible(typing);
  if (typing)
    ui->lbAESKeyState->setText(QStringLiteral("%1 of 32 hexadecimal digits: the key is taken when all are typed")
                                   .arg(digits));
}

void RadioPage::cbMODE7Click(QCheckBox *sender) {
  if (!FImage)
    return;
  uint8_t &conf1 = Config().Conf1;
  if (sender == ui->cbEnableAES) {
    conf1 = sender->isChecked() ? uint8_t(conf1 | 0x80) : uint8_t(conf1 & ~0x80);
    // Without AES there is no individual key: the box is cleared in the image as on the screen.
    if (!sender->isChecked() && (conf1 & 0x10)) {
      // This write bypasses the individual key binding, so Show redraws that box from the image.
      conf1 = uint8_t(conf1 & ~0x10);
      if (FieldBinding *binding = FieldBinding::Of(ui->cbIndividualKEY))
        binding->Show();
    }
  } else if (sender == ui->cbMODE7) {
    // MODE 7 is inverse: checking clears bit 0x08 and unchecking sets it.
    conf1 = sender->isChecked() ? uint8_t(conf1 & ~0x08) : uint8_t(conf1 | 0x08);
  }
  // Conf1 is shown as two hex digits; for example, 0x88 reads "Conf1=88".
  ui->lbTestRF->setText(QString::asprintf("Conf1=%.2X", conf1));
}

void RadioPage::PowerSupplyRecompute() {
  // A set callback replaces the page's own rule entirely. Without one, CreditsChanged is emitted
  // only when WritePowerSupply reports a write.
  if (OnPowerSupplyRecompute) {
    OnPowerSupplyRecompute();
    return;
  }
  if (!FImage)
    return;
  const PowerResult power = WritePowerSupply(*FImage, ShowPowerSupply(*FImage));
  if (power.Written)
    emit CreditsChanged();
}

void RadioPage::ShowRadioStatus(bool activated) {
  ui->lbRFStatusValue->setText(activated ? QStringLiteral("Activated") : QStringLiteral("Wait activation"));
}

void RadioPage::JudgeSendingPeriod(bool say) {
  if (!FImage)
    return;
  Judged now;
  QString note;
  // The first matching case decides: external power, then sleep mode, then the credits row. For a
  // row of 0 or less nothing is computed, and the labels keep their earlier values.
  if (ShowPowerSupply(*FImage) == 2) {
    now.Tmin = QStringLiteral("0"); // external power: no limit
  } else if ((Config().Conf7 & 0x80) != 0) {
    now.Tmin = QStringLiteral("0"); // sleep mode
  } else {
    const int row = CreditsRowOf(*FImage);
    if (row > 0) {
      const SendingPeriodResult period = ComputeSendingPeriod(*FImage, row);
      if (period.BadParameters) {
        note = QStringLiteral("Bad parameters, check it");
      } else {
        now.Tmin = period.Tmin;
        now.Average = period.AverageTime;
        // A minimum of 0 is no limit (no RF credits in the row): there is nothing to compare.
        now.Note = period.MinBelowAverage && period.Tmin.toInt() > 0;
        if (now.Note)
          note = QStringLiteral("Min allowed sending period < Average sending period. It's OK");
      }
    }
  }
  // Empty values leave the labels alone, so after "Bad parameters" the last computed periods stay
  // shown.
  if (!now.Tmin.isEmpty())
    ui->lbTminValue->setText(now.Tmin);
  if (!now.Average.isEmpty())
    ui->lbTavgValue->setText(now.Average);
  ui->lbSendingPeriodNote->setText(note);
  ui->lbSendingPeriodNote->setVisible(!note.isEmpty());
  // The whole judgement is compared, so a note that stays true with a new average still counts as
  // fresh.
  const bool fresh = !(now == FJudged);
  FJudged = now;
  // Said fires only for finished edits (say), a changed judgement and a note that holds.
  if (say && fresh && now.Note)
    emit Said(note);
}

QString RadioPage::SendingPeriodNote() const {
  // A hidden label means there is no note, whatever text it still holds.
  return ui->lbSendingPeriodNote->isHidden() ? QString() : ui->lbSendingPeriodNote->text();
}

void RadioPage::ProtocolChanged() {
  if (!FImage)
    return;
  // Index 1 enables the telegram configuration in the image, rebinds the box so it shows that, and
  // replaces FLists with rf::ApplyS1Mode's fixed telegrams; the image's lists change only at
  // StoreRadioData.
  if (ui->cbProtocol->currentIndex() == 1) { // "T1" changes nothing but the periods
    Config().Conf0 &= uint8_t(~0x01);
    BindRadioAsMBus();
    rf::ApplyS1Mode(FLists);
    for (int period = 0; period < rf::kRadioPeriods; ++period)
      FillList(period);
  }
  JudgeSendingPeriod(true);
}

void RadioPage::RadioAsMBusChanged() {
  // The question is asked only when enabling with RF present. A refusal sets bit 0 back (disabled)
  // and redraws the box.
  if (FImage && FImage->RFExists && ui->cbRadioAsMBus->isChecked() &&
      Host().MessageBox(MessageKind::Confirmation, kRadioAsMBusQuestion, mbYes | mbNo) != mbYes) {
    Config().Conf0 |= 0x01;
    FieldBinding::Of(ui->cbRadioAsMBus)->Show();
  }
  UpdateListEditing();
}

void RadioPage::btGenerateAESkeyClick() {
  const QString key = rf::GenerateAesKey();
  // setText does not emit textEdited, so the progress label is settled by the AesKeyEdited call at
  // the end.
  ui->edAESKey->setText(key);
  if (!FImage)
    return;
  // The 32 digits give 16 bytes; the copy is capped at Conf6's size.
  const QByteArray bytes = QByteArray::fromHex(key.toLatin1());
  std::memcpy(Config().Conf6, bytes.constData(),
              std::min<size_t>(size_t(bytes.size()), sizeof(Config().Conf6)));
  if (FieldBinding *binding = FieldBinding::Of(ui->edAESKey))
    binding->Show();
  AesKeyEdited(QString());
}

// ---- Telegram lists ------------------------------------------------------------------------

void RadioPage::BuildRadioLists() {
  if (!FImage)
    return;
  // The context is read anew on each build, so item visibility follows the current Device
  // configuration.
  FLists = rf::BuildRadioLists(*FImage, rf::RadioListContextOf(*FImage));
  for (int period = 0; period < rf::kRadioPeriods; ++period)
    FillList(period);
  UpdateListEditing();
}

void RadioPage::BuildRadioList(int period) {
  if (!FImage || period < 0 || period >= rf::kRadioPeriods)
    return;
  // All five lists are built but only one is kept, so the other lists keep their unsaved edits.
  rf::RadioLists built = rf::BuildRadioLists(*FImage, rf::RadioListContextOf(*FImage));
  FLists[size_t(period)] = std::move(built[size_t(period)]);
  FillList(period);
}

void RadioPage::ClearRadioLists() {
  for (int period = 0; period < rf::kRadioPeriods; ++period) {
    FLists[size_t(period)].Items.clear();
    FListViews[period]->EndEdit();
    FListViews[period]->clear();
  }
}

void RadioPage::FillList(int period) {
  EditableListView *list = FListViews[period];
  const rf::RadioList &model = FLists[size_t(period)];
  // A counter rather than a flag, so nested fills stay guarded; ListItemChanged ignores changes
  // while it is above zero.
  ++FFilling;
  {
    const QSignalBlocker block(list);
    list->EndEdit();
    list->clear();
    for (size_t i = 0; i < model.Items.size(); ++i) {
      // One row per model item, hidden ones included, so a row's index equals its Items index;
      // ShowItem, ListItemChanged and EditRadioValue rely on this.
      auto *item = new QTreeWidgetItem(list);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    }
  }
  for (size_t i = 0; i < model.Items.size(); ++i)
    ShowItem(period, int(i));
  // setText does not emit textEdited, so the model's interval is not written back.
  FIntervals[period]->setText(model.Interval);
  --FFilling;
}

void RadioPage::ShowItem(int period, int index) {
  EditableListView *list = FListViews[period];
  const rf::RadioItem &model = FLists[size_t(period)].Items[size_t(index)];
  QTreeWidgetItem *item = list->topLevelItem(index);
  if (!item)
    return;
  const QSignalBlocker block(list);
  // D goes to columns 1..4 and R to 5..8; for example, R.Tariff lands in 3 + 4 * 1 = 7.
  const rf::RadioValues *values[] = {&model.D, &model.R};
  item->setText(0, model.Name);
  for (int side = 0; side < 2; ++side) {
    const rf::RadioValues &v = *values[side];
    item->setText(1 + 4 * side, rf::RadioValueText(v.Unit));
    item->setText(2 + 4 * side, rf::RadioValueText(v.Storage));
    item->setText(3 + 4 * side, rf::RadioValueText(v.Tariff));
    item->setText(4 + 4 * side, rf::RadioValueText(v.Function));
  }
  item->setText(kHeaderTextColumn, model.HeaderText.trimmed());
  item->setText(kStoredTextColumn, model.StoredText.trimmed());
  item->setCheckState(0, model.Checked ? Qt::Checked : Qt::Unchecked);
  // Invisible items are hidden, not removed, which keeps row indices aligned with Items.
  item->setHidden(!model.Visible);
  list->viewport()->update();
}

void RadioPage::ListItemChanged(int period, QTreeWidgetItem *item, int column) {
  // Only column 0 carries the check box.
  if (FFilling || column != 0 || !item)
    return;
  const int index = FListViews[period]->indexOfTopLevelItem(item);
  if (index < 0 || size_t(index) >= FLists[size_t(period)].Items.size())
    return;
  rf::RadioItem &model = FLists[size_t(period)].Items[size_t(index)];
  const bool checked = item->checkState(0) == Qt::Checked;
  // itemChanged also fires for other column-0 changes; an unchanged check state leaves the model
  // alone.
  if (checked == model.Checked)
    return;
  // SetItemChecked rebuilds or clears the stored header, and ShowItem then redraws the row's
  // texts.
  rf::SetItemChecked(model, checked);
  ShowItem(period, index);
}

void RadioPage::EditRadioValue(EditableListView *list, const QString &text, int subItem, int itemIndex) {
  const int period = PeriodOf(list);
  if (period < 0 || itemIndex < 0 || size_t(itemIndex) >= FLists[size_t(period)].Items.size())
    return;
  // Only sub-items 4..7 are accepted; for others nothing changes and the row is not redrawn.
  if (rf::EditRadioValue(FLists[size_t(period)].Items[size_t(itemIndex)], subItem, text))
    ShowItem(period, itemIndex);
}

rf::RadioStoreResult RadioPage::StoreRadioData() {
  if (!FImage)
    return {};
  const bool gcal = rf::RadioListContextOf(*FImage).EnergyUnit == euGcal;
  // The telegram configuration state chooses the layout written: the header count byte, or the
  // selection descriptors.
  rf::RadioStoreResult result = rf::StoreRadioData(*FImage, FLists, WMBusTelegramConfig(), gcal);
  if (!result.NotStored.isEmpty())
    Host().MessageBox(MessageKind::Warning, rf::NotStoredMessage(result.NotStored));
  return result;
}
