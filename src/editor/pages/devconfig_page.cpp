/*
 * Binds the page's Qt controls to fields of a configuration image and keeps them in step with it.
 * The constructor fills the fixed choice lists and puts a validator and a key filter on the
 * identity and threshold edits. BindConfigurationControls walks the binding table and attaches
 * each control it finds by name, by its widget type, to its image field and to its Show, Write or
 * After handler. A user change runs a handler that writes through the rule functions and then ends
 * in Changed. Changed shows every bound control again, refills the display-only texts and, when
 * the row asks, emits DataListsChanged.
 */
#include "editor/pages/devconfig_page.h"

#include "core/host.h"

#include "core/mbus_codec.h"
#include "editor/pages/devconfig_bindings.h"
#include "editor/binding.h"
#include "editor/number_text.h"
#include "image/meter_sizes.h"
#include "ui_devconfig_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QValidator>

#include <cstring>

namespace {

// The threshold edit's mask while the trigger is "time, h": four required digits around ":" and
// "-", blanks shown as "_".
constexpr char kTimeMask[] = "99:99-99:99;_";

// Letters A-Z only, at most three, lower case turned to upper case while typing.
class ManufacturerValidator : public QValidator {
public:
  using QValidator::QValidator;
  // Upper-cases the text in place before checking it, so "ab" becomes "AB" and is Intermediate. An
  // empty text is Intermediate too, "ABC" is Acceptable, and "AB1" or "ABCD" is Invalid.
  State validate(QString &input, int &) const override {
    input = input.toUpper();
    if (input.size() > 3)
      return Invalid;
    for (QChar c : input)
      if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
        return Invalid;
    return input.size() == 3 ? Acceptable : Intermediate;
  }
};

// Channel or tariff of a control: the digit in its name ("cbInOut2" -> 1).
int IndexOf(const QWidget *control) {
  // The first '1' or '2' in the name wins: "cbPulseValue1" gives 0 and "cbTariff2Condition" gives
  // 1. A name with neither digit gives -1.
  for (QChar c : control->objectName())
    if (c == QLatin1Char('1') || c == QLatin1Char('2'))
      return c == QLatin1Char('1') ? 0 : 1;
  return -1;
}

// Replaces the items of a combo box only when they differ, so an open list is not reset.
void SetItems(QComboBox *combo, const QStringList &items) {
  // Compares whole item texts in order. When they are equal, the current index and an open popup
  // are left untouched.
  QStringList current;
  for (int i = 0; i < combo->count(); ++i)
    current << combo->itemText(i);
  if (current != items) {
    combo->clear();
    combo->addItems(items);
  }
}

// Linear search of the binding table by object name. Returns null for a null control or for a name
// that has no row.
const DevConfigBinding *RowOf(const QWidget *control) {
  if (!control)
    return nullptr;
  const QString name = control->objectName();
  for (const DevConfigBinding &row : DevConfigBindings())
    if (name == QLatin1String(row.Control))
      return &row;
  return nullptr;
}

// memcpy reads a T from raw bytes whatever the field's alignment. The field must hold at least
// sizeof(T) bytes.
template <class T> T ReadField(const void *field) {
  T v{};
  std::memcpy(&v, field, sizeof v);
  return v;
}
template <class T> void WriteField(void *field, T v) {
  std::memcpy(field, &v, sizeof v);
}

} // namespace

// setupUi must run first so that the ui members exist. The validator is parented to its edit, and
// the event filter routes the threshold edits' key presses through eventFilter.
DevConfigPage::DevConfigPage(QWidget *parent, ConfigurationImage *image)
    : QWidget(parent), ui(std::make_unique<Ui::DevConfigPage>()), FImage(image) {
  ui->setupUi(this);
  FillFixedLists();
  ui->edManufacturerCode->setValidator(new ManufacturerValidator(ui->edManufacturerCode));
  for (QLineEdit *edit : {ui->meTariff1Threshold, ui->meTariff2Threshold}) {
    edit->installEventFilter(this);
    // Leaving the edit shows what the image holds (a text that did not parse stored nothing).
    connect(edit, &QLineEdit::editingFinished, this, [edit] {
      // Before binding, Of finds no binding for the edit, so leaving it does nothing.
      if (FieldBinding *b = FieldBinding::Of(edit))
        b->Show();
    });
  }
}

