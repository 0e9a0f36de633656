// The service and data chains against the simulated meter's device model (MeterDevice), in
// simulated time, and z7cfg's service commands against the simulated meter on a pseudo-terminal.

#include "sim_rig.h"
#include "test_util.h"

#include "data/telegram_decoder.h"
#include "driver/driver_support.h"
#include "driver/service_chains.h"
#include "image/checksums.h"
#include "link/port_list.h"
#include "link/scripted_line.h"
#include "meterdevice.h"
#include "metersim.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace {

// Reads the four bytes at i to i + 3 as a little-endian unsigned value, so 00 30 01 00 gives
// 0x13000; the caller must make sure i + 3 lies inside b.
uint32_t Le32(const QByteArray &b, int i) {
  return uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8 | uint32_t(uint8_t(b[i + 2])) << 16 |
         uint32_t(uint8_t(b[i + 3])) << 24;
}

// A frame counts as a memory write to address when it is longer than 14 bytes, starts with 0x68,
// has 0xA2 at offset 6 (the CI that FrameSteps prints as a write) and holds address little-endian
// at offsets 9 to 12. The length check keeps Le32 inside the frame.
bool IsMemoryWrite(const QByteArray &f, uint32_t address) {
  return f.size() > 14 && uint8_t(f[0]) == 0x68 && uint8_t(f[6]) == 0xA2 && Le32(f, 9) == address;
}

// The driver on a scripted line; the simulated meter's device model answers each frame after a
// few milliseconds. Time moves one millisecond per poll tick.
class DeviceRig {
public:
  // The port is an empty file in a private temporary directory, registered with PortList so the
  // driver takes the path. The line itself is a ScriptedLine that the driver asks for through the
  // factory.
  DeviceRig() {
    PortPath = FDir.filePath("ttySVC0");
    QFile node(PortPath);
    node.open(QIODevice::WriteOnly);
    node.close();
    PortList().AddDevicePath(PortPath);
    ComPortConfig c = SimRig::DefaultConfig();
    c.COM = PortPath;
    // The factory stores a raw pointer to each line it makes in Line while the driver owns the
    // line, so Line names the newest line and is valid only while Drv lives.
    Drv = std::make_unique<MeterDriver>(nullptr, QStringLiteral("Optic"), c, true, Clock, [this] {
      auto line = std::make_unique<ScriptedLine>();
      Line = line.get();
      return line;
    });
    Drv->SetProcessEvents(false);
    Drv->Image = &CurrentImage; // the tests look at what the chains read and write there
    ShowChainResults(*Drv);
    // The simulated meter starts at primary address 0. SetMBusAddressAction later moves it to 250.
    Meter.Identity().Address = 0;
  }
  // Members are destroyed in reverse order of declaration, so without this reset FDir, and the
  // port file with it, would go before the driver, and the path would be unregistered while the
  // driver still holds it.
  ~DeviceRig() {
    Drv.reset();
    PortList().RemoveDevicePath(PortPath);
  }

  // Simulated time starts at 1000 ms and moves only when Tick advances it, so every driver timeout
  // is counted in ticks.
  ManualClock Clock{1000};
  MeterDevice Meter{MeterModel::Z7, Clock};
  // Not owned; the constructor's factory sets it.
  ScriptedLine *Line = nullptr;
  std::unique_ptr<MeterDriver> Drv;
  QString PortPath;
  // Every frame the driver wrote, as written, before RequestFilter sees it. Tests clear it between
  // chains and count or decode frames from it.
  QList<QByteArray> Sent;
  // A request as the meter receives it (a test may change it: a meter that ignores a write).
  std::function<QByteArray(const QByteArray &)> RequestFilter;
  // The meter's answer as it reaches the line (a test may change it: a meter that misbehaves).
  std::function<QByteArray(const QByteArray &request, const QByteArray &reply)> ReplyFilter;

  // Ticks until limitMs of simulated time have passed or the driver has neither an open port nor a
  // running chain, and returns the simulated milliseconds used. The check comes after the tick, so
  // an idle rig still costs one tick: Run(100) returns 1.
  int64_t Run(int64_t limitMs = 60000) {
    const int64_t start = Clock.NowMs();
    while (Clock.NowMs() - start < limitMs) {
      Tick();
      if (!Drv->Open() && !Drv->ChainRunning())
        break;
    }
    return Clock.NowMs() - start;
  }

  // Frames sent since `from` that are memory writes at `address`.
  QList<QByteArray> WritesAt(uint32_t address) const {
    // Scans all of Sent, so a test that clears Sent also clears what this finds.
    QList<QByteArray> r;
    for (const auto &f : Sent)
      if (IsMemoryWrite(f, address))
        r << f;
    return r;
  }

private:
  // One millisecond of simulated time. Replies that are due go to the line first, so the driver's
  // tick sees them at once. Whatever the driver wrote during the tick is then answered by the
  // meter model.
  void Tick() {
    Clock.Advance(1);
    while (!FDue.empty() && FDue.front().first <= Clock.NowMs()) {
      // A reply that falls due while the port is closed is dropped, not held for a later open.
      if (Line->IsOpen())
        Line->Feed(FDue.front().second);
      FDue.pop_front();
    }
    Drv->Tick();
    if (Line && Line->Written.size() > FWritten) {
      // All bytes written since the previous tick are handled as a single frame.
      const QByteArray frame = Line->Written.mid(FWritten);
      FWritten = Line->Written.size();
      Sent << frame;
      // The filters see the request as the meter receives it, while Sent keeps it as the driver
      // wrote it. A ReplyFilter therefore gets the filtered request.
      const QByteArray request = RequestFilter ? RequestFilter(frame) : frame;
      const MeterDevice::Reply reply = Meter.Handle(request);
      const QByteArray bytes = ReplyFilter ? ReplyFilter(request, reply.Bytes) : reply.Bytes;
      // An empty reply, whether from the meter or from the filter, means the meter stays silent
      // and nothing is queued. Otherwise the answer is due 5 ms plus any extra delay later: a
      // frame taken at 1010 with no extra delay reaches the line on the tick that reaches 1015.
      if (!bytes.isEmpty())
        FDue.push_back({Clock.NowMs() + 5 + reply.ExtraDelayMs, bytes});
    }
  }
  // Pairs of due time and reply bytes. Tick delivers from the front only, and only while the front
  // is due.
  std::deque<std::pair<int64_t, QByteArray>> FDue;
  // How many bytes of Line->Written have already been taken as frames.
  qsizetype FWritten = 0;
  // Holds the port node, which is removed with the rig.
  QTemporaryDir FDir;
};

// Records what the driver shows instead of drawing it, and answers the toolbar questions from
// IdMode and AddressText. Messages and status texts are kept by RecordingHost.
class ServiceHost : public RecordingHost {
public:
  bool IdMode = false;
  QString AddressText;
  std::map<int, QString> Values; // Counters page fields shown
  // Scale exponent of each field's last shown value. The tests pass it back to
  // SetPulseValueAction, as the display would remember it.
  std::map<int, int> Exponents;
  // Call counters. RecordCount is what ArchiveRecordCount returns; it is 0 unless a test sets it.
  int CurrentData = 0, ArchiveRows = 0, ArchiveFinishes = 0, RecordCount = 0;
  QList<int> Modes;
  QDateTime BatteryDate;
  QList<uint32_t> Numbers;

  bool DeviceIdMode() override { return IdMode; }
  QString AddressFieldText() override { return AddressText; }
  // Only the last call's three numbers are kept.
  void ShowMeterNumbers(uint32_t fabricationNumber, uint32_t recId, uint8_t recMBusA) override {
    Numbers = {fabricationNumber, recId, recMBusA};
  }
  // Each shown telegram bumps CurrentData. Values and exponents are stored by field, so a later
  // record for the same field replaces an earlier one.
  void ShowCurrentData(const DecodedTelegram &r) override {
    ++CurrentData;
    for (const CounterValue &v : CurrentDataValues(r)) {
      Values[v.Field] = v.Text;
      Exponents[v.Field] = v.Exponent;
    }
  }
  void ShowDeviceMode(int index) override { Modes << index; }
  void ShowBatteryReplacementDate(const QDateTime &date) override { BatteryDate = date; }
  void AddArchiveRow(const DecodedTelegram &r) override {
    // Only telegrams with more than one record count as rows, and record 0 is left out of the
    // values. RowValues still gets an empty entry for a telegram with a single record.
    ArchiveRows += r.Count > 1 ? 1 : 0;
    QStringList values;
    for (int k = 1; k < r.Count; ++k)
      values << r.Rec[size_t(k)].Value.toString();
    // Joining the values lets tests put rows into a QSet and see whether any telegram was shown
    // twice.
    RowValues << values.join(';');
  }
  QStringList RowValues; // each archive row's values
  void ArchiveFinished() override { ++ArchiveFinishes; }
  int ArchiveRecordCount() override { return RecordCount; }

