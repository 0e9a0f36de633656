/*
 * Tests the single-instance guard: the first claim wins, a second start reports an instance
 * already running and signals the first to raise, and a released name can be claimed again. A
 * folder where no lock can be made leaves the program unguarded.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

namespace {
QString UniqueName() {
  // The pid and rand() keep the names of concurrent or repeated test runs apart.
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
  // The signal may already have arrived during CheckSingleInstance; otherwise wait up to 5 s for
  // it.
  EXPECT_TRUE(raised.count() == 1 || raised.wait(5000));
  EXPECT_EQ(raised.count(), 1);

  // Once the first instance has gone, the next start is the first again.
  first.ReleaseSingleInstance();
  SingleInstance third(name, dir.path());
  EXPECT_EQ(third.CheckSingleInstance(), SingleInstance::siFirst);
  // A different user (another name) is not affected.
  SingleInstance other(name + "-OTHER", dir.path());
  // A second name on the same folder is claimed independently.
  EXPECT_EQ(other.CheckSingleInstance(), SingleInstance::siFirst);
}

TEST(SingleInstance, RunsUnguardedWhenNoLockCanBeMade) {
  // The lock folder does not exist, so no lock can be created.
  SingleInstance guard(UniqueName(), "/nonexistent-z7-folder/sub");
  EXPECT_EQ(guard.CheckSingleInstance(), SingleInstance::siUnguarded);
}

TEST(SingleInstance, DefaultNameIsTheUpperCaseProgramAndUser) {
  const QString name = SingleInstance::DefaultName();
  // The program name (this test program's here), a dash, the user.
  EXPECT_TRUE(name.startsWith(QCoreApplication::applicationName().toUpper() + "-")) << name.toStdString();
  EXPECT_GT(name.size(), QCoreApplication::applicationName().size() + 1);
  EXPECT_EQ(name, name.toUpper());
  EXPECT_FALSE(name.contains('/'));
}

TEST(SingleInstance, RaiseRestoresAMinimisedWindow) {
  QWidget window;
  // Starts minimised so that the test can see RaiseWindow undo it.
  window.showMinimized();
  SingleInstance::RaiseWindow(&window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}