DevConfigPage::~DevConfigPage() = default;

namespace {
// The size table of the device type; what its loading reported is shown once, here.
const MeterSizeList &ShownSizeTable() {
  // Fetching the table and then taking its load problems means each caller also shows any notices
  // gathered while the table was loaded.
  const MeterSizeList &table = MeterSizeTable(CurrentDeviceType);
  ShowNotices(Host(), TakeMeterSizeProblems());
  return table;
}
} // namespace

// Start-up lists; each shows its first entry until the image is shown.
void DevConfigPage::FillFixedLists() {
  // "#0.######" gives up to six decimals with no trailing zeros.
  for (float v : kTmaxItems)
    ui->cbTmax->addItem(FormatFloat("#0.######", v));
  for (float v : kdTminItems)
    ui->cbdTmin->addItem(FormatFloat("#0.######", v));
  ui->cbEnergyUnits->addItems(EnergyUnitNames());
  // Choice(0) is null when the size table is empty; the resolution list then uses flow class 0.
  const MeterSize *first = ShownSizeTable().Choice(0);
  ui->cbEnergyDecimalPoint->addItems(ResolutionTexts(euKWh, first ? first->FlowClass : 0));
  ui->cbTariff1Condition->addItems(TariffConditionsAtStart());
  ui->cbTariff2Condition->addItems(TariffConditionsAtStart());
  for (QComboBox *combo : {ui->cbPulseValue1, ui->cbPulseValue2})
    for (const InputPulseValue &p : InputPulseValues())
      combo->addItem(FormatDecimals(p.Value, 6) + QStringLiteral(" m3"));
  for (QComboBox *combo :
       {ui->cbTmax, ui->cbdTmin, ui->cbEnergyUnits, ui->cbEnergyDecimalPoint, ui->cbTariff1Condition,
        ui->cbTariff2Condition, ui->cbPulseValue1, ui->cbPulseValue2})
    combo->setCurrentIndex(0);
}

// Each pair takes the next grid row, with the label in column 0 and the control in column 1. A
// null member leaves its cell empty but still uses up its column and row.
void DevConfigPage::AdoptDeviceControls(const QList<QPair<QWidget *, QWidget *>> &rows) {
  int row = 0;
  for (const auto &[label, control] : rows) {
    int column = 0;
    for (QWidget *w : {label, control}) {
      if (w) {
        // The widget is taken out of its current parent's layout before the page's grid takes it.
        if (QWidget *owner = w->parentWidget(); owner && owner->layout())
          owner->layout()->removeWidget(w);
        ui->layDevice->addWidget(w, row, column);
      }
      ++column;
    }
    ++row;
  }
}

// ---- Lookup ----

QWidget *DevConfigPage::FindControl(const QString &name) const {
  // Searches the page's own children first. The window is searched only when the page is not
  // itself the top window, and the first match is returned.
  if (auto *w = findChild<QWidget *>(name))
    return w;
  QWidget *top = window();
  return top != this ? top->findChild<QWidget *>(name) : nullptr;
}

// Searches the whole window, the page included, and returns every widget with that name. The list
// is empty when none exists.
QList<QWidget *> DevConfigPage::FindEverywhere(const QString &name) const {
  return window()->findChildren<QWidget *>(name);
}

// Only widgets that already have a binding are refreshed; unbound ones with that name are skipped.
void DevConfigPage::ShowControl(const QString &name) const {
  for (QWidget *w : FindEverywhere(name))
    if (FieldBinding *b = FieldBinding::Of(w))
      b->Show();
}

void DevConfigPage::SetOutsideText(const QString &name, const QString &text) {
  for (QWidget *w : FindEverywhere(name)) {
    // Only line edits and labels take the text; widgets of other types with the same name are
    // ignored.
    if (auto *edit = qobject_cast<QLineEdit *>(w))
      edit->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(w))
      label->setText(text);
  }
}

