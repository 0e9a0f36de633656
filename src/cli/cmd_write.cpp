// z7cfg write: writes a configuration file to a meter, after checking that the meter answers.

#include "clihost.h"
#include "commands.h"
#include "interrupt.h"
#include "meter_io.h"

#include "driver/driver_support.h"
#include "image/config_image.h"

#include <cstdio>

namespace {
// The file is loaded before WriteMeterImage is called, so an unreadable file fails with exit 1
// before the meter is written.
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
  // Ctrl+C or SIGTERM: the block being written is finished, then the write stops.
  InterruptGuard interrupt;
  // Set by WriteMeterImage to tell whether any blocks reached the meter; it is read only after an
  // interrupted write that failed.
  bool partly = false;
  const bool ok = WriteMeterImage(o, image, &partly);
  // A failure without an interrupt ends with exit 1 and no message of its own here, and an
  // interrupted write that still succeeded counts as success.
  if (interrupt.Interrupted() && !ok) {
    if (partly)
      std::fprintf(stderr,
                   "interrupted: the meter is now partly written (new blocks and old ones): write the whole "
                   "configuration again (z7cfg write --in %s) before the meter is used\n",
                   qPrintable(o.File));
    else
      std::fprintf(stderr, "interrupted: nothing was written, the meter holds its configuration as before\n");
    return cliFailed;
  }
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
