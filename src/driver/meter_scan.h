#pragma once
// Finding the meters on a wired M-Bus (EN 13757-2/-3), for installers with many meters on one
// line. Two ways:
//
// - Primary scan: a link reset (SND_NKE) to every primary address in turn; a meter that
//   acknowledges (0xE5) is asked for its data (REQ_UD2), whose fixed header names its
//   identification number, manufacturer, version and medium.
// - Secondary search: selects (CI 0x52) with wildcard digits (0xF) in the identification number
//   and wildcard manufacturer, version and medium. No answer: no meter matches. A clean 0xE5: exactly
//   one meter matches; it is asked for its data at address 0xFD. Anything else (a garbled answer,
//   a bad checksum, more than one character) means several meters answered at once: the search
//   fixes the next wildcard digit to 0..9 in turn and tries again, most significant digit first.
//
// A long frame that pauses in the middle is waited for as long as its bytes keep coming within an
// answer time. After a garbled answer the scan waits until the line has been quiet for an answer
// time before it sends again, so that the rest of a collision is never taken for the next answer.
//
// Every answer belongs to its request. A meter slower than the wait answers an earlier request
// while the scan is already at a later address or mask, so an answer that follows an unanswered
// request is taken only when the meter's data telegram confirms it (its primary address, or an
// identification number that fits the mask). An answer that is not confirmed, a data request that
// got no telegram and a garbled answer are asked again: first the data request is repeated, then
// the line is left until it has been quiet for QuietMs (whatever comes meanwhile is a late answer
// and is dropped) and the address or mask is asked afresh. Only then does it count as empty, as a
// meter without data, or as a collision. Addresses and masks that stayed silent are asked once
// more in a second round, so that a single lost answer does not hide a meter. A scan that saw late
// answers did not complete: its list may lack meters that answer after the wait.
//
// The scan owns its serial port (8E1) and runs in the event loop of the thread that owns it,
// one exchange at a time, like the driver: nothing blocks. The port is open only while it runs.

#include "core/clock.h"
#include "core/host.h"
#include "link/serial_line.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class CommPort;

// One meter found on the line.
struct FoundMeter {
  int Address = -1;     // primary address from its data telegram (the address a primary scan
                        // reached it at when its data could not be read)
  bool HasData = false; // the fields below come from its data telegram
  uint32_t IdBcd = 0;   // identification number, BCD
  uint16_t Manufacturer = 0; // EN 13757-3 code, shown with mbus::ManufacturerText
  uint8_t Version = 0;
  uint8_t Medium = 0;

  QString IdText() const; // 8 digits
  bool operator==(const FoundMeter &) const = default;
};

// The EN 13757-3 name of a medium code ("Heat (outlet)" for 4).
QString MediumName(uint8_t medium);

// What the bytes a master read after a request were.
enum class LineAnswer {
  Nothing, // silence
  Ack,     // one clean 0xE5
  Frame,   // one long frame with a correct checksum, nothing else
  Garbled, // anything else: answers of several meters on top of each other, or line noise
};
LineAnswer ClassifyLineAnswer(QByteArrayView bytes);

// Takes the meter's identity from the RSP_UD telegram `frame` (long frame, CI 0x72 or 0x76 with the
// 12-byte fixed header). False for any other frame.
bool ParseIdentity(QByteArrayView frame, FoundMeter &meter);

class MeterScan : public QObject {
  Q_OBJECT
public:
  enum ScanMode { Primary, Secondary };
  struct ScanOptions {
    QString Port; // device path or system port name
    int Baud = 2400;
    ScanMode Mode = Primary;
    int SilenceMs = 30;        // end of an answer: the line quiet this long
    int ResponseTimeOutMs = 0; // wait for an answer's first byte; 0: StandardResponseTimeOutMs(Baud)
    int FirstAddress = 0;      // primary scan range
    int LastAddress = 250;
    int Attempts = 2; // sendings of a data request whose answer was garbled or missing
    int Asks = 2;     // times an address or mask is asked before it counts as empty or as a collision
    // The line quiet this long before an address or mask is asked again: late answers to earlier
    // requests have come by then. 0: twice the response time-out, at least 1000 ms.
    int QuietMs = 0;
  };

  // The time a slave may take to answer by EN 13757-2 (330 bit times + 50 ms), rounded up.
  static int StandardResponseTimeOutMs(int baud);

  // `clock` and `lineFactory` are the port's (tests drive them).
  explicit MeterScan(const ScanOptions &options, QObject *parent = nullptr,
                     ClockSource &clock = SystemClock(), const SerialLineFactory &lineFactory = {});
  ~MeterScan() override;