int DevConfigPage::FlowClass() const {
  // Each call also goes through ShownSizeTable, so pending size table notices are shown here as
  // well.
  return SelectedFlowClass(*FImage, ShownSizeTable());
}

// ---- Binding ----

void DevConfigPage::ShowDeviceConfiguration() {
  const DeviceModel model = FImage->DEVICE_MODELS;
  // Binds only when the image holds data of one of these two models; for any other model the
  // controls stay unbound.
  if (FImage->DataExists && (model == modelKUVRA || model == modelZ8))
    BindConfigurationControls(false);
}

void DevConfigPage::BindConfigurationControls(bool force) {
  if (!force && !FImage->DataExists)
    return;
  // The serial number and the identification number are edited here as hexadecimal numbers.
  for (const char *name : {"edMeterSerialNumber", "edMeterId"}) {
    // A validator is added only when the edit has none, so repeated binding does not stack them.
    // The pattern accepts zero to eight hex digits.
    if (auto *edit = qobject_cast<QLineEdit *>(FindControl(name))) {
      edit->setReadOnly(false);
      if (!edit->validator())
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,8}")), edit));
    }
  }
  BindLcdMasks();
  for (const DevConfigBinding &row : DevConfigBindings())
    BindRow(row);
  // Set after all rows are bound, so that ShowImageAgain stays a no-op until the first full bind.
  FBound = true;
  FillDisplayFields();
  // The overlay runs after the rows are bound, so its values take precedence over the counter and
  // trigger combos' own display.
  ShowTariffOverlay();
}

void DevConfigPage::ShowImageAgain() {
  if (!FBound)
    return;
  ShowAll();
  FillDisplayFields();
}

void DevConfigPage::BindLcdMasks() {
  // Boxes are numbered from 1 to Count in each group; a missing box name is skipped.
  for (const LcdMaskGroup &group : LcdMaskGroups())
    for (int n = 1; n <= group.Count; ++n)
      if (auto *box = qobject_cast<QCheckBox *>(FindControl(LcdBoxName(group, n))))
        BindCheckBox(box, LcdBoxField(*FImage, group, n), LcdBoxEncoding(group, n));
}

void DevConfigPage::BindRow(const DevConfigBinding &row) {
  QWidget *control = FindControl(QString::fromLatin1(row.Control));
  if (!control)
    return;
  // A row without a field accessor binds to a null field; its handlers then do the storing and
  // showing.
  void *field = row.Field ? row.Field(*FImage) : nullptr;
  // Turns a member function pointer into a callback bound to this page. A null member yields an
  // empty handler, so the binding gets none.
  auto handler = [this](PageHandler method) -> BindHandler {
    if (!method)
      return {};
    return [this, method](QWidget *sender) { (this->*method)(sender); };
  };
  // Function rows store and show through their Write and Show handlers. Other rows let the binding
  // store by encoding and then call AfterChange.
  const bool function = row.Encoding == vltFunction;
  // Apply at bind is false everywhere: storing the shown state could change the image.
  if (auto *combo = qobject_cast<QComboBox *>(control)) {
    // A negative Max means the combo's item count: with 5 items, the range is Min to 5.
    const double max = row.Max < 0 ? combo->count() : row.Max;
    if (function)
      BindComboBox(combo, field, row.Min, max, handler(row.Write), handler(row.Show), false, row.Encoding);
    else
      BindComboBox(combo, field, row.Min, max, {}, handler(row.AfterChange), false, row.Encoding);
  } else if (auto *box = qobject_cast<QCheckBox *>(control)) {
    BindCheckBox(box, field, row.Encoding, handler(function ? row.Show : row.AfterChange), false);
  } else if (auto *spin = qobject_cast<QSpinBox *>(control)) {
    BindSpinEdit(spin, field, row.Min, row.Max, handler(row.AfterChange), false, row.Encoding);
  } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
    // Edits whose names start with "me", such as the tariff thresholds, are bound as mask edits.
    if (function && edit->objectName().startsWith(QLatin1String("me")))
      BindMaskEdit(edit, field, row.Encoding, handler(row.Write), handler(row.Show), false);
    else if (function) // the write handler limits the value to the row's range itself
      BindEdit(edit, field, row.Encoding, handler(row.Write), handler(row.Show), false);
    else
      BindEdit(edit, field, row.Encoding, {}, handler(row.AfterChange), false, 1, row.Min, row.Max);
  }
  // Runs the row's dependants once with the control, only when the row asks for it and names a
  // dependants handler.
  if (row.ApplyAtBind && row.Dependants)
    (this->*row.Dependants)(control);
}

