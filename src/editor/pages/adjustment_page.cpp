/*
 * Shows and edits the flow and temperature calibration held in the one ConfigurationImage the page
 * refers to. ShowConfiguration and UserConfig copy image fields into texts and grids. FillGrids
 * derives each breakpoint's corrected flow and error and extrapolates one more row.
 * ApplyTemperatureTexts, Calculate and LimitTextEdited write back into the image. Float fields are
 * reached by byte offset through memcpy, and the page's locale decides the separator in every text
 * it writes or parses.
 */
#include "editor/pages/adjustment_page.h"

#include "core/host.h"
#include "editor/flowcorrection.h"
#include "image/config_rules.h"
#include "editor/binding.h"
#include "editor/number_text.h"
#include "ui_adjustment_page.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace {

// Four significant digits and an exponent that always carries a sign: 0.0123 shows as 1.230E-2.
constexpr char kExpFormat[] = "0.000E+0";
// One to six decimals: 20 shows as 20.0, and 138.51 as 138.51.
constexpr char kTempFormat[] = "0.0#####";

// A float field's value as the shortest decimal that reads back as the same float, so 138.51f is
// shown as 138.51 and not as the 138.509995 of its binary value.
double FloatValue(float f) {
  if (!std::isfinite(f))
    return f;
  char text[32];
  // to_chars without a precision writes the shortest decimal that reads back as the same float,
  // and strtod turns that decimal into the nearest double.
  const auto r = std::to_chars(text, text + sizeof text, f);
  return std::strtod(std::string(text, r.ptr).c_str(), nullptr);
}

// memcpy from a byte offset reads the field without assuming its alignment inside the image.
float GetFloat(const ConfigurationImage &image, size_t offset) {
  float v;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&image) + offset, sizeof v);
  return v;
}

void PutFloat(ConfigurationImage &image, size_t offset, float v) {
  std::memcpy(reinterpret_cast<uint8_t *>(&image) + offset, &v, sizeof v);
}

// Creates the item when the cell has none, so cells never prefilled can still be written.
void SetCell(QTableWidget *grid, int row, int col, const QString &text) {
  if (QTableWidgetItem *item = grid->item(row, col))
    item->setText(text);
  else
    grid->setItem(row, col, new QTableWidgetItem(text));
}

// A cell without an item reads as empty text, which TextToFloat then rejects.
QString Cell(const QTableWidget *grid, int row, int col) {
  const QTableWidgetItem *item = grid->item(row, col);
  return item ? item->text() : QString();
}

// The temperature texts and the fields they go to.
struct TemperatureField {
  // Object name of a line edit on the page, looked up with findChild. A name matching no child is
  // skipped when texts are shown or cleared.
  const char *Edit;
  size_t Offset;
};
#define Z7_TEMP(edit, field)                                                                                 \
  { edit, offsetof(ConfigurationImage, MODEL.TEMPCALIBRATION.field) }
// The "lo" texts go to the REF2 fields and the "hi" texts go to REF1.
constexpr TemperatureField kTemperatureFields[] = {
    Z7_TEMP("textBoxR1lo", _R1_REF2),
    Z7_TEMP("textBoxR1hi", _R1_REF1),
    Z7_TEMP("textBoxR2lo", _R2_REF2),
    Z7_TEMP("textBoxR2hi", _R2_REF1),
    Z7_TEMP("textBoxT_DIFF_START", _T_DIFF_START),
    Z7_TEMP("textBoxT_DIFF_MIN", _T_DIFF_MIN),
    Z7_TEMP("textBoxT_DIFF_MAX", _T_DIFF_MAX),
    Z7_TEMP("textBoxTEMP_MIN", _TEMP_MIN),
    Z7_TEMP("textBoxTEMP_MAX", _TEMP_MAX),
};
#undef Z7_TEMP

} // namespace

