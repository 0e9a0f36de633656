// The simulated meter's configuration: its blocks read back as the configuration read does, checked
// with the image library's block checks; configuration files served and written back; the
// badblock fault; the meter's own changes to its blocks.

#include "driver/mbusframe.h"
#include "image/checksums.h"
#include "image/config_files.h"
#include "meterdevice.h"
#include "metersim.h"
#include "simoptions.h"
#include "test_util.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Where the read puts what the meter holds (written out here on purpose, not taken from the
// simulator's own table).
struct ImagePlace {
  uint32_t Address;
  int Size;
  size_t Offset;
  bool Z8Only;
};
const ImagePlace kPlaces[] = {
    {0x01000, 88, offsetof(ConfigurationImage, MODEL.TEMPCALIBRATION), false},
    {0x0FC00, 486, offsetof(ConfigurationImage, MODEL.FLOWCALIBRATION), false},
    {0x019D8, 13, offsetof(ConfigurationImage, Z8), true},
    {0x21000, 26, offsetof(ConfigurationImage, MODEL.USER_CONFIG), false},
    {0x01080, 128, offsetof(ConfigurationImage, MODEL.INFOA), false},
    {0x01058, 24, offsetof(ConfigurationImage, MODEL.INFOB), false},
    {0x20000, 192, offsetof(ConfigurationImage, MODEL.MenuSelections), false},
    {0x10072, 12, offsetof(ConfigurationImage, CorrectionTime1), false},
    {0x08000, 52, offsetof(ConfigurationImage, RADIO.RadioConfig), false},
    {0x08080, 256, offsetof(ConfigurationImage, RADIO.RadioVIFDIF), false},
    {0x08180, 256, offsetof(ConfigurationImage, RADIO.RadioMeterVIFDIF), false},
    {0x08280, 2, offsetof(ConfigurationImage, RADIO.FrequencyCorrection), false},
};

QString H(const QByteArray &b) {
  return QString::fromLatin1(b.toHex(' ').toUpper());
}

uint8_t *Bytes(ConfigurationImage &image) {
  return reinterpret_cast<uint8_t *>(&image);
}
const uint8_t *Bytes(const ConfigurationImage &image) {
  return reinterpret_cast<const uint8_t *>(&image);
}

// `count` bytes from `address` through memory-read frames of at most 64 bytes, as the driver asks.
QByteArray ReadMemory(MeterDevice &meter, uint32_t address, int count) {
  QByteArray out;
  while (out.size() < count) {
    const int n = std::min<int>(64, count - int(out.size()));
    const QByteArray answer =
        meter.Handle(BuildReadMemory(0xFE, 0, uint8_t(n), address + uint32_t(out.size()))).Bytes;
    ReceiveBuffer rb;
    rb.Append(answer);
    const AnswerFrame a = rb.FindAnswer();
    if (a.Kind != AnswerFrame::LongFrame || a.FrameLength() != answer.size())
      return {};
    const QByteArray data = rb.MemoryData(a);
    if (data.size() != n)
      return {};
    out += data;
  }
  return out;
}

// The image a configuration read of `meter` gives: model, build time, every block.
ConfigurationImage ReadLikeTheTool(MeterDevice &meter) {
  ConfigurationImage image;
  ClearConfigImage(image);
  const QByteArray model = ReadMemory(meter, 0x010F0, 11);
  const QByteArray name = model.mid(1, uint8_t(model[0]));
  std::memcpy(image.DeviceName, name.constData(), size_t(std::min<qsizetype>(name.size(), 8)));
  image.DEVICE_MODELS = name == "7ZROKLEZ" ? modelKUVRA : name == "8ZROKLEZ" ? modelZ8 : modelUnknown;
  const QByteArray build = ReadMemory(meter, 0x10041, 10);
  std::memcpy(image.BuildTime, build.constData() + 1, size_t(std::min<int>(uint8_t(build[0]), 9)));
  for (const ImagePlace &p : kPlaces) {
    if (p.Z8Only && image.DEVICE_MODELS != modelZ8)
      continue;
    const QByteArray block = ReadMemory(meter, p.Address, p.Size);
    EXPECT_EQ(block.size(), p.Size) << p.Address;
    std::memcpy(Bytes(image) + p.Offset, block.constData(), size_t(block.size()));
  }
  image.DataExists = image.RFExists = 1;
  return image;
}