void DevConfigPage::FillDisplayFields() {
  DisplayContext context;
  // Without a provider the battery on-time is 0.
  context.BatteryOnTime = BatteryOperatingTime ? BatteryOperatingTime() : 0;
  // The time is taken once, so every display field is computed for the same moment.
  context.Now = QDateTime::currentDateTime();
  for (const DisplayField &f : DisplayFields())
    SetOutsideText(QString::fromLatin1(f.Control), f.Text(*FImage, context));
}

void DevConfigPage::ShowAll(QWidget *keep) {
  for (const DevConfigBinding &row : DevConfigBindings()) {
    for (QWidget *w : FindEverywhere(QString::fromLatin1(row.Control))) {
      // Only a line edit is kept; a combo sender is shown again, since its item list may have
      // changed.
      if (w == keep && qobject_cast<QLineEdit *>(w))
        continue; // the user is typing there
      if (FieldBinding *b = FieldBinding::Of(w))
        b->Show();
    }
  }
  // The overlay comes last so it overrides the counter and trigger combos' own display.
  ShowTariffOverlay();
}

void DevConfigPage::Changed(QWidget *sender) {
  // The sender is passed as keep so an edit being typed in does not have its text and cursor
  // reset.
  ShowAll(sender);
  FillDisplayFields();
  const DevConfigBinding *row = RowOf(sender);
  if (row && row->RebuildsDataLists)
    emit DataListsChanged();
}

void DevConfigPage::SettlePulseValue(int channel) {
  // shown < 0 means the current value is not in the channel's list, and the list's index 0 is
  // written. A shown value of 3 writes 3 back.
  const int flowClass = FlowClass();
  const int shown = ::ShowPulseValue(*FImage, channel, flowClass);
  ::WritePulseValue(*FImage, channel, flowClass, shown >= 0 ? shown : 0);
}

void DevConfigPage::ApplyPowerResult(const PowerResult &result) {
  if (!result.Tmin.isEmpty())
    SetOutsideText(QStringLiteral("lbTminValue"), result.Tmin);
  // A row index asks for the sending period to be recomputed. Its non-empty Tmin replaces the one
  // the power result just set.
  if (result.Row >= 0) {
    const SendingPeriodResult period = ComputeSendingPeriod(*FImage, result.Row);
    if (!period.Tmin.isEmpty())
      SetOutsideText(QStringLiteral("lbTminValue"), period.Tmin);
    if (!period.AverageTime.isEmpty())
      SetOutsideText(QStringLiteral("lbTavgValue"), period.AverageTime);
  }
  // The radio page judges the periods and says what there is to say, without a message box.
  emit SendingPeriodChanged();
}

// ---- Key filter of the tariff thresholds ----

bool DevConfigPage::eventFilter(QObject *watched, QEvent *event) {
  // Only key presses on the two threshold edits are filtered; everything else takes the base path.
  auto *edit = qobject_cast<QLineEdit *>(watched);
  if (!edit || event->type() != QEvent::KeyPress ||
      (edit != ui->meTariff1Threshold && edit != ui->meTariff2Threshold))
    return QWidget::eventFilter(watched, event);
  const auto *key = static_cast<QKeyEvent *>(event);
  QChar typed;
  // Backspace is passed to the filter as the character 0x08 so that it can be judged like a typed
  // key.
  if (key->key() == Qt::Key_Backspace)
    typed = QChar(0x08);
  else if (key->text().size() == 1 && key->text()[0].isPrint())
    typed = key->text()[0];
  else
    return false; // cursor keys, Delete, Tab, shortcuts
  const bool masked = !edit->inputMask().isEmpty();
  // No result swallows the key, the same character lets it through, and any other character is
  // sent instead of it.
  const std::optional<QChar> result = FilterThresholdKey(edit->text(), typed, masked);
  if (!result)
    return true;
  if (*result == typed)
    return false;
  // A key press with Key_unknown and the replacement text is inserted by the line edit. Because
  // sendEvent passes installed filters, it comes through this filter again.
  QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(*result));
  QCoreApplication::sendEvent(edit, &replaced);
  return true;
}

