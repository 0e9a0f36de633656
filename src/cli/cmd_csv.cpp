// z7cfg csv FILE OUT.csv: writes the CSV dump of a configuration file. A file that does not load
// exits with the status of `check` (1, 2 or 3); a dump that cannot be written exits 1.

#include "commands.h"
#include "image/config_files.h"

#include <QDir>

#include <cstdio>
#include <memory>

namespace {
int RunCsv(const QStringList &args) {
  if (args.size() != 2 || args[0].startsWith('-') || args[1].startsWith('-')) {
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