// The messages of the block checks on `image`.
QStringList CheckMessages(ConfigurationImage image) {
  Notices problems;
  CheckConfigCrcs(&image, &problems, CrcPurpose::AfterRead);
  QStringList texts;
  for (const Notice &m : problems)
    texts << m.Text;
  return texts;
}

QByteArray FileBytes(const QString &name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SimImage, BlocksOfBothModelsPassTheBlockChecks) {
  for (const MeterModel model : {MeterModel::Z7, MeterModel::Z8}) {
    const bool z8 = model == MeterModel::Z8;
    SCOPED_TRACE(z8 ? "Z8" : "Z7");
    ManualClock clock;
    MeterDevice meter(model, clock);
    const ConfigurationImage read = ReadLikeTheTool(meter);
    EXPECT_EQ(read.DEVICE_MODELS, z8 ? modelZ8 : modelKUVRA);
    EXPECT_STREQ(read.BuildTime, "241105093");
    EXPECT_EQ(CheckMessages(read), QStringList()) << "every block checksum right";

    // The values are those of a configured meter, and the link shows the same identity.
    const InfoABlock &a = read.MODEL.INFOA;
    EXPECT_NE(DeviceFabNumber(read), 0u);
    EXPECT_EQ(uint32_t(a._BATTERY_LIFETIME), 10u * 31536000u);
    EXPECT_GT(uint32_t(a._BATTERY_LIFETIME), meter.Memory().Le32(meteraddr::BatteryTime));
    EXPECT_EQ(a._PIO1_VIF[0], 0x13);
    EXPECT_NE(read.MODEL.MenuSelections[0][11], 0);
    // The radio telegrams in the configurator's own layout: headers, then 11-byte blocks.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(read.RADIO.RadioVIFDIF.VIFDIF), 2),
              QByteArray("\x04\x6D"));
    EXPECT_EQ(read.RADIO.RadioMeterVIFDIF.VIFDIF[0], 0x07);
    EXPECT_EQ(uint32_t(read.RADIO.RadioConfig.Selects[0]), 0x221u);
    EXPECT_GT(uint32_t(read.CorrectionTime1), 0u);
    EXPECT_GT(float(read.MODEL.FLOWCALIBRATION._DEVICE_CFG.FLOW_QP), 0.0f);
    EXPECT_EQ(read.Z8.FlowSupplement.UG_start != 0, z8) << "the supplement only on a Z8";
    meter.Handle(BuildApplicationReset(0xFE));
    const QByteArray telegram = meter.Handle(BuildRequestData(0x7B, 0xFE)).Bytes;
    ASSERT_GT(telegram.size(), 21);
    EXPECT_EQ(telegram.mid(7, 4), QByteArray(reinterpret_cast<const char *>(a._STORED_DEVICE_ID), 4));
    EXPECT_EQ(uint8_t(telegram[11]), read.MODEL.INFOB._MANUF_LSB);
    EXPECT_EQ(uint8_t(telegram[12]), read.MODEL.INFOB._MANUF_MSB);
    EXPECT_EQ(uint8_t(telegram[14]), a._DEV_MEDIUM);
    EXPECT_EQ(uint8_t(telegram[5]), a._STORED_A1_FIELD);

    // What the tool reads is what the meter says its image is.
    const ConfigurationImage image = meter.Image();
    EXPECT_EQ(std::memcmp(Bytes(image), Bytes(read), offsetof(ConfigurationImage, StoredRecData)), 0);
    EXPECT_EQ(std::memcmp(&image.Z8, &read.Z8, 13), 0);
  }
}

TEST(SimImage, CheckedWithoutTheOverlappingItemsDisturbingEachOther) {
  // The correction times span the credits and the test-mode byte, which keep their own values.
  ManualClock clock;
  MeterDevice meter(MeterModel::Z7, clock);
  const QByteArray times = ReadMemory(meter, meteraddr::CorrectionTimes, 12);
  EXPECT_EQ(H(meter.Handle(BuildWriteMemory(0xFE, 0, meteraddr::TestModeByte, Hex("40"))).Bytes), "E5");
  EXPECT_EQ(ReadMemory(meter, meteraddr::CorrectionTimes, 12), times);
  EXPECT_EQ(ReadMemory(meter, meteraddr::TestModeByte, 1), Hex("40"));
  EXPECT_EQ(ReadMemory(meter, meteraddr::CreditsMBus2, 4), Hex("F4 01 00 00")); // 500
  EXPECT_EQ(ReadMemory(meter, meteraddr::CreditsRadio, 4), Hex("D0 07 00 00")); // 2000
  EXPECT_EQ(ReadMemory(meter, meteraddr::RadioActivated, 1), Hex("01"));
}

