#pragma once
// What the tests of the main window share: the program's data folder in a temporary folder of the
// test, an empty configuration image, the window started as the program starts it with its message
// boxes recorded (and answered from a list), and the window on a simulated meter on a
// pseudo-terminal.

#include "driver/meter_driver.h"
#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "core/settings.h"
#include "link/port_list.h"
#include "metersim.h"

#include <QAction>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>

// A control of the window by its object name; the test fails when it is missing.
template <class T> T *Find(QObject &window, const char *name) {
  T *child = window.findChild<T *>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FOldDir = qgetenv("Z7_DATA_DIR");
    qputenv("Z7_DATA_DIR", FDir.path().toUtf8());
    std::memset(ConfigImage(), 0, kImageSize);
  }
  void TearDown() override {
    for (const QString &path : FListedPaths)
      PortList().RemoveDevicePath(path);
    qputenv("Z7_DATA_DIR", FOldDir);
  }

  // Program start: folders, the advanced-user flag and the help files, then the window. Its
  // message boxes land in Messages and take the front of Answers, else their default button.
  std::unique_ptr<MainWindow> Start() {
    InitProgramFolders();
    LoadHelpFileSettings();
    auto w = std::make_unique<MainWindow>();
    w->MessageBoxHook = [this](MessageKind, const QString &text, int, int defaultButton) {
      Messages << text;
      if (!Answers.empty()) {
        const int a = Answers.front();
        Answers.pop_front();
        return a;
      }
      return defaultButton ? defaultButton : int(mbOK);
    };
    return w;
  }
  // The window on `meter` (opened here) at 115200 baud, shown; the meter's pty is listed as a port
  // until the test ends.
  std::unique_ptr<MainWindow> StartOnMeter(MeterSim &meter) {
    QString error;
    EXPECT_TRUE(meter.Open(&error)) << error.toStdString();
    PortList().AddDevicePath(meter.SlavePath());
    FListedPaths << meter.SlavePath();
    auto w = Start();
    PortSettings port;
    port.Port = meter.SlavePath();
    port.Baudrate = 9; // 115200
    w->SetDriver(CreateMeterActions(port));
    w->show();
    return w;
  }
  // Waits for the end of the chain the window's driver runs; false when it still runs after a minute.
  static bool WaitIdle(MainWindow &w) {
    return QTest::qWaitFor([&] { return !w.Driver()->Active(); }, 60000);
  }
  // Triggers the action `name` and waits for the end of the chain it starts; true when it completed.
  bool RunChain(MainWindow &w, const char *name) {
    Messages.clear();
    Find<QAction>(w, name)->trigger();
    if (!WaitIdle(w))
      return false;
    return w.Driver()->MBusDriver() && w.Driver()->MBusDriver()->LastChainEnd() == ChainEnd::Completed;
  }
  // Types `text` into the line edit `name` as a technician does (after the idle refresh has enabled
  // what the meter's mode allows) and leaves the field.
  void TypeInto(MainWindow &w, const char *name, const QString &text) {
    w.RefreshActionState();
    auto *edit = Find<QLineEdit>(w, name);
    ASSERT_TRUE(edit->isEnabled()) << name;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    emit edit->editingFinished();
  }

  QTemporaryDir FDir;
  QByteArray FOldDir;
  QStringList Messages;
  std::deque<int> Answers;
  QStringList FListedPaths;
};
