/*
 * Adapts the meter driver's host callbacks to a terminal and runs driver chains to completion for
 * z7cfg's commands. CliHost turns status texts into a progress line, message boxes into stderr
 * lines that it counts as errors, and the "Repeat?" question into --retry rounds; the StderrLog it
 * owns, created only with -v, prints each frame in hex. ParseLinkOptions fills CliLinkOptions from
 * the arguments, CreateCliDriver builds the driver from them, and RunChain starts a chain, spins a
 * local event loop until the driver's OnChainEnd fires, and starts again an unanswered chain while
 * TakeRetry allows.
 */
#include "clihost.h"

#include "cli_args.h"
#include "interrupt.h"

#include "core/settings.h"
#include "driver/driver_support.h"
#include "driver/mbusframe.h"
#include "link/port_list.h"

#include <QEventLoop>

#include <algorithm>

#include <cstdio>

namespace {
// The block checks' messages: after a read they are warnings (the image is repaired).
const char *const kBlockCrcMessages[] = {
    "Bad user config CRC",        "Bad INFOA CRC_CONSTANTS[3]",         "Bad INFOA CRC[full]",
    "Incorrect flow factors CRC", "Wrong temperature coefficients CRC", "Incorrect meter settings CRC"};

// Carriage returns become blanks so that a message of several lines prints as one stderr line.
QString OneLine(QString text) {
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return text.trimmed();
}
} // namespace

class CliHost::StderrLog : public LogSink {
public:
  // Installed as the log sink for its lifetime and removed in the destructor.
  StderrLog() { SetLogSink(this); }
  ~StderrLog() override { SetLogSink(nullptr); }
  // One line per frame: '>' for a sent frame, '<' for anything else, then its bytes as upper-case
  // hex pairs.
  void Log(int direction, const QByteArray &bytes, bool) override {
    std::fprintf(stderr, "%s %s\n", direction == ldSent ? ">" : "<", bytes.toHex(' ').toUpper().constData());
  }
  void Text(const QString &text) override {
    QString t = text;
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!t.trimmed().isEmpty())
      std::fprintf(stderr, "%s\n", qPrintable(t.trimmed()));
  }
  void ColorHex(const QList<ColorBytes> &runs) override {
    // The runs' bytes are joined and printed without their colours.
    QByteArray all;
    for (const auto &r : runs)
      all += r.Bytes;
    std::fprintf(stderr, "  %s\n", all.toHex(' ').toUpper().constData());
  }
};

CliHost::CliHost(const CliLinkOptions &options) : FOptions(options) {
  if (options.Verbose)
    FLog = std::make_unique<StderrLog>();
}

CliHost::~CliHost() = default;

void CliHost::FillStatusBar(int panel, const QString &text) {
  if (FOptions.Verbose && panel == 2 && !text.isEmpty())
    std::fprintf(stderr, "step: %s\n", qPrintable(text));
  // Only panel 2 carries the step; it is kept in FStep for later progress updates and shown at
  // once while progress runs.
  if (panel == 2 && !text.trimmed().isEmpty()) {
    FStep = OneLine(text);
    // With -v the step is printed as its own line instead, so the progress line is not drawn.
    if (FProgressMax > 0 && !FOptions.Verbose)
      FProgress.Show(FProgressPos * 100 / FProgressMax, FStep);
  }
}

void CliHost::StartProgress(int max) {
  // A negative max counts as 0, which keeps the progress line hidden.
  FProgressMax = std::max(max, 0);
  FProgressPos = 0;
}

void CliHost::SetProgress(int pos) {
  // The position is clamped to 0..max; pos 3 of max 4 shows 75 percent.
  FProgressPos = std::clamp(pos, 0, FProgressMax);
  if (FProgressMax > 0 && !FOptions.Verbose)
    FProgress.Show(FProgressPos * 100 / FProgressMax, FStep);
}

void CliHost::StopProgress() {
  FProgressMax = 0;
  FProgress.Clear();
}

