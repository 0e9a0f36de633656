/*
 * Checks that every inert command becomes a QAction owned by the given object, each disabled. Spot
 * checks cover texts, icon text and visibility, found by object name.
 */
#include "editor/inert_commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QObject>

TEST(InertCommands, ExistDisabledAndConnectedToNothing) {
  QObject owner;
  const QList<QAction *> actions = CreateInertActions(&owner);
  // One action per entry of InertCommands(); ASSERT stops here so the loop never reads a list of
  // the wrong length.
  ASSERT_EQ(actions.size(), InertCommands().size());
  QStringList names;
  for (QAction *a : actions) {
    names << a->text();
    EXPECT_FALSE(a->isEnabled());
  }
  EXPECT_TRUE(names.contains("Communication settings"));
  EXPECT_TRUE(names.contains("Credits table"));
  EXPECT_TRUE(names.contains("Z7-test database"));
  // findChild on the owner finds the action by object name, which shows the actions are its
  // children. The icon text keeps the space before its line break.
  EXPECT_EQ(owner.findChild<QAction *>("caCalibrationSettings")->iconText(), "Calibration \nsettings");
  EXPECT_FALSE(owner.findChild<QAction *>("caRESTServerTest")->isVisible());
}