  QStringList Texts() const {
    QStringList t;
    for (const auto &m : Messages)
      t << m.Text;
    return t;
  }
};

// Each test starts from a cleared Z7 image whose INFOA is also in the meter's memory, so what the
// chains read matches what the image expects.
class ServiceChains : public ::testing::Test {
protected:
  void SetUp() override {
    ClearConfigImage(CurrentImage);
    CurrentDeviceType = dvt_Z7;
    WriteDeviceTypeSetting(0);
    // The pulse inputs count litres, as INFOA tells the set frames.
    CurrentImage.MODEL.INFOA._PIO1_VIF[0] = 0x13;
    CurrentImage.MODEL.INFOA._PIO2_VIF[0] = 0x13;
    // The image's 128 INFOA bytes are copied to 0x1080, the address where the full read moves that
    // block, so the meter reports the litre VIFs set just above.
    Mem().Write(0x1080, QByteArray(reinterpret_cast<const char *>(&CurrentImage.MODEL.INFOA), 128));
    Rig.Meter.SetModelName(MeterDevice::ModelName(MeterModel::Z7)); // the model field lies in INFOA
  }
  // Declared before Rig, so the host is installed before the driver exists and is removed only
  // after the rig, and the driver with it, has been destroyed.
  ServiceHost Host_;
  ScopedHost Scoped_{&Host_};
  DeviceRig Rig;
  MeterDriver &Drv() { return *Rig.Drv; }
  MeterMemory &Mem() { return Rig.Meter.Memory(); }

  // Runs the chain `start` began; expects it to complete.
  void RunCompleted(bool started) {
    // ASSERT_TRUE returns from this helper only, so the calling test goes on even after a chain
    // that did not start.
    ASSERT_TRUE(started);
    Rig.Run();
    EXPECT_FALSE(Drv().Activated());
    // The chain must end Completed with the driver deactivated. On failure the driver's last chain
    // message is printed.
    EXPECT_EQ(Drv().LastChainEnd(), ChainEnd::Completed) << Drv().LastChainMessage().toStdString();
  }
};

TEST_F(ServiceChains, SetDeviceIdAndAddressChangeTheMeterAndMarkAnEmptyArchive) {
  RunCompleted(SetDeviceIdAction(Drv(), "87654321"));
  EXPECT_EQ(Rig.Meter.Identity().IdBcd, 0x87654321u);
  // The last frame carries the new ID as BCD, low byte first, after its two header bytes: 87654321
  // becomes 21 43 65 87.
  EXPECT_EQ(Rig.Sent.last().mid(7, 6), Hex("0C 79 21 43 65 87"));
  EXPECT_EQ(Host_.ArchiveFinishes, 1);

  // Surrounding blanks are accepted. ArchiveFinished is called once more, as it was after the ID
  // change.
  RunCompleted(SetMBusAddressAction(Drv(), " 250 "));
  EXPECT_EQ(Rig.Meter.Identity().Address, 250);
  EXPECT_EQ(Host_.ArchiveFinishes, 2);
  EXPECT_TRUE(Host_.Messages.isEmpty());
}

TEST_F(ServiceChains, ValuesThatDoNotFitAreRefusedBeforeAnyFrame) {
  struct Case {
    const char *Name;
    std::function<bool(MeterDriver &)> Start;
  };
  const Case cases[] = {
      {"ID with hex letters", [](MeterDriver &d) { return SetDeviceIdAction(d, "1234ABCD"); }},
      {"ID of nine digits", [](MeterDriver &d) { return SetDeviceIdAction(d, "123456789"); }},
      {"empty ID", [](MeterDriver &d) { return SetDeviceIdAction(d, ""); }},
      {"address 251", [](MeterDriver &d) { return SetMBusAddressAction(d, "251"); }},
      {"address -1", [](MeterDriver &d) { return SetMBusAddressAction(d, "-1"); }},
      {"address text", [](MeterDriver &d) { return SetMBusAddressAction(d, "abc"); }},
      {"pulse above 32 bits",
       [](MeterDriver &d) { return SetPulseValueAction(d, 1, "3000000 m3", -3, ','); }},
      {"clock 300 ppm", [](MeterDriver &d) { return CorrectClockAction(d, "300"); }},
      {"clock -256 ppm", [](MeterDriver &d) { return CorrectClockAction(d, "-256"); }},
      {"clock not a number", [](MeterDriver &d) { return CorrectClockAction(d, "7.5"); }},
  };
  // For "3000000 m3" at exponent -3 the raw value is 3,000,000,000, above the 2147483647 that
  // PulseRawValue accepts. Clock values must be whole numbers from -255 to 255.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Host_.Messages.clear();
    EXPECT_FALSE(c.Start(Drv()));
    // Run(100) gives a refused action time to send anything late. Exactly one message must come of
    // each case.
    Rig.Run(100);
    ASSERT_EQ(Host_.Messages.size(), 1);
    EXPECT_EQ(Host_.Messages[0].Text, "Bad parameter. Check it");
    EXPECT_FALSE(Drv().Activated());
  }
  EXPECT_TRUE(Rig.Sent.isEmpty());
  // 0x12345678 is the meter's ID before any change; no refused ID may alter it.
  EXPECT_EQ(Rig.Meter.Identity().IdBcd, 0x12345678u);
}

TEST_F(ServiceChains, TheToolbarAddressingIsCheckedBeforeAnyFrame) {
  Drv().SetPrimaryAddress(300); // typed into the toolbar in address mode
  // The primary address parser accepts 250 and refuses 251, so 300 is refused.
  EXPECT_FALSE(OffTransportAction(Drv()));
  Host_.IdMode = true;
  Host_.AddressText = "1234567F"; // would reach the meter as BCD digit F
  EXPECT_FALSE(ReadConfigurationAction(Drv()));
  Rig.Run(100);
  EXPECT_TRUE(Rig.Sent.isEmpty());
  EXPECT_EQ(Host_.Texts(), QStringList({"Bad parameter. Check it", "Bad parameter. Check it"}))
      << "no \"Can't open\" after a refusal";

  // A valid number in device-ID mode: selected first when the actions ask for it.
  Host_.AddressText = "12345678";
  // With this setting the chain first selects the meter by its ID and then addresses it as 0xFD.
  Drv().SetSelectByIdFirst(true);
  RunCompleted(StartETestAction(Drv()));
  ASSERT_GE(Rig.Sent.size(), 2);
  // From byte 5: A = 0xFD, CI = 0x52, then the ID 12345678 as BCD, low byte first.
  EXPECT_EQ(Rig.Sent[0].mid(5, 6), Hex("FD 52 78 56 34 12"));
  EXPECT_TRUE(IsMemoryWrite(Rig.Sent[1], 0x1001A));
  // Byte 13 is the first data byte of a write, after the address at bytes 9 to 12. The E test
  // writes 0x89 at 0x1001A.
  EXPECT_EQ(uint8_t(Rig.Sent[1][13]), 0x89);
  EXPECT_EQ(uint8_t(Rig.Sent[1][5]), 0xFD);
}

