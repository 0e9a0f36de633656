// libFuzzer target of the settings file: any bytes as an existing settings file, then one key of
// the program's table written with a value taken from the input. Properties checked (a failure
// aborts, so libFuzzer keeps the input):
//   - a written key reads back as written (a value the store refuses, one with a line break,
//     is not written and changes nothing);
//   - no other key changes: every key of the table, and every key the file named, reads the same
//     before and after the write.
// Built by fuzz/build.sh; test_fuzz (tests/fuzz) also runs it over its seeds in fuzz/corpus/.

#include "core/settings.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

using KeyList = QList<QPair<QString, QString>>; // section, key

// The table's keys, then the names the file itself shows ("[x]" lines as sections, the text before
// "=" as keys, each key under every section), a bounded number of them.
KeyList ProbeKeys(const QByteArray &file) {
  KeyList keys;
  QStringList sections{kProgramSection, kOpticSection}, names;
  for (const SettingKey &k : kSettingKeys)
    keys.append(qMakePair(QString::fromLatin1(k.Section), QString::fromLatin1(k.Key)));
  QString text = QString::fromLatin1(file);
  if (auto bom = QStringConverter::encodingForData(file))
    text = QStringDecoder(*bom).decode(file);
  for (const QString &raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith('[') && line.endsWith(']') && sections.size() < 4)
      sections << line.mid(1, line.size() - 2).trimmed();
    else if (const qsizetype eq = line.indexOf('='); eq > 0 && names.size() < 8)
      names << line.left(eq).trimmed();
  }
  for (const QString &s : sections)
    for (const QString &n : names)
      if (!n.isEmpty())
        keys.append(qMakePair(s, n));
  return keys;
}

QStringList ReadAllKeys(const QString &path, const KeyList &keys) {
  QStringList values;
  for (const auto &k : keys)
    values << ReadWriteIniSetting(false, k.second, QStringLiteral("default"), path, k.first).toString();
  return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QTemporaryDir dir;
  static const QString path = dir.filePath("Z7_configurator.ini");
  if (size < 2)
    return 0;
  // Byte 0 picks the key, byte 1 the value's length; the value comes from the end of the input.
  const SettingKey &key = kSettingKeys[data[0] % std::size(kSettingKeys)];
  const size_t valueSize = std::min<size_t>(data[1] % 48, size - 2);
  const QByteArray file(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2 - valueSize));
  const QString value =
      QString::fromUtf8(reinterpret_cast<const char *>(data) + size - valueSize, qsizetype(valueSize));
  {
    QFile f(path);
    Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "scratch file opens");
    f.write(file);
  }
  const KeyList keys = ProbeKeys(file);
  // Reading a missing key stores its default and returns it, so one pass is the state before.
  const QStringList before = ReadAllKeys(path, keys);

  const bool storable = !value.contains('\n') && !value.contains('\r');
  const QVariant written = ReadWriteIniSetting(true, key.Key, value, path, key.Section);
  Require(written.isValid() == storable, "a one-line value is written, another refused");
  const QStringList after = ReadAllKeys(path, keys);
  for (qsizetype i = 0; i < keys.size(); ++i) {
    const bool same = keys[i].first.compare(key.Section, Qt::CaseInsensitive) == 0 &&
                      keys[i].second.compare(key.Key, Qt::CaseInsensitive) == 0;
    if (same && storable)
      Require(after[i] == value, "the written key reads back");
    else
      Require(after[i] == before[i], "no other key changes");
  }
  return 0;
}
