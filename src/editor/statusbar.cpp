/*
 * Formats and draws the main window's status bar. Free functions turn progress values and port
 * settings into text and pixel positions. CommunicationStatus caches the last-shown status word,
 * so panel 3 is rebuilt only when that word changes. MainStatusBar owns four StatusPanel frames
 * whose paint events call back into StatusBarDrawPanel, so every panel is drawn from the bar's own
 * texts and progress state. Each setter stores its value and then schedules a repaint of all
 * panels.
 */
#include "editor/statusbar.h"

#include "link/serial_line.h"

#include <QFrame>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

// Function-local static: one word shared by every caller, created on first use and starting at 0.
uint32_t &StatusWord() {
  static uint32_t word = 0;
  return word;
}

int ProgressPercent(int progress, int max) {
  if (max <= 0)
    return 0;
  // Clamping before the 64-bit multiply keeps p * 100 in range; 283 of 566 gives 28300 / 566 = 50.
  const int64_t p = std::clamp(progress, 0, max);
  return static_cast<int>(p * 100 / max);
}

QString ProgressText(int progress, int max) {
  return QString::number(ProgressPercent(progress, max)) + "%";
}

int ProgressSplitX(const QRect &rect, int progress, int max) {
  if (max <= 0)
    return rect.left();
  const int64_t p = std::clamp(progress, 0, max);
  // The width is widened to 64 bits before multiplying; a 200-pixel rect at left 10 with 283 of
  // 566 splits at 10 + 200 * 283 / 566 = 110.
  return rect.left() + static_cast<int>(int64_t(rect.width()) * p / max);
}

QString CommunicationStatusText(const CommStatusPort &port) {
  // Ordinals out of range (a damaged settings file) show as rate 0 and "?".
  const auto inRange = [](int ordinal, int count) { return ordinal >= 0 && ordinal < count; };
  const int baud = inRange(port.BaudOrdinal, BaudRateCount) ? BaudRateValue(BaudRateSetting(port.BaudOrdinal)) : 0;
  const QString parity = inRange(port.ParityOrdinal, ParityCount) ? ParityText(ParitySetting(port.ParityOrdinal))
                                                                  : QStringLiteral("?");
  const QString stopBits = inRange(port.StopBitsOrdinal, StopBitsCount)
                               ? StopBitsText(StopBitsSetting(port.StopBitsOrdinal))
                               : QStringLiteral("?");
  // The two-argument arg fills %3 and %4 in one pass, so a placeholder inside the parity text is
  // not substituted again.
  return QString("%1[%2,%3,%4]").arg(port.PortName).arg(baud).arg(parity, stopBits);
}

bool CommunicationStatus::Update(uint32_t &statusWord, const CommStatusPort *port) {
  // An unchanged word skips the recompute even when `port` differs from the last call.
  if (statusWord == FShownStatusWord)
    return false;
  if (statusWord & sbUpdateRunning)
    FText = "Checking program updates";
  else if (port)
    FText = CommunicationStatusText(*port);
  // The bit is cleared before the word is stored, so the stored word never carries it; setting
  // sbRecomputeCommStatus later therefore makes the words differ and forces a recompute.
  statusWord &= ~sbRecomputeCommStatus;
  FShownStatusWord = statusWord;
  return true;
}

namespace {
// One panel of the bar; its owner draws it.
class StatusPanel : public QFrame {
public:
  StatusPanel(MainStatusBar *owner, int index) : QFrame(owner), FOwner(owner), FIndex(index) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }

protected:
  void paintEvent(QPaintEvent *event) override {
    // The frame is drawn first; the owner then paints only inside contentsRect, within the border.
    QFrame::paintEvent(event);
    QPainter painter(this);
    FOwner->StatusBarDrawPanel(painter, FIndex, contentsRect());
  }

private:
  MainStatusBar *FOwner;
  int FIndex;
};
} // namespace

MainStatusBar::MainStatusBar(QWidget *parent) : QStatusBar(parent) {
  setObjectName("StatusBar");
  // Pixel widths: panel 0 is capped at 350, panels 1 and 2 are fixed at 200 and 350, and panel 3
  // starts at a minimum of 50.
  static constexpr int widths[PanelCount] = {350, 200, 350, 50};
  for (int i = 0; i < PanelCount; ++i) {
    auto *panel = new StatusPanel(this, i);
    panel->setObjectName(QString("StatusPanel%1").arg(i));
    panel->setMinimumHeight(fontMetrics().height() + 4);
    // All panels are permanent so that they keep their order from the left edge; the last one
    // takes the remaining width. The hint panel gives way to the communication status, whose
    // port text must stay readable in a narrow window.
    if (i == 0) {
      panel->setMinimumWidth(120);
      panel->setMaximumWidth(widths[i]);
    } else if (i < PanelCount - 1) {
      panel->setFixedWidth(widths[i]);
    } else {
      panel->setMinimumWidth(widths[i]);
    }
    // Stretch 1 on the first and last panels lets them share the spare width, while the fixed
    // middle panels get 0.
    addPermanentWidget(panel, i == 0 || i == PanelCount - 1 ? 1 : 0);
    FPanels[i] = panel;
  }
  // The toolkit shows control hints as the bar's temporary message; they go to panel 0.
  connect(this, &QStatusBar::messageChanged, this, [this](const QString &text) { FillStatusBar(0, text); });
  // The timer is only configured here and not started; each tick just repaints.
  FErrorTimer.setInterval(1000);
  connect(&FErrorTimer, &QTimer::timeout, this, &MainStatusBar::RepaintPanels);
}

