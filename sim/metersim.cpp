/*
 * Runs one or more simulated meters behind the master side of a pseudo-terminal. OnReadable drains
 * the master into FStream, and each complete frame goes to HandleFrame, which checks the fault
 * list, lets every meter answer through HandleOnLine, alters the answer as the faults ask, and
 * queues it in FPacer at the latency-adjusted start time. Arm keeps the single-shot timer set to
 * the next due byte, and OnTick writes due bytes, keeps what the pty refuses in FPendingWrite, and
 * walks FInFlight to fill in per-frame latency and duration. A signal handler may Close the
 * simulator, so loops check IsOpen again after emitting.
 */
#include "metersim.h"

#include "core/atomic_file.h"
#include "buscollision.h"

#include "driver/mbusframe.h"
#include "image/config_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

MeterSim::MeterSim(const MeterSimOptions &options, QObject *parent, ClockSource &clock)
    : QObject(parent), FOptions(options), FClock(clock), FDevice(options.Model, clock), FPacer(options.Baud) {
  // FFaults must be filled before the SetUpMeter calls, since SetUpMeter applies the BadModel,
  // SlowReset and BadBlock entries from it.
  FFaults = options.Faults;
  SetUpMeter(FDevice, 0);
  for (int i = 1; i < options.Meters; ++i) {
    FOtherMeters.push_back(std::make_unique<MeterDevice>(options.Model, clock));
    SetUpMeter(*FOtherMeters.back(), i);
  }
  // A precise single-shot timer lets each tick target one due time, which Arm recomputes after
  // every tick.
  FTimer.setSingleShot(true);
  FTimer.setTimerType(Qt::PreciseTimer);
  connect(&FTimer, &QTimer::timeout, this, &MeterSim::OnTick);
}

// Splits the value into bytes, lowest first, for BcdNumber, adds n, and re-encodes it. Example:
// 0x00000099 plus 1 gives 100, returned as 0x00000100; 99999999 plus 1 gives nothing, as does a
// value BcdNumber cannot decode.
std::optional<uint32_t> BcdAdd(uint32_t bcd, int n) {
  const uint8_t bytes[4] = {uint8_t(bcd), uint8_t(bcd >> 8), uint8_t(bcd >> 16), uint8_t(bcd >> 24)};
  const std::optional<int64_t> value = mbus::BcdNumber(bytes, 4, false);
  if (!value || *value + n < 0 || *value + n > 99999999)
    return std::nullopt;
  return uint32_t(mbus::IntToBcd(uint64_t(*value + n), 8));
}

// Order matters: the image comes first, then the explicit address and mode override it, then the
// faults, and last the per-index offsets, which build on the address already set.
void MeterSim::SetUpMeter(MeterDevice &device, int index) {
  if (FOptions.Image)
    device.LoadImage(*FOptions.Image);
  if (FOptions.Address)
    device.SetPrimaryAddress(*FOptions.Address);
  if (FOptions.Mode)
    device.SetMode(*FOptions.Mode);
  for (const SimFault &f : FFaults) {
    if (f.Kind == SimFault::BadModel)
      device.SetModelName(QByteArrayLiteral("9ZROKLEZ"));
    if (f.Kind == SimFault::SlowReset)
      device.SetResetDelayMs(MeterDevice::SlowResetMs);
    if (f.Kind == SimFault::BadBlock)
      device.SpoilChecksum(SealedBlock(std::clamp(f.N, 0, int(kSealedBlockNames.size()) - 1)));
  }
  if (index > 0) {
    // The offset adds to the address already set, e.g. --address 10 gives meter 3 the address 13;
    // the uint8_t cast would wrap past 255, which the command line prevents by checking against
    // 250.
    device.SetPrimaryAddress(uint8_t(device.Identity().Address + index));
    // The command line keeps the numbers in range; beyond it the first meter's number is kept.
    device.SetIdentificationNumber(BcdAdd(device.Identity().IdBcd, index).value_or(device.Identity().IdBcd));
  }
}