AdjustmentPage::AdjustmentPage(ConfigurationImage &image, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::AdjustmentPage>()), FImage(image) {
  ui->setupUi(this);
  InitFlowGrids(ui->dataGridViewCor, ui->dataGridView_Q, ui->dataGridView_Qt);
  for (QTableWidget *grid : {ui->dataGridViewCor, ui->dataGridView_Q, ui->dataGridView_Qt})
    InstallFlowGridEditing(grid);
  // Row 17 is never used.
  ui->dataGridViewCor->setRowHidden(kFlowGridRows - 1, true);
  ui->dataGridViewCor->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  ui->dataGridViewCor->verticalHeader()->setDefaultSectionSize(20);
  // Sized to show kFlowSlots rows of the 20-pixel default height, plus the header and both frame
  // edges.
  ui->dataGridViewCor->setFixedHeight(ui->dataGridViewCor->horizontalHeader()->sizeHint().height() +
                                      kFlowSlots * 20 + 2 * ui->dataGridViewCor->frameWidth());

  // The filter turns a typed ',' or '.' into the locale separator in these texts (see
  // eventFilter).
  for (const TemperatureField &t : kTemperatureFields)
    if (auto *edit = findChild<QLineEdit *>(t.Edit))
      edit->installEventFilter(this);
  // textEdited fires only for the user's edits, not for the setText calls of UserConfig, so
  // filling the page stores nothing.
  for (QLineEdit *limit : {ui->textBoxTEMP_MAX, ui->textBoxT_DIFF_MIN})
    connect(limit, &QLineEdit::textEdited, this, [this, limit] { LimitTextEdited(limit); });
  connect(ui->btCalculate, &QPushButton::clicked, this, [this] { Calculate(); });
  // Last step, so every cell and calibration text shows the placeholder until an image is shown.
  ClearMeasuredValues();
}

AdjustmentPage::~AdjustmentPage() = default;

QTableWidget *AdjustmentPage::CorrectionGrid() const {
  return ui->dataGridViewCor;
}
QTableWidget *AdjustmentPage::FlowGrid() const {
  return ui->dataGridView_Q;
}
QTableWidget *AdjustmentPage::TemperatureGrid() const {
  return ui->dataGridView_Qt;
}

void AdjustmentPage::ShowConfiguration() {
  auto *base = reinterpret_cast<uint8_t *>(&FImage);
  BindComboBox(ui->comboBoxMediumCFG, base + offsetof(ConfigurationImage, MODEL.INFOB._MEDIUM_TYPE), 0,
               ui->comboBoxMediumCFG->count(), {}, {}, true, vltByte);

  const UserConfigBlock user = FImage.MODEL.USER_CONFIG;
  ui->edClockCorrection->setText(ClockCorrectionText(user._RTC_CLOCK_CALIBRATION));
  // The interval counts are multiplied by 0.125: a count of 80 shows as 10.
  ui->edTPeriodWork->setText(FloatToStr(user._TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms * 0.125, FLocale));
  ui->edTPeriodTest->setText(FloatToStr(user._TEMP_TEST_MEASUREMENT_ITERVAL_X128ms * 0.125, FLocale));
  ui->edQPeriodWork->setText(FloatToStr(user._FLOW_NORMAL_MEASUREMENT_ITERVAL_X128ms * 0.125, FLocale));
  const char *build = FImage.BuildTime;
  // strnlen stops at the field's size, so a build time filling the whole field without a
  // terminating zero is read only up to the field's end.
  ui->lbBuildTimeManufactureValue->setText(
      QString::fromLatin1(build, int(strnlen(build, sizeof FImage.BuildTime))));
  UserConfig();
}

void AdjustmentPage::UserConfig() {
  const FlowCalibrationBlock f = FImage.MODEL.FLOWCALIBRATION;
  const QString e = QString::fromLatin1(kExpFormat);
  const std::pair<QLineEdit *, float> constants[] = {
      {ui->textBoxQf, float(f._Qf)},   {ui->textBoxQfT, float(f._QfT)}, {ui->textBoxQz, float(f._Qz)},
      {ui->textBoxQzT, float(f._QzT)}, {ui->textBoxRE, float(f._RE)},   {ui->textBoxRET, float(f._RET)}};
  for (const auto &[edit, value] : constants)
    edit->setText(FormatFloat(e, value, FLocale));
  // T0 and dT0 are shown as whole numbers by the "0" pattern.
  ui->textBoxT0->setText(FormatFloat("0", f._T0_, FLocale));
  ui->textBoxdTo->setText(FormatFloat("0", f._DELTA_T0, FLocale));
  FillGrids();
  // FloatValue comes first, so a stored 138.51f shows as 138.51 under the six-decimal pattern.
  for (const TemperatureField &t : kTemperatureFields)
    if (auto *edit = findChild<QLineEdit *>(t.Edit))
      edit->setText(FormatFloat(kTempFormat, FloatValue(GetFloat(FImage, t.Offset)), FLocale));
}

