/*
 * Tests of the single-instance guard and the inert command actions. Guards sharing a name and
 * folder let only the first CheckSingleInstance report siFirst; later ones report siAlreadyRunning
 * and make the first emit RaiseRequested, and ReleaseSingleInstance frees the name. A folder that
 * cannot hold the lock gives siUnguarded. CreateInertActions makes one disabled action per
 * InertCommands entry.
 */
#include "log/inertcommands.h"
#include "log/singleinstance.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

namespace {
QString UniqueName() {
  // The process id and rand keep separate test runs and tests from sharing a lock name.
  return QString("Z7TEST-%1-%2").arg(QCoreApplication::applicationPid()).arg(rand());
}
} // namespace

TEST(SingleInstance, SecondStartFindsTheFirstAndAsksItToRaise) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = UniqueName();
  TSingleInstance first(name, dir.path());
  ASSERT_EQ(first.CheckSingleInstance(), TSingleInstance::siFirst);
  QSignalSpy raised(&first, &TSingleInstance::RaiseRequested);

  TSingleInstance second(name, dir.path());
  EXPECT_EQ(second.CheckSingleInstance(), TSingleInstance::siAlreadyRunning);
  // The signal may already have arrived during the check; otherwise wait up to 5 s.
  EXPECT_TRUE(raised.count() == 1 || raised.wait(5000));
  EXPECT_EQ(raised.count(), 1);

  // Once the first instance has gone, the next start is the first again.
  first.ReleaseSingleInstance();
  TSingleInstance third(name, dir.path());
  EXPECT_EQ(third.CheckSingleInstance(), TSingleInstance::siFirst);
  // A different user (another name) is not affected.
  TSingleInstance other(name + "-OTHER", dir.path());
  EXPECT_EQ(other.CheckSingleInstance(), TSingleInstance::siFirst);
}

TEST(SingleInstance, RunsUnguardedWhenNoLockCanBeMade) {
  TSingleInstance guard(UniqueName(), "/nonexistent-z7-folder/sub");
  EXPECT_EQ(guard.CheckSingleInstance(), TSingleInstance::siUnguarded);
}

TEST(SingleInstance, DefaultNameIsTheUpperCaseProgramAndUser) {
  const QString name = TSingleInstance::DefaultName();
  // Upper-cased, it begins with the test program's name and holds no slash.
  EXPECT_TRUE(name.startsWith("TEST_LOG-")) << name.toStdString();
  EXPECT_EQ(name, name.toUpper());
  EXPECT_FALSE(name.contains('/'));
}

TEST(SingleInstance, RaiseRestoresAMinimisedWindow) {
  QWidget window;
  window.showMinimized();
  TSingleInstance::RaiseWindow(&window);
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
  // The icon text keeps its embedded line break.
  EXPECT_EQ(owner.findChild<QAction *>("caCalibrationSettings")->iconText(), "Calibration \nsettings");
  EXPECT_FALSE(owner.findChild<QAction *>("caRESTServerTest")->isVisible());
}
