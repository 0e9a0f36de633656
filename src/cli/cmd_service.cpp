// z7cfg service and data commands: the current values, the "Set" commands, the mode, test and
// reset commands, the clock correction and the archive, over the window's own chains. The exit
// status says whether the meter confirmed: 0 when the chain completed (and, for off-transport,
// the meter left transport mode), 1 otherwise, 64 for a bad command line.

#include "cli_args.h"
#include "clihost.h"
#include "commands.h"
#include "core/atomic_file.h"

#include "data/archive_grid.h"
#include "data/archive_params.h"
#include "data/archive_periods.h"
#include "data/telegram_decoder.h"
#include "driver/driver_support.h"
#include "driver/service_chains.h"
#include "image/config_image.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <list>
#include <map>

namespace {

// The terminal host that keeps what the chains show, to print it at the end.
class ServiceHost : public CliHost {
public:
  using CliHost::CliHost;

  void ShowMeterNumbers(uint32_t fabricationNumber, uint32_t recId, uint8_t recMBusA) override {
    Numbers = {QStringLiteral("%1").arg(fabricationNumber, 8, 10, QLatin1Char('0')),
               QStringLiteral("%1").arg(recId, 8, 10, QLatin1Char('0')), QString::number(recMBusA)};
    HaveNumbers = true;
  }
  void ShowCurrentData(const DecodedTelegram &record) override {
    for (const CounterValue &v : CurrentDataValues(record)) {
      Values[v.Field] = v.Text;
      if (v.Field == cfPulseInput1)
        Exponents[0] = v.Exponent;
      else if (v.Field == cfPulseInput2)
        Exponents[1] = v.Exponent;
    }
  }
  void ShowCredits(int index, uint32_t value) override {
    if (index >= 0 && index < 4)
      Credits[size_t(index)] = QString::number(value);
  }
  void ShowDeviceMode(int index) override { Mode = index; }
  void ShowBatteryReplacementDate(const QDateTime &date) override {
    BatteryDate = QLocale().toString(date.date(), QLocale::ShortFormat);
  }
  void AddArchiveRow(const DecodedTelegram &record) override {
    Grid.AddArchiveRow(record);
    Periods.AddTelegram(record);
  }
  void ArchiveFinished() override { Grid.MarkIfEmpty(); }
  int ArchiveRecordCount() override { return RecordCount; }

  std::array<QString, 3> Numbers;
  bool HaveNumbers = false;
  // The three numbers are those kept from a configuration read; without one in this run they are
  // only zeros and are left out.
  bool NumbersKnown = false;
  std::map<int, QString> Values;
  std::array<int, 2> Exponents{};
  std::array<QString, 4> Credits;
  int Mode = -1;
  QString BatteryDate;
  ArchiveGridModel Grid;
  ArchivePeriodTable Periods; // the same telegrams, one row per period
  int RecordCount = 0;

  void PrintValues() const {
    if (HaveNumbers && NumbersKnown) {
      std::printf("Manufacturer number: %s\n", qPrintable(Numbers[0]));
      std::printf("Device ID: %s\n", qPrintable(Numbers[1]));
      std::printf("M-Bus address: %s\n", qPrintable(Numbers[2]));
    }
    for (const auto &[field, text] : Values)
      std::printf("%s: %s\n", qPrintable(CounterFieldCaption(CounterField(field))), qPrintable(text));
    const char *const credits[] = {"Current credits Optic:", "Current credits MBUS1:",
                                   "Current credits additional interface:", "Current credits RF:"};
    for (size_t i = 0; i < Credits.size(); ++i)
      if (!Credits[i].isNull())
        std::printf("%s %s\n", credits[i], qPrintable(Credits[i]));
    if (!BatteryDate.isEmpty())
      std::printf("Next battery replacement date: %s\n", qPrintable(BatteryDate));
    if (Mode >= 0)
      std::printf("Heat meter mode: %s\n", qPrintable(DeviceModeName(Mode)));
  }
};

struct ServiceCommand {
  const char *Name;
  const char *Arguments; // synopsis of the command's own arguments
  const char *Summary;
  int Values;      // positional values the command takes
  bool ReadsFirst; // needs the meter's state (mode byte, pulse exponents, INFOA): F5 first
  std::function<bool(MeterDriver &, ServiceHost &, const QStringList &values)> Start;
};

// The largest decimal exponent of a counter's unit (energy in J): a pulse start value too large
// for the raw 32-bit counter even at this exponent is too large for any meter.
constexpr int kLargestPulseExponent = 7;
// The smallest one (volume in 10^-6 m3): a value with more decimals is finer than any meter counts.
constexpr int kSmallestPulseExponent = -6;

// One step of a counter whose decimal exponent is `exponent`: "0.001" for -3, "10" for 1.
QString CounterStep(int exponent) {
  if (exponent >= 0)
    return QLatin1Char('1') + QString(exponent, QLatin1Char('0'));
  return QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + QLatin1Char('1');
}

QString CsvField(const QString &text) {
  if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')))
    return text;
  return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) +
         QLatin1Char('"');
}

