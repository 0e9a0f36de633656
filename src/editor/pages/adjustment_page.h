#pragma once
// The "Adjustment" page: flow and temperature calibration of the meter, the flow correction grids
// and the factory values shown with them. The page is reached only with the advanced-user
// password (the main window guards the tab).
//
// The flow constants, the three flow grids and the nine temperature texts are filled from the
// image by UserConfig. The temperature texts go back into the image only as a whole, by
// ApplyTemperatureTexts before a configuration write: either every text is a number and all are
// written, or nothing is written and the write must not go ahead, so the meter never receives a
// half-applied calibration. Two texts are live: a change of Tmax or dTmin is stored at once and
// shown by the limit lists of the Device configuration page.

#include "editor/pages/devconfig_bindings.h" // ClockCorrectionText
#include "image/config_image.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <memory>

class QLineEdit;
class QTableWidget;

namespace Ui {
class AdjustmentPage;
}

// The placeholder of a value not read yet.
inline constexpr char kNotReadText[] = "XXXXXX";


class AdjustmentPage : public QWidget {
  Q_OBJECT
public:
  // `image` is the program's configuration image; it outlives the page.
  explicit AdjustmentPage(ConfigurationImage &image, QWidget *parent = nullptr);
  ~AdjustmentPage() override;

  // Binds the page's settings (medium), shows the factory values (clock correction, measurement
  // periods, build time) and fills the calibration (UserConfig). Called whenever the image is
  // shown, so the page never holds the texts of an image shown before.
  void ShowConfiguration();
  // Fills the flow constants, the three grids (with the extrapolated row 16) and the temperature
  // texts from the image.
  void UserConfig();
  // Puts "XXXXXX" into every grid cell and every calibration text.
  void ClearMeasuredValues();
  // Takes the nine temperature texts and dT0 into the image. Every text is checked first: when
  // one is not a number the field can hold, "Bad parameters" is shown, nothing is written and the
  // result is false (the caller then does not write the configuration).
  bool ApplyTemperatureTexts();
  // "Calculate": fits the test points of the correction grid and, when the fit succeeds, stores
  // the new breakpoints in FLOWCALIBRATION and shows the grids again from the image.
  bool Calculate();

  QTableWidget *CorrectionGrid() const;
  QTableWidget *FlowGrid() const;
  QTableWidget *TemperatureGrid() const;

signals:
  // The user's Tmax or dTmin text was stored (the Device configuration page shows the limit).
  void TemperatureLimitChanged();

protected:
  bool eventFilter(QObject *object, QEvent *event) override;

private:
  void FillGrids();
  void LimitTextEdited(QLineEdit *edit);

  std::unique_ptr<Ui::AdjustmentPage> ui;
  ConfigurationImage &FImage;
  QLocale FLocale;
};