TEST(SimImage, ServesAFileAndWritesItBackUnchanged) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A Z8 configuration that differs from the simulator's own in the identity and the PC-side
  // fields.
  ConfigurationImage file = DefaultMeterImage(MeterModel::Z8);
  const uint8_t serial[4] = {0x21, 0x43, 0x65, 0x87}, id[4] = {0x44, 0x33, 0x22, 0x11};
  std::memcpy(file.MODEL.INFOA._DEVICE_FAB_NUMBR, serial, 4);
  std::memcpy(file.MODEL.INFOA._STORED_DEVICE_ID, id, 4);
  file.MODEL.INFOA._STORED_A1_FIELD = 9;
  file.MODEL.INFOB._Slenkstis = 55;
  file.Version = 5;
  file.DevicePCBNumber = 4711;
  file.StoredRecData[0][0] = 0x68;
  file.RFExists = 0;
  RepairInfoACrcs(&file);
  const QString in = dir.filePath("in.defaultConfig");
  ASSERT_TRUE(StoreDeviceConfiguration(in, &file, 3, "12"));

  QString error;
  const auto cmd =
      ParseSimCommandLine({"z7-meter-sim", "--image", in, "--state-out", dir.filePath("x")}, &error);
  ASSERT_TRUE(cmd) << error.toStdString();
  EXPECT_EQ(cmd->StateOutFile, dir.filePath("x"));
  EXPECT_EQ(cmd->Options.Model, MeterModel::Z8) << "the model comes from the file";
  MeterSim sim(cmd->Options);
  MeterDevice &meter = sim.Device();

  const ConfigurationImage read = ReadLikeTheTool(meter);
  EXPECT_EQ(read.DEVICE_MODELS, modelZ8);
  EXPECT_EQ(std::memcmp(&read.MODEL, &file.MODEL, sizeof file.MODEL), 0);
  EXPECT_EQ(std::memcmp(&read.RADIO, &file.RADIO, sizeof file.RADIO), 0);
  EXPECT_EQ(std::memcmp(&read.Z8, &file.Z8, 13), 0);
  EXPECT_EQ(H(meter.Handle(BuildLinkReset(9)).Bytes), "E5") << "the primary address of the file";
  meter.Handle(BuildApplicationReset(9));
  EXPECT_EQ(H(meter.Handle(BuildRequestData(0x7B, 9)).Bytes.mid(7, 4)), "44 33 22 11");

  const QString out = dir.filePath("out.defaultConfig");
  ASSERT_TRUE(sim.WriteState(out));
  EXPECT_EQ(FileBytes(out), FileBytes(in)) << "nothing written: the same file";

  // A write of INFOB changes exactly that byte of the file (and its file checksum).
  QByteArray infoB = ReadMemory(meter, 0x01058, 24);
  infoB[1] = char(56);
  EXPECT_EQ(H(meter.Handle(BuildWriteMemory(0xFE, 0, 0x01058, infoB)).Bytes), "E5");
  ASSERT_TRUE(sim.WriteState(out));
  ConfigurationImage after;
  ASSERT_EQ(LoadConfiguration(out, &after), lrOK);
  QList<int> changed;
  for (int i = 0; i < kFileCrcSpan; ++i)
    if (Bytes(after)[i] != Bytes(file)[i])
      changed << i;
  EXPECT_EQ(changed, QList<int>{int(offsetof(ConfigurationImage, MODEL.INFOB._Slenkstis))});
  EXPECT_EQ(after.UTCIndex, 3);

  // A Z7 configuration leaves nothing at the Z8 supplement's address.
  meter.LoadImage(DefaultMeterImage(MeterModel::Z7));
  EXPECT_EQ(ReadMemory(meter, 0x019D8, 13), QByteArray(13, '\0'));
  EXPECT_EQ(int32_t(after.BatteryLifeTime), 12);
}

