// z7cfg program: writes a template configuration to a meter, gives it its identification number
// and primary address, and reads it back to confirm; for one meter or a list of them.

#include "cli_args.h"
#include "clihost.h"
#include "commands.h"
#include "core/atomic_file.h"
#include "interrupt.h"
#include "meter_io.h"
#include "progress_line.h"

#include "driver/driver_support.h"
#include "driver/mbusframe.h"
#include "driver/service_chains.h"
#include "image/checksums.h"
#include "image/config_diff.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// One meter of a list: its new identification number and primary address.
struct ProgramTarget {
  QString Id;
  int Address = -1;
  int Line = 0;
};

// Reads the list file: per line an identification number (1 to 8 digits) and a primary address
// (0 to 250), separated by blanks, ';' or ','; empty lines and lines starting with '#' are skipped.
// Nothing, with "FILE:LINE: reason" in `error`, for the first bad line.
std::optional<QList<ProgramTarget>> ReadTargets(const QString &fileName, QString *error) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    *error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
    return std::nullopt;
  }
  QList<ProgramTarget> targets;
  int lineNo = 0;
  static const QRegularExpression separators(QStringLiteral("[\\s;,]+"));
  while (!f.atEnd()) {
    ++lineNo;
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
      continue;
    auto bad = [&](const QString &why) {
      *error = QStringLiteral("%1:%2: %3").arg(fileName).arg(lineNo).arg(why);
      return std::nullopt;
    };
    const QStringList parts = line.split(separators, Qt::SkipEmptyParts);
    if (parts.size() != 2)
      return bad(
          QStringLiteral("expected an identification number and a primary address, got \"%1\"").arg(line));
    if (!IsCliDigitString(parts[0], 1, 8))
      return bad(QStringLiteral("\"%1\" is not an identification number of 1 to 8 digits").arg(parts[0]));
    const std::optional<long long> address = ParseCliNumber(parts[1], 0, 250);
    if (!address)
      return bad(QStringLiteral("\"%1\" is not a primary address 0 to 250").arg(parts[1]));
    ProgramTarget t{parts[0], int(*address), lineNo};
    for (const ProgramTarget &o : targets) {
      if (*IdTextToBcd(o.Id) == *IdTextToBcd(t.Id))
        return bad(QStringLiteral("identification number %1 is already on line %2").arg(t.Id).arg(o.Line));
      if (o.Address == t.Address)
        return bad(QStringLiteral("primary address %1 is already on line %2").arg(t.Address).arg(o.Line));
    }
    targets.append(t);
  }
  if (targets.isEmpty()) {
    *error = QStringLiteral("%1: no meter listed").arg(fileName);
    return std::nullopt;
  }
  return targets;
}

// Runs one service action on a fresh driver (selecting by identification number first in device-ID
// mode, as z7cfg's service commands do).
bool RunService(const CliLinkOptions &link, const std::function<bool(MeterDriver &)> &start) {
  CliHost host(link);
  SetHost(&host);
  bool ok = false;
  {
    auto drv = CreateCliDriver(link);
    drv->SetSelectByIdFirst(true);
    ok = RunChain(*drv, [&] { return start(*drv); });
  }
  SetHost(nullptr);
  return ok;
}

struct Outcome {
  bool Ok = false;
  QString Result; // "OK", "write failed", ...
  QString Detail;
};

bool Interrupted() {
  const InterruptGuard *guard = InterruptGuard::Active();
  return guard && guard->Interrupted();
}