// With a single meter its reply, including an empty one, passes through unchanged. Otherwise every
// meter handles the frame, even when only one answers, so that each meter's state follows the
// frame.
MeterDevice::Reply MeterSim::HandleOnLine(const QByteArray &frame) {
  MeterDevice::Reply first = FDevice.Handle(frame);
  if (FOtherMeters.empty())
    return first;
  QList<BusAnswer> answers;
  int extraDelayMs = 0;
  auto take = [&](const MeterDevice::Reply &r, int index) {
    if (r.Bytes.isEmpty())
      return;
    answers.append({r.Bytes, BusSkewBits(index)});
    // The reply is delayed by the largest extra delay among the meters that answer.
    extraDelayMs = std::max(extraDelayMs, r.ExtraDelayMs);
  };
  take(first, 0);
  for (size_t i = 0; i < FOtherMeters.size(); ++i)
    take(FOtherMeters[i]->Handle(frame), int(i + 1));
  if (answers.isEmpty())
    return {};
  if (answers.size() == 1)
    return {answers.front().Bytes, extraDelayMs};
  // The earliest answer sets the time the line starts to carry bits.
  const int earliest =
      std::min_element(answers.begin(), answers.end(), [](const BusAnswer &a, const BusAnswer &b) {
        return a.DelayBits < b.DelayBits;
      })->DelayBits;
  for (BusAnswer &a : answers)
    a.DelayBits -= earliest;
  return {CollideOnBus(answers), extraDelayMs};
}

MeterSim::~MeterSim() {
  Close();
}

// Any failing step goes through fail, which records strerror(errno) and calls Close, so a
// half-opened pty never stays open.
bool MeterSim::Open(QString *error) {
  if (IsOpen())
    return true;
  auto fail = [&](const char *what) {
    if (error)
      *error =
          QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    Close();
    return false;
  };
  FMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (FMaster < 0)
    return fail("posix_openpt");
  // The master is non-blocking because OnReadable reads until EAGAIN and OnTick stops on a full
  // pty instead of waiting.
  if (fcntl(FMaster, F_SETFD, FD_CLOEXEC) != 0 || fcntl(FMaster, F_SETFL, O_NONBLOCK) != 0)
    return fail("fcntl");
  if (grantpt(FMaster) != 0)
    return fail("grantpt");
  if (unlockpt(FMaster) != 0)
    return fail("unlockpt");
  char name[256];
  if (ptsname_r(FMaster, name, sizeof name) != 0)
    return fail("ptsname_r");
  // The keeper descriptor stays open for the simulator's lifetime, so a client that closes its
  // port does not make the master see a hang-up.
  FSlaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (FSlaveKeeper < 0)
    return fail("open slave");
  termios t{};
  if (tcgetattr(FSlaveKeeper, &t) != 0)
    return fail("tcgetattr");
  // Raw mode turns off echo and line editing, so frame bytes cross the pty unchanged.
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(FSlaveKeeper, TCSANOW, &t) != 0)
    return fail("tcsetattr");
  FSlavePath = QString::fromLocal8Bit(name);
  // FOpenedMs is the zero point for the ReceivedMs, LatencyMs and DurationMs stored in FStats.
  FOpenedMs = FClock.NowMs();
  FNotifier = std::make_unique<QSocketNotifier>(FMaster, QSocketNotifier::Read);
  connect(FNotifier.get(), &QSocketNotifier::activated, this, &MeterSim::OnReadable);
  return true;
}

void MeterSim::Close() {
  // The notifier goes before the descriptor it watches is closed. FStats and FFaults are not
  // reset, so their counts carry over to a later Open.
  FNotifier.reset();
  FTimer.stop();
  if (FMaster >= 0)
    ::close(FMaster);
  if (FSlaveKeeper >= 0)
    ::close(FSlaveKeeper);
  FMaster = FSlaveKeeper = -1;
  FSlavePath.clear();
  FPacer.Clear();
  FPendingWrite.clear();
  FInFlight.clear();
  FInFlightSent = 0;
  FStream.Reset();
}

