/*
 * Fills this page's line edits from what the driver reports, and turns its "Set" buttons into
 * driver actions. The constructor gathers the value edits into FFields in CounterField order.
 * ShowCurrentData writes into FFields by that index and keeps each pulse input's exponent, which
 * SetPulse later hands to SetPulseValueAction. Each button fetches a driver from FDriver at click
 * time, and a missing source or a null driver makes it do nothing. WireServiceButtons connects
 * buttons of other pages by object name and marks each one with a dynamic property, so calling it
 * again never connects a button twice.
 */
#include "editor/pages/counters_page.h"

#include "data/telegram_decoder.h"
#include "ui_counters_page.h"

#include <QAbstractSpinBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>

namespace {

// Placeholder that BlankShownValues writes into every counter field and the three number edits.
constexpr const char *kBlank = "XXXXXX";

// Pads to at least eight decimal digits with leading zeros, so 1234 gives "00001234"; a value
// above 99999999 keeps all its digits, because the field width is only a minimum.
QString EightDigits(uint32_t v) {
  return QStringLiteral("%1").arg(v, 8, 10, QLatin1Char('0'));
}

// The first character of the current locale's decimal separator, or '.' if the locale gives an
// empty string.
QChar DecimalPoint() {
  const QString p = QLocale().decimalPoint();
  return p.isEmpty() ? QLatin1Char('.') : p.front();
}

} // namespace

CountersPage::CountersPage(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::CountersPage>()) {
  ui->setupUi(this);
  // The position of each edit in this list must follow the CounterField order, because Field() and
  // ShowCurrentData use the enum value as the array index.
  FFields = {ui->edDeviceTime,
             ui->edHeatingEnergy,
             ui->edCoolingEnergy,
             ui->edTariff1,
             ui->edTariff2,
             ui->edVolume,
             ui->edPulseInput1,
             ui->edPulseInput2,
             ui->edWorkingTime,
             ui->edErrorFreeTime,
             ui->edErrorDateAndTime,
             ui->edErrorCode,
             ui->edTemperature1flow,
             ui->edTemperature2return,
             ui->edTemperatureDiff,
             ui->edFlow,
             ui->edPower};

  connect(ui->btDeviceID, &QPushButton::clicked, this, &CountersPage::btDeviceIDClick);
  connect(ui->btSetMBusAddress, &QPushButton::clicked, this, &CountersPage::btSetMBusAddressClick);
  connect(ui->btSetPulse1, &QPushButton::clicked, this, &CountersPage::btSetPulse1Click);
  connect(ui->btSetPulse2, &QPushButton::clicked, this, &CountersPage::btSetPulse2Click);
  connect(ui->btSetTime, &QPushButton::clicked, this, &CountersPage::btSetTimeClick);
  // Enter in an edit clicks its "Set" button.
  connect(ui->textActDeviceID, &QLineEdit::returnPressed, ui->btDeviceID, &QPushButton::click);
  connect(ui->textActMBusAddr, &QLineEdit::returnPressed, ui->btSetMBusAddress, &QPushButton::click);
  connect(ui->edPulseInput1, &QLineEdit::returnPressed, ui->btSetPulse1, &QPushButton::click);
  connect(ui->edPulseInput2, &QLineEdit::returnPressed, ui->btSetPulse2, &QPushButton::click);
  // Routes key presses of the two pulse edits through eventFilter, which rewrites the decimal
  // separator.
  ui->edPulseInput1->installEventFilter(this);
  ui->edPulseInput2->installEventFilter(this);
  connect(ui->cbTimeCorrection, &QComboBox::currentIndexChanged, this,
          &CountersPage::UpdateTimeZoneVisibility);
  // Run once here so the time-zone label and spin box match the combo's initial index before any
  // change signal arrives.
  UpdateTimeZoneVisibility();
}

CountersPage::~CountersPage() = default;

// Returns nullptr for a value outside 0 .. cfCounterFieldCount - 1 instead of indexing past the
// array.
QLineEdit *CountersPage::Field(CounterField field) const {
  return field >= 0 && field < cfCounterFieldCount ? FFields[size_t(field)] : nullptr;
}

