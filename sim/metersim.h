#pragma once
// The simulated meter on a pseudo-terminal. The tool (or a test) opens SlavePath() as its serial
// port; the simulator reads frames from the master side as a byte stream, lets MeterDevice decide
// the answer, and writes the answer after the answer latency, paced at the line rate.
//
// Everything runs in the event loop of the thread that owns the object (socket notifier on the
// master side, one precise single-shot timer for the pacing), so tests and the configurator's demo
// mode run it in-process beside the serial port that talks to it.

#include "framestream.h"
#include "linepacer.h"
#include "meterdevice.h"

#include "core/clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

// A fault injected on request, for tests and demonstrations. N < 0 means "always".
struct SimFault {
  enum Type {
    NoAnswer,  // the next N frames get no answer
    BadCrc,    // the next N long answers carry a wrong checksum
    Noise,     // the next N answers come after a few noise bytes
    Gap,       // every answer is split in the middle by a silence of N ms
    E5Data,    // the next N long answers are replaced by 0xE5
    Vanish,    // the pseudo-terminal closes when frame N arrives
    SlowReset, // the integrator reset is acknowledged after SlowResetMs
    BadModel,  // the model field holds an unknown model name
    BadBlock,  // block N (a SealedBlock) carries a wrong stored checksum
  };
  Type Kind = NoAnswer;
  int N = -1;
};

struct MeterSimOptions {
  MeterModel Model = MeterModel::Z7;
  // The configuration to serve instead of DefaultMeterImage(Model); its model wins over Model.
  std::optional<ConfigurationImage> Image;
  int Baud = 2400;
  int LatencyMs = 20;
  // Primary address; unset: the one stored in the configuration (INFOA _STORED_A1_FIELD).
  std::optional<uint8_t> Address;
  // Operating mode; unset: the one of the configuration (normal operation in the built-in one).
  std::optional<MeterMode> Mode;
  QList<SimFault> Faults;
  // Meters on the line: meter i (0-based) has the identification number and the primary address
  // of the first meter plus i, and answers BusSkewBits(i) bit times after meter 0, so answers of
  // several meters collide on the line as they would on a wired bus.
  int Meters = 1;
};

// The 8-digit identification number `bcd` (BCD) plus `n`, in BCD; nothing when the sum has more
// than 8 digits or `bcd` holds a nibble above 9.
std::optional<uint32_t> BcdAdd(uint32_t bcd, int n);

// What the simulator saw and did since it was opened.
struct SimStats {
  struct FrameTiming {
    int64_t ReceivedMs = 0; // when the frame was complete, ms since Open
    QByteArray Request;
    int AnswerBytes = 0;     // 0: not answered
    int64_t LatencyMs = -1;  // from the complete frame to the first answer byte written
    int64_t DurationMs = -1; // from the first to the last answer byte written
  };
  int64_t BytesReceived = 0;
  int64_t BytesSent = 0;
  int Frames = 0;
  int Answers = 0;
  int64_t TotalLatencyMs = 0;  // sum of LatencyMs over the answered frames
  QList<FrameTiming> PerFrame; // the first MaxTimings frames
  static constexpr int MaxTimings = 10000;
};

class MeterSim : public QObject {
  Q_OBJECT
public:
  // `clock` paces the answers; it must outlive the simulator.
  explicit MeterSim(const MeterSimOptions &options = {}, QObject *parent = nullptr,
                    ClockSource &clock = SystemClock());
  ~MeterSim() override;

  // Creates the pseudo-terminal. False, with a reason in `error`, when that fails.
  bool Open(QString *error = nullptr);
  // Closes the pseudo-terminal: a port open on the slave side sees the line vanish.
  void Close();
  bool IsOpen() const { return FMaster >= 0; }
  // The device path a serial port opens to talk to the meter (empty while closed).
  QString SlavePath() const { return FSlavePath; }

  // The first meter on the line (the only one unless Options().Meters > 1).
  MeterDevice &Device() { return FDevice; }
  const MeterDevice &Device() const { return FDevice; }
  // Meter `index` of Options().Meters (0 is Device()).
  MeterDevice &Meter(int index) { return index == 0 ? FDevice : *FOtherMeters[size_t(index - 1)]; }
  int MeterCount() const { return 1 + int(FOtherMeters.size()); }
  const MeterSimOptions &Options() const { return FOptions; }

  const SimStats &Stats() const { return FStats; }
  // The statistics as JSON.
  QByteArray StatsJson() const;
  // Writes StatsJson() to `fileName` atomically. False, with the reason in `error`, on failure.
  bool WriteStats(const QString &fileName, QString *error = nullptr) const;
  // Writes the meter's configuration (MeterDevice::Image()) as a configuration file, atomically.
  // False on failure, with the reason in `error`.
  bool WriteState(const QString &fileName, QString *error = nullptr) const;

  // A partly received frame is dropped when the line stays idle this long.
  static constexpr int InterFrameResetMs = 100;

signals:
  // A complete, valid frame arrived (before it is handled).
  void FrameReceived(const QByteArray &frame);
  // The last byte of an answer has been written.
  void AnswerSent(const QByteArray &answer);
  // The pseudo-terminal was closed by the vanish fault.
  void Vanished();

private:
  void OnReadable();
  void OnTick();
  void Arm();
  void HandleFrame(const QByteArray &frame);
  // Every meter on the line handles the frame; what the master receives (one answer, or the
  // answers of several meters colliding).
  MeterDevice::Reply HandleOnLine(const QByteArray &frame);
  void SetUpMeter(MeterDevice &device, int index);
  // Takes one use of the first fault of `kind`; true when it applies now.
  bool UseFault(SimFault::Type kind, int *value = nullptr);

  MeterSimOptions FOptions;
  ClockSource &FClock;
  MeterDevice FDevice;
  std::vector<std::unique_ptr<MeterDevice>> FOtherMeters; // meters 1 .. Meters - 1
  FrameStream FStream;
  LinePacer FPacer;
  QTimer FTimer;
  std::unique_ptr<QSocketNotifier> FNotifier;
  int FMaster = -1;
  int FSlaveKeeper = -1; // keeps the slave side open so the master never sees a hang-up
  QString FSlavePath;
  int64_t FLastRxMs = 0;
  QByteArray FPendingWrite; // due bytes the pty could not take yet
  struct InFlight {
    QByteArray Bytes;
    int Timing = -1; // index into FStats.PerFrame, -1 when not recorded
  };
  QList<InFlight> FInFlight;   // answers queued in the pacer, in order
  qsizetype FInFlightSent = 0; // bytes of FInFlight.front() written so far
  QList<SimFault> FFaults;     // remaining uses
  SimStats FStats;
  int64_t FOpenedMs = 0;
};
