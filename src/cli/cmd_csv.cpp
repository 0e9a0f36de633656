// z7cfg csv FILE OUT.csv: writes the CSV dump of a configuration file. A file that does not load
// exits with the status of `check` (1 to 5); a dump that cannot be written exits 1; an output that
// is the configuration file itself (also through a link) is refused with 64.

#include "commands.h"
#include "image/config_files.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {
// Both names lead to one file (the same device and inode, links followed).
bool SameFile(const QString &a, const QString &b) {
  struct stat sa {
  }, sb{};
  return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int RunCsv(const QStringList &args) {
  if (args.size() != 2 || args[0].startsWith('-') || args[1].startsWith('-')) {
    PrintUsage(false);
    return cliUsage;
  }
  if (SameFile(args[0], args[1])) {
    std::fprintf(stderr, "z7cfg csv: %s is the configuration file itself: give another output file\n",
                 qPrintable(QDir::toNativeSeparators(args[1])));
    PrintUsage(false);
    return cliUsage;
  }
  auto image = std::make_unique<ConfigurationImage>();
  const int result = LoadConfiguration(args[0], image.get());
  if (result != lrOK) {
    std::fprintf(stderr, "z7cfg: %s: %s\n", qPrintable(QDir::toNativeSeparators(args[0])),
                 qPrintable(LoadResultText(result)));
    return result;
  }
  if (!StoreConfigurationCSV(args[1], *image)) {
    std::fprintf(stderr, "z7cfg: cannot write %s\n", qPrintable(QDir::toNativeSeparators(args[1])));
    return cliFailed;
  }
  return cliOK;
}

const CliCommandRegistration
    reg({"csv", "csv FILE OUT.csv",
         "write the CSV dump of a configuration file (floats with the locale's decimal "
         "separator)",
         RunCsv});
} // namespace