// Programs the meter on `link` with `templ`, then `id` and `address` when given. After Ctrl+C or
// SIGTERM the block being written is finished and nothing more is sent; the outcome says what the
// meter then holds.
Outcome ProgramOne(CliLinkOptions link, const ConfigurationImage &templ, const QString &id, int address,
                   bool verify) {
  const char *const settingsLeft = "the template is written, its identification number and address are not: "
                                   "program it again";
  ProgressLine progress;
  auto step = [&](int percent, const char *what) {
    progress.Show(percent, QString::fromLatin1(what));
    progress.Clear(); // the chains show their own progress below it
  };
  step(0, "writing the template");
  bool partly = false;
  if (!WriteMeterImage(link, templ, &partly)) {
    if (Interrupted())
      return {false, "interrupted",
              partly ? "the meter is now partly written (new blocks and old ones): program it again"
                     : "nothing was written"};
    return {false, "write failed", {}};
  }
  ConfigurationImage expected = templ;
  if (expected.DEVICE_MODELS != modelPLV06)
    CheckCurrentModelBlocks(expected, nullptr); // the write sent fresh checksums
  if (!id.isEmpty()) {
    step(60, "setting the identification number");
    if (!RunService(link, [&](MeterDriver &d) { return SetDeviceIdAction(d, id); }))
      return Interrupted() ? Outcome{false, "interrupted", settingsLeft} : Outcome{false, "set-id failed", {}};
    const QByteArray bytes = BcdIdBytes(*IdTextToBcd(id));
    std::memcpy(expected.MODEL.INFOA._STORED_DEVICE_ID, bytes.constData(), 4);
    if (!link.Id.isEmpty())
      link.Id = QStringLiteral("%1").arg(*IdTextToBcd(id), 8, 16,
                                         QLatin1Char('0')); // it answers to the new one now
  }
  if (address >= 0) {
    step(70, "setting the primary address");
    if (!RunService(link, [&](MeterDriver &d) { return SetMBusAddressAction(d, QString::number(address)); }))
      return Interrupted() ? Outcome{false, "interrupted", settingsLeft}
                           : Outcome{false, "set-address failed", {}};
    expected.MODEL.INFOA._STORED_A1_FIELD = uint8_t(address);
    if (link.Id.isEmpty() && link.Address != mbus::A_PointToPoint)
      link.Address = address;
  }
  // The meter renews the checksums of INFOA after changing its number or address itself.
  if (!id.isEmpty() || address >= 0)
    RepairInfoACrcs(&expected);
  if (!verify)
    return {true, "OK", {}};
  step(80, "reading back");
  ConfigurationImage back;
  if (!ReadMeterImage(link, back))
    return Interrupted() ? Outcome{false, "interrupted", "programmed, not verified"}
                         : Outcome{false, "verify read failed", {}};
  const QList<FieldDifference> diffs = DiffImages(expected, back, WrittenImageBlocks(templ));
  if (diffs.isEmpty())
    return {true, "OK", "verified"};
  QStringList names;
  for (const FieldDifference &d : diffs) {
    std::fprintf(stderr, "differs: %s %s: expected %s, meter %s\n", qPrintable(d.Block), qPrintable(d.Field),
                 qPrintable(d.Left), qPrintable(d.Right));
    names << d.Block + QLatin1Char('.') + d.Field;
  }
  return {false, "verify failed", names.join(QLatin1Char(' '))};
}