TEST_F(ServiceChains, APortThatCannotOpenIsReported) {
  // A device held by another program and a user without permission on the device are told
  // apart, each with its fix; other failures point at the settings.
  const QString cantOpen = "Can't open \"" + Rig.PortPath + "\" port.\r";
  const std::pair<OpenFailure, QString> reasons[] = {
      {OpenFailure::Other, cantOpen + "Check parameters."},
      {OpenFailure::InUse, cantOpen + "It is in use by another program."},
      {OpenFailure::NoPermission,
       cantOpen + "You have no permission to use serial ports. Add your user to the group "
                  "\"dialout\":\r    sudo adduser $USER dialout\r"
                  "then log out and log in again."},
  };
  // FailOpen makes every open of the scripted line fail, and FailOpenAs chooses the reason the
  // driver is told.
  Rig.Line->FailOpen = true;
  for (const auto &[reason, text] : reasons) {
    Rig.Line->FailOpenAs = reason;
    for (const auto &start : {std::function<bool(MeterDriver &)>(ResetBatteryTimeAction),
                              std::function<bool(MeterDriver &)>(OffServiceAction),
                              std::function<bool(MeterDriver &)>(ReadConfigurationAction)}) {
      Host_.Messages.clear();
      // The refusal and its message come at once, with no Run in between.
      EXPECT_FALSE(start(Drv()));
      ASSERT_EQ(Host_.Messages.size(), 1) << Host_.Texts().join('|').toStdString();
      EXPECT_EQ(Host_.Messages[0].Text, text);
    }
  }
}

TEST_F(ServiceChains, SetPulseSendsTheRawValueOfTheRememberedExponentAndShowsTheReadBack) {
  // The exponent comes from the last display: 1.500 m3 of litres is exponent -3.
  RunCompleted(ReadConfigurationAction(Drv()));
  // Reading the configuration shows pulse input 1, in litres because of the 0x13 VIF set in SetUp,
  // with exponent -3.
  ASSERT_EQ(Host_.Exponents[cfPulseInput1], -3);
  const int before = Host_.CurrentData;
  Rig.Sent.clear();
  // "12,5" with ',' as the separator at exponent -3 gives 12.5 × 10^3 = 12500 raw.
  RunCompleted(SetPulseValueAction(Drv(), 1, "12,5 m3", Host_.Exponents[cfPulseInput1], ','));
  ASSERT_GE(Rig.Sent.size(), 3);
  const QByteArray &set = Rig.Sent[0];
  // Bytes 7 to 9 are the header that CurrentDataValues maps to cfPulseInput1, and the raw value
  // follows from byte 10.
  EXPECT_EQ(set.mid(7, 3), Hex("84 40 13"));
  EXPECT_EQ(Le32(set, 10), 12500u);
  EXPECT_EQ(Rig.Meter.ValuesNow().Pulse1, 12500);
  // A short frame: start 10, C 7B, A FE, checksum 79 as (7B + FE) mod 256, then stop 16.
  EXPECT_EQ(Rig.Sent.last(), Hex("10 7B FE 79 16")) << "REQ_UD2 after the selection";
  // The read-back is shown once, in the meter's own scale.
  EXPECT_EQ(Host_.CurrentData, before + 1);
  EXPECT_EQ(Host_.Values[cfPulseInput1], "12.500 m3");

  // Input 2 with a full stop; a field without a number sends nothing and says nothing.
  RunCompleted(SetPulseValueAction(Drv(), 2, "0.75", -3, '.'));
  // "0.75" with '.' as the separator gives 750 at exponent -3.
  EXPECT_EQ(Rig.Meter.ValuesNow().Pulse2, 750);
  const qsizetype sent = Rig.Sent.size();
  Host_.Messages.clear();
  EXPECT_FALSE(SetPulseValueAction(Drv(), 1, "m3 12", -3, ','));
  Rig.Run(100);
  EXPECT_EQ(Rig.Sent.size(), sent);
  EXPECT_TRUE(Host_.Messages.isEmpty());
}

// Only the leading number counts, read up to the first character that does not belong to it. That
// number times 10^-exponent is rounded half to even, and anything above 2147483647 after scaling
// is OutOfRange. A minus sign or an empty field gives NoNumber. At exponent -20 only zero fits,
// since 1 becomes 10^20.
TEST(PulseValues, LeadingNumberScaledExactlyHalvesToEven) {
  struct Case {
    const char *Text;
    int Exponent;
    QChar Point;
    PulseStartValue::Type Kind;
    int32_t Raw;
  } cases[] = {
      {"12,5 m3", -3, ',', PulseStartValue::Ok, 12500},
      {"12.5 m3", -3, ',', PulseStartValue::Ok, 12000}, // a full stop is not the separator: 12
      {"0,0005", -3, ',', PulseStartValue::Ok, 0},      // 0.5 -> 0 (even)
      {"0,0015", -3, ',', PulseStartValue::Ok, 2},      // 1.5 -> 2
      {"0,00251", -3, ',', PulseStartValue::Ok, 3},     // 2.51 -> 3
      {"2,5", 0, ',', PulseStartValue::Ok, 2},
      {"3,5", 0, ',', PulseStartValue::Ok, 4},
      {"150", 1, ',', PulseStartValue::Ok, 15},
      {"2147483647", 0, ',', PulseStartValue::Ok, 2147483647},
      {"2147483648", 0, ',', PulseStartValue::OutOfRange, 0},
      {"2147483,648", -3, ',', PulseStartValue::OutOfRange, 0},
      {"99999999999999999999", 0, ',', PulseStartValue::OutOfRange, 0},
      {"1", -20, ',', PulseStartValue::OutOfRange, 0},
      {"0", -20, ',', PulseStartValue::Ok, 0},
      {"m3", -3, ',', PulseStartValue::NoNumber, 0},
      {",", -3, ',', PulseStartValue::NoNumber, 0},
      {"", 0, ',', PulseStartValue::NoNumber, 0},
      {"-5", 0, ',', PulseStartValue::NoNumber, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Text);
    // Raw is compared only for Ok results.
    const PulseStartValue v = PulseRawValue(QString::fromUtf8(c.Text), c.Exponent, c.Point);
    EXPECT_EQ(v.Kind, c.Kind);
    if (c.Kind == PulseStartValue::Ok) {
      EXPECT_EQ(v.Raw, c.Raw);
    }
  }
}

TEST_F(ServiceChains, SetTimeSendsLocalTimeOrUtcPlusHoursAndShowsTheReadBack) {
  // Marked UTC, so the instant does not depend on the machine's time zone on the UTC path.
  const QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
  // false means UTC plus the given hours: 10:20:30 plus 2 becomes 12:20, with the seconds dropped
  // because the type F value holds minutes only.
  RunCompleted(SetTimeAction(Drv(), false, 2, now));
  // DIF 04 and VIF 6D: a 32-bit date and time in type F, decoded from bytes 9 to 12.
  EXPECT_EQ(Rig.Sent[0].mid(7, 2), Hex("04 6D"));
  EXPECT_EQ(mbus::DecodeDateTimeF(Le32(Rig.Sent[0], 9)),
            QDateTime(QDate(2024, 3, 5), QTime(12, 20), Qt::UTC));
  EXPECT_EQ(Rig.Meter.MeterTime().date(), QDate(2024, 3, 5));
  EXPECT_EQ(Rig.Meter.MeterTime().time().hour(), 12);
  EXPECT_EQ(Host_.CurrentData, 1);
  EXPECT_FALSE(Host_.Values[cfDeviceTime].isEmpty());

  Rig.Sent.clear();
  RunCompleted(SetTimeAction(Drv(), true, 2, now));
  // For local time the expected fields come from now.toLocalTime(). DecodeDateTimeF marks its
  // fields as UTC, so both sides are built that way and compared to the minute.
  const QDateTime local = now.toLocalTime();
  EXPECT_EQ(mbus::DecodeDateTimeF(Le32(Rig.Sent[0], 9)),
            QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), Qt::UTC));
}

TEST_F(ServiceChains, ResetIntegratorsRecomputesChecksumsClearsTheMeterAndReadsCurrentData) {
  CurrentImage.DEVICE_MODELS = modelKUVRA;
  CurrentImage.MODEL.USER_CONFIG._UART2_HOUR_CREDIT = 99; // the stored checksum is now wrong
  RunCompleted(ResetIntegratorsAction(Drv()));
  EXPECT_FALSE(CheckUserConfigCrc(&CurrentImage)) << "recomputed before the reset";
  // The meter model applied exactly one archive clear for the action.
  EXPECT_EQ(Rig.Meter.ArchiveClears(), 1);
  EXPECT_EQ(Rig.Sent[0].mid(6, 2), Hex("50 B0")) << "application reset with the integrator subcode";
  EXPECT_EQ(Host_.CurrentData, 1);
  // The cleared meter's energy is read back as zero after the reset.
  EXPECT_EQ(Host_.Values[cfHeatingEnergy], "0.000 MWh");
  EXPECT_TRUE(Host_.Messages.isEmpty());
}