int CliHost::MessageBox(MessageKind kind, const QString &text, int buttons, int defaultButton) {
  // The progress line is cleared first so the message does not print over it.
  FProgress.Clear();
  bool warning = kind == MessageKind::Warning;
  // The block CRC texts count as warnings even when they arrive as errors.
  for (const char *m : kBlockCrcMessages)
    if (text == QLatin1String(m))
      warning = true;
  if (kind == MessageKind::Information)
    std::fprintf(stderr, "info: %s\n", qPrintable(OneLine(text)));
  else
    std::fprintf(stderr, "%s: %s\n", warning ? "warning" : "error", qPrintable(OneLine(text)));
  // Only errors raise Errors(); information and warnings do not.
  if (!warning && kind != MessageKind::Information)
    ++FErrors;
  if ((buttons & mbYes) && (buttons & mbNo)) {
    // A yes/no question ending in "Repeat?" is answered by TakeRetry; any other question takes the
    // base class's answer.
    if (text.endsWith(QLatin1String("Repeat?")))
      return TakeRetry() ? mbYes : mbNo;
    return HostInterface::MessageBox(kind, text, buttons, defaultButton);
  }
  return HostInterface::MessageBox(kind, text, buttons, defaultButton);
}

bool CliHost::TakeRetry() {
  if (!FOptions.Retry)
    return false;
  // With RetryRounds 2, the first two calls return true (rounds 2 and 3 of 3); the third prints
  // the give-up line and moves the count to 3, so later calls return false silently.
  if (FRetriesUsed >= RetryRounds) {
    if (FRetriesUsed++ == RetryRounds) // said once
      std::fprintf(stderr, "error: the meter did not answer in %d rounds of six sendings: --retry gives up\n",
                   RetryRounds + 1);
    return false;
  }
  ++FRetriesUsed;
  std::fprintf(stderr, "info: --retry: starting again (round %d of %d)\n", FRetriesUsed + 1, RetryRounds + 1);
  return true;
}

bool NextArgument(const QStringList &args, int &i, QString &out) {
  if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--")))
    return false;
  out = args[++i];
  return true;
}

QString ParseLinkOptions(const QStringList &args, const QString &fileOption, CliLinkOptions &o) {
  bool haveAddr = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    // The lambdas share the loop index, so taking a value moves i past it and the loop does not
    // read it as an option.
    auto value = [&](QString &out) { return NextArgument(args, i, out); };
    auto number = [&](int &out, int lo, int hi) {
      QString text;
      if (!value(text))
        return false;
      const std::optional<long long> v = ParseCliNumber(text, lo, hi);
      if (!v)
        return false;
      out = int(*v);
      return true;
    };
    if (a == "--port") {
      if (!value(o.Port))
        return "--port needs a device path";
    } else if (a == "--addr") {
      QString text;
      // A missing value and a refused address give the same message.
      const std::optional<int> address = value(text) ? ParseCliAddress(text) : std::nullopt;
      if (!address)
        return "--addr needs a primary address 0..250, or 254 for the optical head (253: use --id; "
               "255, the broadcast, and 251, 252 are refused)";
      o.Address = *address;
      haveAddr = true;
    } else if (a == "--id") {
      if (!value(o.Id) || !IsCliDigitString(o.Id, 8, 8))
        return "--id needs an 8-digit identification number";
    } else if (a == "--baud") {
      if (!number(o.Baud, 300, 115200))
        return "--baud needs a line speed";
      bool known = false;
      // Being inside 300..115200 is not enough: the speed must equal one of the driver's
      // BaudRateSetting values.
      for (int r = 0; r < BaudRateCount; ++r)
        known = known || BaudRateValue(BaudRateSetting(r)) == o.Baud;
      if (!known)
        return "--baud: 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200";
    } else if (a == "--timeout") {
      if (!number(o.Silence, 1, 10000))
        return "--timeout needs the inter-frame silence in ms (1..10000)";
    } else if (a == "-v" || a == "--verbose") {
      o.Verbose = true;
    } else if (a == "--retry") {
      o.Retry = true;
    } else if (!fileOption.isEmpty() && a == fileOption) {
      if (!value(o.File))
        return fileOption + " needs a file name";
    } else {
      return "unknown option " + a;
    }
  }
  if (o.Port.isEmpty())
    return "--port is required";
  if (!fileOption.isEmpty() && o.File.isEmpty())
    return fileOption + " is required";
  // Checked after the loop, so option order does not matter; haveAddr is needed because Address
  // has a default of 254 even without --addr.
  if (haveAddr && !o.Id.isEmpty())
    return "--addr and --id exclude each other";
  return QString();
}

