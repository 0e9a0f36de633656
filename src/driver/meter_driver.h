#pragma once
// MeterDriver: the meter protocol driver. It is the serial port itself (CommPort) and runs one
// command at a time as a chain of exchanges: send a frame, wait for the answer,
// recognise it, act on it, start the next command of the chain. Everything runs inside the port's
// poll ticks on the owning thread: BreakEvent (the line has been quiet for TimeOut ms) calls
// OnTimeOut, which handles the collected answer and sends the next frame. There is no thread and
// no blocking wait.
//
// The port is open only while a chain runs: StartCommand opens it, and every chain ends by
// starting Command::None, which closes it. A chain's end is reported once through OnChainEnd with
// its result: how it ended, its message and what the front end is to tell the user (ChainResult).
// A chain that cannot start ends at once the same way, before the start returns false.
//
// The driver never shows anything itself. While a chain runs it asks questions ("Repeat?"), shows
// progress and passes on what the meter told through the host's parts (core/host.h).

#include "core/host.h"
#include "data/archive_period_table.h"
#include "driver/commands.h"
#include "driver/mbusframe.h"
#include "image/config_image.h"
#include "link/comm_port.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct DecodedTelegram;

// One record of a stored radio telegram, as the radio telegram editor lists it.
struct MBusDescription {
  QString Name;
  int64_t Units = 0;   // subunit number
  int64_t Storage = 0; // storage number
  int64_t Tariff = 0;
  uint32_t Func = 0; // function field
  QByteArray VIF;    // VIF and VIFEs
  QByteArray VIFDIF; // all header bytes, DIF through the last VIFE
};
using MBusDescriptionArray = QList<MBusDescription>;

// How a chain ended.
enum class ChainEnd {
  None,        // no chain has ended yet
  Completed,   // the chain ran to its end
  NotAnswered, // a step got no usable answer after 6 sendings
  PortLost,    // the port vanished in the middle of the chain
  PortError,   // the port could not be opened again (a repeat after "Repeat?")
  UnknownModel,
  Failed,    // an error inside a completion step
  Refused,   // a command that cannot be sent with the values it was given
  Cancelled, // the user declined a question, or stopped the chain
  // An archive read stopped before the meter said it had no more: past the most telegrams its
  // archive can fill, or the meter sent its last telegram again instead of new data. The telegrams
  // read so far are kept.
  Incomplete,
};

// What a chain left for its front end.
struct ChainResult {
  ChainEnd End = ChainEnd::None;
  QString Message; // why it did not complete (empty when it did); the texts z7cfg prints
  // What the user is to be told, in order: the warnings and errors of the chain (a block checksum
  // that was wrong, a meter that did not answer, a lost port, a refused value). The window shows
  // them as message boxes, z7cfg as "error:" / "warning:" lines.
  Notices Messages;
  // The model a configuration read found (its model field named a known model): 0 Z7, 1 Z8. The
  // front end decides what to switch and store; the driver changes no setting.
  std::optional<int> ModelFound;
  bool Completed() const { return End == ChainEnd::Completed; }
};

// An archive read: the period's selection code (low byte the application-reset CI 0x50, high
// byte the archive subcode; 0x0050 is the current data) and the selection bytes of the chosen
// parameters (empty: every record).
struct ArchiveRequest {
  uint16_t PeriodCode = PeriodSelectionCode(apCurrent);
  QByteArray Selection;
};

class MeterDriver : public CommPort {
  Q_OBJECT

public:
  using RefreshDeviceConfigurationEvent = std::function<void(ConfigurationImage *)>;
  using RefreshDeviceMenuEvent = std::function<void(ConfigurationImage *)>;
  using ChainEndEvent = std::function<void(const ChainResult &result)>;

  static constexpr int WorkAreaSize = 486;
  static constexpr uint32_t ResponseTimeOut = 1000;
  static constexpr uint32_t ResetResponseTimeOut = 5000;
  static constexpr uint32_t RepeatLimit = 5; // a step is sent at most RepeatLimit + 1 times

  // The port part, `name` ("Optic") and the settings of `conf`. With `setEvents`
  // the port's callbacks are wired to the driver. `clock` and `lineFactory` are the port's.
  MeterDriver(QObject *owner, const QString &name, const ComPortConfig &conf, bool setEvents,
              ClockSource &clock = SystemClock(), const SerialLineFactory &lineFactory = {});
  ~MeterDriver() override;

  // Takes new port settings; an open port is closed for the change and opened again after it.
  void ChangePortSettings(const ComPortConfig &conf, bool setEvents);

  // The port is open. Opening resets the step state; a port that does not open is logged.
  bool Activated() const { return Open(); }
  void SetActivated(bool value);

