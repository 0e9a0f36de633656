/*
 * Lists and applies the application's visual styles. kIcebergClassico maps to the Fusion style
 * plus a style sheet loaded from the editor's resources. The name of the last style applied
 * successfully is kept in g_active, so ActiveVisualStyle reports the custom name instead of
 * Fusion.
 */
#include "editor/styles.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>

// The editor's resources live in a static library: register them before first use.
static void InitEditorResources() {
  Q_INIT_RESOURCE(editor);
}

namespace {
QString g_active;

QString IcebergStyleSheet() {
  // The static initialiser registers the resources once, on the first call only.
  static const bool registered = (InitEditorResources(), true);
  (void)registered;
  QFile f(":/editor/iceberg.qss");
  // An unreadable resource yields an empty sheet, so the style still applies as plain Fusion.
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(f.readAll());
}
} // namespace

QStringList AvailableVisualStyles() {
  QStringList names = QStyleFactory::keys();
  names << kIcebergClassico;
  names.removeDuplicates();
  names.sort(Qt::CaseInsensitive);
  return names;
}

bool ApplyVisualStyle(const QString &name) {
  auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
  if (!app)
    return false;
  const bool iceberg = name == kIcebergClassico;
  QStyle *style = QStyleFactory::create(iceberg ? QString("Fusion") : name);
  if (!style)
    return false;
  QApplication::setStyle(style);
  // Any other style clears the sheet, so the Iceberg rules do not stay over it.
  app->setStyleSheet(iceberg ? IcebergStyleSheet() : QString());
  g_active = name;
  return true;
}

QString ActiveVisualStyle() {
  if (!g_active.isEmpty())
    return g_active;
  if (const QStyle *s = QApplication::style())
    return s->name();
  return {};
}
