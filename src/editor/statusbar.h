#pragma once
// The main window's status bar: four panels (hint, progress, step text, communication status),
// the owner-drawn progress indicator and the communication-status text. The main window's HostInterface
// implementation forwards FillStatusBar/StartProgress/SetProgress/StopProgress here.
//
// Everything runs on the GUI thread.

#include <QRect>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>

class QPainter;
class QLabel;

// Program-wide status bits. Bit 31: an update run exists. Bit 30: the communication-status text
// must be recomputed. No other bit is used.
inline constexpr uint32_t sbUpdateRunning = 1u << 31;
inline constexpr uint32_t sbRecomputeCommStatus = 1u << 30;
uint32_t &StatusWord();

// --- Formatting, kept free of widgets so it can be checked on its own ---------------------------

// Whole percent of `progress` out of `max` (integer division), 0 when `max` is not positive.
// `progress` is clamped to 0..max first, so an overshoot shows 100 and never overflows.
int ProgressPercent(int progress, int max);
// The text drawn on the bar: "50%" for 283 of 566.
QString ProgressText(int progress, int max);
// The x coordinate where the filled part of `rect` ends.
int ProgressSplitX(const QRect &rect, int progress, int max);

// The port as the communication status shows it.
struct CommStatusPort {
  QString PortName;
  int BaudOrdinal = 0;
  int ParityOrdinal = 0;
  int StopBitsOrdinal = 0;
};
// "%s[%d,%s,%s]": port name, baud rate, parity name, stop bits, e.g. "COM3[2400,Even,1]", with the
// texts of link/serial_line.h; an ordinal out of range gives 0 for the rate and "?" for the names.
QString CommunicationStatusText(const CommStatusPort &port);

// The state behind panel 3. Update() recomputes the text only when the status word differs from
// the one last shown: "Checking program updates" while an update run exists, otherwise the port
// text when a driver exists (`port` not null), otherwise the text stays. It then clears bit 30 of
// `statusWord` and remembers the word. Returns true when the text was recomputed.
class CommunicationStatus {
public:
  bool Update(uint32_t &statusWord, const CommStatusPort *port);
  const QString &Text() const { return FText; }
  uint32_t ShownStatusWord() const { return FShownStatusWord; }

private:
  QString FText;
  uint32_t FShownStatusWord = 0;
};

// --- The widget -------------------------------------------------------------------------------

class MainStatusBar : public QStatusBar {
  Q_OBJECT
public:
  static constexpr int PanelCount = 4;

  explicit MainStatusBar(QWidget *parent = nullptr);

  // Panel `panel` (0..3) shows `text`; an empty text clears it. Other panel numbers are ignored.
  void FillStatusBar(int panel, const QString &text);
  // Progress: start at 0 of `max` (panel 1 becomes the bar), move (capped at the maximum), stop
  // (panel 1 shows its plain text again).
  void StartProgress(int max);
  void SetProgress(int pos);
  void StopProgress();

  // Recomputes panel 3 from StatusWord(); `port` is null while no driver exists.
  void UpdateCommunicationStatus(const CommStatusPort *port);

  // Ticks every 1000 ms while running and only repaints; the action-state refresh starts and
  // stops it, the main window's close stops it.
  QTimer &ErrorTimer() { return FErrorTimer; }

  QString PanelText(int panel) const;
  bool ProgressRunning() const { return FProgressRunning; }
  int Progress() const { return FProgress; }
  int ProgressMax() const { return FProgressMax; }
  const CommunicationStatus &CommStatus() const { return FCommStatus; }
  // The panel widget (for layout and for grabbing its image).
  QWidget *Panel(int panel) const;

  // Draws panel `panel` into `rect`; the panel widgets call it from their paint events.
  void StatusBarDrawPanel(QPainter &painter, int panel, const QRect &rect);

private:
  void RepaintPanels();

  std::array<QWidget *, PanelCount> FPanels{};
  std::array<QString, PanelCount> FTexts;
  int FProgress = 0;
  int FProgressMax = 0;
  bool FProgressRunning = false;
  CommunicationStatus FCommStatus;
  QTimer FErrorTimer;
};