  // The quiet-time limit of the port, in ms (the response time-out after a send, the
  // inter-frame silence while an answer arrives).
  int TimeOut() const { return WaitEvent(); }
  void SetTimeOut(int ms) { SetWaitEvent(ms); }

  // Starts `command`, replacing a running one. `startFirst` is offered for restart when the meter
  // does not answer (0: no question). `descr`, when given, replaces the table descriptor; its
  // MemBuff points at the value to send (at most WorkAreaSize bytes). Returns false when the port
  // cannot be opened or when the descriptor is unusable; a start outside a running chain then
  // ends at once with its result ("Can't open ... port", "Bad parameter. Check it").
  bool StartCommand(Command command, Command startFirst = Command::None,
                    const MemoryDescriptor *descr = nullptr);

  // Whether the last StartCommand was refused for a value that cannot go to the meter ("Bad
  // parameter. Check it") rather than for a port that cannot be opened.
  bool LastStartRefused() const { return FStartRefused; }
  // Refuses to start: a value the user gave cannot go to the meter. The result ends a chain that
  // was not running yet (ChainEnd::Refused, "Bad parameter. Check it"). Returns false.
  bool RefuseStart();

  // Starts `command` as StartCommand does; in device-ID mode the meter is selected by its
  // identification number first, so that a service command also reaches a meter that no earlier
  // chain selected.
  bool StartSelected(Command command, const MemoryDescriptor *descr = nullptr);
  // Reads the archive of `request`: link reset (or select), archive select, parameter selection,
  // then REQ_UD2 until "Record count:" telegrams arrived, the meter answers 0xE5 or the chain is
  // stopped. Each telegram goes to HostInterface::AddArchiveRow. A 0xE5 to the first data request is asked
  // again once before the archive counts as empty. The read never runs past
  // ArchiveTelegramBound(period) telegrams, and a telegram equal to the one before is a repeat, not
  // new data (see ChainEnd::Incomplete).
  bool StartArchiveRead(const ArchiveRequest &request);
  const ArchiveRequest &CurrentArchiveRequest() const { return FArchive; }
  // How the driver addresses and times its exchanges. ChangePortSettings takes the first three from
  // the port settings; the others are set by their callers.
  struct Options {
    uint32_t PrimaryAddress = 254;     // the A field in address mode
    uint32_t InterFrameSilenceMs = 30; // quiet time that ends an answer
    // Whether an answer is handled at the poll tick its frame is complete (its length, checksum
    // and stop byte agree and it is of the kind the step expects) instead of after the inter-frame
    // silence. Off: the silence alone ends every answer.
    bool EndAtFrameEnd = true;
    // The service actions start through StartSelected (z7cfg: a fresh line has no selected meter).
    bool SelectByIdFirst = false;
    // The block checks at the end of the next configuration read show no messages; cleared when
    // a chain ends.
    bool QuietBlockChecks = false;
  };
  const Options &DriverOptions() const { return FOptions; }
  uint32_t PrimaryAddress() const { return FOptions.PrimaryAddress; }
  void SetPrimaryAddress(uint32_t a) { FOptions.PrimaryAddress = a; }
  uint32_t InterFrameSilence() const { return FOptions.InterFrameSilenceMs; }
  void SetInterFrameSilence(uint32_t ms) { FOptions.InterFrameSilenceMs = ms; }
  bool EndAtFrameEnd() const { return FOptions.EndAtFrameEnd; }
  void SetEndAtFrameEnd(bool on) { FOptions.EndAtFrameEnd = on; }
  bool SelectByIdFirst() const { return FOptions.SelectByIdFirst; }
  void SetSelectByIdFirst(bool on) { FOptions.SelectByIdFirst = on; }
  bool QuietBlockChecks() const { return FOptions.QuietBlockChecks; }
  void SetQuietBlockChecks(bool on) { FOptions.QuietBlockChecks = on; }

  // The quiet-time handler: handles the collected answer, then sends the next frame, repeats the
  // last one, or gives up.
  void OnTimeOut(CommPort *sender = nullptr);
  // The receive handler: collects the bytes, logs them, and waits for the inter-frame silence.
  int32_t DoReceive(CommPort *sender, const uint8_t *buff, int32_t size);

  // Rebuilds description list `ArrIndex` (0 current, 1 hour, 2 day, 3 month, 4 year data) from
  // the decoded telegram `DR`: one entry per data record. Other indexes store nothing.
  void ListTelegramRecords(const DecodedTelegram &DR, int ArrIndex);
  // The five description lists of the radio telegram editor.
  MBusDescriptionArray Descriptions[5];
  // Hands the five telegrams a configuration file stored with the image (StoredRecData, slot k
  // for list k) to ListTelegramRecords as received frames; the decoder logs each one. A slot that holds
  // no complete long frame (68 L L 68 ... within its 261 bytes) empties its list.
  void ReceiveStoredTelegrams();

