// z7cfg read: reads a meter's whole configuration into a configuration file.

#include "clihost.h"
#include "commands.h"

#include "driver/driver_support.h"
#include "image/config_image.h"

#include <cstdio>

namespace {
int Read(const QStringList &args) {
  CliLinkOptions o;
  const QString problem = ParseLinkOptions(args, QStringLiteral("--out"), o);
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "z7cfg read: %s\n", qPrintable(problem));
    PrintUsage(false);
    return cliUsage;
  }
  CliHost host(o);
  SetHost(&host);
  CurrentDeviceType = MeterType(ReadDeviceTypeSetting());
  bool ok = false;
  {
    auto drv = CreateCliDriver(o);
    ok = RunChain(*drv, [&] { return ReadConfigurationAction(*drv); });
  }
  // The window's design values for the two editor fields a stored file carries.
  if (ok && !StoreImageFile(o.File, CurrentImage, 2, 10))
    ok = false;
  SetHost(nullptr);
  if (ok && o.Verbose)
    std::fprintf(stderr, "configuration stored in %s\n", qPrintable(o.File));
  return ok ? cliOK : cliFailed;
}

const CliCommandRegistration
    reg({"read",
         "read --port PATH [--addr N | --id NNNNNNNN] [--baud B] [--timeout MS] [-v] "
         "[--retry] --out FILE",
         "read the meter's whole configuration into a configuration file", Read});
} // namespace
