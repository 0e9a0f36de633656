#pragma once
// A serial line driven by a test: received bytes are fed in by hand, sent bytes and every line
// call are recorded, modem inputs and queue counts are set directly, and the line can fail or
// vanish on request. It never touches a device.

#include "link/serial_line.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

class ScriptedLine final : public SerialLine {
public:
  // Every call that changes the line, in order: "open PATH", "close", "settings 9600 8 1 None",
  // "dtr 1", "rts 0", "purge rx tx", "mask 0x138", "write N".
  QStringList Calls;
  QByteArray Written;      // all bytes written, in order
  QList<int> ReadSizes;    // the `max` of every Read that returned bytes
  int SettingsApplied = 0; // successful ApplySettings calls
  LineSettings Settings;  // last settings applied
  bool Dtr = false, Rts = false;
  uint32_t Modem = 0;        // modem-status bits reported
  bool ModemReadable = true; // false: ModemStatus fails
  uint32_t OutQueue = 0;     // output-queue count reported
  bool FailOpen = false;     // Open fails
  OpenFailure FailOpenAs = OpenFailure::Other; // the reason a failing Open reports
  bool Busy = false;         // Open fails: another program holds the device
  bool FailSettings = false; // ApplySettings fails
  QString OpenedPath;

  // Bytes arriving from the far end.
  void Feed(const QByteArray &bytes) { FInput.append(bytes); }
  qsizetype InputWaiting() const { return FInput.size(); }
  // From now on every operation on the open line fails, as on an unplugged adapter.
  void Vanish() { FVanished = true; }
  // Forgets the call log and the written bytes.
  void ClearRecord();

  bool Open(const QString &path) override;
  void Close() override;
  bool IsOpen() const override { return FOpen; }
  OpenFailure LastOpenFailure() const override { return FLastOpenFailure; }
  bool ApplySettings(const LineSettings &settings) override;
  bool SetDTR(bool level) override;
  bool SetRTS(bool level) override;
  bool Purge(int which) override;
  bool QueueCounts(uint32_t &input, uint32_t &output) override;
  bool ModemStatus(uint32_t &status) override;
  void SetEventMask(uint32_t mask) override;
  int Write(const uint8_t *data, int size) override;
  int Read(uint8_t *buffer, int max) override;

private:
  bool Usable() const { return FOpen && !FVanished; }
  bool FOpen = false;
  bool FVanished = false;
  OpenFailure FLastOpenFailure = OpenFailure::None;
  QByteArray FInput;
};