// ---- Handlers: size, limits, medium ----

void DevConfigPage::AfterSizeChange(QWidget *sender) {
  const int index = static_cast<QComboBox *>(sender)->currentIndex();
  Notices problems;
  // The selected index goes into the image together with the size table. Problems are collected
  // and shown before the controls are refreshed.
  SelectMeterSize(*FImage, ShownSizeTable(), index, CurrentDeviceType, &problems);
  ShowNotices(Host(), problems);
  Changed(sender);
}

void DevConfigPage::AfterTmaxChange(QWidget *sender) {
  // "0.0#####" keeps at least one decimal, so 90 shows as "90.0".
  SetOutsideText(QStringLiteral("textBoxTEMP_MAX"),
                 FormatFloat("0.0#####", ReadField<float>(&FImage->MODEL.TEMPCALIBRATION._TEMP_MAX)));
  Changed(sender);
}

void DevConfigPage::AfterdTminChange(QWidget *sender) {
  SetOutsideText(QStringLiteral("textBoxT_DIFF_MIN"),
                 FormatFloat("0.0#####", ReadField<float>(&FImage->MODEL.TEMPCALIBRATION._T_DIFF_MIN)));
  Changed(sender);
}

// Both liquid lists show the same field.
void DevConfigPage::AfterMediumTypeChange(QWidget *sender) {
  Changed(sender);
}

void DevConfigPage::AfterDataListChange(QWidget *sender) {
  Changed(sender);
}

// ---- Power supply, battery, transport ----

void DevConfigPage::ShowPowerSupply(QWidget *sender) {
  static_cast<QComboBox *>(sender)->setCurrentIndex(::ShowPowerSupply(*FImage));
}

void DevConfigPage::WritePowerSupply(QWidget *sender) {
  // A rejected write leaves the image unchanged, and no texts or signals follow.
  const PowerResult result = ::WritePowerSupply(*FImage, static_cast<QComboBox *>(sender)->currentIndex());
  if (!result.Written)
    return;
  ApplyPowerResult(result);
  Changed(sender);
}

void DevConfigPage::ShowBatteryLife(QWidget *sender) {
  static_cast<QLineEdit *>(sender)->setText(BatteryYearsText(FImage->MODEL.INFOA._BATTERY_LIFETIME));
}

void DevConfigPage::WriteBatteryLife(QWidget *sender) {
  const DevConfigBinding *row = RowOf(sender);
  // The text is parsed within the row's Min..Max. A parse failure stores nothing, and leaving the
  // edit shows the image value again.
  const auto seconds = BatterySeconds(static_cast<QLineEdit *>(sender)->text(), row->Min, row->Max);
  if (!seconds)
    return;
  FImage->MODEL.INFOA._BATTERY_LIFETIME = *seconds;
  Changed(sender);
}

void DevConfigPage::ShowTransportMode(QWidget *sender) {
  // Either bit of 0x8001 shows index 1: a field of 0x0001 shows 1, and only 0 shows 0.
  static_cast<QComboBox *>(sender)->setCurrentIndex(
      (FImage->MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG & 0x8001) ? 1 : 0);
}

void DevConfigPage::WriteTransportMode(QWidget *sender) {
  const int index = static_cast<QComboBox *>(sender)->currentIndex();
  // No selection (-1) or any other index is ignored.
  if (index != 0 && index != 1)
    return;
  // Index 1 writes 0x8001 and index 0 writes 0 to the whole field, clearing every other bit in it.
  FImage->MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG = index == 1 ? 0x8001 : 0;
  Changed(sender);
}

// ---- Energy unit and resolution ----