void MainStatusBar::FillStatusBar(int panel, const QString &text) {
  if (panel < 0 || panel >= PanelCount)
    return;
  FTexts[panel] = text;
  if (panel == PanelCount - 1 && FPanels[panel]) {
    // Panel 3 widens to its text plus 12 pixels, kept within 50..400; the tooltip shows the full
    // text when the panel is narrower than that.
    const int needed = FPanels[panel]->fontMetrics().horizontalAdvance(text) + 12;
    FPanels[panel]->setMinimumWidth(std::clamp(needed, 50, 400));
    FPanels[panel]->setToolTip(text);
  }
  RepaintPanels();
}

void MainStatusBar::StartProgress(int max) {
  FProgress = 0;
  FProgressMax = max;
  FProgressRunning = true;
  RepaintPanels();
}

void MainStatusBar::SetProgress(int pos) {
  // A non-positive maximum pins progress at 0.
  FProgress = std::clamp(pos, 0, std::max(FProgressMax, 0));
  RepaintPanels();
}

void MainStatusBar::StopProgress() {
  FProgressRunning = false;
  RepaintPanels();
}

void MainStatusBar::UpdateCommunicationStatus(const CommStatusPort *port) {
  // Update clears bit 30 of the shared word through the reference.
  if (FCommStatus.Update(StatusWord(), port))
    FillStatusBar(3, FCommStatus.Text());
}

QString MainStatusBar::PanelText(int panel) const {
  if (panel < 0 || panel >= PanelCount)
    return {};
  return FTexts[panel];
}

QWidget *MainStatusBar::Panel(int panel) const {
  if (panel < 0 || panel >= PanelCount)
    return nullptr;
  return FPanels[panel];
}

void MainStatusBar::RepaintPanels() {
  // All four pointers are set in the constructor, so the loop needs no null check.
  for (QWidget *panel : FPanels)
    panel->update();
}

void MainStatusBar::StatusBarDrawPanel(QPainter &painter, int panel, const QRect &rect) {
  const QPalette &pal = palette();
  const int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
  switch (panel) {
  case 1:
    if (FProgressRunning) {
      const int split = ProgressSplitX(rect, FProgress, FProgressMax);
      const QRect filled(rect.left(), rect.top(), split - rect.left(), rect.height());
      // The filled part spans left..split-1 and the unfilled part split..right; at split == left
      // the filled rect has zero width.
      const QRect unfilled(split, rect.top(), rect.right() - split + 1, rect.height());
      painter.fillRect(unfilled, pal.brush(QPalette::Window));
      painter.fillRect(filled, pal.brush(QPalette::Highlight));
      QFont bold = painter.font();
      bold.setBold(true);
      painter.setFont(bold);
      painter.setBrush(Qt::NoBrush);
      const QString text = ProgressText(FProgress, FProgressMax);
      // The text changes colour where the bar passes it.
      painter.save();
      // The same centred text is drawn twice, each time clipped to one part with that part's pen;
      // save and restore drop the clip and pen between the passes.
      painter.setClipRect(unfilled);
      painter.setPen(pal.color(QPalette::ButtonText));
      painter.drawText(rect, Qt::AlignCenter, text);
      painter.restore();
      painter.save();
      painter.setClipRect(filled);
      painter.setPen(pal.color(QPalette::HighlightedText));
      painter.drawText(rect, Qt::AlignCenter, text);
      painter.restore();
    } else {
      painter.setPen(pal.color(QPalette::WindowText));
      painter.drawText(rect, textFlags, FTexts[1]);
    }
    break;
  case 2:
    // Panel 2 always gets a button-coloured background with black text, whatever the palette's
    // text colour is.
    painter.fillRect(rect, pal.brush(QPalette::Button));
    painter.setPen(Qt::black);
    painter.drawText(rect, textFlags, FTexts[2]);
    break;
  case 0:
  case 3:
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(rect, textFlags, FTexts[panel]);
    break;
  default:
    break;
  }
}