void MeterSim::OnReadable() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(FMaster, buf, sizeof buf);
    if (n > 0) {
      const int64_t now = FClock.NowMs();
      // A partial frame is discarded when more than InterFrameResetMs passed since the last byte.
      // Example: last byte at 1000 ms and the next at 1150 ms; the new byte then starts a fresh
      // frame.
      if (FStream.HasPartial() && now - FLastRxMs > InterFrameResetMs)
        FStream.Reset();
      FLastRxMs = now;
      FStats.BytesReceived += n;
      FStream.Feed(QByteArrayView(buf, n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break; // EAGAIN: all read. EIO cannot happen while the keeper holds the slave open.
  }
  // Frames are handled only after the read loop, and only while open, since HandleFrame or a slot
  // may close the pty midway.
  while (IsOpen()) {
    const std::optional<QByteArray> frame = FStream.Next();
    if (!frame)
      break;
    HandleFrame(*frame);
  }
}

// Only the first fault of the kind counts. With value, N is reported and nothing is used up.
// Without it, N 0 means used up, N above 0 is counted down and N below 0 always applies. Example:
// noanswer:2 applies to two frames and then no more.
bool MeterSim::UseFault(SimFault::Type kind, int *value) {
  for (SimFault &f : FFaults) {
    if (f.Kind != kind)
      continue;
    if (value) {
      *value = f.N;
      return true;
    }
    if (f.N == 0)
      return false;
    if (f.N > 0)
      --f.N;
    return true;
  }
  return false;
}

void MeterSim::HandleFrame(const QByteArray &frame) {
  const int64_t now = FClock.NowMs();
  ++FStats.Frames;
  int timing = -1;
  // Timings are kept for the first MaxTimings frames only; later frames keep timing at -1 and
  // touch only the counters.
  if (FStats.PerFrame.size() < SimStats::MaxTimings) {
    SimStats::FrameTiming t;
    t.ReceivedMs = now - FOpenedMs;
    t.Request = frame;
    FStats.PerFrame.append(t);
    timing = int(FStats.PerFrame.size() - 1);
  }
  emit FrameReceived(frame);
  if (!IsOpen())
    return;
  int vanishAt = 0;
  // Vanish compares its number with the frame count, so vanish:3 closes the pty when the third
  // frame arrives, before that frame is answered.
  if (UseFault(SimFault::Vanish, &vanishAt) && FStats.Frames >= vanishAt) {
    Close();
    emit Vanished();
    return;
  }
  // The meters handle the frame before NoAnswer is checked, so a suppressed answer still leaves
  // the meters' state changed by the request.
  const MeterDevice::Reply reply = HandleOnLine(frame);
  if (UseFault(SimFault::NoAnswer))
    return;
  if (reply.Bytes.isEmpty())
    return;
  QByteArray bytes = reply.Bytes;
  const bool longFrame = bytes.size() > 1 && uint8_t(bytes[0]) == mbus::LongStart;
  // The else-if uses at most one of E5Data and BadCrc per answer; E5Data wins, and BadCrc's count
  // is not used while it applies. BadCrc changes the second-to-last byte, which in a long frame is
  // the checksum before the stop byte.
  if (longFrame && UseFault(SimFault::E5Data))
    bytes = QByteArray(1, char(mbus::Ack));
  else if (longFrame && UseFault(SimFault::BadCrc))
    bytes[bytes.size() - 2] = char(uint8_t(bytes[bytes.size() - 2]) + 1);
  if (UseFault(SimFault::Noise))
    bytes.prepend(QByteArray("\x00\x2A\x55", 3));
  // AnswerBytes counts the answer as sent, noise bytes included.
  if (timing >= 0)
    FStats.PerFrame[timing].AnswerBytes = int(bytes.size());
  int gapMs = 0;
  const int64_t start = now + FOptions.LatencyMs + reply.ExtraDelayMs;
  // The second half starts once the first half's line time has passed, plus 1 ms and the gap.
  // Example: ByteMs 4.58 and half 10 give start + 45 + 1 + gapMs. A one-byte answer is never
  // split.
  if (UseFault(SimFault::Gap, &gapMs) && bytes.size() > 1) {
    const qsizetype half = bytes.size() / 2;
    FPacer.Queue(bytes.left(half), start);
    FPacer.Queue(bytes.mid(half), start + int64_t(FPacer.ByteMs() * double(half)) + 1 + gapMs);
  } else {
    FPacer.Queue(bytes, start);
  }
  // FInFlight keeps the answers in the order they were queued in FPacer, which OnTick relies on to
  // assign written bytes.
  FInFlight.append({bytes, timing});
  Arm();
}

QByteArray MeterSim::StatsJson() const {
  QJsonObject o;
  o[QStringLiteral("bytesReceived")] = double(FStats.BytesReceived);
  o[QStringLiteral("bytesSent")] = double(FStats.BytesSent);
  o[QStringLiteral("frames")] = FStats.Frames;
  o[QStringLiteral("answers")] = FStats.Answers;
  o[QStringLiteral("totalLatencyMs")] = double(FStats.TotalLatencyMs);
  o[QStringLiteral("baud")] = FOptions.Baud;
  QJsonArray frames;
  for (const SimStats::FrameTiming &t : FStats.PerFrame) {
    QJsonObject f;
    f[QStringLiteral("receivedMs")] = double(t.ReceivedMs);
    f[QStringLiteral("request")] = QString::fromLatin1(t.Request.toHex(' ').toUpper());
    f[QStringLiteral("answerBytes")] = t.AnswerBytes;
    f[QStringLiteral("latencyMs")] = double(t.LatencyMs);
    f[QStringLiteral("durationMs")] = double(t.DurationMs);
    frames.append(f);
  }
  o[QStringLiteral("perFrame")] = frames;
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool MeterSim::WriteStats(const QString &fileName, QString *error) const {
  QString why;
  if (!WriteFileAtomically(fileName, StatsJson(), &why)) {
    if (error)
      *error = QStringLiteral("cannot write %1: %2").arg(fileName, why);
    return false;
  }
  return true;
}

bool MeterSim::WriteState(const QString &fileName, QString *error) const {
  // The image is copied because this const method cannot hand a pointer to the device's own image
  // to StoreDeviceConfiguration.
  ConfigurationImage image = FDevice.Image();
  return StoreDeviceConfiguration(fileName, &image, image.UTCIndex, QString::number(image.BatteryLifeTime), error);
}

void MeterSim::OnTick() {
  if (!IsOpen())
    return;
  // Bytes the pty refused earlier stay ahead of the newly due ones, so the line order is kept.
  FPendingWrite.append(FPacer.TakeDue(FClock.NowMs()));
  while (!FPendingWrite.isEmpty()) {
    const ssize_t n = ::write(FMaster, FPendingWrite.constData(), size_t(FPendingWrite.size()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break; // the pty is full: try again on the next tick
    FPendingWrite.remove(0, n);
    FStats.BytesSent += n;
    const int64_t now = FClock.NowMs();
    qsizetype written = n;
    // Written bytes are assigned to the queued answers in order. Example: answers of 5 and 3 bytes
    // and a write of 6 finish the first and leave 1 byte of the second sent. Latency is taken when
    // an answer's first byte is written, duration when its last one is.
    while (written > 0 && !FInFlight.isEmpty()) {
      InFlight &head = FInFlight.front();
      SimStats::FrameTiming *t = head.Timing >= 0 ? &FStats.PerFrame[head.Timing] : nullptr;
      if (FInFlightSent == 0 && t)
        t->LatencyMs = now - FOpenedMs - t->ReceivedMs;
      const qsizetype take = std::min(written, head.Bytes.size() - FInFlightSent);
      FInFlightSent += take;
      written -= take;
      if (FInFlightSent == head.Bytes.size()) {
        if (t) {
          t->DurationMs = now - FOpenedMs - t->ReceivedMs - t->LatencyMs;
          FStats.TotalLatencyMs += t->LatencyMs;
        }
        ++FStats.Answers;
        const QByteArray done = head.Bytes;
        FInFlight.removeFirst();
        FInFlightSent = 0;
        emit AnswerSent(done);
        // A slot of AnswerSent may have closed the pty, so no further writes or Arm follow.
        if (!IsOpen())
          return;
      }
    }
  }
  Arm();
}

void MeterSim::Arm() {
  if (!IsOpen())
    return;
  if (!FPendingWrite.isEmpty()) {
    // Bytes waiting on a full pty are retried every millisecond, since no write-ready notifier
    // watches the master.
    FTimer.start(1);
    return;
  }
  const std::optional<int64_t> next = FPacer.NextDueMs();
  if (!next) {
    FTimer.stop();
    return;
  }
  // A due time already past gives a zero interval, so the tick runs on the next event-loop pass.
  FTimer.start(int(std::max<int64_t>(0, *next - FClock.NowMs())));
}