bool WriteGridCsv(const ArchiveGridModel &grid, const QString &fileName, QString *error) {
  QByteArray text;
  for (int row = 0; row < grid.RowCount(); ++row) {
    QStringList cells;
    for (int col = 0; col < grid.ColCount(); ++col)
      cells << CsvField(grid.Cell(col, row));
    text += (cells.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8();
  }
  return WriteFileAtomically(fileName, WithNativeLineEnds(text), error);
}

int RunService(const ServiceCommand &c, const QStringList &args) {
  const QString name = QString::fromLatin1(c.Name);
  auto usage = [&](const QString &problem) {
    std::fprintf(stderr, "z7cfg %s: %s\n", c.Name, qPrintable(problem));
    PrintUsage(false);
    return int(cliUsage);
  };
  // The command's own arguments first; the rest are the link options.
  QStringList values, link;
  int utcOffset = 0;
  bool utc = false;
  int kind = -1, count = 0;
  QString csv;
  bool tidy = false, json = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    auto next = [&](QString &out) { return NextArgument(args, i, out); };
    QString v;
    if (name == "set-time" && a == "--utc-offset") {
      const std::optional<long long> hours = next(v) ? ParseCliNumber(v, -12, 14) : std::nullopt;
      if (!hours)
        return usage("--utc-offset needs hours -12..14");
      utcOffset = int(*hours);
      utc = true;
    } else if (name == "archive" && a == "--kind") {
      kind = -1;
      if (next(v))
        for (int k = 0; k < kPeriodCount; ++k)
          if (v == QLatin1String(kArchivePeriods[size_t(k)].Key))
            kind = k;
      if (kind < 0)
        return usage("--kind needs current, hour, day, month or year");
    } else if (name == "archive" && a == "--count") {
      const std::optional<long long> n = next(v) ? ParseCliNumber(v, 0, 1000000) : std::nullopt;
      if (!n)
        return usage("--count needs a number of telegrams 0..1000000 (0: all)");
      count = int(*n);
    } else if (name == "archive" && a == "--csv") {
      if (!next(csv))
        return usage("--csv needs a file name");
    } else if (name == "archive" && a == "--tidy") {
      tidy = true;
    } else if (name == "archive" && a == "--json") {
      json = true;
    } else if (QStringList{"--port", "--addr", "--id", "--baud", "--timeout"}.contains(a)) {
      link << a;
      if (next(v))
        link << v;
    } else if (!a.startsWith(QLatin1Char('-')) && values.size() < c.Values) {
      values << a;
    } else if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--")) && a != "-v" &&
               values.size() < c.Values) {
      values << a; // a negative value (correct-clock -7), checked below
    } else {
      link << a;
    }
  }
  if (values.size() != c.Values)
    return usage(QStringLiteral("%1 value(s) expected").arg(c.Values));
  if (name == "archive" && (kind < 0 || (csv.isEmpty() && !tidy && !json)))
    return usage("--kind and one of --csv, --tidy, --json are required");
  if (name == "archive" && tidy && json && csv.isEmpty())
    return usage("--tidy and --json both print to standard output: give the tidy table a file with --csv");
  // Every value is checked whole before the line is opened.
  if (name == "set-id" && !IsCliDigitString(values[0], 1, 8))
    return usage("the identification number is 1 to 8 digits");
  if (name == "set-address" && !ParseCliNumber(values[0], 0, 250))
    return usage("the primary address is a number 0 to 250");
  if (name == "correct-clock" && !ParseCliNumber(values[0], -255, 255))
    return usage("the clock correction is a number -255 to 255 (ppm)");
  if (name == "set-pulse" && !ParseCliNumber(values[0], 1, 2))
    return usage("the pulse input is 1 or 2");
  // "1e3", "12abc" or "7.5.9" is no start value.
  if (name == "set-pulse" && !IsCliDecimal(values[1]))
    return usage("the value is a number such as 12, 12.5 or 12,5");
  if (name == "set-pulse" && PulseRawValue(QString(values[1]).replace(QLatin1Char(','), QLatin1Char('.')),
                                           kLargestPulseExponent, QLatin1Char('.'))
                                     .Kind != PulseStartValue::Ok)
    return usage("the value is too large for a pulse input");
  // A value the meter would round is refused: what it holds must be what was asked for.
  if (name == "set-pulse" && CliDecimalExponent(values[1]) < kSmallestPulseExponent)
    return usage(QStringLiteral("a pulse input holds at most %1 decimals").arg(-kSmallestPulseExponent));
  CliLinkOptions o;
  const QString problem = ParseLinkOptions(link, QString(), o);
  if (!problem.isEmpty())
    return usage(problem);
  // The archive file is checked before the line is opened, not found unwritable after the read.
  if (QString error; !csv.isEmpty() && !CheckSaveTarget(csv, &error)) {
    std::fprintf(stderr, "error: %s: %s\n", qPrintable(csv), qPrintable(error));
    return cliFailed;
  }

  ServiceHost host(o);
  host.RecordCount = count;
  if (kind >= 0)
    host.Periods.Clear(kind);
  host.NumbersKnown = c.ReadsFirst;
  SetHost(&host);
  CurrentDeviceType = MeterType(ReadDeviceTypeSetting());
  bool ok = false;
  bool incomplete = false; // an archive read that stopped early: its telegrams are still written
  {
    auto drv = CreateCliDriver(o);
    drv->SetSelectByIdFirst(true);
    ok = !c.ReadsFirst || RunChain(*drv, [&] { return ReadConfigurationAction(*drv); });
    if (ok && name == "set-pulse") {
      // The read gave the input's decimal exponent: a value it cannot hold to the digit is not sent.
      const int input = values[0].toInt();
      const int exponent = host.Exponents[size_t(input - 1)];
      if (CliDecimalExponent(values[1]) < exponent) {
        SetHost(nullptr);
        std::fprintf(stderr,
                     "z7cfg set-pulse: the meter counts pulse input %d in steps of %s: %s cannot be set "
                     "exactly; the meter was only read, nothing was set\n",
                     input, qPrintable(CounterStep(exponent)), qPrintable(values[1]));
        return cliUsage;
      }
    }
    if (ok && c.Start) {
      if (name == "set-time")
        values << (utc ? QString::number(utcOffset) : QString());
      if (name == "archive")
        values << QString::number(kind);
      ok = RunChain(*drv, [&] { return c.Start(*drv, host, values); });
      incomplete = !ok && drv->LastChainEnd() == ChainEnd::Incomplete;
    }
    if (ok && name == "off-transport" && drv->Image->MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG == 0x8001) {
      std::fprintf(stderr, "warning: the meter stays in transport mode\n");
      ok = false;
    }
  }
  SetHost(nullptr);
  host.PrintValues();
  if (name == "archive" && (ok || incomplete)) {
    // The tidy table and the JSON rows may go to standard output; the report line then goes to
    // standard error, so that the output stays data alone.
    if (ok && host.Grid.RowCount() <= 1)
      std::fprintf(stderr, "Archive empty\n");
    QString error;
    const int telegrams = host.Grid.RowCount() - 1 > 0 ? host.Grid.RowCount() - 1 : 0;
    if (!csv.isEmpty()) {
      const bool written = tidy ? WriteFileAtomically(csv, host.Periods.TidyCsv().toUtf8(), &error)
                                : WriteGridCsv(host.Grid, csv, &error);
      if (!written) {
        std::fprintf(stderr, "error: %s: %s\n", qPrintable(csv), qPrintable(error));
        return cliFailed;
      }
      std::fprintf(json ? stderr : stdout, "%d telegram(s) written to %s\n", telegrams, qPrintable(csv));
    } else if (tidy) {
      std::fputs(host.Periods.TidyCsv().toUtf8().constData(), stdout);
    }
    if (json)
      std::fputs(host.Periods.TidyJson().toUtf8().constData(), stdout);
  }
  return ok ? cliOK : cliFailed;
}