  // Shows the meter mode (Jumper_State, Test_Mode, the image's transport word) in the window.
  void ShowDeviceMode();

  // Ends the chain: starts Command::None (the port closes) and reports `reason` once.
  void EndChain(ChainEnd reason, const QString &message = QString());
  // Adds a message for the user to the result of the running (or the starting) chain.
  void Tell(MessageKind kind, const QString &text);

  // Ends the running chain at its next step boundary instead of starting its next command: a block
  // being moved is moved whole first (a stop requested by the user, an interrupted z7cfg). The
  // chain ends with ChainEnd::Cancelled and the message "Stopped after \"STEP\"", STEP being the
  // status text of the last completed command. Nothing happens when no chain runs.
  void StopAtNextStep() { FStopAtNextStep = FChainRunning; }
  // Whether a chunk of a configuration block went out in the last chain started from outside: a
  // write that did not complete has left the meter partly written.
  bool BlocksWritten() const { return FBlocksWritten; }

  // The chain that is running, if any, and how the last one ended.
  bool ChainRunning() const { return FChainRunning; }
  ChainEnd LastChainEnd() const { return FResult.End; }
  QString LastChainMessage() const { return FResult.Message; }
  // The result of the last chain, or what the running one has gathered so far.
  const ChainResult &Result() const { return FResult; }
  // The meter model the chains work with (Z8-only steps, the write's model check): the device type
  // the front end gives, replaced by the model a configuration read finds.
  MeterType DeviceType() const { return FDeviceType; }
  void SetDeviceType(MeterType type) { FDeviceType = type; }
  // The command being run (the argument of the last StartCommand).
  Command CurrentCommand() const { return FCommand; }

  // Events the owner assigns.
  RefreshDeviceConfigurationEvent OnRefreshDeviceConfiguration; // a configuration read ended
  RefreshDeviceMenuEvent OnRefreshDeviceMenu;                   // the menu block was read
  ChainEndEvent OnChainEnd;                                     // a chain ended, once per chain

  // ---- State, as the chains use it.
  ConfigurationImage FOwnImage{}; // the image of a driver whose front end gives none
  uint32_t FabricationNumber = 0;       // fabrication number for display
  uint32_t RecID = 0;                   // identification number of the last RSP_UD telegram
  uint8_t RecMBusA = 0;                 // primary address of the last RSP_UD telegram
  QString Name;                         // driver name, shown in log lines and messages
  uint8_t TempValue[WorkAreaSize] = {}; // data of the running command
  uint8_t ReadValue[WorkAreaSize] = {}; // a value read earlier in a chain and modified later
  FrameKind MBusSEQ = FrameKind::InitSlave;
  Command RepeatCommand = Command::None;
  DataIndex DataIdx;
  uint32_t RepeatCount = 0; // frames sent for the current step without a usable answer
  int32_t DataSize = 0;     // bytes moved so far in the chain, for the progress indicator
  ReceiveBuffer RecBuffer;
  MemoryDescriptor MemComm; // descriptor of the running command; MemIndex is the chunk offset
  // How long the line must stay quiet before the next sending when late answers to the earlier
  // sendings of a repeated step may still come.
  static constexpr uint32_t LateAnswerQuietMs = ResponseTimeOut + ResponseTimeOut / 2;
  uint32_t iBuildTime = 0;
  uint8_t Test_Mode = 0;
  uint32_t Battery_on_time = 0;
  uint8_t Jumper_State = 0;

  // The image the chains fill and write: the driver's own, unless its front end gives the one it
  // works on (the window: the configuration it shows). A read clears it first.
  ConfigurationImage *Image = &FOwnImage;

  // "\"Optic - /dev/ttyUSB0\"" style texts.
  QString NameAndPort() const;

private:
  struct Addressing {
    bool ById = false;
    uint32_t BcdId = 0;
    uint8_t A = 254;
  };

  void PrepareCommand(Command command);
  void ParseAnswer();
  bool SendNext();
  // The frame of MBusSEQ; `chunk` receives the byte count of a memory request.
  QByteArray BuildFrame(uint32_t *chunk = nullptr);
  void SendFrame(const QByteArray &frame, uint32_t responseTimeOut);
  void GiveUp();
  void PortVanished();
  // What the frame about to be sent expects as its answer.
  AnswerExpectation ExpectationOf(FrameKind kind, uint32_t chunk) const;
  // Drops bytes of earlier exchanges still waiting on the line or collected, and logs them.
  void DropStaleBytes();
  // While late answers of a repeated step may come: handles what arrived; true when the next
  // frame may go out now.
  bool LateAnswersSettled();
  // Whether the collected bytes end in a long frame whose rest is still coming (the meter paused
  // in the middle for longer than the inter-frame silence); then the wait goes on.
  bool RestOfAnswerComing();