void DevConfigPage::ShowEnergyUnit(QWidget *sender) {
  const int flowClass = FlowClass();
  const EnergyShow shown = ::ShowEnergyUnit(*FImage, flowClass);
  // An unknown unit code gives -1, which clears the selection.
  static_cast<QComboBox *>(sender)->setCurrentIndex(shown.Unit);
  if (shown.Unit < 0)
    return; // an unknown code: the resolution list stays as it is
  // The resolution list depends on both the unit and the flow class. It is rebuilt here so that
  // the two combos agree.
  SetItems(ui->cbEnergyDecimalPoint, ResolutionTexts(shown.Unit, flowClass));
  ui->cbEnergyDecimalPoint->setCurrentIndex(shown.Resolution);
}

void DevConfigPage::WriteEnergyUnit(QWidget *sender) {
  const int flowClass = FlowClass();
  const int unit = static_cast<QComboBox *>(sender)->currentIndex();
  // The current resolution index is written along with the unit; a negative result means nothing
  // was stored.
  if (::WriteEnergyUnit(*FImage, unit, flowClass, ui->cbEnergyDecimalPoint->currentIndex()) < 0)
    return;
  // The channels and tariffs are recomputed because they depend on the energy unit.
  RecomputeChannelsAndTariffs(*FImage, flowClass);
  Changed(sender);
}

void DevConfigPage::ShowEnergyResolution(QWidget *sender) {
  auto *combo = static_cast<QComboBox *>(sender);
  const int flowClass = FlowClass();
  // The unit comes from the image, not from the unit combo.
  const int unit = ::ShowEnergyUnit(*FImage, flowClass).Unit;
  if (unit < 0) {
    combo->setCurrentIndex(-1);
    return;
  }
  SetItems(combo, ResolutionTexts(unit, flowClass));
  combo->setCurrentIndex(::ShowEnergyResolution(*FImage, unit, flowClass));
}

void DevConfigPage::WriteEnergyResolution(QWidget *sender) {
  const int flowClass = FlowClass();
  const int unit = ::ShowEnergyUnit(*FImage, flowClass).Unit;
  if (!::WriteEnergyResolution(*FImage, unit, flowClass, static_cast<QComboBox *>(sender)->currentIndex()))
    return;
  RecomputeChannelsAndTariffs(*FImage, flowClass);
  Changed(sender);
}

// ---- Pulse channels ----

void DevConfigPage::AfterChannelOnOff(QWidget *sender) {
  const int channel = IndexOf(sender);
  // The pulse value is settled after the switch, because the channel's list can change with its
  // state.
  const PowerResult result = SetChannelOn(*FImage, channel, static_cast<QCheckBox *>(sender)->isChecked());
  SettlePulseValue(channel);
  ApplyPowerResult(result);
  Changed(sender);
}

void DevConfigPage::AfterDirectionChange(QWidget *sender) {
  const int channel = IndexOf(sender);
  // Index 1 of the direction combo passes true.
  ChangeChannelDirection(*FImage, channel, static_cast<QComboBox *>(sender)->currentIndex() == 1);
  SettlePulseValue(channel);
  Changed(sender);
}

void DevConfigPage::ShowChannelControls(QWidget *sender) {
  // Names the channel's controls with "1" or "2", as IndexOf counts from 0.
  const QString n = QString::number(IndexOf(sender) + 1);
  ShowControl(QStringLiteral("cbParameter") + n);
  ShowControl(QStringLiteral("cbPulseValue") + n);
}

void DevConfigPage::ShowChannelParameter(QWidget *sender) {
  auto *combo = static_cast<QComboBox *>(sender);
  const int channel = IndexOf(sender);
  QStringList texts;
  // The parameter list depends on the channel's state in the image.
  for (const ParameterItem &item : ChannelParameters(*FImage, channel))
    texts << item.Text;
  SetItems(combo, texts);
  combo->setCurrentIndex(::ShowChannelParameter(*FImage, channel));
}

void DevConfigPage::WriteChannelParameter(QWidget *sender) {
  const int channel = IndexOf(sender);
  if (!::WriteChannelParameter(*FImage, channel, static_cast<QComboBox *>(sender)->currentIndex()))
    return;
  SettlePulseValue(channel);
  Changed(sender);
}

