// z7cfg diff and verify: compare two configurations (files or meters) field by field.

#include "clihost.h"
#include "commands.h"
#include "meter_io.h"

#include "driver/driver_support.h"
#include "image/config_diff.h"

#include <QTextStream>

#include <cstdio>

namespace {

// One side of a comparison: a configuration file, or the meter on the link.
struct Side {
  // Set by --port; a meter side has an empty File, is read through the link options, and is
  // labelled "meter" in the table header.
  bool Meter = false;
  QString File;
  QString Label() const { return Meter ? QStringLiteral("meter") : File; }
};

bool LoadSide(const Side &side, const CliLinkOptions &link, ConfigurationImage &image) {
  // A meter side ignores File and a file side ignores the link options; only a file side's load
  // error is printed here, prefixed with its name.
  if (side.Meter)
    return ReadMeterImage(link, image);
  QString error;
  if (!LoadImageFile(side.File, image, &error)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(side.File), qPrintable(error));
    return false;
  }
  return true;
}

// Prints the differences as a table; returns the exit status (0 equal, 1 different).
int PrintDifferences(const QList<FieldDifference> &diffs, const QString &left, const QString &right) {
  QTextStream out(stdout);
  if (diffs.isEmpty()) {
    out << "equal\n";
    return cliOK;
  }
  // Columns start at the width of their header ("block" and "field" are 5). For example, a left
  // label "a.cfg" and a Left value "12345678" make wLeft 8. The right column is last, so it is
  // never padded.
  int wBlock = 5, wField = 5, wLeft = int(left.size());
  for (const FieldDifference &d : diffs) {
    wBlock = std::max(wBlock, int(d.Block.size()));
    wField = std::max(wField, int(d.Field.size()));
    wLeft = std::max(wLeft, int(d.Left.size()));
  }
  out << QStringLiteral("block").leftJustified(wBlock) << "  "
      << QStringLiteral("field").leftJustified(wField) << "  " << left.leftJustified(wLeft) << "  " << right
      << "\n";
  for (const FieldDifference &d : diffs)
    out << d.Block.leftJustified(wBlock) << "  " << d.Field.leftJustified(wField) << "  "
        << d.Left.leftJustified(wLeft) << "  " << d.Right << "\n";
  // The table on stdout is flushed before the count goes to stderr, so on a terminal the count
  // comes after the table.
  out.flush();
  std::fprintf(stderr, "%lld field(s) differ\n", qlonglong(diffs.size()));
  return cliFailed;
}

int Usage(const char *command, const QString &problem) {
  std::fprintf(stderr, "z7cfg %s: %s\n", command, qPrintable(problem));
  PrintUsage(false);
  return cliUsage;
}

int Diff(const QStringList &args) {
  // Operands in order: file names, and --port PATH for the meter; every other option is a link
  // option of the meter.
  QList<Side> sides;
  QStringList link;
  static const QStringList withValue = {"--port", "--addr", "--id", "--baud", "--timeout"};
  // Operands are read in order, so the first configuration named becomes the left column and the
  // second the right.
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    QString value;
    // --port both adds a meter side at its position and stays in `link`, so ParseLinkOptions still
    // gets the port.
    if (a == "--port") {
      sides.append({true, QString()});
      link << a;
      if (NextArgument(args, i, value))
        link << value;
    } else if (withValue.contains(a)) {
      link << a;
      if (NextArgument(args, i, value))
        link << value;
    } else if (a.startsWith(QLatin1Char('-'))) {
      link << a;
    } else {
      sides.append({false, a});
    }
  }
  // "diff a.cfg" gives one side and three file names give three; both are refused.
  if (sides.size() != 2)
    return Usage("diff", "needs two configurations: two files, or a file and --port PATH");
  if (sides[0].Meter && sides[1].Meter)
    return Usage("diff", "one meter at a time: compare a file with the meter");
  // With two files `o` stays default, which is harmless because LoadSide never reads it for a file
  // side.
  CliLinkOptions o;
  if (sides[0].Meter || sides[1].Meter) {
    const QString problem = ParseLinkOptions(link, QString(), o);
    if (!problem.isEmpty())
      return Usage("diff", problem);
  } else if (!link.isEmpty()) {
    return Usage("diff", "unknown option " + link.first());
  }
  ConfigurationImage a, b;
  // The left side is loaded first; if it fails, the right side, which may be the meter, is never
  // read.
  if (!LoadSide(sides[0], o, a) || !LoadSide(sides[1], o, b))
    return cliFailed;
  return PrintDifferences(DiffImages(a, b), sides[0].Label(), sides[1].Label());
}

int Verify(const QStringList &args) {
  CliLinkOptions o;
  const QString problem = ParseLinkOptions(args, QStringLiteral("--in"), o);
  if (!problem.isEmpty())
    return Usage("verify", problem);
  ConfigurationImage file, meter;
  QString error;
  // The file is loaded before the meter is read, so a bad file fails without any traffic on the
  // link.
  if (!LoadImageFile(o.File, file, &error)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(o.File), qPrintable(error));
    return cliFailed;
  }
  if (!ReadMeterImage(o, meter))
    return cliFailed;
  // A write sends the blocks with fresh checksums: a meter that took the file holds those.
  CheckCurrentModelBlocks(file, nullptr);
  // WrittenImageBlocks(file) limits the comparison to the blocks a write of this file would send.
  return PrintDifferences(DiffImages(file, meter, WrittenImageBlocks(file)), o.File, QStringLiteral("meter"));
}

const CliCommandRegistration regDiff(
    {"diff", "diff A B (each a configuration file, or --port PATH [--addr N | --id NNNNNNNN] [--baud B] ...)",
     "list every field in which two configurations differ (exit 0 equal, 1 different)", Diff});
const CliCommandRegistration regVerify(
    {"verify",
     "verify --port PATH [--addr N | --id NNNNNNNN] [--baud B] [--timeout MS] [-v] [--retry] --in FILE",
     "read the meter and list every field it holds differently from the file's blocks (exit 0 "
     "equal, 1 different)",
     Verify});
} // namespace