// Input 1 reads slot 0 and input 2 reads slot 1; any other number gives 0. A slot stays 0 until
// ShowCurrentData has seen that pulse field.
int CountersPage::PulseExponent(int input) const {
  return input == 1 || input == 2 ? FPulseExponent[size_t(input - 1)] : 0;
}

void CountersPage::UpdateTimeZoneVisibility() {
  // The hours are added to UTC only for "CET time".
  const bool cet = ui->cbTimeCorrection->currentIndex() > 0;
  ui->lbTimeZone->setVisible(cet);
  ui->seTimeZone->setVisible(cet);
}

void CountersPage::ShowMeterNumbers(uint32_t fabricationNumber, uint32_t recId, uint8_t recMBusA) {
  ui->edManufactureNumber->setText(EightDigits(fabricationNumber));
  ui->textActDeviceID->setText(EightDigits(recId));
  // The primary address is shown without padding, for example "5".
  ui->textActMBusAddr->setText(QString::number(recMBusA));
}

void CountersPage::ShowCurrentData(const DecodedTelegram &record) {
  for (const CounterValue &v : CurrentDataValues(record)) {
    // The field is used as an index without a range check, so every value CurrentDataValues
    // returns must name a field below cfCounterFieldCount.
    FFields[size_t(v.Field)]->setText(v.Text);
    // The exponent is kept so that a later "Set" of this pulse input interprets the typed number
    // with the same scale that was displayed.
    if (v.Field == cfPulseInput1)
      FPulseExponent[0] = v.Exponent;
    else if (v.Field == cfPulseInput2)
      FPulseExponent[1] = v.Exponent;
  }
}

void CountersPage::ShowCredits(int index, uint32_t value) {
  // The position in this array is the credits index; an index outside 0..3 is ignored.
  QLineEdit *const edits[] = {ui->edCreditsOptic, ui->edCreditsMBUS1, ui->edCreditsAdditional,
                              ui->edCreditsRF};
  if (index >= 0 && index < 4)
    edits[index]->setText(QString::number(value));
}

void CountersPage::ShowBatteryReplacementDate(const QDateTime &date) {
  // Only the date part is shown, in the locale's short format, so the time of day is dropped.
  ui->edBatteryReplacementDate->setText(QLocale().toString(date.date(), QLocale::ShortFormat));
}

void CountersPage::BlankShownValues() {
  // Credits and the battery date are not blanked here; they keep their last text.
  for (QLineEdit *e : FFields)
    e->setText(QString::fromLatin1(kBlank));
  ui->edManufactureNumber->setText(QString::fromLatin1(kBlank));
  ui->textActDeviceID->setText(QString::fromLatin1(kBlank));
  ui->textActMBusAddr->setText(QString::fromLatin1(kBlank));
}

