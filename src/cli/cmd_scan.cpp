// z7cfg scan: finds the meters on a wired M-Bus by primary address or by secondary search.

#include "cli_args.h"
#include "clihost.h"
#include "commands.h"
#include "interrupt.h"
#include "progress_line.h"

#include "core/mbus_codec.h"
#include "driver/meter_scan.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

// Builds one JSON object per meter; address becomes null when Address is negative, id becomes null
// when IdBcd is zero and the meter gave no data, and the manufacturer, version and medium keys
// appear only when HasData is set.
QJsonObject MeterJson(const FoundMeter &m) {
  QJsonObject o;
  o["address"] = m.Address >= 0 ? QJsonValue(m.Address) : QJsonValue();
  o["id"] = m.IdBcd != 0 || m.HasData ? QJsonValue(m.IdText()) : QJsonValue();
  if (m.HasData) {
    o["manufacturer"] = mbus::ManufacturerText(m.Manufacturer);
    o["version"] = m.Version;
    o["medium"] = m.Medium;
    o["medium_name"] = MediumName(m.Medium);
  }
  return o;
}

// Prints one padded row per meter, with "-" standing in for any column the meter has no value for.
void PrintTable(const QList<FoundMeter> &meters) {
  QTextStream out(stdout);
  out << "address  id        manufacturer  version  medium\n";
  for (const FoundMeter &m : meters) {
    // The address is right-justified to 7 characters and the id padded to 8, so the columns line
    // up under the header's "address" and "id".
    out << QString(m.Address >= 0 ? QString::number(m.Address) : QStringLiteral("-")).rightJustified(7)
        << "  " << (m.IdBcd != 0 || m.HasData ? m.IdText() : QStringLiteral("-").leftJustified(8)) << "  ";
    if (m.HasData)
      out << mbus::ManufacturerText(m.Manufacturer).leftJustified(12) << "  "
          << QString::number(m.Version).leftJustified(7) << "  " << MediumName(m.Medium);
    else
      out << "-";
    out << "\n";
  }
}

// Parses the scan's own options and hands every other argument to ParseLinkOptions; only the first
// problem found is reported, and the mode is primary unless exactly one of --primary or
// --secondary is given.
int Scan(const QStringList &args) {
  MeterScan::ScanOptions so;
  so.Mode = MeterScan::Primary;
  bool json = false;
  QStringList link;
  int modes = 0;
  QString problem;
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    if (a == "--wait") {
      QString text;
      const std::optional<long long> ms =
          NextArgument(args, i, text) ? ParseCliNumber(text, 1, 10000) : std::nullopt;
      if (ms)
        so.ResponseTimeOutMs = int(*ms);
      else if (problem.isEmpty())
        problem = "--wait needs the time a meter is waited for in ms (1..10000)";
    } else if (a == "--primary") {
      so.Mode = MeterScan::Primary;
      ++modes;
    } else if (a == "--secondary") {
      so.Mode = MeterScan::Secondary;
      ++modes;
    } else if (a == "--json") {
      json = true;
    } else {
      link.append(a);
    }
  }
  CliLinkOptions o;
  if (problem.isEmpty())
    problem = ParseLinkOptions(link, QString(), o);
  if (problem.isEmpty() && modes > 1)
    problem = "--primary and --secondary exclude each other";
  // ParseLinkOptions accepts --addr and --id, so they are refused here, after it has run, because
  // a scan addresses every meter.
  if (problem.isEmpty() && (link.contains("--addr") || link.contains("--id")))
    problem = "scan looks at every address: --addr and --id do not apply";
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "z7cfg scan: %s\n", qPrintable(problem));
    PrintUsage(false);
    return cliUsage;
  }
  so.Port = o.Port;
  so.Baud = o.Baud;
  so.SilenceMs = o.Silence;

  // The host is installed before the scan so that the scan's messages reach the terminal, and it
  // is cleared on both return paths once the scan is over.
  CliHost host(o);
  SetHost(&host);
  MeterScan scan(so);
  ProgressLine progress;
  QObject::connect(&scan, &MeterScan::Progress, [&](const QString &step, int percent, int found) {
    progress.Show(percent, QStringLiteral("%1, %2 found").arg(step).arg(found));
  });
  QEventLoop loop;
  // Finished ends the loop; the loop runs only if the scan is still running after Start, so a scan
  // that ends during Start does not hang.
  QObject::connect(&scan, &MeterScan::Finished, &loop, &QEventLoop::quit);
  // The first signal asks the scan to stop; it then ends and emits Finished, which returns from
  // the loop with what was found so far.
  InterruptGuard interrupt([&] { scan.Stop(); });
  QString error;
  Notices problems;
  if (!scan.Start(&error, &problems)) {
    ShowNotices(host, problems);
    SetHost(nullptr);
    std::fprintf(stderr, "error: %s\n", qPrintable(error));
    return cliFailed;
  }
  if (scan.Running())
    loop.exec();
  progress.Clear();
  SetHost(nullptr);

  // A scan counts as complete only when it was not interrupted and the scan itself reports that it
  // completed.
  const bool complete = !interrupt.Interrupted() && scan.Complete();
  if (json) {
    QJsonObject top;
    top["mode"] = so.Mode == MeterScan::Primary ? "primary" : "secondary";
    top["complete"] = complete;
    QJsonArray meters;
    for (const FoundMeter &m : scan.Found())
      meters.append(MeterJson(m));
    top["meters"] = meters;
    top["conflicts"] = QJsonArray::fromStringList(scan.Conflicts());
    top["repeated"] = scan.Repeats();
    top["late_answers"] = scan.LateAnswers();
    QTextStream(stdout) << QJsonDocument(top).toJson(QJsonDocument::Indented);
  } else {
    PrintTable(scan.Found());
  }
  for (const QString &c : scan.Conflicts())
    std::fprintf(stderr, "warning: %s\n", qPrintable(c));
  if (scan.Repeats() > 0)
    std::fprintf(stderr, "info: %d request(s) sent again for a missing, garbled or late answer\n",
                 scan.Repeats());
  if (scan.LateAnswers() > 0)
    std::fprintf(stderr,
                 "warning: %d answer(s) came after the wait of %d ms and were dropped; meters that answer "
                 "this late are not listed\n",
                 scan.LateAnswers(), scan.ResponseTimeOutMs());
  // Only the first matching case prints, in this order: interrupted, incomplete with late answers
  // (which suggests a longer --wait), incomplete, and complete with no meter.
  if (interrupt.Interrupted())
    std::fprintf(stderr, "interrupted: %lld meter(s) found so far\n", qlonglong(scan.Found().size()));
  else if (!complete && scan.LateAnswers() > 0)
    std::fprintf(stderr, "error: the scan is incomplete: scan again with a longer --wait (more than %d ms)\n",
                 scan.ResponseTimeOutMs());
  else if (!complete)
    std::fprintf(stderr, "error: the scan did not complete\n");
  else if (scan.Found().isEmpty())
    std::fprintf(stderr, "no meter answered\n");
  // Exit 0 needs a complete scan that found at least one meter; a complete scan where no meter
  // answered still exits 1.
  return complete && !scan.Found().isEmpty() ? cliOK : cliFailed;
}

const CliCommandRegistration reg(
    {"scan", "scan --port PATH [--baud B] [--timeout MS] [--wait MS] [--primary | --secondary] [--json] [-v]",
     "find the meters on the line: every primary address 0..250, or a secondary "
     "search by identification number with wildcards",
     Scan});
} // namespace