  // Completion steps of the running command; they start the next command or end the chain.
  void Complete(void (MeterDriver::*step)());
  void ReadCompleted();
  void WriteCompleted();
  void Acknowledged();
  void DataReceived();
  void EndOfRead();
  void Next(Command command);
  // Starts what follows the running command as its table row says, or ends the chain.
  void Proceed();
  // The command that follows `command` when it completes (its row's follower, or the next step of
  // its chain that applies); Command::None: the chain ends.
  Command FollowerOf(Command command) const;
  bool StepApplies(const ChainStep &step) const;

  void FinishChain(ChainEnd reason, const QString &message);
  // A start that failed: outside a running chain its result is delivered now.
  bool StartFailed(ChainEnd reason, const QString &message);
  void Deliver();
  void ClosePortQuietly();

  // The service and data chains (service_chains.cpp): preparation of their commands, and what
  // their completions do before the command that follows starts. The bool ones return true when
  // they ended the chain or started the next command themselves.
  void PrepareServiceCommand(Command command);
  bool ServiceReadCompleted();
  void ServiceWriteCompleted();
  bool ServiceAcknowledged();
  bool ServiceDataReceived(const QByteArray &frame);
  void RecomputeBlockChecksums();

  uint8_t *ImageBlock(Command command);

  Command FCommand = Command::None;
  Options FOptions;
  uint32_t FMaxRepeats = RepeatLimit; // repeat limit of the current step
  Addressing FAddr;
  QByteArray FLastSent;
  AnswerExpectation FExpect; // what the last frame sent expects
  // Answers that may still come for earlier sendings of the step just answered (it was sent that
  // many times more); while FSettling the next frame waits for them or for a quiet line.
  uint32_t FLateAnswers = 0;
  bool FSettling = false;
  int FPartialSize = -1; // bytes collected when the wait for the rest of a paused answer began
  QByteArray FRspUd; // the accepted RSP_UD telegram while its completion runs
  bool FChainRunning = false;
  bool FStopAtNextStep = false;
  bool FInCompletion = false;
  bool FInternalClose = false;
  ChainResult FResult;
  MeterType FDeviceType = dvt_Z7;
  bool FStartRefused = false;
  bool FBlocksWritten = false; // a chunk of a configuration block went out in this chain
  ArchiveRequest FArchive;
  QByteArray FArchiveLast;         // the last archive telegram taken as new data
  int FArchiveRepeats = 0;         // answers since then that repeated it
  bool FArchiveEmptyAsked = false; // the first data request's 0xE5 was asked again
  bool IsArchiveRepeat(const QByteArray &frame) const;
  void EndArchiveIncomplete(const QString &text);
  // A command waiting for the select by identification number (StartSelected).
  struct Pending {
    bool Active = false;
    Command PendingCommand = Command::None;
    bool HasDescr = false;
    MemoryDescriptor Descr;
    uint8_t Value[WorkAreaSize] = {};
  } FPending;
};

// ---- The main window's configuration actions, without their widgets. They work on the
// driver's Image and ask the window (HostInterface) for what only it knows.

// "Read configuration": clears the image and starts the read chain. False when the port cannot be
// opened (the result says "Can't open ... port").
bool ReadConfigurationAction(MeterDriver &drv);
// "Write configuration": proves that the meter answers (reads its mode byte), reads the meter's
// model field and runs StoreConfigurationAction only when it names the model of the image
// (ConfigurationModelName); otherwise the chain ends with an error naming both and nothing is
// written. False when the port cannot be opened.
bool WriteConfigurationAction(MeterDriver &drv);
// "Store configuration": recomputes the block checksums and starts the write chain. False when
// the user declines the W-MBus question (the chain ends) or the port cannot be opened.
bool StoreConfigurationAction(MeterDriver &drv);

// The model a configuration image is for: the name in its model field (INFOA._DEV_MODEL, which
// the write puts into the meter), when the image has the current models' layout (DEVICE_MODELS
// Z7 or Z8) and the field names the model of `type`, the device type that decides whether the Z8
// supplement is written. Empty otherwise: such an image is for no meter.
QString ConfigurationModelName(const ConfigurationImage &image, MeterType type);
// The message of a port that cannot be opened, after the reason: another program holds it, or
// the user lacks the permission for serial ports (the message says how to get it); any other
// failure points at the port settings.
QString CantOpenPortText(const QString &port, OpenFailure failure = OpenFailure::Other);