const ServiceCommand kCommands[] = {
    {"current", "", "read the meter (as \"Read configuration\") and print the Counters page values", 0, true,
     nullptr},
    {"set-id", " ID", "set the identification number (1 to 8 digits)", 1, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &v) { return SetDeviceIdAction(d, v[0]); }},
    {"set-address", " N", "set the primary M-Bus address (0 to 250)", 1, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &v) { return SetMBusAddressAction(d, v[0]); }},
    {"set-pulse", " 1|2 VALUE", "set a pulse input's start value, in the unit the meter shows (read first)",
     2, true,
     [](MeterDriver &d, ServiceHost &h, const QStringList &v) {
       const int input = v[0].toInt();
       QString text = v[1];
       text.replace(QLatin1Char(','), QLatin1Char('.'));
       if (PulseRawValue(text, h.Exponents[size_t(input - 1)], QLatin1Char('.')).Kind ==
           PulseStartValue::NoNumber) {
         Host().MessageBox(MessageKind::Error, QString::fromLatin1(kBadParameter), mbOK);
         return false;
       }
       return SetPulseValueAction(d, input, text, h.Exponents[size_t(input - 1)], QLatin1Char('.'));
     }},
    {"set-time", " [--utc-offset H]", "set the meter clock to the local time, or to UTC+H", 0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &v) {
       return SetTimeAction(d, v[0].isEmpty(), v[0].toInt());
     }},
    {"reset-integrators", "", "reset the integrators and the archive", 0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return ResetIntegratorsAction(d); }},
    {"off-transport", "", "leave transport mode (exit 1 when the meter stays in it)", 0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return OffTransportAction(d); }},
    {"off-service", "", "leave service mode", 0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return OffServiceAction(d); }},
    {"off-adj", "", "leave adjustment mode", 0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return OffAdjModeAction(d); }},
    {"install", "", "START/Install", 0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return StartInstallAction(d); }},
    {"test-e", "", "test mode with energy pulses (read first)", 0, true,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return TestEPulsesAction(d); }},
    {"test-v", "", "test mode with volume pulses (read first)", 0, true,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return TestVPulsesAction(d); }},
    {"start-e-test", "", "start the energy test", 0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return StartETestAction(d); }},
    {"test-off", "", "leave test mode (read first)", 0, true,
     [](MeterDriver &d, ServiceHost &, const QStringList &) { return TestOffAction(d); }},
    {"reset-battery", "", "reset the battery operating time and print the replacement date (read first)", 0,
     true, [](MeterDriver &d, ServiceHost &, const QStringList &) { return ResetBatteryTimeAction(d); }},
    {"correct-clock", " PPM", "write the clock correction, -255 to 255 ppm", 1, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &v) { return CorrectClockAction(d, v[0]); }},
    {"archive", " --kind current|hour|day|month|year [--count N] [--csv FILE] [--tidy] [--json]",
     "read an archive into a CSV file (--count 0: until the meter has no more); --tidy: one line per "
     "period (to FILE or standard output), --json: the periods as JSON on standard output",
     0, false,
     [](MeterDriver &d, ServiceHost &, const QStringList &v) {
       ArchiveRequest request;
       request.PeriodCode = PeriodSelectionCode(v.last().toInt());
       return ReadArchiveAction(d, request);
     }},
};

// Registers every command of the table.
struct Registrations {
  Registrations() {
    for (const ServiceCommand &c : kCommands) {
      const QString synopsis = QStringLiteral("%1 --port PATH [--addr N | --id NNNNNNNN] [--baud B] "
                                              "[--timeout MS] [-v] [--retry]%2")
                                   .arg(QString::fromLatin1(c.Name), QString::fromLatin1(c.Arguments));
      static std::list<CliCommandRegistration> keep;
      keep.emplace_back(CliCommand{QString::fromLatin1(c.Name), synopsis, QString::fromLatin1(c.Summary),
                                   [&c](const QStringList &args) { return RunService(c, args); }});
    }
  }
} const kRegistrations;

} // namespace
