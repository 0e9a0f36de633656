#pragma once
// CommPort owns one serial port: it opens and closes it, applies the line settings, drives DTR
// and RTS, sends byte blocks and polls the port on a 1 ms timer for received bytes, queue state
// and modem-line changes. It knows nothing about frames: every block of received bytes goes to
// CommEvent, and BreakEvent tells the owner that the line has been quiet for longer than
// WaitEvent milliseconds. The protocol driver derives from it and builds frame timing and repeats
// on exactly these two callbacks.
//
// Everything runs on the thread that owns the object (the GUI thread): inside the caller's call
// or inside a poll tick. A tick lets the application process pending events after each delivered
// block, so handlers may run while a tick is in progress; they may close the port or destroy the
// object, and the tick then ends at once.

#include "core/clock.h"
#include "link/serial_line.h"
#include "link/usb_notifier.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class CommPort;

// The port's current settings.
struct PortConfig {
  QString FPort; // port name as the port list shows it
  BaudRateSetting FBaudRate = br_9600;
  DataBitsSetting FBits = bt_8;
  StopBitsSetting FStopBits = sb_1;
  ParitySetting FParity = pr_None;
  bool FDTR = false; // level driven on DTR while open
  bool FRTS = false; // level driven on RTS while open
};

// The settings a caller hands to the protocol driver.
struct ComPortConfig {
  QString COM;
  BaudRateSetting Baudrate = br_9600;
  DataBitsSetting Bits = bt_8;
  StopBitsSetting StopBit = sb_1;
  ParitySetting Parity = pr_None;
  bool DTR = false;
  bool RTS = false;
  int32_t Timeout = 0;  // inter-frame silence, milliseconds
  int32_t MBusAddr = 0; // M-Bus primary address
  bool EndAtFrameEnd = true; // an answer ends with its frame (false: only after the silence)
};

// Receives one block of received bytes; the result is ignored.
using ReceiveHandler = std::function<int32_t(CommPort *sender, const uint8_t *buff, int32_t size)>;
// Bytes waiting in the input queue and bytes still in the output queue, at every poll.
using QueueCountsHandler = std::function<void(uint32_t inputQueued, uint32_t send)>;
// A modem input changed: level 1 when now active, 0 when inactive.
using ModemLineHandler = std::function<void(CommPort *sender, int32_t level)>;
using PortNotifyHandler = std::function<void(CommPort *sender)>;

// Modem-line event bits of the event mask.
enum CommEventMask : uint32_t { evCTS = 0x0008, evDSR = 0x0010, evRLSD = 0x0020, evRING = 0x0100 };

class CommPort : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Open READ Open WRITE SetOpen)
  Q_PROPERTY(QString Port READ Port WRITE SetPort)
  Q_PROPERTY(bool DTR READ DTR WRITE SetDTR)
  Q_PROPERTY(bool RTS READ RTS WRITE SetRTS)
  Q_PROPERTY(int WaitEvent READ WaitEvent WRITE SetWaitEvent)
  Q_PROPERTY(int LastEvent READ LastEvent)

