// The flow correction fit (slot placement, both extrapolations, refused inputs), "Calculate" on
// the three grids with the write-back into FLOWCALIBRATION, and the cell editing rules.

#include "editor/flowcorrection.h"
#include "image/config_image.h"
#include "test_util.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The locale a test runs in; restored afterwards.
class ScopedLocale {
public:
  explicit ScopedLocale(const QLocale &locale) { QLocale::setDefault(locale); }
  ~ScopedLocale() { QLocale::setDefault(FOld); }

private:
  // Members are initialised before the constructor body runs, so this captures the default locale
  // that was current before setDefault replaces it.
  QLocale FOld;
};

const QLocale kDot(QLocale::English, QLocale::UnitedStates);
const QLocale kComma(QLocale::German, QLocale::Germany);

// Every segment of a fit passes through the factor at both its breakpoints.
void ExpectSegmentsThroughBreakpoints(const FlowFit &f) {
  for (int i = 0; i < kFlowSegments; ++i) {
    // Checks segment i at its left breakpoint X[i] and then at its right breakpoint X[i+1], where
    // the next segment starts, so adjacent segments meet with no jump.
    EXPECT_NEAR(f.A[i] * f.X[i] + f.B[i], f.K[i], 1e-12) << i;
    EXPECT_NEAR(f.A[i] * f.X[i + 1] + f.B[i], f.K[i + 1], 1e-12) << i;
  }
}

// ---- The fit ----

TEST(FlowFit, EightPointsFillSlotsSevenToFourteenAndLinearErrorsContinue) {
  // The error grows linearly with the flow, so linear extrapolation must stay on that line.
  QList<FlowPoint> points;
  // The points are given out of order, so the slot check below also proves the fit sorts them by
  // flow.
  for (double q : {80.0, 10.0, 40.0, 20.0, 70.0, 30.0, 60.0, 50.0})
    points.append({q, 0.01 * q});
  FlowFit f;
  ASSERT_EQ(FitFlowCorrection(points, FlowExtrapolation::Linear, f), FitResult::Ok);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(f.Q[7 + k], 10.0 * (k + 1)) << "sorted into slot " << 7 + k;
  // Slots below the first point halve the flow each step. Slot 6 is 5 and slot 0 is 10/128 =
  // 0.078125.
  for (int i = 6; i >= 0; --i)
    EXPECT_EQ(f.Q[i], f.Q[i + 1] / 2) << i;
  // The top slot doubles the largest flow: 2 × 80.
  EXPECT_EQ(f.Q[15], 160.0);
  for (int i = 0; i < kFlowSlots; ++i)
    EXPECT_NEAR(f.E[i], 0.01 * f.Q[i], 1e-12) << i;
  // The factor is the inverse of the relative error. For a 1 % error, K = 1/1.01.
  for (int i = 0; i < kFlowSlots; ++i)
    EXPECT_NEAR(f.K[i], 1 / (f.E[i] / 100 + 1), 1e-15);
  // X is the measured flow, meaning the true flow scaled by the error. For slot 14, X = 80 × 1.008
  // = 80.64.
  for (int i = 0; i < kFlowSlots - 1; ++i)
    EXPECT_NEAR(f.X[i], f.Q[i] * (1 + f.E[i] / 100), 1e-12);
  ExpectSegmentsThroughBreakpoints(f);
}

// One parameterised fill case. The lowest input flow must land in slot First, and every slot must
// carry its listed error.
struct FillCase {
  const char *Name;
  QList<FlowPoint> Points;
  FlowExtrapolation Mode;
  int First;                        // slot of the first point
  std::array<double, 16> ExpectedE; // errors of all slots
};

class FlowFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(FlowFill, SlotsAndErrors) {
  const FillCase &c = GetParam();
  FlowFit f;
  ASSERT_EQ(FitFlowCorrection(c.Points, c.Mode, f), FitResult::Ok);
  double lowest = c.Points.first().Q;
  for (const FlowPoint &p : c.Points)
    lowest = std::min(lowest, p.Q);
  EXPECT_EQ(f.Q[c.First], lowest);
  for (int i = 0; i < kFlowSlots; ++i)
    EXPECT_NEAR(f.E[i], c.ExpectedE[i], 1e-12) << "slot " << i;
  ExpectSegmentsThroughBreakpoints(f);
}

// Three points fill slots 12 to 14, and slot 15 takes flow 800. The sixteen-point case lists its
// flows from highest to lowest, so it also relies on sorting.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowFill,
    ::testing::Values(
        // Limited: every slot below carries the first point's error, slot 15 the last one's.
        FillCase{"Limited",
                 {{100, 1.5}, {200, -0.5}, {400, 0.25}},
                 FlowExtrapolation::Limited,
                 12,
                 {1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, -0.5, 0.25, 0.25}},
        // A single point has no slope: linear mode repeats it instead of reading unfilled slots.
        FillCase{"OnePointLinear",
                 {{100, 2}},
                 FlowExtrapolation::Linear,
                 14,
                 {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        // Fifteen points start in slot 0; slot 15 continues the last two: 14 + (28-14)*(14-13)/14.
        FillCase{"FifteenPoints",
                 [] {
                   QList<FlowPoint> p;
                   for (int k = 0; k < 15; ++k)
                     p.append({double(k + 1), double(k)});
                   return p;
                 }(),
                 FlowExtrapolation::Linear,
                 0,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14 + 15.0}},
        // Sixteen points fill every slot; nothing is extrapolated.
        FillCase{"SixteenPoints",
                 [] {
                   QList<FlowPoint> p;
                   // Odd k gives +0.5, so once sorted the lowest flow (k = 0) has -0.5 and the
                   // errors alternate upward from there.
                   for (int k = 15; k >= 0; --k)
                     p.append({double(k + 1), k % 2 ? 0.5 : -0.5});
                   return p;
                 }(),
                 FlowExtrapolation::Linear,
                 0,
                 {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(FlowFit, ZeroErrorGivesFactorOne) {
  FlowFit f;
  // Three points fill slots 12 to 14, so the 100 m3/h point with 0 % error sits in slot 13. There
  // K = 1 and X equals the flow.
  ASSERT_EQ(FitFlowCorrection({{50, 3}, {100, 0}, {200, -2}}, FlowExtrapolation::Linear, f), FitResult::Ok);
  EXPECT_EQ(f.K[13], 1.0);
  EXPECT_EQ(f.X[13], 100.0);
  EXPECT_NEAR(f.A[13] * f.X[13] + f.B[13], 1.0, 1e-12);
}

TEST(FlowFit, RefusedInputs) {
  struct Case {
    const char *Name;
    QList<FlowPoint> Points;
    FlowExtrapolation Mode;
    FitResult Expected;
  };
  // In "equal measured flows", 100 at 0 % and 50 at +100 % both measure 100, so two breakpoints
  // coincide. An error of -100 % would make the factor divide by zero.
  const Case cases[] = {
      {"none", {}, FlowExtrapolation::Linear, FitResult::NoPoints},
      {"equal flows, equal errors",
       {{100, 1}, {100, 1}},
       FlowExtrapolation::Limited,
       FitResult::BadParameters},
      {"equal flows, other errors",
       {{100, 1}, {100, 2}, {300, 0}},
       FlowExtrapolation::Linear,
       FitResult::BadParameters},
      {"equal measured flows", {{100, 0}, {50, 100}}, FlowExtrapolation::Limited, FitResult::BadParameters},
      {"error of -100 %", {{100, -100}, {200, 0}}, FlowExtrapolation::Linear, FitResult::BadParameters},
      {"zero flow", {{0, 1}, {200, 0}}, FlowExtrapolation::Linear, FitResult::BadParameters},
      {"negative flow", {{-10, 1}, {200, 0}}, FlowExtrapolation::Linear, FitResult::BadParameters},
      {"not a number", {{100, kNaN}, {200, 0}}, FlowExtrapolation::Linear, FitResult::BadParameters},
      {"infinite flow", {{100, 1}, {HUGE_VAL, 0}}, FlowExtrapolation::Linear, FitResult::BadParameters},
      // Doubling the largest flow for slot 15 leaves the double range.
      {"overflow above", {{1e307, 0}, {1.5e308, 1}}, FlowExtrapolation::Linear, FitResult::BadParameters},
  };
  for (const Case &c : cases) {
    FlowFit f;
    EXPECT_EQ(FitFlowCorrection(c.Points, c.Mode, f), c.Expected) << c.Name;
  }
}

// ---- "Calculate" on the grids ----

class FlowGrids : public ::testing::Test {
public:
  // Fills the first three columns of Q and Qt with sentinels (0.7 and 0.5) and fills the point
  // grid with non-numeric text, so no row counts as a point until a test adds one. The image
  // arrays get -1 and -2 so untouched entries stay recognisable.
  void SetUp() override {
    InitFlowGrids(&Cor, &Q, &Qt);
    for (int row = 0; row < kFlowGridRows; ++row) {
      for (int col = 0; col < 3; ++col) {
        Put(Q, row, col, "7.000E-1");
        Put(Qt, row, col, "5.000E-1");
        Put(Cor, row, col, "XXXXXX");
      }
      // Clears the flow and error columns of Q so that no leftover point reaches a fit.
      Put(Q, row, fqQet, "");
      Put(Q, row, fqErr, "");
    }
    for (int i = 0; i < 16; ++i) {
      Image._Qx[i] = Image._Qa[i] = Image._Qb[i] = -1;
      Image._Qxt[i] = Image._Qat[i] = Image._Qbt[i] = -2;
    }
    Image._CRC_FLOWCALIBRATION = 0x1234;
  }
  static void Put(QTableWidget &g, int row, int col, const QString &text) {
    g.setItem(row, col, new QTableWidgetItem(text));
  }
  static QString Text(const QTableWidget &g, int row, int col) {
    return g.item(row, col) ? g.item(row, col)->text() : QString();
  }
  // Writes one point row: its flow, old error and new error. Calculate fits the sum of the two
  // errors.
  void PutPoint(int row, const QString &q, const QString &old, const QString &err) {
    Put(Cor, row, fcQ, q);
    Put(Cor, row, fcErrOld, old);
    Put(Cor, row, fcErr, err);
  }

  // Members are built in declaration order, so the dot locale is in force before any grid exists
  // and is restored only after everything else is destroyed. Messages raised during Calculate are
  // read from Host.Messages.
  ScopedLocale Locale{kDot};
  RecordingHost Host;
  ScopedHost Scope{&Host};
  QTableWidget Cor, Q, Qt;
  FlowCalibrationBlock Image{};
};

TEST_F(FlowGrids, FormatsLiveWithTheHeaders) {
  EXPECT_EQ(Cor.rowCount(), 17);
  EXPECT_EQ(Cor.horizontalHeaderItem(0)->text(), "Q [m3/h]");
  EXPECT_EQ(FlowGridFormat(&Cor, fcQ), "0.0000");
  EXPECT_EQ(FlowGridFormat(&Cor, fcErr), "0.00");
  EXPECT_EQ(Q.horizontalHeaderItem(fqQet)->text(), "Qet, l/h");
  EXPECT_EQ(Qt.horizontalHeaderItem(0)->text(), "Qxt");
  for (int col = 0; col < 5; ++col)
    EXPECT_EQ(FlowGridFormat(&Q, col), "0.000E+0");
}

// The flows are 25 to 200 and the total errors are 1 - 0.25k, running from 1 down to -0.75. Eight
// points fill slots 7 to 14. Slot 15 takes 400 and, in limited mode, keeps -0.75.
TEST_F(FlowGrids, CalculateWritesTheShownValuesIntoTheImage) {
  // Eight points; old error plus new error is what the fit sees.
  for (int k = 0; k < 8; ++k)
    PutPoint(k, QString::number(25.0 * (k + 1)), "1", QString::number(-0.25 * k));
  const FlowCalibrationBlock before = Image;
  ASSERT_TRUE(FlowCalculate(&Cor, &Q, &Qt, FlowExtrapolation::Limited, Image));
  EXPECT_TRUE(Host.Messages.isEmpty());

  EXPECT_EQ(Text(Q, 0, fqErr), "1.000E+0"); // slot 0 carries the first point's error
  EXPECT_EQ(Text(Q, 7, fqQet), "2.500E+1"); // the first point in slot 7
  EXPECT_EQ(Text(Q, 14, fqQet), "2.000E+2");
  EXPECT_EQ(Text(Q, 14, fqErr), "-7.500E-1");
  EXPECT_EQ(Text(Q, 15, fqQet), "4.000E+2");

  FlowFit f;
  QList<FlowPoint> points;
  for (int k = 0; k < 8; ++k)
    points.append({25.0 * (k + 1), 1 - 0.25 * k});
  ASSERT_EQ(FitFlowCorrection(points, FlowExtrapolation::Limited, f), FitResult::Ok);
  for (int i = 0; i < kFlowSegments; ++i) {
    // The shown text drops the leading exponent zero, so 25 formats as "2.500E+01" and becomes
    // "2.500E+1".
    EXPECT_EQ(Text(Q, i, fqQx), QString::number(f.X[i], 'E', 3).replace("E+0", "E+").replace("E-0", "E-"));
    // Four significant digits reach the image.
    EXPECT_NEAR(Image._Qx[i], f.X[i], std::fabs(f.X[i]) * 5e-4) << i;
    // Below the first point the error is constant, so the slope A is 0 there. The added 1e-30
    // keeps the tolerance from being zero.
    EXPECT_NEAR(Image._Qa[i], f.A[i], std::fabs(f.A[i]) * 5e-4 + 1e-30) << i;
    EXPECT_NEAR(Image._Qb[i], f.B[i], std::fabs(f.B[i]) * 5e-4) << i;
  }
  // Entry 14 comes from the grid row the fit does not write; entry 15 is never touched.
  EXPECT_FLOAT_EQ(Image._Qx[14], 0.7f);
  EXPECT_FLOAT_EQ(Image._Qbt[14], 0.5f);
  EXPECT_FLOAT_EQ(Image._Qxt[0], 0.5f);
  EXPECT_EQ(Image._Qx[15], -1.0f);
  EXPECT_EQ(Image._Qbt[15], -2.0f);
  // Compares every byte from _Qf to the end of the block, so Calculate writes nothing past that
  // field.
  EXPECT_EQ(std::memcmp(&Image._Qf, &before._Qf, sizeof(Image) - offsetof(FlowCalibrationBlock, _Qf)), 0);
}

TEST_F(FlowGrids, BadParametersLeaveTheImageAndTheFitColumnsUnchanged) {
  struct Case {
    const char *Name;
    std::function<void(FlowGrids &)> Setup;
  };
  const Case cases[] = {
      {"equal flows",
       [](FlowGrids &t) {
         t.PutPoint(0, "100", "0.5", "0");
         t.PutPoint(1, "100", "0.5", "0");
         t.PutPoint(2, "200", "0", "0");
       }},
      {"error of -100 %", [](FlowGrids &t) { t.PutPoint(0, "100", "-50", "-50"); }},
      {"cell beyond a float",
       [](FlowGrids &t) {
         t.PutPoint(0, "100", "0.5", "0");
         t.PutPoint(1, "200", "0.5", "0");
         // 1e39 exceeds the largest float (about 3.4e38), so this Qt cell cannot be stored even
         // though the points are valid.
         Put(t.Qt, 3, 1, "1.000E+39");
       }},
      {"cell not a number",
       [](FlowGrids &t) {
         t.PutPoint(0, "100", "0.5", "0");
         Put(t.Q, 14, fqQb, "XXXXXX");
       }},
  };
  for (const Case &c : cases) {
    // Each case starts from freshly filled grids and a fresh image, because a previous case may
    // have changed them.
    SetUp();
    Host.Messages.clear();
    c.Setup(*this);
    const FlowCalibrationBlock before = Image;
    QStringList fitColumns;
    for (int row = 0; row < kFlowSegments; ++row)
      fitColumns << Text(Q, row, fqQx) << Text(Q, row, fqQa) << Text(Q, row, fqQb);

    EXPECT_FALSE(FlowCalculate(&Cor, &Q, &Qt, FlowExtrapolation::Linear, Image)) << c.Name;
    ASSERT_EQ(Host.Messages.size(), 1) << c.Name;
    EXPECT_EQ(Host.Messages[0].Text, "Bad parameters");
    EXPECT_EQ(Host.Messages[0].Kind, MessageKind::Error);
    EXPECT_EQ(std::memcmp(&Image, &before, sizeof Image), 0) << c.Name;
    // The unchanged fit columns are checked only for the two cases whose points the fit itself
    // refuses.
    if (QString(c.Name).startsWith("equal") || QString(c.Name).startsWith("error")) {
      QStringList after;
      for (int row = 0; row < kFlowSegments; ++row)
        after << Text(Q, row, fqQx) << Text(Q, row, fqQa) << Text(Q, row, fqQb);
      EXPECT_EQ(after, fitColumns) << c.Name;
    }
  }
}

TEST_F(FlowGrids, NoPointsChangeNothingSilently) {
  const FlowCalibrationBlock before = Image;
  // The point grid holds only the non-numeric text from SetUp, so there are no points. Calculate
  // returns false and shows no message.
  EXPECT_FALSE(FlowCalculate(&Cor, &Q, &Qt, FlowExtrapolation::Linear, Image));
  EXPECT_TRUE(Host.Messages.isEmpty());
  EXPECT_EQ(std::memcmp(&Image, &before, sizeof Image), 0);
}

TEST_F(FlowGrids, TheFitStopsAtTheFirstRowWithoutTwoNumbers) {
  Put(Q, 0, fqQet, "1.000E+2");
  Put(Q, 0, fqErr, "0");
  Put(Q, 1, fqQet, "2.000E+2");
  // Row 1 has no error, so reading stops here and the complete row 2 is never used. Only the point
  // at 100 with 0 % error remains.
  Put(Q, 1, fqErr, "");
  Put(Q, 2, fqQet, "3.000E+2");
  Put(Q, 2, fqErr, "1");
  ASSERT_TRUE(CalculateFlowCorrection(&Q, FlowExtrapolation::Linear));
  // One point only: it lands in slot 14 and every slot has its error.
  EXPECT_EQ(Text(Q, 14, fqQet), "1.000E+2");
  EXPECT_EQ(Text(Q, 0, fqErr), "0.000E+0");
  EXPECT_EQ(Text(Q, 15, fqErr), "0.000E+0");
}

// ---- Cell editing ----

TEST(FlowGridKeys, Filter) {
  struct Case {
    QChar Key;
    const char *Text;
    const QLocale *Locale;
    std::optional<QChar> Expected;
  };
  // Either separator key becomes the locale's own separator and is refused once the text already
  // has one. Digits, E or e, signs and backspace pass unchanged, while any other key is refused.
  const Case cases[] = {
      {',', "1", &kDot, QChar('.')},       {'.', "1", &kDot, QChar('.')},     {'.', "1", &kComma, QChar(',')},
      {',', "1,5", &kComma, std::nullopt}, {'.', "1.5", &kDot, std::nullopt}, {',', "", &kDot, QChar('.')},
      {'7', "1.5", &kDot, QChar('7')},     {'E', "1.5", &kDot, QChar('E')},   {'e', "", &kDot, QChar('e')},
      {'-', "", &kDot, QChar('-')},        {'+', "", &kDot, QChar('+')},      {'\b', "1", &kDot, QChar('\b')},
      {'a', "", &kDot, std::nullopt},      {' ', "", &kDot, std::nullopt},    {'%', "", &kDot, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FilterFlowGridKey(c.Key, c.Text, *c.Locale), c.Expected)
        << "key " << QString(c.Key).toStdString() << " after " << c.Text;
}

TEST(FlowGridKeys, Reformat) {
  // "0.0000" fixes four decimals, and "0.000E+0" gives four significant digits with an unpadded
  // exponent: 1234.5 becomes 1.235E+3.
  EXPECT_EQ(ReformatFlowCell("1.5", "0.0000", kDot), "1.5000");
  EXPECT_EQ(ReformatFlowCell("1,5", "0.0000", kComma), "1,5000");
  EXPECT_EQ(ReformatFlowCell("1234.5", "0.000E+0", kDot), "1.235E+3");
  EXPECT_EQ(ReformatFlowCell("-0.001", "0.000E+0", kDot), "-1.000E-3");
  EXPECT_EQ(ReformatFlowCell("2.345", "0.00", kDot), "2.35");
  // An incomplete exponent, an empty text or a second separator cannot be parsed, so nullopt is
  // returned.
  EXPECT_EQ(ReformatFlowCell("1E", "0.00", kDot), std::nullopt);
  EXPECT_EQ(ReformatFlowCell("", "0.00", kDot), std::nullopt);
  EXPECT_EQ(ReformatFlowCell("1.5.2", "0.00", kDot), std::nullopt);
}

TEST(FlowGridEditing, TypedTextIsFilteredAndReformattedOrRestored) {
  ScopedLocale locale(kDot);
  QTableWidget cor, q, qt;
  InitFlowGrids(&cor, &q, &qt);
  InstallFlowGridEditing(&cor);
  cor.setItem(0, fcQ, new QTableWidgetItem("2.0000"));
  cor.setItem(0, fcErr, new QTableWidgetItem("0.00"));
  cor.show();

  // Opens the cell's editor, selects its text so the typed keys replace it, and returns the text
  // as typed before Return commits it.
  const auto edit = [&](int row, int col, const QString &keys) {
    cor.setCurrentCell(row, col);
    cor.editItem(cor.item(row, col));
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    // If the line edit is not the focus widget, it is looked up among the view's viewport children
    // instead.
    if (!editor)
      editor = cor.viewport()->findChild<QLineEdit *>();
    EXPECT_NE(editor, nullptr);
    if (!editor)
      return QString();
    editor->selectAll();
    QTest::keyClicks(editor, keys);
    const QString typed = editor->text();
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the view commits and closes the editor through a queued call
    return typed;
  };

  // In "1,5.7x", the ',' becomes '.', and both the second '.' and the 'x' are dropped, leaving
  // "1.57". On commit that is reformatted to four decimals.
  EXPECT_EQ(edit(0, fcQ, "1,5.7x"), "1.57"); // "," became ".", the second separator and "x" refused
  EXPECT_EQ(cor.item(0, fcQ)->text(), "1.5700");
  EXPECT_EQ(edit(0, fcErr, "-e"), "-e");
  EXPECT_EQ(cor.item(0, fcErr)->text(), "0.00") << "a text that is not a number restores the old one";
  // The error column keeps two decimals, so -1.256 is stored as -1.26.
  EXPECT_EQ(edit(0, fcErr, "-1.256"), "-1.256");
  EXPECT_EQ(cor.item(0, fcErr)->text(), "-1.26");
}

} // namespace