bool CountersPage::eventFilter(QObject *watched, QEvent *event) {
  // A comma or a full stop typed into a pulse field is the program's decimal separator.
  if (event->type() == QEvent::KeyPress && (watched == ui->edPulseInput1 || watched == ui->edPulseInput2)) {
    auto *key = static_cast<QKeyEvent *>(event);
    const QChar point = DecimalPoint();
    // With a ',' locale, typing '.' inserts ',' and consumes the key. Typing ',' falls through
    // unchanged, because it already is the separator.
    if ((key->text() == QLatin1String(",") || key->text() == QLatin1String(".")) &&
        key->text() != QString(point)) {
      static_cast<QLineEdit *>(watched)->insert(QString(point));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CountersPage::btDeviceIDClick() {
  // The driver is fetched on each click; with no source, or a null result, nothing happens. This
  // handler never emits ServiceStarted.
  if (MeterDriver *drv = FDriver ? FDriver() : nullptr)
    SetDeviceIdAction(*drv, ui->textActDeviceID->text());
}

void CountersPage::btSetMBusAddressClick() {
  if (MeterDriver *drv = FDriver ? FDriver() : nullptr)
    SetMBusAddressAction(*drv, ui->textActMBusAddr->text());
}

void CountersPage::SetPulse(int input) {
  MeterDriver *drv = FDriver ? FDriver() : nullptr;
  if (!drv)
    return;
  // Any input other than 1 uses the second pulse edit; the handlers pass only 1 or 2.
  QLineEdit *edit = input == 1 ? ui->edPulseInput1 : ui->edPulseInput2;
  // ServiceStarted is emitted only when the action reports that it started a chain.
  if (SetPulseValueAction(*drv, input, edit->text(), PulseExponent(input), DecimalPoint()))
    emit ServiceStarted();
}

void CountersPage::btSetPulse1Click() {
  SetPulse(1);
}

void CountersPage::btSetPulse2Click() {
  SetPulse(2);
}

void CountersPage::btSetTimeClick() {
  MeterDriver *drv = FDriver ? FDriver() : nullptr;
  if (!drv)
    return;
  // The first argument is true only for combo index 0, the case where the time-zone controls are
  // hidden. The spin box value is passed in either case.
  if (SetTimeAction(*drv, ui->cbTimeCorrection->currentIndex() == 0, ui->seTimeZone->value()))
    emit ServiceStarted();
}

// ---- Buttons of the other pages

namespace {

// Dynamic property that marks a button WireServiceButtons has already connected.
const char *const kWiredProperty = "z7ServiceWired";

// Returns the text of a line edit or a spin box; any other widget, or nullptr, gives an empty
// string.
QString EditText(QWidget *w) {
  if (auto *e = qobject_cast<QLineEdit *>(w))
    return e->text();
  if (auto *s = qobject_cast<QAbstractSpinBox *>(w))
    return s->text();
  return QString();
}

} // namespace

int WireServiceButtons(QWidget *root, const std::function<MeterDriver *()> &driver,
                       const std::function<void()> &started) {
  using DriverAction = std::function<bool(MeterDriver &)>;
  // Pairs each object name with its action. The clock correction edit is looked up on each click,
  // so the click uses the edit's current text, and a missing edit gives an empty text.
  const std::pair<const char *, DriverAction> buttons[] = {
      {"btRESETIntegratorsAndLoggers", ResetIntegratorsAction},
      {"btOFFTransportMode", OffTransportAction},
      {"btOFFServiceMode", OffServiceAction},
      {"btSTART_Install", StartInstallAction},
      {"btON_Test_E_Pulse_Mode", TestEPulsesAction},
      {"btON_Test_V_Pulse_Mode", TestVPulsesAction},
      {"btStart_E_Test", StartETestAction},
      {"btOFF_TEST_Mode", TestOffAction},
      {"btRESET_BatteryTime", ResetBatteryTimeAction},
      {"btOFF_ADJ_Mode", OffAdjModeAction},
      {"btCorrectClock",
       [root](MeterDriver &drv) {
         return CorrectClockAction(drv,
                                   EditText(root->findChild<QWidget *>(QStringLiteral("edClockCorrection"))));
       }},
  };
  int wired = 0;
  for (const auto &[name, action] : buttons) {
    auto *button = root->findChild<QAbstractButton *>(QString::fromLatin1(name));
    // Absent buttons are skipped, and so are buttons already marked, which keeps repeated calls
    // from stacking connections.
    if (!button || button->property(kWiredProperty).toBool())
      continue;
    button->setProperty(kWiredProperty, true);
    // The button is the context object, so the connection ends with the button; driver, started
    // and action are copied into the lambda, so the caller's objects need not outlive the call.
    QObject::connect(button, &QAbstractButton::clicked, button, [driver, started, action] {
      MeterDriver *drv = driver ? driver() : nullptr;
      if (drv && action(*drv) && started)
        started();
    });
    // Counts only the buttons connected by this call, not the ones skipped as already wired.
    ++wired;
  }
  return wired;
}

bool GrantAdvancedMode(bool advancedUser, const std::function<bool()> &askPassword) {
  // The password is asked only for a non-advanced user. An empty askPassword grants nothing.
  return advancedUser || (askPassword && askPassword());
}
