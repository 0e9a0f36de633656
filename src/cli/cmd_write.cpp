// z7cfg write: writes a configuration file to a meter, after checking that the meter answers.

#include "clihost.h"
#include "commands.h"

#include "driver/driver_support.h"
#include "image/config_image.h"

#include <cstdio>

namespace {
int Write(const QStringList &args) {
  TCliLinkOptions o;
  const QString problem = ParseLinkOptions(args, QStringLiteral("--in"), o);
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "z7cfg write: %s\n", qPrintable(problem));
    PrintUsage(false);
    return cliUsage;
  }
  QString error;
  if (!LoadImageFile(o.File, KUVRA_Config, &error)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(o.File), qPrintable(error));
    return cliFailed;
  }
  // The supplement of a Z8 goes out with a Z8 configuration; the file says which model it is.
  CurrentDeviceType = KUVRA_Config.DEVICE_MODELS == modelZ8 ? dvt_Z8 : dvt_Z7;
  TCliHost host(o);
  SetHost(&host);
  bool ok = false;
  {
    auto drv = CreateCliDriver(o);
    ok = RunChain(*drv, [&] { return WriteConfigurationAction(*drv); });
  }
  SetHost(nullptr);
  if (ok && o.Verbose)
    std::fprintf(stderr, "configuration written from %s\n", qPrintable(o.File));
  return ok ? cliOK : cliFailed;
}

const TCliCommandRegistration
    reg({"write",
         "write --port PATH [--addr N | --id NNNNNNNN] [--baud B] [--timeout MS] [-v] "
         "[--retry] --in FILE",
         "write a configuration file to the meter (the meter's answer is checked first)", Write});
} // namespace
