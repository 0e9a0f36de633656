/*
 * Implements the simulated meter and the rig that connects a MeterDriver to a ScriptedLine under a
 * ManualClock. FakeMeter holds a flat memory seeded with checksummed configuration blocks. It
 * turns each request frame into timed answer pieces, and its fault counters can withhold or alter
 * those answers. SimRig::Tick moves the clock one millisecond, feeds any due pieces to the line
 * and ticks the driver. It then passes newly written bytes to the meter and queues the answer
 * pieces at absolute due times. Run and RunFor only repeat Tick.
 */
#include "sim_rig.h"

#include "test_util.h"

#include "driver/mbusframe.h"
#include "image/checksums.h"
#include "link/port_list.h"

#include <QFile>

#include <cstring>

namespace {
// Little-endian 32-bit read starting at index i, so bytes 78 56 34 12 give 0x12345678; the caller
// must ensure i + 3 is inside the array.
uint32_t U32At(const QByteArray &b, int i) {
  return uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8 | uint32_t(uint8_t(b[i + 2])) << 16 |
         uint32_t(uint8_t(b[i + 3])) << 24;
}

// Copies the raw bytes of a block into the memory at address, with no bounds check, so address +
// sizeof block must stay within the 0x30000 bytes.
template <class T> void Put(std::vector<uint8_t> &mem, uint32_t address, const T &block) {
  std::memcpy(mem.data() + address, &block, sizeof block);
}
} // namespace

// Fills the image with fixed byte patterns so each block differs from zero and from the others.
// The CRC calls run on the image before any block is copied, so whatever they change reaches
// Memory.
FakeMeter::FakeMeter(bool z8) : Memory(0x30000, 0) {
  ConfigurationImage im{};
  auto *raw = reinterpret_cast<uint8_t *>(&im.MODEL);
  // The uint8_t cast wraps i * 7 + 3 modulo 256.
  for (int i = 0; i < int(sizeof im.MODEL); ++i)
    raw[i] = uint8_t(i * 7 + 3);
  auto *radio = reinterpret_cast<uint8_t *>(&im.RADIO);
  for (int i = 0; i < int(sizeof im.RADIO); ++i)
    radio[i] = uint8_t(i * 5 + 1);
  for (int i = 0; i < 13; ++i)
    im.Z8.DUMMY[i] = uint8_t(0xA0 + i);
  const char *model = z8 ? kModelNameZ8 : kModelNameZ7;
  std::memset(im.MODEL.INFOA._DEV_MODEL, 0, sizeof im.MODEL.INFOA._DEV_MODEL);
  // The model field is a length byte of 8 followed by eight name bytes; zeroing it first keeps any
  // later bytes at zero.
  im.MODEL.INFOA._DEV_MODEL[0] = 8;
  std::memcpy(im.MODEL.INFOA._DEV_MODEL + 1, model, 8);
  const uint8_t fab[4] = {0x21, 0x43, 0x65, 0x87};
  std::memcpy(im.MODEL.INFOA._DEVICE_FAB_NUMBR, fab, 4);
  im.MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG = 0;
  RepairInfoACrcs(&im);
  CheckFlowCalibrationCrc(&im);
  CheckTempCalibrationCrc(&im);
  CheckUserConfigCrc(&im);
  // These are the addresses the command table uses, e.g. 0x1000 for temperature calibration,
  // 0x1058 and 0x1080 for the two meter-settings blocks, and 0x19D8 for the Z8 flow calibration.
  Put(Memory, 0x1000, im.MODEL.TEMPCALIBRATION);
  Put(Memory, 0xFC00, im.MODEL.FLOWCALIBRATION);
  Put(Memory, 0x21000, im.MODEL.USER_CONFIG);
  Put(Memory, 0x1080, im.MODEL.INFOA);
  Put(Memory, 0x1058, im.MODEL.INFOB);
  Put(Memory, 0x20000, im.MODEL.MenuSelections);
  Put(Memory, 0x8000, im.RADIO.RadioConfig);
  Put(Memory, 0x8080, im.RADIO.RadioVIFDIF);
  Put(Memory, 0x8180, im.RADIO.RadioMeterVIFDIF);
  Put(Memory, 0x8280, im.RADIO.FrequencyCorrection);
  Put(Memory, 0x19D8, im.Z8.FlowSupplement);
  const char build[] = "\x08"
                       "20240131";
  std::memcpy(Memory.data() + 0x10041, build, 9);
  // Three 32-bit values in host byte order fill 0x10072 to 0x1007D.
  const uint32_t times[3] = {111, 222, 333};
  std::memcpy(Memory.data() + 0x10072, times, 12);
  Memory[0x10033] = 0;          // normal operation
  Memory[0x10078] = 0;          // no test
  Memory[0x0222D] = 1;          // radio activated
  const uint32_t credits = 500; // optic credits
  std::memcpy(Memory.data() + 0x206, &credits, 4);
}

