#pragma once
// Visual styles: the toolkit's styles by their names plus "Iceberg Classico", the program's own
// look (the Fusion style under the program's style sheet).

#include <QString>
#include <QStringList>

inline constexpr const char *kIcebergClassico = "Iceberg Classico";

// Every style name the style menu offers, sorted alphabetically.
QStringList AvailableVisualStyles();
// Applies the named style to the application; false (and nothing changes) when there is none.
bool ApplyVisualStyle(const QString &name);
// Name of the style applied last through ApplyVisualStyle, else of the toolkit's current style.
QString ActiveVisualStyle();
