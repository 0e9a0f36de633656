/*
 * Builds the "Update program" dialog, which also serves as the program's about box, and the
 * download progress window, and ties the dialog to an UpdateManager. The dialog's constructor
 * registers itself with the manager, stops the manager's timer and loads two settings. Its button
 * and the download label both go through StartRun to the manager's CheckUpdates. The manager's
 * RunningChanged signal drives RefreshEnabled, so both controls are disabled while a run exists.
 * The progress window only shows what OnProgressBar is given, scaling 64-bit counts down to the
 * bar's int range.
 */
#include "update/update_windows.h"

#include "core/settings.h"
#include "update/update_manager.h"
#include "update/update_rules.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

// ---- UpdateInfoWindow ----

UpdateInfoWindow::UpdateInfoWindow(UpdateManager &manager, QWidget *parent) : QDialog(parent), FManager(manager) {
  setObjectName("fmUpdateInfo");
  setWindowTitle("Update program");

  const VersionInfo &version = ProgramVersionInfo();
  auto *picture =
      new QLabel(QString("<b>%1</b><br>v%2")
                     .arg(version.ProductName.toHtmlEscaped(), version.FileVersion.toHtmlEscaped()),
                 this);
  picture->setObjectName("imPicture");
  picture->setCursor(Qt::PointingHandCursor);
  // The picture and the download label get mouse releases only through eventFilter below, which
  // turns them into clicks.
  picture->installEventFilter(this);
  lbAbout = new QLabel("About us: ", this);
  lbAbout->setObjectName("lbAbout");
  lbLink = new QLabel(QString("<a href=\"%1\">%1</a>").arg(kMakerWebSite), this);
  lbLink->setObjectName("lbLink");
  lbLink->setOpenExternalLinks(true);
  lbDownloadProgram = new QLabel("Download program", this);
  lbDownloadProgram->setObjectName("lbDownloadProgram");
  lbDownloadProgram->setStyleSheet("color: red; font-weight: bold; text-decoration: underline;");
  lbDownloadProgram->setCursor(Qt::PointingHandCursor);
  lbDownloadProgram->installEventFilter(this);
  lbStatus = new QLabel(this);
  lbStatus->setObjectName("lbStatus");
  btCheckNewVersion = new QPushButton("Check new version", this);
  btCheckNewVersion->setObjectName("btCheckNewVersion");
  cbAutoCheck = new QCheckBox("Auto check new version", this);
  cbAutoCheck->setObjectName("cbAutoCheck");
  btClose = new QPushButton("&Close", this);
  btClose->setObjectName("btClose");

  auto *about = new QHBoxLayout;
  about->addWidget(lbAbout);
  about->addWidget(lbLink, 1);
  auto *download = new QHBoxLayout;
  download->addWidget(lbDownloadProgram);
  download->addWidget(lbStatus, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(cbAutoCheck, 1);
  buttons->addWidget(btClose);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(picture);
  layout->addLayout(about);
  layout->addLayout(download);
  layout->addWidget(btCheckNewVersion);
  layout->addLayout(buttons);

  connect(btCheckNewVersion, &QPushButton::clicked, this, &UpdateInfoWindow::btCheckNewVersionClick);
  connect(cbAutoCheck, &QCheckBox::clicked, this, &UpdateInfoWindow::cbAutoCheckClick);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  // Ties the enabled state to the manager for as long as this dialog lives, so a run started
  // elsewhere also disables the controls.
  connect(&FManager, &UpdateManager::RunningChanged, this, &UpdateInfoWindow::RefreshEnabled);

  // Registers this dialog with the manager before anything else touches the manager from here.
  FManager.FUpdateWindow = this;
  FManager.Timer()->stop();
  // With no stored value the box starts checked.
  cbAutoCheck->setChecked(ReadIniBool("Autoupdate", true));
  FDescriptionFile = ReadIniString("UpdateDescriptionFile", "");
  // A description document the manager already holds is kept; the stored one fills it only when it
  // is empty.
  if (FManager.FDescriptionDocument.isEmpty())
    FManager.FDescriptionDocument = FDescriptionFile;
  // Sets the initial state, because RunningChanged only reports later changes.
  RefreshEnabled();
}

bool UpdateInfoWindow::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == lbDownloadProgram) {
      lbDownloadProgramClick();
      return true;
    }
    // The picture is matched by object name, while the download label is matched by pointer.
    if (watched->objectName() == "imPicture") {
      QDesktopServices::openUrl(QUrl(kMakerWebSite));
      return true;
    }
  }
  // Any other event, or a release on another watched object, passes on unconsumed.
  return QDialog::eventFilter(watched, event);
}

