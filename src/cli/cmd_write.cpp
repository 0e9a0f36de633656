// z7cfg write: writes a configuration file to a meter, after checking that the meter answers.

#include "clihost.h"
#include "commands.h"
#include "meter_io.h"

#include "driver/driver_support.h"
#include "image/config_image.h"

#include <cstdio>

namespace {
int Write(const QStringList &args) {
  CliLinkOptions o;
  const QString problem = ParseLinkOptions(args, QStringLiteral("--in"), o);
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "z7cfg write: %s\n", qPrintable(problem));
    PrintUsage(false);
    return cliUsage;
  }
  QString error;
  ConfigurationImage image{};
  if (!LoadImageFile(o.File, image, &error)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(o.File), qPrintable(error));
    return cliFailed;
  }
  const bool ok = WriteMeterImage(o, image);
  if (ok && o.Verbose)
    std::fprintf(stderr, "configuration written from %s\n", qPrintable(o.File));
  return ok ? cliOK : cliFailed;
}

const CliCommandRegistration
    reg({"write",
         "write --port PATH [--addr N | --id NNNNNNNN] [--baud B] [--timeout MS] [-v] "
         "[--retry] --in FILE",
         "write a configuration file to the meter (the meter's answer is checked first)", Write});
} // namespace