public:
  // Largest block one read takes, and the receive buffer's size.
  static constexpr int MaxReadBlock = 9991;
  static constexpr int RxBufferSize = 10001;

  // `clock` gives the millisecond tick count and must outlive the port. `lineFactory` creates
  // the serial line once, now; empty means the process default (the real line).
  explicit CommPort(QObject *parent = nullptr, ClockSource &clock = SystemClock(),
                     const SerialLineFactory &lineFactory = {});
  ~CommPort() override;

  // Opens or closes the port. A port that the port list does not show stays closed, and
  // OpenProblem() then holds the warning for the user ("%s port does not exist.\rCheck
  // parameters."); a device that cannot be opened or set up stays closed without one.
  bool Open() const { return FOpen; }
  void SetOpen(bool open);
  // Why the last attempt to open the port failed (a port the list does not show, or a device
  // that opened but took no settings, is Other); None after a successful open.
  OpenFailure LastOpenFailure() const { return FOpenFailure; }
  // Whether the last opening failed because another program holds the device.
  bool PortInUse() const { return FOpenFailure == OpenFailure::InUse; }
  // The warning of the last failed opening for the caller to show; empty when there is none.
  const QString &OpenProblem() const { return FOpenProblem; }

  // A different name is stored; an open port is closed and opened again under it.
  QString Port() const { return PC.FPort; }
  void SetPort(const QString &port);

  // A different value is stored; on an open port all line settings are applied again and DTR
  // and RTS are driven again to their stored levels. The same value does nothing at all.
  BaudRateSetting BaudRate() const { return PC.FBaudRate; }
  void SetBaudRate(BaudRateSetting value);
  StopBitsSetting StopBits() const { return PC.FStopBits; }
  void SetStopBits(StopBitsSetting value);
  DataBitsSetting Bits() const { return PC.FBits; }
  void SetBits(DataBitsSetting value);
  ParitySetting Parity() const { return PC.FParity; }
  void SetParity(ParitySetting value);

  // Stores the level; an open port drives the line at once.
  bool DTR() const { return PC.FDTR; }
  void SetDTR(bool level);
  bool RTS() const { return PC.FRTS; }
  void SetRTS(bool level);

  // Quiet time in milliseconds after which BreakEvent fires; 0 disables it.
  int WaitEvent() const { return FWaitEvent; }
  void SetWaitEvent(int ms) { FWaitEvent = ms; }
  // Milliseconds of quiet measured at the last poll.
  int LastEvent() const { return FLastEvent; }

  // Called when the line has been quiet for more than WaitEvent ms. Assigning it restarts the
  // quiet-time measurement.
  const PortNotifyHandler &BreakEvent() const { return FBreakEvent; }
  void SetBreakEvent(PortNotifyHandler handler);

  // Modem-line events the poll reports (CommEventMask bits); opening sets all four.
  uint32_t EvtMask() const { return FEvtMask; }
  void SetEvtMask(uint32_t mask);
  // Modem status seen at the last poll (ModemStatusBit bits).
  uint32_t LastModemStat() const { return FLastModemStat; }

  // Sends `size` bytes without waiting for them to leave. A closed port sends nothing and
  // returns true. A port gone from the port list is closed (progress stopped, status panel 2
  // cleared) and false is returned.
  bool OutPort(const uint8_t *addr, int size);
  bool OutPort(const QByteArray &bytes) {
    return OutPort(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
  }

  // Takes the bytes the line holds now without handing them to CommEvent (bytes of an earlier
  // exchange that must not be read as the answer to the next sending). Returns them.
  QByteArray TakeWaitingInput();

  // Makes BreakEvent fire at the end of the running poll tick (or at the next tick) without
  // waiting for the quiet time: the owner has seen that what it waited for is complete.
  void RequestBreak();

  // Tells the port that `count` more bytes must arrive before the owner can act on them (the rest
  // of a frame whose length is known). The next tick then comes after the time those bytes take
  // on the line at the current settings instead of after 1 ms, which saves hundreds of empty
  // ticks per long answer. Bytes that arrive meanwhile wait in the line's queue; nothing is lost,
  // and the quiet time is judged only after they are read.
  void ExpectBytes(int count);

  // Runs one poll of the port, as the timer does. Reentrant calls (from handlers running inside
  // a tick) return at once.
  void Tick() { PollPort(); }
  // True while the poll timer is armed.
  bool TimerActive() const { return FTimer.isActive(); }
  // Milliseconds until the armed poll timer's tick.
  int TimerInterval() const { return FTimer.interval(); }
  // Whether the read loop lets the application process pending events after each block
  // (default true). Tests that drive ticks by hand turn it off.
  void SetProcessEvents(bool on) { FProcessEvents = on; }

  void SetClock(ClockSource &clock) { FClock = &clock; }
  ClockSource &Clock() const { return *FClock; }
  // The serial line the port drives.
  SerialLine &Line() const { return *FLine; }

  // Callbacks the owner assigns.
  ReceiveHandler CommEvent;
  QueueCountsHandler ResponseEvent;
  PortNotifyHandler OnUSBChange;
  // Called after a poll or a send found the port gone and closed it.
  PortNotifyHandler OnPortLost;
  ModemLineHandler OnCTSSignal;
  ModemLineHandler OnDSRSignal;
  ModemLineHandler OnRingSignal;
  ModemLineHandler OnRLSDSignal;

protected:
  // The receive buffer; CommEvent receives a pointer into it.
  uint8_t FRxBuffer[RxBufferSize] = {};

private:
  void OpenPort();
  void ClosePort();
  // Closes a port that vanished and tells the window so.
  void PortLost();
  bool PortListed() const;
  bool ApplySettings();
  void ReapplySettings();
  void PollPort();
  void PollSteps();
  void DoUSBChange();
  void UpdateTimer();
  // Brings a tick delayed by ExpectBytes forward to the next millisecond (something outside the
  // tick changed what the port waits for).
  void TickSoon();
  void LineReadable();
  void SetupReadWake();

  ClockSource *FClock;
  std::unique_ptr<SerialLine> FLine;
  QTimer FTimer;
  UsbNotifier *USBNotifier = nullptr; // child, freed first on destruction
  PortConfig PC;
  uint32_t FEvtMask = 0;
  uint32_t FLastModemStat = 0;
  PortNotifyHandler FBreakEvent;
  int FWaitEvent = 1000;
  int FLastEvent = 0;
  bool FOpen = false;
  int64_t FWait = 0;
  bool FInTick = false;
  bool FProcessEvents = true;
  bool FBreakRequested = false;
  int FNextTickMs = 1; // delay of the next tick; ExpectBytes lengthens it once
  int64_t FPresenceCheckedMs = 0;
  // Wakes the port when the line has bytes, so an idle line needs no tick every millisecond.
  // Switched off after a wake that found nothing to read (a hung-up device stays readable) until
  // the next sending.
  QSocketNotifier *FReadNotifier = nullptr;
  bool FReadWakeUsable = false;
  bool FWokenByLine = false;
  bool FReadInTick = false;
  uint32_t FOutAfterTick = 0;
  OpenFailure FOpenFailure = OpenFailure::None;
  QString FOpenProblem;
};