void AdjustmentPage::FillGrids() {
  const FlowCalibrationBlock f = FImage.MODEL.FLOWCALIBRATION;
  const QString e = QString::fromLatin1(kExpFormat);
  QTableWidget *q = ui->dataGridView_Q, *cor = ui->dataGridViewCor, *qt = ui->dataGridView_Qt;
  const auto format = [this](const char *pattern, double v) { return FormatFloat(pattern, v, FLocale); };
  for (int i = 0; i < kFlowSlots; ++i) {
    const double qx = f._Qx[i], qa = f._Qa[i], qb = f._Qb[i];
    SetCell(q, i, fqQx, format(kExpFormat, qx));
    SetCell(q, i, fqQa, format(kExpFormat, qa));
    SetCell(q, i, fqQb, format(kExpFormat, qb));
    // Qet = Qx·(Qx·Qa + Qb). With Qx 1, Qa 0.01 and Qb 1, Qet is 1.01 and shows "1.010E+0". The
    // error is then (1/1.01 − 1)·100 ≈ −0.990, shown as "-9.901E-1".
    const QString qetText = format(kExpFormat, qx * (qx * qa + qb));
    SetCell(q, i, fqQet, qetText);
    // The error is computed from the flow as shown. A breakpoint whose corrected flow is zero
    // has no error: its cells stay empty rather than show a number that is none.
    bool ok = false;
    const double qet = TextToFloat(qetText, &ok, FLocale);
    const double err = (qx / qet - 1) * 100;
    const bool errOk = ok && std::isfinite(err);
    SetCell(q, i, fqErr, errOk ? format(kExpFormat, err) : QString());
    SetCell(cor, i, fcQ, ok ? format("0.0000", qet) : QString());
    SetCell(cor, i, fcErrOld, errOk ? format("0.00", err) : QString());
    // The entry column restarts at 0.00 on every fill, so errors typed before a refill are
    // cleared.
    SetCell(cor, i, fcErr, format("0.00", 0));
    SetCell(qt, i, fqQx, format(kExpFormat, f._Qxt[i]));
    SetCell(qt, i, fqQa, format(kExpFormat, f._Qat[i]));
    SetCell(qt, i, fqQb, format(kExpFormat, f._Qbt[i]));
  }

  // Row 16 continues rows 14 and 15 on a logarithmic flow scale, at twice the flow of row 15.
  bool ok[4] = {};
  const double q14 = TextToFloat(Cell(q, 13, fqQet), &ok[0], FLocale);
  const double q15 = TextToFloat(Cell(q, 14, fqQet), &ok[1], FLocale);
  const double e14 = TextToFloat(Cell(q, 13, fqErr), &ok[2], FLocale);
  const double e15 = TextToFloat(Cell(q, 14, fqErr), &ok[3], FLocale);
  // Row index 15 is extrapolated from indexes 13 and 14 as read back from the grid. With Qet 1 and
  // 2 and errors 1 and 0.5, Q16 is 4, and the error continues by the same step to 0.
  const double q16 = 2 * q15;
  const double e16 =
      e15 + (e14 - e15) / (std::log10(q14) - std::log10(q15)) * (std::log10(q16) - std::log10(q15));
  // An empty or non-numeric cell fails the parse. Equal flows in both rows divide by zero and give
  // a non-finite error. Either way, row 15 keeps its previous texts.
  if (ok[0] && ok[1] && ok[2] && ok[3] && std::isfinite(q16) && std::isfinite(e16)) {
    SetCell(q, 15, fqQet, format(kExpFormat, q16));
    SetCell(q, 15, fqErr, format(kExpFormat, e16));
    SetCell(cor, 15, fcQ, format("0.0000", q16));
    SetCell(cor, 15, fcErrOld, format("0.000", e16));
    SetCell(cor, 15, fcErr, format("0.00", 0));
  }
}

void AdjustmentPage::ClearMeasuredValues() {
  // Every row gets the placeholder, including the hidden last one.
  const QString x = QString::fromLatin1(kNotReadText);
  for (QTableWidget *grid : {ui->dataGridViewCor, ui->dataGridView_Qt, ui->dataGridView_Q})
    for (int row = 0; row < grid->rowCount(); ++row)
      for (int col = 0; col < grid->columnCount(); ++col)
        SetCell(grid, row, col, x);
  for (QLineEdit *edit : {ui->textBoxQf, ui->textBoxQfT, ui->textBoxQz, ui->textBoxQzT, ui->textBoxRE,
                          ui->textBoxRET, ui->textBoxT0, ui->textBoxdTo})
    edit->setText(x);
  for (const TemperatureField &t : kTemperatureFields)
    if (auto *edit = findChild<QLineEdit *>(t.Edit))
      edit->setText(x);
}

