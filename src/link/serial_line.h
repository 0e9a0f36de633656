#pragma once
// The serial line under CommPort: one device opened for reading and writing without blocking,
// its line settings, the DTR/RTS outputs, the queue counts and the modem-status inputs. CommPort
// only ever talks to this interface, so tests drive it with ScriptedLine and the simulated meter
// can stand in for a real adapter.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Line-setting enumerations. Settings files store their ordinals, so the member order is fixed.
enum BaudRateSetting : int {
  br_300,
  br_600,
  br_1200,
  br_2400,
  br_4800,
  br_9600,
  br_19200,
  br_38400,
  br_57600,
  br_115200
};
enum DataBitsSetting : int { bt_5, bt_6, bt_7, bt_8 };
enum StopBitsSetting : int { sb_1, sb_1_5, sb_2 };
enum ParitySetting : int { pr_None, pr_Odd, pr_Even, pr_Mark, pr_Space };

constexpr int BaudRateCount = br_115200 + 1;
constexpr int BitsCount = bt_8 + 1;
constexpr int StopBitsCount = sb_2 + 1;
constexpr int ParityCount = pr_Space + 1;

// Bits per second of a baud-rate setting (9600 for br_9600).
int BaudRateValue(BaudRateSetting rate);
// Data bits of a byte-size setting (8 for bt_8).
int BitsValue(DataBitsSetting bits);
// The texts the communication log shows: "9600", "8", "1.5", "Even".
QString BaudRateText(BaudRateSetting rate);
QString BitsText(DataBitsSetting bits);
QString StopBitsText(StopBitsSetting stopBits);
QString ParityText(ParitySetting parity);

// A stored ordinal back to its setting; an ordinal outside the enumeration (a hand-edited
// settings file) gives `fallback` instead of an invalid value.
BaudRateSetting BaudRateFromOrdinal(int ordinal, BaudRateSetting fallback = br_9600);
DataBitsSetting BitsFromOrdinal(int ordinal, DataBitsSetting fallback = bt_8);
StopBitsSetting StopBitsFromOrdinal(int ordinal, StopBitsSetting fallback = sb_1);
ParitySetting ParityFromOrdinal(int ordinal, ParitySetting fallback = pr_None);

struct LineSettings {
  BaudRateSetting BaudRate = br_9600;
  DataBitsSetting Bits = bt_8;
  StopBitsSetting StopBits = sb_1;
  ParitySetting Parity = pr_None;
  bool operator==(const LineSettings &) const = default;
};

// Modem-status bits as ModemStatus reports them.
enum ModemStatusBit : uint32_t { msCTS = 0x10, msDSR = 0x20, msRING = 0x40, msRLSD = 0x80 };

// Why the last Open of a line failed. The driver words its "Can't open" message after it: the
// two refusals (another program holds the device; this user may not use it) each say their fix.
enum class OpenFailure {
  None,         // the last Open succeeded (or none was tried)
  InUse,        // another program holds the device (exclusive mode or the advisory lock)
  NoPermission, // the device exists but this user may not open it (EACCES, EPERM)
  Other,        // any other reason
};

// Which queues Purge discards.
enum PurgeFlag : int { prgRx = 1, prgTx = 2, prgBoth = prgRx | prgTx };

class SerialLine {
public:
  virtual ~SerialLine() = default;

  // Opens the device at `path` for reading and writing without blocking; false when it cannot be
  // opened. Opening an open line closes it first.
  virtual bool Open(const QString &path) = 0;
  // The device is held exclusively while open: a second opener (this or another program) is
  // refused, and LastOpenFailure() then tells that the device was busy rather than missing or
  // broken, or that the user lacks the permission to open it.
  virtual OpenFailure LastOpenFailure() const { return OpenFailure::None; }
  bool InUse() const { return LastOpenFailure() == OpenFailure::InUse; }
  // Closes the device (releasing it for other programs); harmless when closed.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Reads the device's current settings, switches it to plain binary mode (no input parity
  // check, no flow control, no automatic DTR/RTS, no character translation), sets baud rate,
  // data bits, stop bits and parity, and discards both queues. True only if every step that the
  // device supports succeeded; settings a virtual line cannot take are skipped, not failed.
  virtual bool ApplySettings(const LineSettings &settings) = 0;

  // Drive the DTR/RTS outputs. A line without modem control skips them and returns true.
  virtual bool SetDTR(bool level) = 0;
  virtual bool SetRTS(bool level) = 0;

  // Discards the receive queue, the transmit queue or both (PurgeFlag flags).
  virtual bool Purge(int which) = 0;

  // Bytes waiting in the input queue and bytes not yet sent; false when the device cannot
  // report them (both counts are then 0).
  virtual bool QueueCounts(uint32_t &input, uint32_t &output) = 0;

  // A descriptor that becomes readable when bytes arrive (and when the device hangs up), for the
  // port to wait on instead of polling an idle line; -1 when the line has none.
  virtual int ReadableHandle() const { return -1; }

  // True when QueueCounts fails as soon as the device is gone (a hung-up terminal answers every
  // query with an error). The port then looks for the device node less often than every tick.
  virtual bool ReportsHangup() const { return false; }

  // The modem-status inputs as ModemStatusBit bits; false when they cannot be read.
  virtual bool ModemStatus(uint32_t &status) = 0;

  // Which modem-line events the caller wants reported. A line that polls its status needs no
  // mask and may ignore it.
  virtual void SetEventMask(uint32_t mask) { (void)mask; }

  // Queues `size` bytes for sending without waiting for them to leave; returns the number of
  // bytes accepted (all of them unless the line failed), -1 on failure.
  virtual int Write(const uint8_t *data, int size) = 0;

  // Reads at most `max` bytes that are already waiting; returns the number read (0 when none),
  // -1 on failure. Never waits.
  virtual int Read(uint8_t *buffer, int max) = 0;
};

using SerialLineFactory = std::function<std::unique_ptr<SerialLine>()>;

// The platform's real serial line (termios on POSIX).
std::unique_ptr<SerialLine> CreateSystemSerialLine();

// The factory that CommPort uses when it is given none: CreateSystemSerialLine unless a test
// installed another with SetDefaultSerialLineFactory.
std::unique_ptr<SerialLine> CreateDefaultSerialLine();
// Installs the process-wide default factory; an empty function restores the system line.
void SetDefaultSerialLineFactory(SerialLineFactory factory);
