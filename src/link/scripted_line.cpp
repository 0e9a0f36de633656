/*
 * Simulates a serial line so the link code can run without hardware. Every call is appended as
 * text to Calls, written bytes gather in Written, and reads are served from the queued bytes in
 * FInput. Public flags such as Busy, FailOpen, FailSettings and ModemReadable decide which calls
 * fail, and most calls refuse when Usable() is false.
 */
#include "link/scripted_line.h"

#include <cstring>

// Resets only the record; open state, settings and queued input stay.
void ScriptedLine::ClearRecord() {
  Calls.clear();
  Written.clear();
  ReadSizes.clear();
}

bool ScriptedLine::Open(const QString &path) {
  Calls << "open " + path;
  // Checked in this order, so with both Busy and FailOpen set the failure is InUse. A failed open
  // leaves the open state and OpenedPath unchanged.
  FLastOpenFailure = Busy        ? OpenFailure::InUse
                     : FailOpen  ? FailOpenAs
                     : FVanished ? OpenFailure::Other
                                 : OpenFailure::None;
  if (FLastOpenFailure != OpenFailure::None)
    return false;
  FOpen = true;
  OpenedPath = path;
  return true;
}

void ScriptedLine::Close() {
  // Logged only when open, so repeated closes record a single "close".
  if (FOpen)
    Calls << "close";
  FOpen = false;
}

bool ScriptedLine::ApplySettings(const LineSettings &s) {
  Calls << QStringLiteral("settings %1 %2 %3 %4")
               .arg(BaudRateText(s.BaudRate), BitsText(s.Bits), StopBitsText(s.StopBits),
                    ParityText(s.Parity));
  // The call is recorded even when refused; a successful apply discards any queued input.
  if (!Usable() || FailSettings)
    return false;
  Settings = s;
  ++SettingsApplied;
  FInput.clear();
  return true;
}

bool ScriptedLine::SetDTR(bool level) {
  Calls << QStringLiteral("dtr %1").arg(int(level));
  if (!Usable())
    return false;
  Dtr = level;
  return true;
}

bool ScriptedLine::SetRTS(bool level) {
  Calls << QStringLiteral("rts %1").arg(int(level));
  if (!Usable())
    return false;
  Rts = level;
  return true;
}

bool ScriptedLine::Purge(int which) {
  QString call = "purge";
  if (which & prgRx)
    call += " rx";
  if (which & prgTx)
    call += " tx";
  Calls << call;
  if (!Usable())
    return false;
  // Only the receive side has a queue here; a transmit purge is just recorded.
  if (which & prgRx)
    FInput.clear();
  return true;
}

bool ScriptedLine::QueueCounts(uint32_t &input, uint32_t &output) {
  input = output = 0;
  if (!Usable())
    return false;
  input = uint32_t(FInput.size());
  output = OutQueue;
  return true;
}

bool ScriptedLine::ModemStatus(uint32_t &status) {
  status = 0;
  if (!Usable() || !ModemReadable)
    return false;
  status = Modem;
  return true;
}

void ScriptedLine::SetEventMask(uint32_t mask) {
  Calls << QStringLiteral("mask 0x%1").arg(mask, 0, 16);
}

int ScriptedLine::Write(const uint8_t *data, int size) {
  // Logged before the checks, so refused writes appear in Calls too.
  Calls << QStringLiteral("write %1").arg(size);
  if (!Usable() || size < 0)
    return -1;
  Written.append(reinterpret_cast<const char *>(data), size);
  return size;
}

int ScriptedLine::Read(uint8_t *buffer, int max) {
  if (!Usable() || max < 0)
    return -1;
  const int n = int(qMin<qsizetype>(max, FInput.size()));
  if (n > 0) {
    std::memcpy(buffer, FInput.constData(), size_t(n));
    FInput.remove(0, n);
    // Records the requested size, not the bytes delivered, and only when some data was read; an
    // empty queue returns 0 and records nothing.
    ReadSizes << max;
  }
  return n;
}