  // Opens the port and sends the first request. False, with the reason, when the port does not open;
  // a port the list does not show adds its warning to `problems` for the caller to show.
  bool Start(QString *error = nullptr, Notices *problems = nullptr);
  // Ends the scan after the exchange in progress: Finished(false) follows, the meters found so far
  // stay in Found().
  void Stop();
  bool Running() const { return FRunning; }

  // In the order found; once the scan has ended, a primary scan's list is in address order.
  const QList<FoundMeter> &Found() const { return FFound; }
  // Where more than one meter answered and the search could not tell them apart (two meters at
  // one primary address, two meters with the same identification number), one line each.
  const QStringList &Conflicts() const { return FConflicts; }
  // Requests sent so far, and how many of them went out again for an answer that was missing,
  // garbled or not confirmed.
  int Requests() const { return FRequests; }
  int Repeats() const { return FRepeats; }
  // Answers that came after the response time-out (dropped). Any makes the scan incomplete: a
  // meter slower than the wait may be missing from the list.
  int LateAnswers() const { return FLateAnswers; }
  // Every address or mask was tried and no answer came late.
  bool Complete() const { return FCovered && FLateAnswers == 0; }
  // The response time-out in use, ms.
  int ResponseTimeOutMs() const { return FOptions.ResponseTimeOutMs; }
  // The step being tried ("address 17", "select 12345FFF") and the share of the search done, 0..100.
  QString Step() const { return FStep; }
  int Percent() const { return FPercent; }

signals:
  void Progress(const QString &step, int percent, int found);
  void MeterFound(const FoundMeter &meter);
  // The scan ended: `completed` as Complete() (false when it was stopped, the port was lost or
  // answers came late).
  void Finished(bool completed);

private:
  enum Exchange { Ping, ReadPrimary, Select, ReadSelected };
  void Send(const QByteArray &frame, Exchange kind);
  void OnQuiet();
  void OnAnswer(LineAnswer kind, const QByteArray &bytes);
  void OnPing(LineAnswer kind);
  void OnReadPrimary(LineAnswer kind, const QByteArray &bytes);
  void OnSelect(LineAnswer kind);
  void OnReadSelected(LineAnswer kind, const QByteArray &bytes);
  // Asks the current address (link reset) or mask (select), and the same again after the line
  // has settled.
  void Ask();
  void AskAgain();
  // Waits until the line has been quiet for QuietMs, dropping what comes as late answers, then
  // runs `next`.
  void Settle(void (MeterScan::*next)());
  // Repeats the data request of the current address or mask; false when it went out Attempts times.
  bool RepeatDataRequest();
  void NarrowMask();
  void NextAddress();
  void NextMask();
  void EndOfSearch();
  void Add(const FoundMeter &meter);
  void Finish(bool covered);
  void Report(const QString &step, int percent);

  ScanOptions FOptions;
  ClockSource &FClock;
  std::unique_ptr<CommPort> FPort;
  bool FRunning = false;
  bool FStopAsked = false;
  bool FCovered = false;
  QList<FoundMeter> FFound;
  QStringList FConflicts;
  int FRequests = 0;
  int FRepeats = 0;
  int FLateAnswers = 0;
  QString FStep;
  int FPercent = 0;

  // The exchange in progress.
  Exchange FExchange = Ping;
  QByteArray FFrame;
  QByteArray FReceived;
  int FAttempt = 0;           // sendings of the current data request, less one
  qsizetype FSizeAtWait = -1; // bytes received when the wait for the rest of a frame began
  bool FDraining = false;     // a garbled answer: waiting for the line to fall quiet
  int FDrainRounds = 0;
  QByteArray FHeld; // the garbled answer, handled once the line is quiet
  static constexpr int MaxDrainRounds = 20;
  bool FSettling = false; // waiting for a quiet line; what comes is late
  int64_t FSettleStartMs = 0;
  void (MeterScan::*FAfterSettle)() = nullptr;

  // A request went unanswered since the line was last settled: its answer may still come and
  // must not be taken for the answer to a later request.
  bool FOutstanding = false;
  bool FUnconfirmed = false; // the current address or mask answered while FOutstanding
  bool FAskedForLate = false; // asked again because an unconfirmed answer was not confirmed
  int FAsks = 0;              // times the current address or mask was asked
  int FRound = 1;             // 2: the addresses or masks that stayed silent, once more

  int FAddress = 0;              // primary scan: the address being tried
  QList<int> FSilentAddresses;   // silent in the first round
  QList<int> FSecondRound;       // still to try in the second round, next first
  int FSecondRoundSize = 0;
  QList<uint32_t> FMasks;        // secondary search: masks still to try, next first
  QList<uint32_t> FSilentMasks;  // silent in the first round
  uint32_t FMask = 0xFFFFFFFF;   // the mask being tried
};