TEST(SimImage, ImageOptionErrors) {
  QTemporaryDir dir;
  ConfigurationImage file = DefaultMeterImage(MeterModel::Z7);
  const QString good = dir.filePath("good");
  ASSERT_TRUE(StoreDeviceConfiguration(good, &file, 2, "10"));
  QByteArray bytes = FileBytes(good);
  bytes[100] = char(bytes[100] ^ 1);
  ConfigurationImage old = file;
  old.DEVICE_MODELS = modelPLV06;
  const QString oldLayout = dir.filePath("old");
  ASSERT_TRUE(StoreDeviceConfiguration(oldLayout, &old, 2, "10"));
  const QString bad = dir.filePath("bad");
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();

  struct Case {
    QStringList Args;
    const char *Error;
  };
  const Case cases[] = {
      {{"--image", bad}, "Bad file CRC"},
      {{"--image", dir.filePath("none")}, "File not exists"},
      {{"--image", oldLayout}, "older model"},
      {{"--image", good, "--model", "Z8"}, "exclude each other"},
      {{"--fault", "badblock:radio"}, "the block is"},
  };
  for (const Case &c : cases) {
    QString error;
    EXPECT_FALSE(ParseSimCommandLine(QStringList{"z7-meter-sim"} + c.Args, &error)) << c.Error;
    EXPECT_TRUE(error.contains(c.Error)) << error.toStdString();
  }
}

TEST(SimImage, BadBlockSpoilsExactlyTheNamedBlock) {
  struct Case {
    const char *Fault;
    const char *Message;
  };
  const Case cases[] = {
      {"badblock", "Incorrect flow factors CRC"},
      {"badblock:flowcalibration", "Incorrect flow factors CRC"},
      {"badblock:tempcalibration", "Wrong temperature coefficients CRC"},
      {"badblock:userconfig", "Bad user config CRC"},
      {"badblock:INFOA", "Bad INFOA CRC[full]"},
  };
  for (const Case &c : cases) {
    QString error;
    const auto cmd = ParseSimCommandLine({"z7-meter-sim", "--model", "Z8", "--fault", c.Fault}, &error);
    ASSERT_TRUE(cmd) << error.toStdString();
    MeterSim sim(cmd->Options);
    EXPECT_EQ(CheckMessages(ReadLikeTheTool(sim.Device())), QStringList{c.Message}) << c.Fault;
  }
  // The unknown model name leaves the blocks sound.
  MeterSimOptions o;
  o.Faults = {{SimFault::BadModel, -1}};
  MeterSim sim(o);
  ConfigurationImage read = ReadLikeTheTool(sim.Device());
  EXPECT_EQ(read.DEVICE_MODELS, modelUnknown);
  EXPECT_FALSE(RepairInfoACrcs(&read));
}

TEST(SimImage, TheMeterKeepsItsOwnChangesSealed) {
  ManualClock clock(5000);
  MeterDevice meter(MeterModel::Z7, clock);
  meter.SetMeterTime(QDateTime(QDate(2026, 2, 1), QTime(12, 0)));
  auto write = [&](uint32_t a, const QByteArray &bytes) {
    return H(meter.Handle(BuildWriteMemory(0xFE, 0, a, bytes)).Bytes);
  };
  // Transport mode on and off by the word alone: USER_CONFIG stays consistent.
  EXPECT_EQ(write(meteraddr::TransportWord, Hex("01 80")), "E5");
  EXPECT_EQ(CheckMessages(ReadLikeTheTool(meter)), QStringList());
  EXPECT_EQ(uint16_t(meter.Image().MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG), 0x8001);
  EXPECT_EQ(write(meteraddr::TransportWord, Hex("00 00")), "E5");
  EXPECT_EQ(CheckMessages(ReadLikeTheTool(meter)), QStringList());

  // Identification number and primary address by data send: stored in INFOA, checksums renewed.
  EXPECT_EQ(H(meter.Handle(BuildSetDeviceId(0xFE, 0x55667788)).Bytes), "E5");
  EXPECT_EQ(H(meter.Handle(BuildSetMBusAddress(0xFE, 17)).Bytes), "E5");
  const ConfigurationImage read = ReadLikeTheTool(meter);
  EXPECT_EQ(H(QByteArray(reinterpret_cast<const char *>(read.MODEL.INFOA._STORED_DEVICE_ID), 4)),
            "88 77 66 55");
  EXPECT_EQ(read.MODEL.INFOA._STORED_A1_FIELD, 17);
  EXPECT_EQ(CheckMessages(read), QStringList());

  // A block written by the master keeps the checksum the master sent, right or wrong.
  EXPECT_EQ(write(0x21000, QByteArray(26, '\0')), "E5");
  EXPECT_EQ(CheckMessages(ReadLikeTheTool(meter)), QStringList{"Bad user config CRC"});
}