TEST_F(ServiceChains, OffTransportStoresTheReadBackWordAndShowsTheMode) {
  // The bytes 01 80 read as 0x8001 little-endian, which is the value the image keeps when the
  // write is ignored.
  Mem().Write(0x2100C, Hex("01 80"));
  RunCompleted(OffTransportAction(Drv()));
  EXPECT_EQ(Mem().Read(0x2100C, 2), Hex("00 00"));
  EXPECT_EQ(CurrentImage.MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG, 0);
  ASSERT_FALSE(Host_.Modes.isEmpty());
  EXPECT_EQ(Host_.Modes.last(), 1) << "Normal operation";

  // A meter that refuses the write: the word read back is kept whole, the box says "Transport".
  Rig.RequestFilter = [](const QByteArray &f) {
    if (!IsMemoryWrite(f, 0x2100C))
      return f;
    QByteArray harmless = f;
    harmless[9] = char(0x00); // lands elsewhere
    harmless[10] = char(0x30);
    int length = 0;
    // The changed frame's checksum is redone, and the frame is cut to the length MBusCheckSum
    // reports before the meter sees it.
    MBusCheckSum(harmless, length, true);
    return harmless.left(length);
  };
  Mem().Write(0x2100C, Hex("01 80"));
  RunCompleted(OffTransportAction(Drv()));
  // The driver stores the word it read back, not the zero it sent.
  EXPECT_EQ(CurrentImage.MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG, 0x8001);
  EXPECT_EQ(Host_.Modes.last(), 2) << "Transport";
}

