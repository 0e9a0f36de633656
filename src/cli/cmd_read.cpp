// z7cfg read: reads a meter's whole configuration into a configuration file.

#include "clihost.h"
#include "commands.h"
#include "meter_io.h"

#include "core/atomic_file.h"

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
  // A target the file cannot be stored in is found out before the meter is read, not after it.
  QString error;
  if (!CheckSaveTarget(o.File, &error, SpecialTarget::Refuse)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(o.File), qPrintable(error));
    return cliFailed;
  }
  ConfigurationImage image{};
  bool ok = ReadMeterImage(o, image);
  if (ok) {
    // A failed store is reported as the read's own messages are.
    CliHost host(o);
    QString problem;
    // The window's design values for the two editor fields a stored file carries.
    ok = StoreImageFile(o.File, image, 2, 10, &problem);
    if (!ok)
      host.MessageBox(MessageKind::Error, problem, mbOK, 0);
  }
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
