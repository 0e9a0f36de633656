#pragma once
// A driver on a scripted line in simulated time, with a small meter model answering its frames.
// Time moves only in Run(): one millisecond per poll tick, answers delivered when they are due.

#include "core/clock.h"
#include "driver/meter_driver.h"
#include "image/config_image.h"
#include "link/scripted_line.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// The meter: a flat memory, acknowledgements, memory reads and writes, a current-data telegram.
class FakeMeter {
public:
  // A meter of model `z8` (else Z7) with valid blocks (correct checksums).
  explicit FakeMeter(bool z8 = false);

  std::vector<uint8_t> Memory; // 0x30000 bytes
  uint8_t A = 254;             // primary address it answers to (0xFE answers always)
  uint32_t Id = 0x12345678;    // identification number (BCD)
  bool Selected = false;       // selected by its identification number

  // One answer piece: bytes that arrive `Delay` ms after the request (or after the piece before).
  struct Piece {
    int Delay;
    QByteArray Bytes;
  };
  // Faults, consumed one request at a time when their counters are above zero.
  int Silent = 0;           // requests not answered
  int BadChecksum = 0;      // answers with a wrong checksum
  int NoisyAnswers = 0;     // answers preceded by noise bytes
  int SplitGap = -1;        // >= 0: every long answer arrives in two halves this many ms apart
  int AckInsteadOfData = 0; // memory reads answered by 0xE5
  int ExtraDataBytes = 0;   // memory reads answered with this many bytes more (or fewer) than asked
  int AckInsteadOfTelegram = 0; // REQ_UD2 answered by 0xE5
  int Latency = 5;          // ms before the first byte of an answer

  // Every request received, in order.
  QList<QByteArray> Requests;

  // The answer to `request` (empty: silence).
  QList<Piece> Answer(const QByteArray &request);

  // Copies the memory blocks into an image as a read would store them.
  QByteArray Block(uint32_t address, int size) const;
  void SetBlock(uint32_t address, const QByteArray &bytes);
  void SetModel(const QByteArray &model);

  static QByteArray LongFrame(uint8_t c, uint8_t a, uint8_t ci, const QByteArray &data);
  QByteArray CurrentDataTelegram() const;
};

class SimRig {
public:
  explicit SimRig(FakeMeter *meter, const ComPortConfig &conf = DefaultConfig());
  ~SimRig();

  static ComPortConfig DefaultConfig();

  ManualClock Clock{1000};
  ScriptedLine *Line = nullptr; // owned by the driver
  std::unique_ptr<MeterDriver> Drv;
  FakeMeter *Meter;
  QString PortPath; // a file standing for the device node; removing it unplugs the port

  // Send times (ms) and frames written by the driver.
  QList<int64_t> SendTimes;
  QList<QByteArray> Sent;

  // Runs ticks until the chain has ended and the port is closed, or `limitMs` has passed.
  // Returns the simulated milliseconds used.
  int64_t Run(int64_t limitMs = 120000);
  // Runs exactly `ms` ticks.
  void RunFor(int64_t ms);
  // Removes the device node (the adapter is unplugged).
  void Unplug();

  // Called after each send with its index; a test may act in the middle of a chain.
  std::function<void(int index)> OnSend;

private:
  void Tick();
  struct Due {
    int64_t At;
    QByteArray Bytes;
  };
  std::deque<Due> FDue;
  qsizetype FWritten = 0;
  QTemporaryDir FDir;
};