std::unique_ptr<MeterDriver> CreateCliDriver(const CliLinkOptions &o) {
  // A pseudo-terminal or a path the user names is not listed by the system: register it.
  if (o.Port.contains(QLatin1Char('/')))
    PortList().AddDevicePath(o.Port);
  ComPortConfig c;
  c.COM = o.Port;
  // br_2400 stays only when no setting has the value of o.Baud.
  c.Baudrate = br_2400;
  for (int r = 0; r < BaudRateCount; ++r)
    if (BaudRateValue(BaudRateSetting(r)) == o.Baud)
      c.Baudrate = BaudRateSetting(r);
  c.Bits = bt_8;
  c.StopBit = sb_1;
  c.Parity = pr_Even;
  c.Timeout = o.Silence;
  c.MBusAddr = o.Address;
  // Read from the optic section of the settings, true when absent.
  c.EndAtFrameEnd = ReadIniBool(QStringLiteral("EndAtFrameEnd"), true, kOpticSection);
  return std::make_unique<MeterDriver>(nullptr, QStringLiteral("Optic"), c, true);
}

bool RunChain(MeterDriver &drv, const std::function<bool()> &start) {
  // After a signal no chain starts; one that runs stops at its next block boundary.
  InterruptGuard *interrupt = InterruptGuard::Active();
  if (interrupt && interrupt->Interrupted())
    return false;
  std::function<void()> before;
  if (interrupt)
    before = interrupt->SetHandler([&drv] {
      std::fprintf(stderr, "interrupted: stopping once the block in progress is done\n");
      drv.StopAtNextStep();
    });
  QEventLoop loop;
  bool ended = false;
  // The chain may end inside start(); `ended` then keeps loop.exec from running with nothing left
  // to quit it.
  drv.OnChainEnd = [&](const ChainResult &result) {
    if (result.ModelFound) {
      // Any model other than Z8 is stored as Z7.
      const int type = *result.ModelFound == dvt_Z8 ? dvt_Z8 : dvt_Z7;
      // A meter of the other model switches the setting "Prietaiso tipas", as in the window.
      if (ReadDeviceTypeSetting() != type) {
        std::fprintf(stderr, "info: the meter is a %s; device type switched\n", type == dvt_Z8 ? "Z8" : "Z7");
        WriteDeviceTypeSetting(type);
      }
      CurrentDeviceType = MeterType(type);
    }
    ShowNotices(Host(), result.Messages);
    ended = true;
    loop.quit();
  };
  // Retries apply only when the installed host is a CliHost, and each call of RunChain starts with
  // all its rounds.
  auto *cli = dynamic_cast<CliHost *>(&Host());
  if (cli)
    cli->ResetRetries();
  bool started = start();
  if (started && !ended)
    loop.exec();
  // A chain that gives up without asking "Repeat?" (a read) gets the rounds of --retry as well.
  while (started && drv.LastChainEnd() == ChainEnd::NotAnswered && cli && cli->TakeRetry()) {
    // Reset before the restart so the next chain end is waited for.
    ended = false;
    started = start();
    if (started && !ended)
      loop.exec();
  }
  // The callback captures this call's locals, so it is cleared before they go out of scope.
  drv.OnChainEnd = nullptr;
  if (interrupt)
    interrupt->SetHandler(std::move(before));
  // A round that failed to start returns false even when an earlier round ended.
  if (!started)
    return false;
  return drv.LastChainEnd() == ChainEnd::Completed;
}