// Returns a copy of size bytes with no bounds check; Answer clamps size to at least zero before
// calling it.
QByteArray FakeMeter::Block(uint32_t address, int size) const {
  return QByteArray(reinterpret_cast<const char *>(Memory.data() + address), size);
}

void FakeMeter::SetBlock(uint32_t address, const QByteArray &bytes) {
  std::memcpy(Memory.data() + address, bytes.constData(), size_t(bytes.size()));
}

// Writes the same 11-byte length-prefixed field that ReadDeviceModel reads at 0x10F0: "ABC"
// becomes 03 'A' 'B' 'C' and seven zeros. Names longer than 10 bytes are cut by left(11).
void FakeMeter::SetModel(const QByteArray &model) {
  QByteArray field(11, 0);
  field[0] = char(model.size());
  field.replace(1, model.size(), model);
  SetBlock(0x10F0, field.left(11));
}

// Layout is 68 L L 68 C A CI data CS 16, with L = 3 + data size. The checksum is the byte sum from
// C through the last data byte, modulo 256.
QByteArray FakeMeter::LongFrame(uint8_t c, uint8_t a, uint8_t ci, const QByteArray &data) {
  QByteArray f;
  const int l = 3 + int(data.size());
  f.append(char(0x68)).append(char(l)).append(char(l)).append(char(0x68));
  f.append(char(c)).append(char(a)).append(char(ci)).append(data);
  uint8_t cs = 0;
  for (int i = 4; i < f.size(); ++i)
    cs = uint8_t(cs + uint8_t(f[i]));
  f.append(char(cs)).append(char(0x16));
  return f;
}

// The identification number goes first, least significant byte first, so Id 0x12345678 is sent as
// 78 56 34 12.
QByteArray FakeMeter::CurrentDataTelegram() const {
  QByteArray d;
  for (int i = 0; i < 4; ++i)
    d.append(char((Id >> (8 * i)) & 0xFF));
  d.append("\x2D\x2C", 2);                       // manufacturer
  d.append(char(0x01)).append(char(0x04));       // version, medium heat
  d.append(char(0x10)).append(char(0x00));       // access number, status
  d.append("\x00\x00", 2);                       // signature
  d.append(QByteArray::fromHex("0406A0860100")); // energy 100000 Wh
  d.append(QByteArray::fromHex("041300010000")); // volume
  d.append(QByteArray::fromHex("046D1F0B4C31")); // date and time
  return LongFrame(0x08, A, 0x72, d);
}

// Every request is recorded, including silenced ones. Silent is checked before anything else, so a
// silenced request consumes no other fault counter.
QList<FakeMeter::Piece> FakeMeter::Answer(const QByteArray &request) {
  Requests.append(request);
  if (Silent > 0) {
    --Silent;
    return {};
  }
  QByteArray answer;
  const auto *r = reinterpret_cast<const uint8_t *>(request.constData());
  // 0xFE always matches, the own address A matches, and 0xFD matches only after a successful
  // selection by identification number.
  auto addressed = [&](uint8_t a) { return a == 0xFE || a == A || (a == 0xFD && Selected); };
  // Short frame 10 C A CS 16. C 0x40 is the link reset. The mask 0x4F accepts REQ_UD2 with either
  // FCB value, since 0x7B and 0x5B both give 0x4B. Any other short C gets silence.
  if (request.size() == 5 && r[0] == 0x10) {
    const uint8_t c = r[1], a = r[2];
    if (!addressed(a))
      return {};
    if (c == 0x40)
      answer = QByteArray(1, char(0xE5));
    else if ((c & 0x4F) == 0x4B && AckInsteadOfTelegram > 0) {
      --AckInsteadOfTelegram;
      answer = QByteArray(1, char(0xE5));
    } else if ((c & 0x4F) == 0x4B)
      answer = CurrentDataTelegram();
  } else if (request.size() >= 9 && r[0] == 0x68) {
    const uint8_t a = r[5], ci = r[6];
    // Selection ignores the address byte. A wrong Id clears Selected and gets no answer.
    if (ci == 0x52) {
      Selected = U32At(request, 7) == Id;
      if (!Selected)
        return {};
      answer = QByteArray(1, char(0xE5));
    } else if (!addressed(a)) {
      return {};
    } else if (ci == 0xA1) {
      // The byte count is at index 9 and the address at 10. ExtraDataBytes may make the reply
      // longer or shorter, and std::max stops a negative size.
      const int n = r[9];
      const uint32_t addr = U32At(request, 10);
      if (AckInsteadOfData > 0) {
        --AckInsteadOfData;
        answer = QByteArray(1, char(0xE5));
      } else {
        QByteArray data(1, char(0x0F));
        data.append(Block(addr, std::max(0, n + ExtraDataBytes)));
        answer = LongFrame(0x08, A, 0xA1, data);
      }
    } else if (ci == 0xA2) {
      // The data runs from index 13 up to the checksum at index L + 4. A write of three bytes has
      // L = 12, so 12 + 4 - 13 = 3 bytes are stored.
      const uint32_t addr = U32At(request, 9);
      const int l = r[1];
      SetBlock(addr, request.mid(13, l + 4 - 13));
      answer = QByteArray(1, char(0xE5));
    } else {
      answer = QByteArray(1, char(0xE5)); // resets, selections, data sends
    }
  }
  if (answer.isEmpty())
    return {};
  // The byte before the stop byte is the checksum. A lone 0xE5 is never corrupted and does not use
  // up the counter.
  if (BadChecksum > 0 && answer.size() > 1) {
    --BadChecksum;
    answer[answer.size() - 2] = char(answer[answer.size() - 2] ^ 0x55);
  }
  if (NoisyAnswers > 0) {
    --NoisyAnswers;
    answer.prepend(QByteArray::fromHex("0068AA1068"));
  }
  // The first half arrives Latency ms after the send and the second SplitGap ms later. Answers of
  // four bytes or fewer, including 0xE5, are never split.
  if (SplitGap >= 0 && answer.size() > 4) {
    const int half = int(answer.size() / 2);
    return {{Latency, answer.left(half)}, {SplitGap, answer.mid(half)}};
  }
  return {{Latency, answer}};
}