TEST(SimImage, FieldsWrittenInsideUserConfigWithoutItsChecksumAreSealedByTheMeter) {
  // The master writes single USER_CONFIG fields (the clock calibration of "Correct clock", the
  // transport word) without a checksum; the meter renews it. A write that brings the checksum word
  // keeps what the master sent.
  struct Case {
    const char *Name;
    uint32_t Address;
    const char *Bytes;
    bool Sealed; // the read that follows finds the block's checksum right
  } cases[] = {
      {"clock calibration -7 ppm", 0x21012, "07 00", true},
      {"clock calibration +255 ppm", 0x21012, "FF 01", true},
      {"first byte of the block", 0x21000, "5A", true},
      {"last field byte", 0x21017, "33", true},
      {"fields and a wrong checksum", 0x21016, "11 22 00 00", false},
      {"a wrong checksum alone", 0x21018, "00 00", false},
      {"the whole block with a wrong checksum", 0x21000, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                                         "00 00 00 00 00 00 00 00",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    ManualClock clock(5000);
    MeterDevice meter(MeterModel::Z7, clock);
    EXPECT_EQ(H(meter.Handle(BuildWriteMemory(0xFE, 0, c.Address, Hex(c.Bytes))).Bytes), "E5");
    const ConfigurationImage read = ReadLikeTheTool(meter);
    const QByteArray block(reinterpret_cast<const char *>(&read.MODEL.USER_CONFIG), 26);
    EXPECT_EQ(block.mid(int(c.Address - 0x21000), Hex(c.Bytes).size()), Hex(c.Bytes)) << "the write took";
    EXPECT_EQ(CheckMessages(read), c.Sealed ? QStringList() : QStringList{"Bad user config CRC"});
  }
}

TEST(SimImage, CorrectionTimesStampTheModeOfAConfiguration) {
  struct Case {
    const char *Mode;      // mode byte before the block write
    const char *Transport; // transport word before it
    int Stamped;           // index of the correction time stamped, -1 none
  };
  const Case cases[] = {{"00", "00 00", -1}, {"02", "00 00", 0}, {"04", "00 00", 1}, {"00", "01 80", 2}};
  for (const Case &c : cases) {
    ManualClock clock(0);
    MeterDevice meter(MeterModel::Z7, clock);
    const QDateTime now(QDate(2026, 3, 1), QTime(9, 30));
    meter.SetMeterTime(now);
    meter.Handle(BuildWriteMemory(0xFE, 0, meteraddr::ModeByte, Hex(c.Mode)));
    meter.Handle(BuildWriteMemory(0xFE, 0, meteraddr::TransportWord, Hex(c.Transport)));
    const ConfigurationImage before = meter.Image();
    clock.Advance(60000);
    meter.Handle(BuildWriteMemory(0xFE, 0, 0x20000, QByteArray(12, char(0x0F)))); // menu row 0
    const ConfigurationImage after = meter.Image();
    const uint32_t was[3] = {before.CorrectionTime1, before.CorrectionTime2, before.CorrectionTime3};
    const uint32_t is[3] = {after.CorrectionTime1, after.CorrectionTime2, after.CorrectionTime3};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(is[i], i == c.Stamped ? MeterSeconds(now.addSecs(60)) : was[i]) << c.Mode << " " << i;
  }
  // 2000-01-01 is second 0 of the meter's time stamps.
  EXPECT_EQ(MeterSeconds(QDateTime(QDate(2000, 1, 2), QTime(0, 0, 1))), 86401u);
}

TEST(SimImage, PulseInputsAndTemperaturesMoveWithTheClock) {
  ManualClock clock(0);
  MeterDevice meter(MeterModel::Z7, clock);
  const MeterValues start = meter.ValuesNow();
  clock.Advance(6 * 3600 * 1000);
  const MeterValues later = meter.ValuesNow();
  EXPECT_EQ(later.Pulse1 - start.Pulse1, 72); // 12 an hour
  EXPECT_EQ(later.Pulse2 - start.Pulse2, 3);
  EXPECT_FLOAT_EQ(later.FlowTempC - start.FlowTempC, 1.5f) << "the day's highest";
  EXPECT_FLOAT_EQ(later.FlowTempC - later.ReturnTempC, start.FlowTempC - start.ReturnTempC);
  // A start value set by data send is shown at once and counts on from there.
  meter.Handle(BuildSetPulseValue(1, 0xFE, 0x13, 1000));
  EXPECT_EQ(meter.ValuesNow().Pulse1, 1000);
  clock.Advance(3600 * 1000);
  EXPECT_EQ(meter.ValuesNow().Pulse1, 1012);
}
