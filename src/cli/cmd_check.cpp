// z7cfg check FILE: verifies a configuration file. Prints "OK", "Bad file CRC", "Bad file length",
// "File not exists", "File not readable" or "Not a regular file" and exits 0 to 5 respectively.

#include "commands.h"
#include "image/config_files.h"

#include <cstdio>

namespace {
const CliCommandRegistration
    reg({"check", "check FILE",
         "verify a configuration file: prints OK, Bad file CRC, Bad file length, File "
         "not exists, File not readable or Not a regular file and exits 0, 1, 2, 3, 4 or 5",
         [](const QStringList &args) {
           if (args.size() != 1 || args[0].startsWith('-')) {
             PrintUsage(false);
             return int(cliUsage);
           }
           const int result = LoadConfiguration(args[0], nullptr);
           std::printf("%s\n", qPrintable(LoadResultText(result)));
           return result;
         }});
} // namespace