TEST_F(ServiceChains, ModeAndTestChainsWriteWhatTheyShouldAndRunTheStatusTail) {
  struct Case {
    const char *Name;
    uint8_t Jumper;   // mode byte in the meter and as last read
    uint8_t TestByte; // test-mode byte in the meter
    std::function<bool(MeterDriver &)> Start;
    uint8_t JumperAfter, TestAfter;
    uint16_t LockedAfter; // word at 0x10055
    int Mode;             // mode shown at the end, -1 none
  } cases[] = {
      {"OFF service", 0x44, 0x00, OffServiceAction, 0x00, 0x00, 0, 1},
      {"OFF ADJ", 0x02, 0x00, OffAdjModeAction, 0x00, 0x00, 0, 1},
      {"TEST E locked", 0x00, 0x00, TestEPulsesAction, 0x00, 0x40, 2, 3},
      {"TEST V locked", 0x00, 0x00, TestVPulsesAction, 0x00, 0x20, 1, 3},
      {"TEST E adjustment", 0x02, 0x3F, TestEPulsesAction, 0x42, 0x5F, 0, -1},
      {"TEST V adjustment", 0x20, 0x5F, TestVPulsesAction, 0x60, 0x3F, 0, -1},
      {"TEST OFF locked", 0x00, 0x40, TestOffAction, 0x00, 0x00, 0, 1},
      {"TEST OFF manufacture", 0x62, 0x40, TestOffAction, 0x22, 0x00, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Mem().SetByte(0x10033, c.Jumper);
    Mem().SetByte(0x10078, c.TestByte);
    Mem().Write(0x10055, Hex("00 00"));
    // Jumper_State must equal the meter's byte, standing for the value the driver last read before
    // the action.
    Drv().Jumper_State = c.Jumper;
    Host_.Modes.clear();
    Host_.CurrentData = 0;
    RunCompleted(c.Start(Drv()));
    EXPECT_EQ(Mem().Byte(0x10033), c.JumperAfter);
    EXPECT_EQ(Mem().Byte(0x10078), c.TestAfter);
    // The word at 0x10055 is read little-endian from its two bytes: 2 after a locked E test, 1
    // after a locked V test, otherwise 0.
    EXPECT_EQ(Mem().Byte(0x10055) | Mem().Byte(0x10056) << 8, c.LockedAfter);
    // Mode -1 marks the cases whose chain ends with the write: the two adjustment tests and TEST
    // OFF from manufacture.
    if (c.Mode >= 0) {
      // The status tail read the mode and test bytes and the current data.
      EXPECT_EQ(Host_.CurrentData, 1);
      ASSERT_FALSE(Host_.Modes.isEmpty());
      EXPECT_EQ(Host_.Modes.last(), c.Mode);
      // The status tail also refreshes Jumper_State from the byte it read.
      EXPECT_EQ(Drv().Jumper_State, c.JumperAfter);
    } else {
      EXPECT_EQ(Host_.CurrentData, 0) << "the chain ends after the write";
    }
  }
}

TEST_F(ServiceChains, StartInstallReadsTheTriggerQuietlyAndStartETestWritesIt) {
  CurrentImage.DEVICE_MODELS = modelKUVRA; // blocks with wrong checksums: no messages after install
  RunCompleted(StartInstallAction(Drv()));
  EXPECT_TRUE(Rig.Meter.InstallationStarted());
  EXPECT_TRUE(Host_.Messages.isEmpty()) << Host_.Texts().join('|').toStdString();
  // Quiet block checks end with the installation chain, so a later read reports checksum faults
  // again.
  EXPECT_FALSE(Drv().QuietBlockChecks());

  // Clearing the test byte first means the 0x40 below can only come from the E test's own write.
  Mem().SetByte(0x10078, 0);
  RunCompleted(StartETestAction(Drv()));
  EXPECT_EQ(Mem().Byte(0x1001A), 0x89);
  EXPECT_EQ(Mem().Byte(0x10078), 0x40);
}

TEST_F(ServiceChains, AnInstallStartWhosePortDidNotOpenLeavesTheNextReadsChecksumMessages) {
  // A start whose port did not open must not leave quiet checks behind, so the next read still
  // reports the bad CRC.
  Rig.Line->FailOpen = true;
  EXPECT_FALSE(StartInstallAction(Drv()));
  EXPECT_FALSE(Drv().QuietBlockChecks()) << "no installation chain ran";
  Rig.Line->FailOpen = false;
  Host_.Messages.clear();
  // The meter holds a USER_CONFIG whose stored checksum is wrong: the next read must say so.
  Rig.Meter.SpoilChecksum(SealedBlock::UserConfig);
  RunCompleted(ReadConfigurationAction(Drv()));
  EXPECT_TRUE(Host_.Texts().contains("Bad user config CRC")) << Host_.Texts().join('|').toStdString();
}

TEST_F(ServiceChains, ResetBatteryTimeGivesTheReplacementDateEvenInThePast) {
  // Ten years of 365 days: 315,360,000 seconds.
  CurrentImage.MODEL.INFOA._BATTERY_LIFETIME = 10u * 365 * 86400;
  const QDateTime before = QDateTime::currentDateTime();
  RunCompleted(ResetBatteryTimeAction(Drv()));
  // Exactly one write goes to 0x1003A, with four zero data bytes from offset 13.
  ASSERT_EQ(Rig.WritesAt(0x1003A).size(), 1);
  EXPECT_EQ(Rig.WritesAt(0x1003A)[0].mid(13, 4), Hex("00 00 00 00"));
  // The operating time read back is the few simulated seconds the chain took, well under a minute.
  EXPECT_LT(Drv().Battery_on_time, 60u);
  // The replacement date lies the lifetime less the operating time after now, about ten years
  // ahead. One day of slack covers the operating time and the clock moving during the run.
  EXPECT_GT(Host_.BatteryDate, before.addDays(10 * 365 - 1));

  // A meter whose operating time stays above the lifetime (the reset did not take).
  Rig.RequestFilter = [](const QByteArray &f) {
    if (!IsMemoryWrite(f, 0x1003A))
      return f;
    QByteArray kept = f;
    kept.replace(13, 4, Hex("00 F3 98 17")); // 0x1798F300 s, about 12.6 years
    int length = 0;
    MBusCheckSum(kept, length, true);
    return kept.left(length);
  };
  RunCompleted(ResetBatteryTimeAction(Drv()));
  // The driver keeps the 395,899,648 s the meter reports, not the zero it wrote.
  EXPECT_GE(Drv().Battery_on_time, 0x1798F300u);
  // 395,899,648 s less the 315,360,000 s lifetime leaves 80,539,648 s, about 932 days, so the date
  // lies more than two years in the past.
  EXPECT_LT(Host_.BatteryDate, QDateTime::currentDateTime().addDays(-365 * 2));
}

TEST_F(ServiceChains, CorrectClockWritesTheCalibrationWordInOneFrame) {
  RunCompleted(CorrectClockAction(Drv(), "-7"));
  // Only the write goes out, with no frame before or after it.
  ASSERT_EQ(Rig.Sent.size(), 1);
  EXPECT_TRUE(IsMemoryWrite(Rig.Sent[0], 0x21012));
  // "-7" gives the magnitude 07, then 00 for a negative value. Non-negative values get 01 in the
  // second byte, so "255" becomes FF 01 and "0" becomes 00 01.
  EXPECT_EQ(Rig.Sent[0].mid(13, 2), Hex("07 00"));
  EXPECT_EQ(Mem().Read(0x21012, 2), Hex("07 00"));
  RunCompleted(CorrectClockAction(Drv(), "255"));
  EXPECT_EQ(Mem().Read(0x21012, 2), Hex("FF 01"));
}

TEST_F(ServiceChains, ArchivePagesUntilE5OrTheRecordCount) {
  // Hour archive: 24 storages, 8 a telegram, then 0xE5.
  ArchiveRequest hours;
  // The period code goes out low byte first in the application reset, so 0x6050 is sent as 50 60.
  hours.PeriodCode = 0x6050;
  RunCompleted(ReadArchiveAction(Drv(), hours));
  EXPECT_EQ(Host_.ArchiveRows, 3);
  EXPECT_EQ(Host_.ArchiveFinishes, 1);
  int requests = 0;
  // Masking C with 0xDF ignores the frame-count bit, so both 5B and 7B count as requests for data.
  for (const auto &f : Rig.Sent)
    requests += f.size() == 5 && (uint8_t(f[1]) & 0xDF) == 0x5B;
  EXPECT_EQ(requests, 4) << "three telegrams and the 0xE5";
  EXPECT_EQ(Rig.Sent[1].mid(6, 2), Hex("50 60")) << "application reset with the hour subcode";

  // "Record count:" 2 ends the read after two telegrams.
  Host_.ArchiveRows = 0;
  // A record count of 2 stops after two telegrams without waiting for 0xE5.
  Host_.RecordCount = 2;
  Rig.Sent.clear();
  RunCompleted(ReadArchiveAction(Drv(), hours));
  EXPECT_EQ(Host_.ArchiveRows, 2);
  EXPECT_EQ(Rig.Sent.size(), 4);

  // Current data: one telegram ends the chain; a selection goes out as a data send first.
  Host_.ArchiveRows = 0;
  Host_.RecordCount = 0;
  Rig.Sent.clear();
  ArchiveRequest current;
  // The selection goes out as the data of a CI 0x51 frame, the third frame sent, and a single
  // telegram then ends the chain.
  current.Selection = Hex("08 13");
  RunCompleted(ReadArchiveAction(Drv(), current));
  EXPECT_EQ(Host_.ArchiveRows, 1);
  ASSERT_EQ(Rig.Sent.size(), 4);
  EXPECT_EQ(Rig.Sent[2].mid(6, 3), Hex("51 08 13"));

  // An archive cleared by the integrator reset answers 0xE5 at once.
  RunCompleted(ResetIntegratorsAction(Drv()));
  Host_.ArchiveRows = 0;
  const int finishes = Host_.ArchiveFinishes;
  // 0x3050 is the day archive's period code, as in StoppingAnArchiveReadClosesThePort.
  RunCompleted(ReadArchiveAction(Drv(), ArchiveRequest{0x3050, {}}));
  EXPECT_EQ(Host_.ArchiveRows, 0);
  EXPECT_EQ(Host_.ArchiveFinishes, finishes + 1);
}

// A five-byte short frame whose C field, with the frame-count bit masked, is 0x5B.
bool IsRequestData(const QByteArray &f) {
  return f.size() == 5 && (uint8_t(f[1]) & 0xDF) == 0x5B;
}

TEST_F(ServiceChains, AFirstE5IsAskedOnceMoreBeforeTheArchiveCountsAsEmpty) {
  struct Case {
    const char *Name;
    bool ClearedArchive; // an integrator reset emptied the archive
    int Rows;            // telegrams read
    int Requests;        // REQ_UD2 frames sent
  } cases[] = {
      {"0xE5 instead of the first telegram", false, 4, 6},
      {"an archive that is really empty", true, 0, 2},
  };
  bool first = false; // outlives the loop: the filter below stays with the rig
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.ClearedArchive)
      RunCompleted(ResetIntegratorsAction(Drv()));
    // The first answer to a data request of the read is 0xE5.
    first = true;
    // Only the first data request of each read gets 0xE5 in place of the meter's answer; later
    // ones pass through unchanged.
    Rig.ReplyFilter = [&](const QByteArray &request, const QByteArray &reply) {
      if (!IsRequestData(request) || !first)
        return reply;
      first = false;
      return Hex("E5");
    };
    Host_.ArchiveRows = 0;
    Host_.RowValues.clear();
    Rig.Sent.clear();
    const int finishes = Host_.ArchiveFinishes;
    // In case one, the repeated request gets the first telegram, then three more telegrams and a
    // real 0xE5 follow: 6 requests for 4 rows. In case two, the repeat meets the cleared archive's
    // own 0xE5 and the read ends empty after 2 requests.
    RunCompleted(ReadArchiveAction(Drv(), ArchiveRequest{0x3050, {}}));
    EXPECT_EQ(Host_.ArchiveRows, c.Rows);
    EXPECT_EQ(Host_.ArchiveFinishes, finishes + 1);
    QList<QByteArray> requests;
    for (const auto &f : Rig.Sent)
      if (IsRequestData(f))
        requests << f;
    ASSERT_EQ(requests.size(), c.Requests);
    EXPECT_EQ(requests[1], requests[0]) << "asked again with the same frame-count bit";
    EXPECT_EQ(QSet<QString>(Host_.RowValues.begin(), Host_.RowValues.end()).size(), c.Rows)
        << "every telegram once";
  }
}

