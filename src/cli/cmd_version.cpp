/*
 * Registers the version command, which prints the program name and Z7_VERSION and exits 0, or
 * prints the usage and exits 64 when it is given any argument.
 */
#include "commands.h"

#include <cstdio>

namespace {
const CliCommandRegistration reg({"version", "version", "print the program version", [](const QStringList &args) {
                                     if (!args.isEmpty()) {
                                       PrintUsage(false);
                                       return int(cliUsage);
                                     }
                                     std::printf("z7cfg %s\n", Z7_VERSION);
                                     return int(cliOK);
                                   }});
} // namespace
