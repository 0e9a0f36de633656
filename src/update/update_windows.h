#pragma once
// The update's two windows: "Update program" (also the program's about box) and the download
// progress window.

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class UpdateManager;

// The maker's web site opened from the update window.
inline constexpr char kMakerWebSite[] = "https://www.example.com/";

// "Update program". Creating it stops the update timer and shows "Autoupdate" in "Auto check new
// version"; while it is open "Check new version" and "Download program" are disabled whenever a
// run exists.
class UpdateInfoWindow : public QDialog {
  Q_OBJECT

public:
  UpdateInfoWindow(UpdateManager &manager, QWidget *parent = nullptr);

  QLabel *lbAbout = nullptr;
  QLabel *lbLink = nullptr;
  QLabel *lbDownloadProgram = nullptr;
  QLabel *lbStatus = nullptr;
  QPushButton *btCheckNewVersion = nullptr;
  QCheckBox *cbAutoCheck = nullptr;
  QPushButton *btClose = nullptr;

  // The clicks, callable by tests.
  void btCheckNewVersionClick();
  void lbDownloadProgramClick();
  void cbAutoCheckClick();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void StartRun(int type);
  void RefreshEnabled();

  UpdateManager &FManager;
  QString FDescriptionFile; // the stored release-notes document
};

// "Downloading..." with a percentage, a bar from 0 to 100 and a "Cancel" button that ends the
// run: a tool window without border icons that stays on top, centred on its parent.
class DownloadProgressWindow : public QWidget {
  Q_OBJECT

public:
  explicit DownloadProgressWindow(QWidget *parent = nullptr);

  // Nothing when max <= 0; else the bar shows count of max and the label count / max * 100 as
  // "%6.2f%%".
  void OnProgressBar(qint64 count, qint64 max);

  QLabel *lbDownloading = nullptr;
  QLabel *lbPercent = nullptr;
  QProgressBar *ProgressBar = nullptr;
  QPushButton *btCancel = nullptr;
};