void DevConfigPage::ShowPulseValue(QWidget *sender) {
  auto *combo = static_cast<QComboBox *>(sender);
  const int channel = IndexOf(sender);
  const int flowClass = FlowClass();
  QStringList texts;
  // The pulse value list depends on the channel and the flow class.
  for (const PulseValue &value : PulseValues(*FImage, channel, flowClass))
    texts << value.Text;
  SetItems(combo, texts);
  combo->setCurrentIndex(::ShowPulseValue(*FImage, channel, flowClass));
}

void DevConfigPage::WritePulseValue(QWidget *sender) {
  if (!::WritePulseValue(*FImage, IndexOf(sender), FlowClass(),
                         static_cast<QComboBox *>(sender)->currentIndex()))
    return;
  Changed(sender);
}

// ---- Tariffs ----

void DevConfigPage::AfterTariffEnable(QWidget *sender) {
  SetTariffsEnabled(*FImage, static_cast<QCheckBox *>(sender)->isChecked());
  // The channel and tariff values are recomputed once tariffs are switched.
  RecomputeChannelsAndTariffs(*FImage, FlowClass());
  Changed(sender);
}

void DevConfigPage::AfterTriggerChange(QWidget *sender) {
  ChangeTariffTrigger(*FImage, IndexOf(sender), static_cast<QComboBox *>(sender)->currentIndex());
  RecomputeChannelsAndTariffs(*FImage, FlowClass());
  Changed(sender);
}

void DevConfigPage::ShowTariffControls(QWidget *sender) {
  // Shows this tariff's threshold, both condition lists and the overlay.
  ShowControl(QStringLiteral("meTariff%1Threshold").arg(IndexOf(sender) + 1));
  ShowControl(QStringLiteral("cbTariff1Condition"));
  ShowControl(QStringLiteral("cbTariff2Condition"));
  ShowTariffOverlay();
}

void DevConfigPage::ShowTariffCondition(QWidget *sender) {
  auto *combo = static_cast<QComboBox *>(sender);
  const int tariff = IndexOf(sender);
  // The condition list depends on this tariff's trigger; the selection comes from the image's
  // condition for this tariff.
  SetItems(combo, TariffConditions(TariffTrigger(*FImage, tariff)));
  combo->setCurrentIndex(::ShowTariffConditions(*FImage).Condition[tariff]);
}

void DevConfigPage::WriteTariffCondition(QWidget *sender) {
  ::WriteTariffConditions(*FImage, ui->cbTariff1Condition->currentIndex(),
                          ui->cbTariff2Condition->currentIndex(), IndexOf(sender));
  Changed(sender);
}

void DevConfigPage::ShowTariffThreshold(QWidget *sender) {
  auto *edit = static_cast<QLineEdit *>(sender);
  const int tariff = IndexOf(sender);
  // Only the time trigger uses the "hh:mm-hh:mm" mask; any other trigger clears it. The mask is
  // set only when it differs.
  const QString mask = TariffTrigger(*FImage, tariff) == ttTime ? QString::fromLatin1(kTimeMask) : QString();
  if (edit->inputMask() != mask)
    edit->setInputMask(mask);
  edit->setText(::ShowTariffThreshold(*FImage, tariff));
}

void DevConfigPage::WriteTariffThreshold(QWidget *sender) {
  if (!::WriteTariffThreshold(*FImage, IndexOf(sender), static_cast<QLineEdit *>(sender)->text()))
    return; // shown again when the edit is left
  Changed(sender);
}

void DevConfigPage::ShowTariffOverlay() {
  const TariffConditionShow shown = ::ShowTariffConditions(*FImage);
  const struct {
    int Value;
    const char *Control;
  } overlay[] = {{shown.ShownRegister1, "cbTariff1Counter"},
                 {shown.ShownTrigger1, "cbTariff1Trigger"},
                 {shown.ShownRegister2, "cbTariff2Counter"},
                 {shown.ShownTrigger2, "cbTariff2Trigger"}};
  // A negative value leaves that combo as it is; a combo not found by name is skipped.
  for (const auto &o : overlay)
    if (o.Value >= 0)
      if (auto *combo = qobject_cast<QComboBox *>(FindControl(QString::fromLatin1(o.Control))))
        combo->setCurrentIndex(o.Value);
}

