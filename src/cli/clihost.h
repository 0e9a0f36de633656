#pragma once
// The terminal host of z7cfg's meter commands: status texts and the communication log go to
// stderr with -v, message boxes are printed as "error:" / "warning:" lines, and questions are
// answered by the command line ("Repeat?" is answered No unless --retry).

#include "core/host.h"
#include "core/log.h"
#include "driver/meter_driver.h"
#include "progress_line.h"

#include <QString>
#include <QStringList>

#include <memory>

// Options shared by the commands that talk to a meter.
struct CliLinkOptions {
  QString Port;      // device path or system port name
  int Address = 254; // primary address (address mode)
  QString Id;        // 8-digit identification number (device-ID mode when not empty)
  int Baud = 2400;   // line speed
  int Silence = 30;  // inter-frame silence, ms
  bool Verbose = false;
  bool Retry = false;
  QString File; // --out or --in
};

// Parses `args` into `options`; `fileOption` is "--out" or "--in" and is required (an empty
// `fileOption`: the command takes no file). Returns an
// empty text on success, else what is wrong.
QString ParseLinkOptions(const QStringList &args, const QString &fileOption, CliLinkOptions &options);

// The value of the option at args[i]: the next argument, into `out`, with `i` moved onto it. False
// (`i` and `out` unchanged) when the option is the last argument or the next argument starts with
// "--" (another option, never a value).
bool NextArgument(const QStringList &args, int &i, QString &out);

class CliHost : public HostInterface {
public:
  explicit CliHost(const CliLinkOptions &options);
  ~CliHost() override;

  void FillStatusBar(int panel, const QString &text) override;
  // The chain's progress as a one-line percentage and step on stderr (a terminal only, not with -v).
  void StartProgress(int max) override;
  void SetProgress(int pos) override;
  void StopProgress() override;
  int MessageBox(MessageKind kind, const QString &text, int buttons, int defaultButton) override;
  bool DeviceIdMode() override { return !FOptions.Id.isEmpty(); }
  QString AddressFieldText() override { return FOptions.Id; }

  // Errors printed so far (warnings excluded).
  int Errors() const { return FErrors; }

  // --retry: a chain whose meter does not answer (six sendings of one step) is started again at
  // most this many times, whether the chain asks "Repeat?" or simply ends; then the command gives
  // up and says so.
  static constexpr int RetryRounds = 2;
  // One more round for the chain that runs: true when --retry allows it (said on stderr).
  bool TakeRetry();
  // A new chain starts with all its rounds.
  void ResetRetries() { FRetriesUsed = 0; }

private:
  class StderrLog;
  CliLinkOptions FOptions;
  std::unique_ptr<StderrLog> FLog;
  int FErrors = 0;
  int FRetriesUsed = 0;
  ProgressLine FProgress;
  int FProgressMax = 0, FProgressPos = 0;
  QString FStep;
};

// Creates the driver for `options`: the port registered in the port list, 8E1 at the chosen
// speed, the address and the inter-frame silence.
std::unique_ptr<MeterDriver> CreateCliDriver(const CliLinkOptions &options);

// Starts a chain with `start` and runs the event loop until the chain has ended; its result's
// messages are printed through the installed host, and a model found other than the setting's is
// stored. Returns true when it completed. While an InterruptGuard lives, a signal stops the chain
// at its next block boundary, and after one no chain starts (false).
bool RunChain(MeterDriver &drv, const std::function<bool()> &start);