QString CsvCell(QString text) {
  if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')))
    return text;
  return QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

int Program(const QStringList &args) {
  auto usage = [](const QString &problem) {
    std::fprintf(stderr, "z7cfg program: %s\n", qPrintable(problem));
    PrintUsage(false);
    return int(cliUsage);
  };
  QString setId, idsFile, logFile;
  int setAddress = -1;
  bool verify = false, yes = false;
  QStringList link;
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    auto value = [&](QString &out) { return NextArgument(args, i, out); };
    if (a == "--set-id") {
      if (!value(setId) || !IsCliDigitString(setId, 1, 8))
        return usage("--set-id needs an identification number of 1 to 8 digits");
    } else if (a == "--set-address") {
      QString text;
      const std::optional<long long> address = value(text) ? ParseCliNumber(text, 0, 250) : std::nullopt;
      if (!address)
        return usage("--set-address needs a primary address 0 to 250");
      setAddress = int(*address);
    } else if (a == "--ids") {
      if (!value(idsFile) || idsFile.isEmpty())
        return usage("--ids needs a file name");
    } else if (a == "--log") {
      if (!value(logFile) || logFile.isEmpty())
        return usage("--log needs a file name");
    } else if (a == "--verify") {
      verify = true;
    } else if (a == "--yes") {
      yes = true;
    } else {
      link << a;
    }
  }
  CliLinkOptions o;
  const QString problem = ParseLinkOptions(link, QStringLiteral("--in"), o);
  if (!problem.isEmpty())
    return usage(problem);
  if (!idsFile.isEmpty() && (!setId.isEmpty() || setAddress >= 0))
    return usage("--ids gives every meter its number and address: not with --set-id or --set-address");
  if (idsFile.isEmpty() && (yes || !logFile.isEmpty()))
    return usage("--yes and --log belong to --ids");

  // Everything is checked before anything is sent.
  ConfigurationImage templ;
  QString error;
  if (!LoadImageFile(o.File, templ, &error)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(o.File), qPrintable(error));
    return cliFailed;
  }
  // Signals are caught while a meter is programmed; at the prompt between meters they end the
  // program at once (the log is written after every meter).
  if (idsFile.isEmpty()) {
    InterruptGuard interrupt;
    const Outcome r = ProgramOne(o, templ, setId, setAddress, verify);
    std::printf("%s%s%s\n", qPrintable(r.Result), r.Detail.isEmpty() ? "" : ": ", qPrintable(r.Detail));
    return r.Ok ? cliOK : cliFailed;
  }
  const std::optional<QList<ProgramTarget>> targets = ReadTargets(idsFile, &error);
  if (!targets) {
    std::fprintf(stderr, "error: %s\n", qPrintable(error));
    return cliFailed;
  }
  if (logFile.isEmpty())
    logFile = idsFile + QStringLiteral(".log.csv");
  // The log is rewritten whole after every meter, so it must be a file, and one that can be
  // written: found out now, not after the last meter.
  if (!CheckSaveTarget(logFile, &error, SpecialTarget::Refuse)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(logFile), qPrintable(error));
    return cliFailed;
  }

  QStringList log{QStringLiteral("time;id;address;result;detail")};
  auto writeLog = [&] {
    QString error;
    if (!WriteFileAtomically(logFile, WithNativeLineEnds(log.join(QLatin1Char('\n')).toUtf8() + '\n'),
                             &error, SpecialTarget::Refuse)) {
      std::fprintf(stderr, "error: %s: %s\n", qPrintable(logFile), qPrintable(error));
      return false;
    }
    return true;
  };
  QTextStream in(stdin);
  int confirmed = 0;
  bool stopped = false, logOk = true;
  for (qsizetype i = 0; i < targets->size(); ++i) {
    const ProgramTarget &t = (*targets)[i];
    if (!yes) {
      std::fprintf(stderr,
                   "Connect the meter for %s (address %d), %lld of %lld, then press Enter (q to stop): ",
                   qPrintable(t.Id), t.Address, qlonglong(i + 1), qlonglong(targets->size()));
      std::fflush(stderr);
      const QString answer = in.readLine();
      if (answer.isNull() || answer.trimmed().compare(QLatin1String("q"), Qt::CaseInsensitive) == 0) {
        stopped = true;
        break;
      }
    }
    Outcome r;
    bool interrupted = false;
    {
      InterruptGuard interrupt;
      r = ProgramOne(o, templ, t.Id, t.Address, verify);
      interrupted = interrupt.Interrupted();
    }
    confirmed += r.Ok;
    std::printf("%s %d: %s%s%s\n", qPrintable(t.Id), t.Address, qPrintable(r.Result),
                r.Detail.isEmpty() ? "" : ": ", qPrintable(r.Detail));
    std::fflush(stdout);
    log << QStringList{QDateTime::currentDateTime().toString(Qt::ISODate), t.Id, QString::number(t.Address),
                       r.Result, CsvCell(r.Detail)}
               .join(QLatin1Char(';'));
    logOk = writeLog() && logOk;
    if (interrupted) {
      stopped = true;
      break;
    }
  }
  std::fprintf(stderr, "%d of %lld meter(s) programmed%s; log in %s\n", confirmed, qlonglong(targets->size()),
               stopped ? " (stopped)" : "", qPrintable(logFile));
  return !stopped && logOk && confirmed == targets->size() ? cliOK : cliFailed;
}

const CliCommandRegistration reg(
    {"program",
     "program --port PATH [--addr N | --id NNNNNNNN] [--baud B] [--timeout MS] [-v] [--retry] --in TEMPLATE "
     "[--set-id ID] [--set-address N] [--verify] | ... --in TEMPLATE --ids FILE [--yes] [--log FILE] "
     "[--verify]",
     "write a template configuration, then the identification number and primary address, and (--verify) "
     "read the meter back to confirm; --ids programs a list of meters one after another",
     Program});
} // namespace