bool AdjustmentPage::ApplyTemperatureTexts() {
  // Every text is checked before anything is written.
  float values[std::size(kTemperatureFields)];
  QLineEdit *bad = nullptr;
  for (size_t k = 0; k < std::size(kTemperatureFields) && !bad; ++k) {
    auto *edit = findChild<QLineEdit *>(kTemperatureFields[k].Edit);
    bool ok = false;
    const double v = edit ? TextToFloat(edit->text(), &ok, FLocale) : 0;
    // Bounding by FLT_MAX keeps the float conversion from overflowing, so 1e39 is rejected.
    if (!ok || std::fabs(v) > double(FLT_MAX))
      bad = edit;
    else
      values[k] = float(v);
  }
  bool okDt = false;
  // dT0 must be a whole decimal number from -32768 to 32767, so "1.5" and "40000" are both
  // rejected.
  const int dT0 = ui->textBoxdTo->text().trimmed().toInt(&okDt, 10);
  if (!bad &&
      (!okDt || dT0 < std::numeric_limits<int16_t>::min() || dT0 > std::numeric_limits<int16_t>::max()))
    bad = ui->textBoxdTo;
  // Only the first bad text is reported, and focus and selection go to it for correction.
  if (bad) {
    Host().MessageBox(MessageKind::Error, QString::fromLatin1(kBadParameters), mbOK);
    bad->setFocus();
    bad->selectAll();
    return false;
  }
  for (size_t k = 0; k < std::size(kTemperatureFields); ++k)
    PutFloat(FImage, kTemperatureFields[k].Offset, values[k]);
  FImage.MODEL.FLOWCALIBRATION._DELTA_T0 = int16_t(dT0);
  return true;
}

bool AdjustmentPage::Calculate() {
  const FlowExtrapolation mode =
      ui->flow_linear->isChecked() ? FlowExtrapolation::Linear : FlowExtrapolation::Limited;
  // A copy on an aligned address: the fit writes its float arrays through plain pointers.
  alignas(4) FlowCalibrationBlock cal = FImage.MODEL.FLOWCALIBRATION;
  // The block is written back only after a successful fit, so a failed Calculate leaves the image
  // as it was.
  if (!FlowCalculate(ui->dataGridViewCor, ui->dataGridView_Q, ui->dataGridView_Qt, mode, cal, FLocale))
    return false;
  FImage.MODEL.FLOWCALIBRATION = cal;
  // The grids now show the stored breakpoints: the entered errors are part of "Err old".
  FillGrids();
  return true;
}

// A Tmax or dTmin text is stored as soon as it is a number; the limit list beside it (on the
// Device configuration page) selects the equal item, or none.
void AdjustmentPage::LimitTextEdited(QLineEdit *edit) {
  bool ok = false;
  const double v = TextToFloat(edit->text(), &ok, FLocale);
  // A text that is not a number, or is beyond the float range, is ignored while typing, and the
  // image keeps the last valid value.
  if (!ok || std::fabs(v) > double(FLT_MAX))
    return;
  const bool tmax = edit == ui->textBoxTEMP_MAX;
  PutFloat(FImage,
           tmax ? offsetof(ConfigurationImage, MODEL.TEMPCALIBRATION._TEMP_MAX)
                : offsetof(ConfigurationImage, MODEL.TEMPCALIBRATION._T_DIFF_MIN),
           float(v));
  // The list is found by name in the top-level window. When no item text matches, findText gives
  // -1, and setCurrentIndex(-1) clears the selection.
  if (auto *list = window()->findChild<QComboBox *>(tmax ? "cbTmax" : "cbdTmin"))
    list->setCurrentIndex(list->findText(FormatDecimals(FloatValue(float(v)), 6, FLocale)));
  // Emitted after each stored value, whether or not the list was found.
  emit TemperatureLimitChanged();
}

// Temperature texts: "," and "." type the decimal separator, and only one is accepted.
bool AdjustmentPage::eventFilter(QObject *object, QEvent *event) {
  auto *edit = qobject_cast<QLineEdit *>(object);
  if (edit && event->type() == QEvent::KeyPress) {
    const QString typed = static_cast<QKeyEvent *>(event)->text();
    // Both keys are consumed even when nothing is inserted, so a second separator cannot be typed.
    // Selected text is not counted because insert replaces it: in "2,5" with ",5" selected, typing
    // "." gives "2,".
    if (typed == "," || typed == ".") {
      const QString separator = FLocale.decimalPoint();
      QString rest = edit->text();
      if (edit->hasSelectedText())
        rest.remove(edit->selectionStart(), edit->selectedText().size());
      if (!rest.contains(separator))
        edit->insert(separator);
      return true;
    }
  }
  // Other keys and all other events go on to the base class unchanged.
  return QWidget::eventFilter(object, event);
}