void UpdateInfoWindow::RefreshEnabled() {
  const bool idle = !FManager.Running();
  btCheckNewVersion->setEnabled(idle);
  lbDownloadProgram->setEnabled(idle);
}

// Returns at once while a run exists, so a second click cannot start an overlapping run.
void UpdateInfoWindow::StartRun(int type) {
  if (FManager.Running())
    return;
  // The status reads "downloading..." only while CheckUpdates is executing, and it is cleared as
  // soon as that call returns.
  lbStatus->setText("downloading...");
  FManager.CheckUpdates(type);
  lbStatus->clear();
}

void UpdateInfoWindow::btCheckNewVersionClick() {
  StartRun(utCheckNewVersion);
}
void UpdateInfoWindow::lbDownloadProgramClick() {
  StartRun(utDownloadProgram);
}

void UpdateInfoWindow::cbAutoCheckClick() {
  WriteIniSetting("Autoupdate", cbAutoCheck->isChecked());
  // setInterval does not start a stopped QTimer, and the constructor stopped it, so this only sets
  // the period the timer will use when it is next started.
  FManager.Timer()->setInterval(kUpdateCheckIntervalMs);
}

// ---- DownloadProgressWindow ----

DownloadProgressWindow::DownloadProgressWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("fmDownloadProgress");
  lbDownloading = new QLabel("Downloading...", this);
  lbPercent = new QLabel("0%", this);
  lbPercent->setObjectName("lbPercent");
  ProgressBar = new QProgressBar(this);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  auto *top = new QHBoxLayout;
  top->addWidget(lbDownloading, 1);
  top->addWidget(lbPercent);
  btCancel = new QPushButton("Cancel", this);
  btCancel->setObjectName("btCancel");
  auto *bottom = new QHBoxLayout;
  bottom->addWidget(ProgressBar, 1);
  bottom->addWidget(btCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(bottom);
  // The width is fixed at 320 and the height follows the layout.
  resize(320, sizeHint().height());
  // Places this window's centre on the owner window's centre. Without a parent, the position is
  // left to the window system.
  if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
    move(owner->geometry().center() - rect().center());
}

void DownloadProgressWindow::OnProgressBar(qint64 count, qint64 max) {
  // Guards the divisions below: a zero or negative max changes nothing.
  if (max <= 0)
    return;
  // The bar counts in int; large files are shown in proportion.
  const int scale =
      max > std::numeric_limits<int>::max() ? int(max / std::numeric_limits<int>::max()) + 1 : 1;
  // Example: max = 5,000,000,000 gives 5,000,000,000 / 2,147,483,647 = 2, so scale = 3 and the
  // bar's maximum is 1,666,666,666.
  ProgressBar->setMaximum(int(max / scale));
  // count is clamped to max before scaling, so the bar never runs past its maximum.
  ProgressBar->setValue(int(std::min(count, max) / scale));
  // Uses the unscaled values, so the label keeps full precision. count 1 of max 3 shows " 33.33%",
  // padded to six characters before the sign. A count above max shows more than 100%.
  lbPercent->setText(QString::asprintf("%6.2f%%", double(count) / double(max) * 100.0));
}