// 2400 baud, 8E1, with address 254 matching FakeMeter's default A.
ComPortConfig SimRig::DefaultConfig() {
  ComPortConfig c;
  c.Baudrate = br_2400;
  c.Bits = bt_8;
  c.StopBit = sb_1;
  c.Parity = pr_Even;
  c.Timeout = 30;
  c.MBusAddr = 254;
  return c;
}

// An empty file stands in for the device node and is registered in PortList. The factory lambda
// keeps a raw pointer to the line, which the driver owns.
SimRig::SimRig(FakeMeter *meter, const ComPortConfig &conf) : Meter(meter) {
  PortPath = FDir.filePath("ttySIM0");
  QFile node(PortPath);
  node.open(QIODevice::WriteOnly);
  node.close();
  PortList().AddDevicePath(PortPath);
  ComPortConfig c = conf;
  c.COM = PortPath;
  Drv = std::make_unique<MeterDriver>(nullptr, QStringLiteral("Optic"), c, true, Clock, [this] {
    auto line = std::make_unique<ScriptedLine>();
    Line = line.get();
    return line;
  });
  Drv->SetProcessEvents(false);
  Drv->Image = &CurrentImage; // the tests look at what the chains read and write there
  ShowChainResults(*Drv);
}

// The driver, and with it the line Line points to, is destroyed before the path is unregistered.
SimRig::~SimRig() {
  Drv.reset();
  PortList().RemoveDevicePath(PortPath);
}

void SimRig::Unplug() {
  QFile::remove(PortPath);
}

// Answers are computed when a frame is captured and delivered on later ticks. With Latency 5, a
// frame sent at t is fed on the first tick where now ≥ t + 5. Due bytes are dropped if the line is
// closed.
void SimRig::Tick() {
  Clock.Advance(1);
  const int64_t now = Clock.NowMs();
  while (!FDue.empty() && FDue.front().At <= now) {
    if (Line->IsOpen())
      Line->Feed(FDue.front().Bytes);
    FDue.pop_front();
  }
  Drv->Tick();
  // All bytes written since the last tick are treated as one frame; FWritten marks how much has
  // already been handed on.
  if (Line->Written.size() > FWritten) {
    const QByteArray frame = Line->Written.mid(FWritten);
    FWritten = Line->Written.size();
    SendTimes.append(Clock.NowMs());
    Sent.append(frame);
    int64_t at = Clock.NowMs();
    // Piece delays add up, so each piece is due relative to the one before it.
    for (const auto &piece : Meter->Answer(frame)) {
      at += piece.Delay;
      FDue.push_back({at, piece.Bytes});
    }
    if (OnSend)
      OnSend(int(Sent.size()) - 1);
  }
}

// Stops after the first tick where the driver is closed and no chain runs. Each tick adds 1 ms, so
// the return value is the number of ticks run.
int64_t SimRig::Run(int64_t limitMs) {
  const int64_t start = Clock.NowMs();
  while (Clock.NowMs() - start < limitMs) {
    Tick();
    if (!Drv->Open() && !Drv->ChainRunning())
      break;
  }
  return Clock.NowMs() - start;
}

void SimRig::RunFor(int64_t ms) {
  for (int64_t i = 0; i < ms; ++i)
    Tick();
}