TEST_F(ServiceChains, AnArchiveReadEndsAtTheBoundOrWhenTheMeterOnlyRepeats) {
  // Meters that never say "no more"; the month archive holds two telegrams.
  struct Case {
    const char *Name;
    // The answer to the n-th data request (from 0), given the meter's own answer.
    std::function<QByteArray(MeterDevice &, int n, const QByteArray &own)> Answer;
    ChainEnd End;
    int Rows;
    const char *Message; // start of the warning shown; empty: none
    // Asked again with the same frame-count bit, the meter repeats its own last answer (true), or
    // what reached the line (false).
    bool RepeatsItsOwn = false;
  } cases[] = {
      {"an archive that starts again instead of answering 0xE5",
       [](MeterDevice &m, int n, const QByteArray &own) {
         // When the meter says it has no more, this meter starts over with telegram n mod 2, so
         // the read never ends on its own.
         return own == Hex("E5") ? m.ArchiveTelegram(ArchiveKind::Month, n % 2) : own;
       },
       ChainEnd::Incomplete, ArchiveTelegramBound(0x4050),
       "Archive read stopped after 300 telegram(s): more than the meter's archive can hold"},
      {"a meter that ignores the frame-count bit and sends its first telegram again",
       [](MeterDevice &m, int, const QByteArray &) { return m.ArchiveTelegram(ArchiveKind::Month, 0); },
       ChainEnd::Incomplete, 1,
       "Archive read stopped after 1 telegram(s): the meter sends its last telegram again"},
      {"one stale repeat before the meter's real answer",
       [](MeterDevice &m, int n, const QByteArray &own) {
         // The answer to the second request is the first telegram again; the meter repeats its own
         // answer when asked again with the same frame-count bit.
         return n == 1 ? m.ArchiveTelegram(ArchiveKind::Month, 0) : own;
       },
       ChainEnd::Completed, 2, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    int n = 0;
    QByteArray last;
    // Tick appends the current request to Rig.Sent before the filters run, so the request before
    // it sits at size - 2. value() gives an empty array when there is none.
    Rig.ReplyFilter = [&](const QByteArray &request, const QByteArray &reply) {
      if (!IsRequestData(request))
        return reply;
      // A request with the frame-count bit of the one before gets the same answer again.
      if (!last.isEmpty() && request == Rig.Sent.value(Rig.Sent.size() - 2))
        return last;
      // Answer sees the meter's own reply and the count of new requests; repeats of the previous
      // frame do not advance n.
      const QByteArray line = c.Answer(Rig.Meter, n++, reply);
      // last is what a repeated request gets: the answer that went to the line, or the meter
      // model's reply for a meter that repeats its own. In case three, the stale telegram sent for
      // n = 1 is thus followed on the repeat by the real second telegram.
      last = c.RepeatsItsOwn ? reply : line;
      return line;
    };
    Host_.ArchiveRows = 0;
    Host_.RowValues.clear();
    Host_.Messages.clear();
    ASSERT_TRUE(ReadArchiveAction(Drv(), ArchiveRequest{0x4050, {}}));
    // Longer than Run's default of 60000 ms, for the case that reads up to the bound.
    Rig.Run(120000);
    EXPECT_FALSE(Drv().Activated());
    EXPECT_EQ(Drv().LastChainEnd(), c.End) << Drv().LastChainMessage().toStdString();
    EXPECT_EQ(Host_.ArchiveRows, c.Rows) << "what was read is kept";
    // An empty Message means no warning is expected.
    if (*c.Message) {
      ASSERT_EQ(Host_.Messages.size(), 1);
      EXPECT_TRUE(Host_.Messages[0].Text.startsWith(c.Message)) << Host_.Messages[0].Text.toStdString();
    } else {
      EXPECT_TRUE(Host_.Messages.isEmpty()) << Host_.Texts().join('|').toStdString();
      EXPECT_EQ(QSet<QString>(Host_.RowValues.begin(), Host_.RowValues.end()).size(), c.Rows)
          << "no telegram taken twice";
    }
  }
}

TEST_F(ServiceChains, StoppingAnArchiveReadClosesThePort) {
  ArchiveRequest days;
  days.PeriodCode = 0x3050;
  ASSERT_TRUE(ReadArchiveAction(Drv(), days));
  // Run(1) is a single tick, so the loop stops on the first tick after the first row arrives, at
  // most 5000 ms in.
  for (int i = 0; i < 5000 && Host_.ArchiveRows < 1; ++i)
    Rig.Run(1);
  ASSERT_EQ(Host_.ArchiveRows, 1);
  // Deactivating cancels the chain at once, as LastChainEnd shows before any further tick.
  Drv().SetActivated(false); // "Stop"
  EXPECT_EQ(Drv().LastChainEnd(), ChainEnd::Cancelled);
  const qsizetype sent = Rig.Sent.size();
  // Two more seconds of ticks must send no frame.
  Rig.Run(2000);
  EXPECT_EQ(Rig.Sent.size(), sent);
}

TEST(CurrentDataValues, HeaderPatternsInOrderWithNames) {
  // A telegram with the device entry, a volume under another name, and pulse input 1.
  DecodedTelegram r;
  r.Count = 6;
  auto set = [&](int k, const char *header, int n, const char *name, const char *value, const char *unit,
                 int exponent) {
    r.Rec[size_t(k)].iDIF = QByteArray(header, n);
    r.Rec[size_t(k)].Name = QString::fromLatin1(name);
    r.Rec[size_t(k)].Value = QString::fromLatin1(value);
    r.Rec[size_t(k)].Units = QString::fromUtf8(unit);
    r.xVal[size_t(k)].ScaleExponent = exponent;
  };
  set(0, "", 0, "DeviceID", "12345678", "", 0);
  set(1, "\x04\x13", 2, "Volume flow", "1", "m3", -3); // not "Volume": no field
  set(2, "\x84\x40\x13", 3, "Volume1", "1.500", "m3", -3);
  set(3, "\x04\x6D", 2, "Time point", "05.03.2024 10:20", "", 0);
  set(4, "\x02\x59", 2, "Flow temperature", "65.3", "°C", -1);
  set(5, "\x05\x5B", 2, "Flow temperature", "65.4", "°C", -1); // a later record overwrites
  const QList<CounterValue> v = CurrentDataValues(r);
  // Four values from six records: the empty header and 04 13 give none, and the rest come in
  // record order.
  ASSERT_EQ(v.size(), 4);
  EXPECT_EQ(v[0].Field, cfPulseInput1);
  EXPECT_EQ(v[0].Text, "1.500 m3");
  EXPECT_EQ(v[0].Exponent, -3);
  EXPECT_EQ(v[1].Field, cfDeviceTime);
  EXPECT_EQ(v[1].Text, "05.03.2024 10:20") << "device time without unit";
  EXPECT_EQ(v[3].Field, cfTemperature1);
  EXPECT_EQ(v[3].Text, QString::fromUtf8("65.4 °C"));
  for (const CounterValue &x : v)
    EXPECT_NE(x.Field, cfPower) << "no power record: the field is left alone";
}

TEST(ServiceValues, ClockBytesAddressesAndBatteryDates) {
  EXPECT_EQ(ClockCorrectionBytes(u"-7"), (std::array<uint8_t, 2>{0x07, 0x00}));
  EXPECT_EQ(ClockCorrectionBytes(u"0"), (std::array<uint8_t, 2>{0x00, 0x01}));
  EXPECT_EQ(ClockCorrectionBytes(u"-255"), (std::array<uint8_t, 2>{0xFF, 0x00}));
  EXPECT_FALSE(ClockCorrectionBytes(u"300")) << "never sent modulo 256 as 44";
  EXPECT_EQ(ParsePrimaryAddress(u"0"), uint8_t(0));
  EXPECT_FALSE(ParsePrimaryAddress(u"251"));
  const QDateTime now(QDate(2024, 1, 1), QTime(0, 0));
  // The arguments are lifetime, operating time and now: 100 s of lifetime with 40 s used gives now
  // + 60 s, and 40 s with 100 s used gives now - 60 s.
  EXPECT_EQ(BatteryReplacementDate(100, 40, now), now.addSecs(60));
  EXPECT_EQ(BatteryReplacementDate(40, 100, now), now.addSecs(-60));
  // A full 32-bit operating time against zero lifetime still gives the exact negative offset, so
  // the difference is taken beyond 32 bits.
  EXPECT_EQ(BatteryReplacementDate(0, 0xFFFFFFFFu, now), now.addSecs(-int64_t(0xFFFFFFFFu)));
}

// ---- z7cfg against the simulated meter on a pseudo-terminal, in real time.

// A simulated meter for z7cfg at `baud`.
MeterSimOptions CliMeter(int baud) {
  MeterSimOptions o;
  o.Baud = baud;
  // The simulated meter answers 5 ms after a request, as DeviceRig's meter does.
  o.LatencyMs = 5;
  return o;
}

// z7cfg's options for the line to `sim` (opened) at its speed and the primary address `address`.
QStringList LinkTo(const MeterSim &sim, int address = 0) {
  return {"--port", sim.SlavePath(),         "--baud", QString::number(sim.Options().Baud),
          "--addr", QString::number(address)};
}

TEST(ServiceCli, CurrentSetAndArchiveAgainstTheSimulatedMeter) {
  MeterSim sim(CliMeter(19200));
  ASSERT_TRUE(sim.Open());
  const QStringList link = LinkTo(sim);

  // Each RunZ7cfg call runs z7cfg once. The simulator keeps its state between runs, so later
  // commands find the address set next.
  Z7cfgRun r = RunZ7cfg(QStringList{"current"} + link);
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_TRUE(r.Out.contains("Device ID: 12345678")) << r.Out.toStdString();
  EXPECT_TRUE(r.Out.contains("Pulse input 1 volume: 1.500 m3")) << r.Out.toStdString();
  EXPECT_TRUE(r.Out.contains("Current credits Optic: 1000"));
  EXPECT_TRUE(r.Out.contains("Heat meter mode: Normal operation"));

  r = RunZ7cfg(QStringList{"set-address"} + link + QStringList{"17"});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_EQ(sim.Device().Identity().Address, 17);

  const int frames = sim.Stats().Frames;
  r = RunZ7cfg(QStringList{"correct-clock", "300"} + link);
  // Exit 64 is the usage error here. The error text shows the range -255 to 255, and
  // Stats().Frames shows that no frame reached the simulated meter.
  EXPECT_EQ(r.Exit, 64) << "a value out of range is a bad command line";
  EXPECT_TRUE(r.Err.contains("-255 to 255")) << r.Err.toStdString();
  EXPECT_EQ(sim.Stats().Frames, frames) << "nothing sent";

  sim.Device().Memory().Write(0x2100C, Hex("01 80"));
  // The meter now answers at 17, so later commands must address it there.
  r = RunZ7cfg(QStringList{"off-transport"} + LinkTo(sim, 17));
  EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_EQ(sim.Device().Memory().Read(0x2100C, 2), Hex("00 00"));

  QTemporaryDir dir;
  const QString csv = dir.filePath("months.csv");
  r = RunZ7cfg(QStringList{"archive"} + LinkTo(sim, 17) + QStringList{"--kind", "month", "--csv", csv});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // trimmed removes the final newline, so split yields exactly the header and one line per
  // telegram.
  const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
  EXPECT_EQ(lines.size(), 1 + 2) << "header and the two telegrams of 12 months";

  // A set-pulse naming input 3 with only --port given is refused as a bad command line.
  r = RunZ7cfg({"set-pulse", "--port", sim.SlavePath(), "3", "1"});
  EXPECT_EQ(r.Exit, 64);
}

TEST(ServiceCli, ArchiveAsTidyTableAndJson) {
  MeterSim sim(CliMeter(19200));
  // Registers that stand still and a fixed calendar: the same output in every run.
  sim.Device().BaseValues().PowerKW = 0;
  sim.Device().BaseValues().FlowM3h = 0;
  sim.Device().SetMeterTime(QDateTime(QDate(2026, 3, 15), QTime(10, 20)));
  ASSERT_TRUE(sim.Open());
  const QStringList read = QStringList{"archive"} + LinkTo(sim) + QStringList{"--kind", "month"};
  // A golden file that cannot be opened yields "<missing>", which no output matches, instead of an
  // empty string.
  auto golden = [](const char *name) {
    QFile f(QString(Z7_FIXTURES_DIR "/archive/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
  };

  Z7cfgRun r = RunZ7cfg(read + QStringList{"--tidy"});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_EQ(r.Out, golden("months_tidy.csv"));
  r = RunZ7cfg(read + QStringList{"--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_EQ(r.Out, golden("months_tidy.json"));

  QTemporaryDir dir;
  // With --csv the table goes to the file, the JSON goes to standard output and the summary goes
  // to standard error.
  r = RunZ7cfg(read + QStringList{"--csv", dir.filePath("months.csv"), "--tidy", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_EQ(r.Out, golden("months_tidy.json")) << "standard output holds the JSON alone";
  EXPECT_TRUE(r.Err.contains("2 telegram(s) written to")) << r.Err.toStdString();
  QFile written(dir.filePath("months.csv"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), golden("months_tidy.csv"));

  const int frames = sim.Stats().Frames;
  // Both --tidy with --json but without --csv and an archive with no output option are refused.
  for (const QStringList &bad : {QStringList{"--tidy", "--json"}, QStringList{}}) {
    r = RunZ7cfg(read + bad);
    EXPECT_EQ(r.Exit, 64) << bad.join(' ').toStdString();
  }
  EXPECT_EQ(sim.Stats().Frames, frames) << "a bad command line sends nothing";
}

TEST(ServiceCli, ResetBatteryPrintsTheDateOfTheMetersLifetime) {
  MeterSim sim(CliMeter(38400));
  ASSERT_TRUE(sim.Open());
  const QDate today = QDate::currentDate();
  const Z7cfgRun r = RunZ7cfg(QStringList{"reset-battery"} + LinkTo(sim));
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_LT(sim.Device().Memory().Le32(0x1003A), 60u) << "operating time restarted";
  // A ten-year battery, its operating time just restarted: due in ten years (less a few seconds).
  const uint32_t lifetime = sim.Device().Image().MODEL.INFOA._BATTERY_LIFETIME;
  // 10 × 365 days of 86400 s, so lifetime / 86400 is 3650 days.
  ASSERT_EQ(lifetime, 10u * 31536000u);
  const QLocale c(QLocale::C);
  // The date is now plus the lifetime less a few seconds of operating time: 3650 days ahead or,
  // just after midnight, 3649. Both are printed in the C locale's short format.
  const QStringList due = {c.toString(today.addDays(lifetime / 86400), QLocale::ShortFormat),
                           c.toString(today.addDays(lifetime / 86400 - 1), QLocale::ShortFormat)};
  EXPECT_TRUE(r.Out.contains("Next battery replacement date: " + due[0]) ||
              r.Out.contains("Next battery replacement date: " + due[1]))
      << r.Out.toStdString();
}

TEST(ServiceCli, AClockCorrectionLeavesAUserConfigThatReadsBackSound) {
  MeterSim sim(CliMeter(38400));
  ASSERT_TRUE(sim.Open());
  const QStringList link = LinkTo(sim);
  // Each ppm value is paired with the word it leaves in USER_CONFIG: 12 gives 0C, then 01 for a
  // non-negative value.
  const std::pair<const char *, const char *> cases[] = {{"-7", "07 00"}, {"12", "0C 01"}};
  for (const auto &[ppm, word] : cases) {
    SCOPED_TRACE(ppm);
    Z7cfgRun r = RunZ7cfg(QStringList{"correct-clock", ppm} + link);
    ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath("after.defaultConfig");
    r = RunZ7cfg(QStringList{"read", "--out", file} + link);
    ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
    // The read must report no CRC fault, so the clock write left the user configuration's checksum
    // matching.
    EXPECT_FALSE(r.Err.contains("Bad user config CRC")) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains("warning:")) << r.Err.toStdString();
    ConfigurationImage read{};
    QString error;
    ASSERT_TRUE(LoadImageFile(file, read, &error)) << error.toStdString();
    // 0x21012 lies 18 bytes into the block at 0x21000, which the read stores as USER_CONFIG, so
    // bytes 18 and 19 hold the written word.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&read.MODEL.USER_CONFIG) + 18, 2), Hex(word));
  }
}

} // namespace

namespace {

// A pulse start value is taken whole or not at all, and refused before the line is opened (the
// value is otherwise checked only after the meter has been read for its exponent).
TEST(ServiceCli, PulseValueIsANumberAsAWholeCheckedBeforeTheLineOpens) {
  MeterSim sim(CliMeter(19200));
  ASSERT_TRUE(sim.Open());
  const QStringList link = LinkTo(sim);
  // Each form must fail with the usage text and exit 64 before any frame: an exponent, trailing
  // text, two points, a bare point at either end, signs, hex, a leading blank, a unit, and an
  // empty field.
  for (const char *bad : {"1e3", "12abc", "7.5.9", "12.", ".5", "-5", "+5", "0x10", " 12", "12 m3", ""}) {
    SCOPED_TRACE(bad);
    const int frames = sim.Stats().Frames;
    const Z7cfgRun r = RunZ7cfg(QStringList{"set-pulse"} + link + QStringList{"1", QString::fromLatin1(bad)});
    EXPECT_EQ(r.Exit, 64) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("usage: z7cfg")) << r.Err.toStdString();
    EXPECT_EQ(sim.Stats().Frames, frames) << "the line was opened";
  }
  // The forms the README gives are taken.
  const Z7cfgRun r = RunZ7cfg(QStringList{"set-pulse"} + link + QStringList{"2", "7,5"});
  EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
}

} // namespace

namespace {

// One line per frame: a memory transfer's chunk as its direction, address and byte count; any other
// frame as its C, A and CI fields and its data.
QStringList FrameSteps(const QList<QByteArray> &sent) {
  QStringList steps;
  for (const QByteArray &f : sent) {
    // A five-byte frame is a short frame, and its C and A bytes are printed, as in "short 7b fe".
    if (f.size() == 5) {
      steps << QStringLiteral("short ") + f.mid(1, 2).toHex(' ');
      continue;
    }
    // CI sits at offset 6. Reads (0xA1) carry the count at byte 9 and the address from byte 10;
    // writes (0xA2) carry the address from byte 9, and their count is the L field less 9, so a
    // 64-byte write has L = 73. Other long frames print from C up to the checksum, giving "long 73
    // fe 50". Addresses print as five hex digits, so 0x1000 prints as 01000.
    const uint8_t ci = uint8_t(f[6]);
    if (ci == 0xA1)
      steps << QStringLiteral("read %1 %2").arg(Le32(f, 10), 5, 16, QChar('0')).arg(uint8_t(f[9]));
    else if (ci == 0xA2)
      steps << QStringLiteral("write %1 %2").arg(Le32(f, 9), 5, 16, QChar('0')).arg(int(uint8_t(f[1])) - 9);
    else
      steps << QStringLiteral("long ") + f.mid(4, f.size() - 6).toHex(' ');
  }
  return steps;
}

// The chunk lines of FrameSteps for a whole block moved in chunks of at most 64 bytes.
QStringList Transfer(const char *direction, uint32_t address, int size) {
  QStringList steps;
  // A block of 486 bytes gives seven chunks of 64 and a last chunk of 38 at base + 448.
  for (int done = 0; done < size; done += 64)
    steps << QStringLiteral("%1 %2 %3")
                 .arg(QLatin1String(direction))
                 .arg(address + uint32_t(done), 5, 16, QChar('0'))
                 .arg(std::min(64, size - done));
  return steps;
}

// The texts status panel 2 showed, each run of one text once, blanks left out.
QStringList StepTexts(const QStringList &status) {
  // Only neighbouring repeats are merged, so a text shown again later, such as "Read device data",
  // appears again.
  QStringList texts;
  for (const QString &s : status)
    if (!s.isEmpty() && (texts.isEmpty() || texts.last() != s))
      texts << s;
  return texts;
}

} // namespace

TEST_F(ServiceChains, AFullReadAndAFullWriteSendTheirFramesInTheirOrder) {
  // The blocks of the configuration, in the order both chains move them (the Z8 supplement after
  // the flow calibration of a Z8).
  auto blocks = [](const char *direction, bool z8) {
    // Temperature, flow, user, INFOA, INFOB and menu blocks, matched to the order of the status
    // texts. The 13 Z8 bytes at 0x019D8 come right after the flow block.
    QStringList s = Transfer(direction, 0x01000, 88) + Transfer(direction, 0x0FC00, 486);
    if (z8)
      s += Transfer(direction, 0x019D8, 13);
    return s + Transfer(direction, 0x21000, 26) + Transfer(direction, 0x01080, 128) +
           Transfer(direction, 0x01058, 24) + Transfer(direction, 0x20000, 192);
  };
  auto radio = [](const char *direction) {
    return Transfer(direction, 0x08000, 52) + Transfer(direction, 0x08080, 256) +
           Transfer(direction, 0x08180, 256);
  };
  auto readSteps = [&](bool z8) {
    // A read opens with a short frame 40 to FE and the long frame 73 FE 50, and closes with that
    // long frame again and a 7B request for data.
    return QStringList{"short 40 fe", "long 73 fe 50", "read 010f0 11", "read 10041 10"} +
           blocks("read", z8) + QStringList{"read 10072 12"} + radio("read") +
           QStringList{"read 08280 2", "read 10078 1",  "read 1003a 4", "read 10033 1",
                       "read 00206 4", "read 0020a 4",  "read 10074 4", "read 10075 4",
                       "read 0222d 1", "long 73 fe 50", "short 7b fe"};
  };
  auto writeSteps = [&](bool z8) {
    // A write reads 0x10033 and 0x010f0 before the 40 and 73 frames, then moves the read's blocks
    // in the same order, then the radio blocks, with nothing after them.
    return QStringList{"read 10033 1", "read 010f0 11", "short 40 fe", "long 73 fe 50"} +
           blocks("write", z8) + radio("write");
  };
  const QStringList readTexts = {"Init communication",
                                 "Read device data",
                                 "Read device model",
                                 "Read program build time",
                                 "Read temperature coefficients",
                                 "Read flow coefficients"};
  const QStringList readTextsRest = {"Read user coefficients",
                                     "Read INFOA coefficients",
                                     "Read INFOB coefficients",
                                     "Read menu settings",
                                     "Read last correction times",
                                     "Read radio configuration",
                                     "Read radio VIF/DIF configuration",
                                     "Read radio and device VIF/DIF configuration",
                                     "Read radio frequency correction",
                                     "Read device data",
                                     "Read memory",
                                     "Read device data"};
  const QStringList writeTexts = {"Read memory", "Read device model", "Write to device memory",
                                  "Write temperature coefficients", "Write flow coefficients"};
  const QStringList writeTextsRest = {"Write user coefficients",
                                      "Write INFOA coefficients",
                                      "Write INFOB coefficients",
                                      "Write menu settings",
                                      "Write radio settings",
                                      "Write radio VIF/DIF settings",
                                      "Write radio and device VIF/DIF settings"};
  // Each pass loads that model's default image into the meter and sets the device type, so both
  // chains see the model they expect.
  for (const bool z8 : {false, true}) {
    SCOPED_TRACE(z8 ? "Z8" : "Z7");
    ClearConfigImage(CurrentImage);
    Rig.Meter.LoadImage(DefaultMeterImage(z8 ? MeterModel::Z8 : MeterModel::Z7));
    CurrentDeviceType = z8 ? dvt_Z8 : dvt_Z7;
    WriteDeviceTypeSetting(z8 ? 1 : 0);

    Rig.Sent.clear();
    Host_.Status[2].clear();
    RunCompleted(ReadConfigurationAction(Drv()));
    EXPECT_EQ(FrameSteps(Rig.Sent).join('\n').toStdString(), readSteps(z8).join('\n').toStdString());
    QStringList texts = readTexts;
    if (z8)
      texts << "Read Z8 flow coefficients";
    EXPECT_EQ(StepTexts(Host_.Status[2]).join('|').toStdString(),
              (texts + readTextsRest).join('|').toStdString());

    Rig.Sent.clear();
    Host_.Status[2].clear();
    RunCompleted(WriteConfigurationAction(Drv()));
    EXPECT_EQ(FrameSteps(Rig.Sent).join('\n').toStdString(), writeSteps(z8).join('\n').toStdString());
    texts = writeTexts;
    if (z8)
      texts << "Write Z8 flow coefficients";
    EXPECT_EQ(StepTexts(Host_.Status[2]).join('|').toStdString(),
              (texts + writeTextsRest).join('|').toStdString());
  }

  // An image of the older model (only a stored file holds one) goes out in that model's blocks.
  CurrentImage.DEVICE_MODELS = modelPLV06;
  CurrentImage.RFExists = 1;
  Rig.Sent.clear();
  Host_.Status[2].clear();
  RunCompleted(StoreConfigurationAction(Drv()));
  // The texts show a single "Write device configuration" step instead of the user, INFOA, INFOB
  // and menu steps.
  EXPECT_EQ(FrameSteps(Rig.Sent).join('\n').toStdString(),
            (QStringList{"short 40 fe", "long 73 fe 50"} + Transfer("write", 0x01058, 40) +
             Transfer("write", 0x01080, 128) + Transfer("write", 0x0FC00, 486) +
             Transfer("write", 0x01000, 88) + radio("write"))
                .join('\n')
                .toStdString());
  EXPECT_EQ(StepTexts(Host_.Status[2]).join('|').toStdString(),
            QStringList({"Write to device memory", "Write device configuration", "Write flow coefficients",
                         "Write temperature coefficients", "Write radio settings",
                         "Write radio VIF/DIF settings", "Write radio and device VIF/DIF settings"})
                .join('|')
                .toStdString());
}
