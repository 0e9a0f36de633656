#include "editor/statusbar.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <climits>

TEST(StatusBarFormat, ProgressTextIsWholePercentOfTheMaximum) {
  struct Case {
    int Pos, Max;
    const char *Text;
  };
  const Case cases[] = {
      {283, 566, "50%"},  {0, 566, "0%"},
      {566, 566, "100%"}, {600, 566, "100%"}, // capped
      {1, 3, "33%"},      {2, 3, "66%"},
      {-5, 10, "0%"},     {5, 0, "0%"},                  // no maximum
      {7, -1, "0%"},      {INT_MAX - 1, INT_MAX, "99%"}, // no overflow of pos * 100
  };
  for (const Case &c : cases)
    EXPECT_EQ(ProgressText(c.Pos, c.Max), c.Text) << c.Pos << " of " << c.Max;
  EXPECT_EQ(ProgressSplitX(QRect(10, 0, 200, 20), 283, 566), 110);
  EXPECT_EQ(ProgressSplitX(QRect(10, 0, 200, 20), 900, 566), 210);
}

TEST(StatusBarFormat, CommunicationStatusNamesPortRateParityAndStopBits) {
  struct Case {
    CommStatusPort Port;
    const char *Text;
  };
  const Case cases[] = {
      {{"COM3", 3, 2, 0}, "COM3[2400,Even,1]"},
      {{"COM1", 5, 0, 0}, "COM1[9600,None,1]"},
      {{"/dev/ttyUSB0", 9, 4, 1}, "/dev/ttyUSB0[115200,Space,1.5]"},
      {{"COM2", 0, 1, 2}, "COM2[300,Odd,2]"},
      {{"COM4", 8, 3, 0}, "COM4[57600,Mark,1]"},
      {{"X", 10, 5, 3}, "X[0,?,?]"}, // ordinals out of range from a damaged settings file
      {{"X", -1, -1, -1}, "X[0,?,?]"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CommunicationStatusText(c.Port), c.Text);
}

TEST(StatusBarFormat, CommunicationStatusFollowsTheStatusWord) {
  CommunicationStatus status;
  const CommStatusPort com1{"COM1", 5, 0, 0};
  const CommStatusPort com7{"COM7", 3, 2, 0};
  uint32_t word = sbRecomputeCommStatus; // as after the main window is created

  EXPECT_TRUE(status.Update(word, &com1));
  EXPECT_EQ(status.Text(), "COM1[9600,None,1]");
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(status.ShownStatusWord(), 0u);

  // Nothing asked for a recompute: the text stays even though the port differs.
  EXPECT_FALSE(status.Update(word, &com7));
  EXPECT_EQ(status.Text(), "COM1[9600,None,1]");

  word |= sbUpdateRunning;
  EXPECT_TRUE(status.Update(word, &com7));
  EXPECT_EQ(status.Text(), "Checking program updates");
  EXPECT_EQ(word, sbUpdateRunning);

  word &= ~sbUpdateRunning; // the update run ended: the port text returns
  EXPECT_TRUE(status.Update(word, &com7));
  EXPECT_EQ(status.Text(), "COM7[2400,Even,1]");

  // Without a driver the text is kept, but the request is consumed.
  word = sbRecomputeCommStatus;
  EXPECT_TRUE(status.Update(word, nullptr));
  EXPECT_EQ(status.Text(), "COM7[2400,Even,1]");
  EXPECT_EQ(word, 0u);
}

TEST(StatusBarWidget, ProgressFillsThePanelAndShowsThePercentage) {
  MainStatusBar bar;
  bar.resize(1000, 30);
  bar.show();
  bar.StartProgress(566);
  bar.SetProgress(283);
  EXPECT_TRUE(bar.ProgressRunning());
  EXPECT_EQ(bar.Progress(), 283);

  QWidget *panel = bar.Panel(1);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->width(), 200);
  const QImage image = panel->grab().toImage();
  const QRect r = static_cast<QFrame *>(panel)->contentsRect();
  const QColor highlight = bar.palette().color(QPalette::Highlight);
  // Sample just inside the top edge, clear of the centred text.
  const int y = r.top() + 1;
  EXPECT_EQ(image.pixelColor(r.left() + r.width() / 4, y).rgb(), highlight.rgb());
  EXPECT_NE(image.pixelColor(r.left() + r.width() * 3 / 4, y).rgb(), highlight.rgb());

  bar.SetProgress(1000);
  EXPECT_EQ(bar.Progress(), 566);
  const QImage full = panel->grab().toImage();
  EXPECT_EQ(full.pixelColor(r.right() - 1, y).rgb(), highlight.rgb());

  bar.StopProgress();
  EXPECT_FALSE(bar.ProgressRunning());
  const QImage plain = panel->grab().toImage();
  EXPECT_NE(plain.pixelColor(r.left() + r.width() / 4, y).rgb(), highlight.rgb());

  // A new process starts from zero again.
  bar.StartProgress(10);
  EXPECT_EQ(bar.Progress(), 0);
  EXPECT_EQ(bar.ProgressMax(), 10);
}

TEST(StatusBarWidget, PanelsTakeTextsHintsAndTheCommunicationStatus) {
  MainStatusBar bar;
  EXPECT_EQ(bar.Panel(0)->maximumWidth(), 350);
  EXPECT_EQ(bar.Panel(1)->width(), 200);
  EXPECT_EQ(bar.Panel(2)->width(), 350);
  EXPECT_EQ(bar.Panel(3)->minimumWidth(), 50);
  bar.FillStatusBar(2, "Read USER_CONFIG");
  EXPECT_EQ(bar.PanelText(2), "Read USER_CONFIG");
  bar.FillStatusBar(2, "");
  EXPECT_EQ(bar.PanelText(2), "");
  bar.FillStatusBar(4, "ignored");
  bar.FillStatusBar(-1, "ignored");
  for (int i = 0; i < MainStatusBar::PanelCount; ++i)
    EXPECT_NE(bar.PanelText(i), "ignored");

  // The toolkit's hint for the control under the mouse lands in panel 0.
  bar.showMessage("Open info window");
  EXPECT_EQ(bar.PanelText(0), "Open info window");
  bar.clearMessage();
  EXPECT_EQ(bar.PanelText(0), "");

  StatusWord() = sbRecomputeCommStatus;
  const CommStatusPort port{"COM1", 5, 0, 0};
  bar.UpdateCommunicationStatus(&port);
  EXPECT_EQ(bar.PanelText(3), "COM1[9600,None,1]");
  EXPECT_EQ(StatusWord(), 0u);
  StatusWord() = 0;

  // A long port text stays readable in a window 1000 pixels wide: the hint panel gives way.
  StatusWord() = sbRecomputeCommStatus;
  const CommStatusPort pty{"/dev/pts/12", 3, 1, 0};
  bar.UpdateCommunicationStatus(&pty);
  StatusWord() = 0;
  bar.resize(1000, 30);
  bar.show();
  QApplication::processEvents();
  EXPECT_GE(bar.Panel(3)->width(), bar.Panel(3)->fontMetrics().horizontalAdvance(bar.PanelText(3)));
  EXPECT_GE(bar.Panel(0)->width(), 120);
  EXPECT_EQ(bar.Panel(3)->toolTip(), bar.PanelText(3));

  EXPECT_EQ(bar.ErrorTimer().interval(), 1000);
  EXPECT_FALSE(bar.ErrorTimer().isActive());
}
