#include "editor/inert_commands.h"
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

namespace {
QString UniqueName() {
  return QString("Z7TEST-%1-%2").arg(QCoreApplication::applicationPid()).arg(rand());
}
} // namespace

TEST(SingleInstance, SecondStartFindsTheFirstAndAsksItToRaise) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = UniqueName();
  SingleInstance first(name, dir.path());
  ASSERT_EQ(first.CheckSingleInstance(), SingleInstance::siFirst);
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);

  SingleInstance second(name, dir.path());
  EXPECT_EQ(second.CheckSingleInstance(), SingleInstance::siAlreadyRunning);
  EXPECT_TRUE(raised.count() == 1 || raised.wait(5000));
  EXPECT_EQ(raised.count(), 1);

  // Once the first instance has gone, the next start is the first again.
  first.ReleaseSingleInstance();
  SingleInstance third(name, dir.path());
  EXPECT_EQ(third.CheckSingleInstance(), SingleInstance::siFirst);
  // A different user (another name) is not affected.
  SingleInstance other(name + "-OTHER", dir.path());
  EXPECT_EQ(other.CheckSingleInstance(), SingleInstance::siFirst);
}

TEST(SingleInstance, RunsUnguardedWhenNoLockCanBeMade) {
  SingleInstance guard(UniqueName(), "/nonexistent-z7-folder/sub");
  EXPECT_EQ(guard.CheckSingleInstance(), SingleInstance::siUnguarded);
}

TEST(SingleInstance, DefaultNameIsTheUpperCaseProgramAndUser) {
  const QString name = SingleInstance::DefaultName();
  EXPECT_TRUE(name.startsWith("TEST_LOG-")) << name.toStdString();
  EXPECT_EQ(name, name.toUpper());
  EXPECT_FALSE(name.contains('/'));
}

TEST(SingleInstance, RaiseRestoresAMinimisedWindow) {
  QWidget window;
  window.showMinimized();
  SingleInstance::RaiseWindow(&window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST(InertCommands, ExistDisabledAndConnectedToNothing) {
  QObject owner;
  const QList<QAction *> actions = CreateInertActions(&owner);
  ASSERT_EQ(actions.size(), InertCommands().size());
  QStringList names;
  for (QAction *a : actions) {
    names << a->text();
    EXPECT_FALSE(a->isEnabled());
  }
  EXPECT_TRUE(names.contains("Communication settings"));
  EXPECT_TRUE(names.contains("Credits table"));
  EXPECT_TRUE(names.contains("Z7-test database"));
  EXPECT_EQ(owner.findChild<QAction *>("caCalibrationSettings")->iconText(), "Calibration \nsettings");
  EXPECT_FALSE(owner.findChild<QAction *>("caRESTServerTest")->isVisible());
}
