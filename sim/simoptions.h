#pragma once
// The command line of z7-meter-sim, parsed into simulator options. Kept in the library so tests
// check every option without starting the program.

#include "metersim.h"

#include <QString>
#include <QStringList>

#include <optional>

struct SimCommandLine {
  MeterSimOptions Options;
  QString StatsFile;    // --stats FILE: JSON written on exit
  QString StateOutFile; // --state-out FILE: configuration file written on exit
  bool Help = false;
  bool Version = false; // --version: print the program's version and end
};

// `args` includes the program name first. Nothing, with the reason in `error`, on a bad option or
// on a --image file that does not load.
std::optional<SimCommandLine> ParseSimCommandLine(const QStringList &args, QString *error);
// One fault as given to --fault: noanswer[:N], badcrc[:N], noise[:N], gap:N, e5data[:N],
// vanish:N, slowreset, badmodel, badblock[:BLOCK] (BLOCK one of kSealedBlockNames, default
// flowcalibration).
std::optional<SimFault> ParseSimFault(const QString &text, QString *error);
QString SimUsage();