// ---- Credits ----

void DevConfigPage::AfterCreditSwitch(QWidget *sender) {
  const QString name = sender->objectName();
  // Any name other than the two listed selects csAdditional.
  const CreditSwitch which = name == QLatin1String("cbRFCredits")      ? csRf
                             : name == QLatin1String("cbMBus1Credits") ? csMBus1
                                                                       : csAdditional;
  const PowerResult result = SetCreditSwitch(*FImage, which, static_cast<QCheckBox *>(sender)->isChecked());
  if (which == csRf)
    ShowControl(QStringLiteral("cbSleepMode")); // RF credits and sleep mode exclude each other
  ApplyPowerResult(result);
  Changed(sender);
}

// ---- Identity ----

void DevConfigPage::ShowManufacturer(QWidget *sender) {
  // The code is built low byte first: LSB 0x34 and MSB 0x12 give 0x1234.
  const uint16_t code = uint16_t(FImage->MODEL.INFOB._MANUF_LSB | FImage->MODEL.INFOB._MANUF_MSB << 8);
  static_cast<QLineEdit *>(sender)->setText(mbus::ManufacturerText(code));
}

void DevConfigPage::WriteManufacturer(QWidget *sender) {
  InfoBBlock &infob = FImage->MODEL.INFOB;
  // The current code is passed along with the text. A nullopt result leaves the image unchanged.
  const auto code = ManufacturerCode(static_cast<QLineEdit *>(sender)->text(),
                                     uint16_t(infob._MANUF_LSB | infob._MANUF_MSB << 8));
  if (!code)
    return;
  // The code is split back into its low byte and its high byte.
  infob._MANUF_LSB = uint8_t(*code);
  infob._MANUF_MSB = uint8_t(*code >> 8);
  Changed(sender);
}

void DevConfigPage::ShowSerialNumber(QWidget *sender) {
  // Reads four bytes of the field as one uint32_t in host byte order.
  static_cast<QLineEdit *>(sender)->setText(
      HexNumberText(ReadField<uint32_t>(FImage->MODEL.INFOA._DEVICE_FAB_NUMBR)));
}

void DevConfigPage::WriteSerialNumber(QWidget *sender) {
  const DevConfigBinding *row = RowOf(sender);
  // The value must lie within the row's Min..Max, both cast to 32 bits.
  const auto value =
      HexNumber(static_cast<QLineEdit *>(sender)->text(), uint32_t(row->Min), uint32_t(row->Max));
  if (!value)
    return;
  // The identification number follows the serial number.
  WriteField<uint32_t>(FImage->MODEL.INFOA._DEVICE_FAB_NUMBR, *value);
  WriteField<uint32_t>(FImage->MODEL.INFOA._STORED_DEVICE_ID, *value);
  Changed(sender);
}

void DevConfigPage::ShowDeviceId(QWidget *sender) {
  static_cast<QLineEdit *>(sender)->setText(
      HexNumberText(ReadField<uint32_t>(FImage->MODEL.INFOA._STORED_DEVICE_ID)));
}

void DevConfigPage::WriteDeviceId(QWidget *sender) {
  const DevConfigBinding *row = RowOf(sender);
  const auto value =
      HexNumber(static_cast<QLineEdit *>(sender)->text(), uint32_t(row->Min), uint32_t(row->Max));
  if (!value)
    return;
  // Writing the identification number leaves the serial number as it is.
  WriteField<uint32_t>(FImage->MODEL.INFOA._STORED_DEVICE_ID, *value);
  Changed(sender);
}

void DevConfigPage::ShowMediumCode(QWidget *sender) {
  auto *combo = static_cast<QComboBox *>(sender);
  // The medium items depend on the image, so the list is rebuilt before the selection.
  SetItems(combo, MediumCodeItems(*FImage));
  combo->setCurrentIndex(::ShowMediumCode(*FImage));
}

void DevConfigPage::WriteMediumCode(QWidget *sender) {
  // A negative result means nothing was written, and the controls are not refreshed.
  if (::WriteMediumCode(*FImage, static_cast<QComboBox *>(sender)->currentIndex()) < 0)
    return;
  Changed(sender);
}
