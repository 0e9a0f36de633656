// Every text the main window shows (pages, menus, actions, tool tips, list items) is spelt right:
// the misspellings the window once showed must not come back.

#include "editor/window_rules.h"
#include "editor/mainwindow.h"
#include "image/config_files.h"
#include "test_util.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Collects every caption a user can see under root. For each widget it takes the tool tip, status
// tip and what's-this, and then the type-specific text: label text, button text, group box title,
// menu title, each combo item, and each tab's text and tab tip. Empty strings are kept, so the
// total also counts widgets that have no text.
QStringList ShownTexts(QWidget &root) {
  QStringList texts;
  for (QWidget *w : root.findChildren<QWidget *>()) {
    texts << w->toolTip() << w->statusTip() << w->whatsThis();
    if (auto *label = qobject_cast<QLabel *>(w))
      texts << label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
      texts << button->text();
    if (auto *group = qobject_cast<QGroupBox *>(w))
      texts << group->title();
    if (auto *menu = qobject_cast<QMenu *>(w))
      texts << menu->title();
    if (auto *combo = qobject_cast<QComboBox *>(w))
      for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    if (auto *tabs = qobject_cast<QTabWidget *>(w))
      for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i) << tabs->tabToolTip(i);
  }
  // Actions are QObjects, not widgets, so the widget search above never reaches them and they are
  // gathered here.
  for (QAction *a : root.findChildren<QAction *>())
    texts << a->text() << a->toolTip() << a->statusTip();
  return texts;
}

} // namespace

TEST(Captions, TheMainWindowShowsNoKnownMisspelling) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The old value is kept so it can be restored once the window has been destroyed.
  const QByteArray oldDir = qgetenv("Z7_DATA_DIR");
  qputenv("Z7_DATA_DIR", dir.path().toUtf8());
  // The configuration image is zeroed before the folders and help settings load, so the window
  // builds from a known blank state.
  std::memset(ConfigImage(), 0, kImageSize);
  InitProgramFolders();
  LoadHelpFileSettings();
  {
    MainWindow window;
    const QStringList texts = ShownTexts(window);
    ASSERT_GT(texts.size(), 300); // the pages are built
    const char *const misspelt[] = {"Managment", "chanal",       "inteface",  "Outpt",  "Fow/",
                                    "Measument", "Aditional",    "seleted",   "deapth", "Transporte",
                                    "antras",    "comunication", "range form"};
    // The search ignores case, so a misspelling in capitals or at the start of a sentence is
    // caught too. The offending text is printed on failure.
    for (const QString &text : texts)
      for (const char *word : misspelt)
        EXPECT_FALSE(text.contains(QLatin1String(word), Qt::CaseInsensitive)) << text.toStdString();
    // The corrected texts are there.
    for (const char *fixed :
         {"Management", "Communication channel:", "Channel 1", "Flow/Return:", "E Measurement units:",
          "RF interface, credits:", "Input/Output:", "Value range from 0 to 250"})
      EXPECT_TRUE(texts.contains(QString::fromLatin1(fixed))) << fixed;
  }
  // This runs after the inner block has closed, so the window is already gone when the variable is
  // put back.
  qputenv("Z7_DATA_DIR", oldDir);
}
