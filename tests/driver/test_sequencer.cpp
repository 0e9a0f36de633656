// The sequencer and the configuration chains in simulated time, against a scripted meter.

#include "sim_rig.h"
#include "test_util.h"

#include "data/telegram_decoder.h"
#include "driver/driver_support.h"
#include "image/checksums.h"

#include <QSet>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Records each call the driver makes to the front end: modes, credits, radio status, current data,
// and counts of user-config, menu and refresh calls. It also supplies the addressing and W-MBus
// answers the driver asks for.
class DriverHost : public RecordingHost {
public:
  // The host's answers: IdMode and AddressText for the addressing, WMBus for the telegram setting.
  bool IdMode = false;
  QString AddressText;
  QList<int> Modes;
  QList<QPair<int, uint32_t>> Credits;
  QList<bool> Radio;
  int CurrentData = 0;
  QString CurrentDataFirstName;
  int UserConfigs = 0, MenuWrittenCount = 0, Refreshes = 0;
  bool WMBus = false;

  bool DeviceIdMode() override { return IdMode; }
  QString AddressFieldText() override { return AddressText; }
  // Counts current-data displays, and keeps the name of record 1 only when the telegram has more
  // than one record.
  void ShowCurrentData(const DecodedTelegram &r) override {
    ++CurrentData;
    if (r.Count > 1)
      CurrentDataFirstName = r.Rec[1].Name;
  }
  void ShowCredits(int i, uint32_t v) override { Credits << qMakePair(i, v); }
  void ShowRadioStatus(bool on) override { Radio << on; }
  void ShowDeviceMode(int index) override { Modes << index; }
  void UserConfig() override { ++UserConfigs; }
  void MenuWritten() override { ++MenuWrittenCount; }
  void RefreshActions() override { ++Refreshes; }
  bool WMBusTelegramConfig() override { return WMBus; }
  // Stores the driver's change, so a test can see that the setting was switched off.
  void SetWMBusTelegramConfig(bool on) override { WMBus = on; }

  // The texts of all recorded messages in order, for comparisons and failure output.
  QStringList Texts() const {
    QStringList t;
    for (const auto &m : Messages)
      t << m.Text;
    return t;
  }
};

// Drives the sequencer in simulated time through SimRig against a scripted FakeMeter. SetUp resets
// the global image, device type and device-type setting, because the driver works on these
// globals.
class Sequencer : public ::testing::Test {
protected:
  void SetUp() override {
    ClearConfigImage(CurrentImage);
    CurrentDeviceType = dvt_Z7;
    WriteDeviceTypeSetting(0);
  }
  DriverHost Host_;
  ScopedHost Scoped_{&Host_};
  // Holds the log lines the tests search.
  RecordingLog Log_;

  static QByteArray ImageBytes(const void *p, int n) { return QByteArray(static_cast<const char *>(p), n); }
  // The image's INFOA (with the model field) and model as a read of `meter` leaves them.
  static void TakeModelOf(const FakeMeter &meter, bool z8 = false) {
    // Tests call it before a write, so the write's model check finds the image and the meter of
    // the same model.
    std::memcpy(&CurrentImage.MODEL.INFOA, meter.Block(0x1080, 128).constData(), 128);
    CurrentImage.DEVICE_MODELS = z8 ? modelZ8 : modelKUVRA;
    CurrentDeviceType = z8 ? dvt_Z8 : dvt_Z7;
  }
  // The image's model field, as the meter answers its model read: a count byte, the name.
  static void SetModelField(const QByteArray &name) {
    // Zeroes all 11 bytes before writing the count and the name: "garbage" gives 7 followed by its
    // seven bytes. Names of up to 10 bytes fit.
    uint8_t *field = CurrentImage.MODEL.INFOA._DEV_MODEL;
    std::memset(field, 0, 11);
    field[0] = uint8_t(name.size());
    std::memcpy(field + 1, name.constData(), size_t(name.size()));
  }
  // True for a frame longer than 13 bytes whose byte 6 is 0xA1 and whose bytes 10 to 12 hold addr,
  // low byte first; 0x10F0 appears as F0 10 00.
  static bool IsMemoryRead(const QByteArray &f, uint32_t addr) {
    return f.size() > 13 && uint8_t(f[6]) == 0xA1 &&
           uint32_t(uint8_t(f[10]) | uint8_t(f[11]) << 8 | uint8_t(f[12]) << 16) == addr;
  }
  // Sums, over frames whose byte 6 is 0xA2, their length byte minus 9: the data bytes the tests
  // count as written. Frames of 13 bytes or fewer are left out.
  static int CountWritten(const QList<QByteArray> &sent) {
    int n = 0;
    for (const auto &f : sent)
      if (f.size() > 13 && uint8_t(f[6]) == 0xA2)
        n += int(uint8_t(f[1])) - 9;
    return n;
  }
};

// A full Z7 read against the scripted meter. Each image block must equal the meter block. Current
// data, modes, credits and radio status must reach the host. The model found is reported, and no
// message is shown.
TEST_F(Sequencer, FullReadOfAZ7FillsTheImageFromTheMeterBlocks) {
  FakeMeter meter;
  SimRig rig(&meter);
  int menuEvents = 0, configEvents = 0;
  // The menu refresh must be handed the global image, the one the driver works on.
  rig.Drv->OnRefreshDeviceMenu = [&](ConfigurationImage *p) {
    ++menuEvents;
    EXPECT_EQ(p, &CurrentImage);
  };
  rig.Drv->OnRefreshDeviceConfiguration = [&](ConfigurationImage *) { ++configEvents; };
  ASSERT_TRUE(ReadConfigurationAction(*rig.Drv));
  rig.Run();

  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed) << rig.Drv->LastChainMessage().toStdString();
  EXPECT_FALSE(rig.Drv->Activated());
  const ConfigurationImage &im = CurrentImage;
  EXPECT_EQ(im.DEVICE_MODELS, modelKUVRA);
  EXPECT_STREQ(im.DeviceName, "7ZROKLEZ");
  EXPECT_STREQ(im.BuildTime, "20240131");
  EXPECT_EQ(rig.Drv->iBuildTime, 20240131u);
  EXPECT_EQ(ImageBytes(&im.MODEL.TEMPCALIBRATION, 88), meter.Block(0x1000, 88));
  EXPECT_EQ(ImageBytes(&im.MODEL.FLOWCALIBRATION, 486), meter.Block(0xFC00, 486));
  EXPECT_EQ(ImageBytes(&im.MODEL.USER_CONFIG, 26), meter.Block(0x21000, 26));
  EXPECT_EQ(ImageBytes(&im.MODEL.INFOA, 128), meter.Block(0x1080, 128));
  EXPECT_EQ(ImageBytes(&im.MODEL.INFOB, 24), meter.Block(0x1058, 24));
  EXPECT_EQ(ImageBytes(&im.MODEL.MenuSelections, 192), meter.Block(0x20000, 192));
  // The 566-byte radio block is four meter pieces joined: 52 bytes at 0x8000, 256 at 0x8080, 256
  // at 0x8180 and 2 at 0x8280.
  EXPECT_EQ(ImageBytes(&im.RADIO, 566), meter.Block(0x8000, 52) + meter.Block(0x8080, 256) +
                                            meter.Block(0x8180, 256) + meter.Block(0x8280, 2));
  EXPECT_EQ(im.CorrectionTime2, 222u);
  EXPECT_EQ(im.DataExists, 1);
  EXPECT_EQ(im.RFExists, 1);
  EXPECT_EQ(ImageBytes(&im.Z8, 13), QByteArray(13, 0)) << "a Z7 read leaves the supplement alone";
  EXPECT_EQ(menuEvents, 1);
  EXPECT_EQ(configEvents, 1);
  EXPECT_EQ(Host_.CurrentData, 1);
  EXPECT_EQ(Host_.CurrentDataFirstName.isEmpty(), false);
  EXPECT_EQ(rig.Drv->RecID, 12345678u);
  EXPECT_EQ(rig.Drv->FabricationNumber, 87654321u);
  EXPECT_EQ(Host_.Modes, (QList<int>{0, 1}));
  ASSERT_EQ(Host_.Credits.size(), 4);
  EXPECT_EQ(Host_.Credits[0], qMakePair(0, 500u));
  EXPECT_EQ(Host_.Radio, (QList<bool>{true}));
  EXPECT_EQ(Host_.UserConfigs, 1);
  EXPECT_TRUE(Host_.Messages.isEmpty()) << Host_.Texts().join("|").toStdString();
  // ModelFound reports the model the read found; the stored setting is still the 0 that SetUp
  // wrote.
  EXPECT_EQ(rig.Drv->Result().ModelFound, std::optional<int>(0));
  EXPECT_EQ(ReadDeviceTypeSetting(), 0);

  // The steps as the status bar showed them, and the log's step lines.
  const QStringList status = Host_.Status[2];
  // Every step name must appear among the status texts the host recorded under index 2; their
  // order is not checked.
  for (const char *s :
       {"Init communication", "Read device model", "Read program build time", "Read temperature coefficients",
        "Read flow coefficients", "Read user coefficients", "Read INFOA coefficients",
        "Read INFOB coefficients", "Read menu settings", "Read last correction times",
        "Read radio configuration", "Read radio frequency correction", "Read memory", "Read device data"})
    EXPECT_TRUE(status.contains(s)) << s;
  // The log must hold the port name, the model, the build time, the port settings, the closing of
  // the port and one sent short frame.
  const QStringList log = Log_.Lines();
  EXPECT_TRUE(log.contains("T \r\"Optic - " + rig.PortPath + "\""));
  EXPECT_TRUE(log.contains("T \rDevice type \"7ZROKLEZ\""));
  EXPECT_TRUE(log.contains("T \rDevice build time 20240131"));
  EXPECT_TRUE(log.contains("T  [2400:Even:8:1]"));
  EXPECT_TRUE(log.contains("T  Port off\r"));
  EXPECT_TRUE(log.contains("> 10 40 FE 3E 16"));
}

// The read follows the model it finds and says which it was; the front end decides what to switch
// and store, so the driver leaves the setting alone.
TEST_F(Sequencer, Z8ReadTakesTheSupplementAndAZ7ReadWhileSetToZ8ReportsTheModelFound) {
  {
    // First part: a Z8 meter read while the front end is set to Z8 stores the 13-byte supplement
    // from 0x19D8 and reports model 1.
    FakeMeter meter(true);
    SimRig rig(&meter);
    WriteDeviceTypeSetting(1);
    CurrentDeviceType = dvt_Z8;
    ReadConfigurationAction(*rig.Drv);
    rig.Run();
    EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
    EXPECT_EQ(CurrentImage.DEVICE_MODELS, modelZ8);
    EXPECT_EQ(ImageBytes(&CurrentImage.Z8, 13), meter.Block(0x19D8, 13));
    EXPECT_EQ(rig.Drv->Result().ModelFound, std::optional<int>(1));
  }
  {
    // Second part: a Z7 meter, while the stored setting is still 1 from the first part. No
    // chain-end callback is set here, so nothing adopts the model. The setting and the global
    // device type stay Z8, while the driver's own type follows the meter.
    FakeMeter meter(false);
    SimRig rig(&meter);
    ReadConfigurationAction(*rig.Drv);
    rig.Run();
    EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
    EXPECT_EQ(rig.Drv->Result().ModelFound, std::optional<int>(0));
    EXPECT_EQ(rig.Drv->DeviceType(), dvt_Z7);
    EXPECT_EQ(ReadDeviceTypeSetting(), 1) << "the setting is the front end's";
    EXPECT_EQ(CurrentDeviceType, dvt_Z8) << "so is the editor's device type";
    for (const auto &f : rig.Sent)
      EXPECT_FALSE(IsMemoryRead(f, 0x19D8)) << "the Z8 supplement is not read from a Z7";
  }
}

// An unknown model stops the read right after the model read, with one error message. The name is
// kept, cut to 8 characters, and the image's model becomes modelUnknown.
TEST_F(Sequencer, UnknownModelEndsTheChainWithItsMessage) {
  FakeMeter meter;
  // Nine characters, one more than the device name keeps.
  meter.SetModel("9ZROKLEZX");
  SimRig rig(&meter);
  ReadConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::UnknownModel);
  EXPECT_FALSE(rig.Drv->Activated());
  ASSERT_EQ(Host_.Messages.size(), 1);
  EXPECT_EQ(Host_.Messages[0].Text, "Unknown device model");
  EXPECT_EQ(Host_.Messages[0].Kind, MessageKind::Error);
  EXPECT_STREQ(CurrentImage.DeviceName, "9ZROKLEZ") << "cut at 8 characters";
  EXPECT_EQ(CurrentImage.DEVICE_MODELS, modelUnknown);
  // Exactly three frames: the chain ended on the model read's answer.
  EXPECT_EQ(rig.Sent.size(), 3) << "nothing after the model read";
}

// A user block whose bytes no longer match its stored checksum. The read completes, reports the
// fault once and leaves the computed checksum in the image.
TEST_F(Sequencer, AWrongStoredBlockChecksumIsReportedAfterTheReadAndRepaired) {
  FakeMeter meter;
  meter.Memory[0x21000 + 3] ^= 0xFF; // USER_CONFIG changed behind its checksum
  SimRig rig(&meter);
  ReadConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
  EXPECT_EQ(Host_.Texts(), QStringList{"Bad user config CRC"});
  EXPECT_FALSE(CheckUserConfigCrc(&CurrentImage)) << "the image holds the computed checksum";

  // NotCheckCRC silences the next read once, and is cleared by it.
  Host_.Messages.clear();
  rig.Drv->SetQuietBlockChecks(true);
  ReadConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_TRUE(Host_.Messages.isEmpty());
  EXPECT_FALSE(rig.Drv->QuietBlockChecks());
}

// With no answers, the request goes out six times as the same frame, each 1000 to 1002 ms after
// the one before. The chain then ends NotAnswered, the port is closed and one warning with an OK
// button is shown.
TEST_F(Sequencer, NoAnswerSendsSixTimesASecondApartThenWarns) {
  FakeMeter meter;
  meter.Silent = 1000;
  SimRig rig(&meter);
  // Set here to show that a failed chain also clears it.
  rig.Drv->SetQuietBlockChecks(true);
  ASSERT_TRUE(ReadConfigurationAction(*rig.Drv));
  rig.Run();
  ASSERT_EQ(rig.Sent.size(), 6);
  for (int i = 1; i < 6; ++i) {
    EXPECT_GE(rig.SendTimes[i] - rig.SendTimes[i - 1], 1000);
    EXPECT_LE(rig.SendTimes[i] - rig.SendTimes[i - 1], 1002);
    EXPECT_EQ(rig.Sent[i], rig.Sent[0]);
  }
  EXPECT_FALSE(rig.Drv->Activated());
  ASSERT_EQ(Host_.Messages.size(), 1);
  EXPECT_EQ(Host_.Messages[0].Text, "\"Optic - " + rig.PortPath + "\" device does not answer");
  EXPECT_EQ(Host_.Messages[0].Buttons, int(mbOK));
  EXPECT_EQ(Host_.Messages[0].Kind, MessageKind::Warning);
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::NotAnswered);
  EXPECT_FALSE(rig.Drv->QuietBlockChecks()) << "a failed chain clears the silencing flag";
  // The host's actions are refreshed once, when the chain ends.
  EXPECT_EQ(Host_.Refreshes, 1);
}

// An unanswered write asks whether to repeat, with Yes and No buttons. The meter ignores its first
// six requests. Yes starts the chain again from the jumper check, and the meter, now answering,
// lets it complete. No ends the chain NotAnswered with the port closed.
TEST_F(Sequencer, WriteCheckOffersARepeatAndStartsAgainOnYes) {
  FakeMeter meter;
  // Six unanswered requests: exactly the sendings before the repeat question.
  meter.Silent = 6;
  TakeModelOf(meter);
  SimRig rig(&meter);
  Host_.Answers = {mbYes};
  ASSERT_TRUE(WriteConfigurationAction(*rig.Drv));
  // 6.5 s covers six sendings a second apart plus the wait after the last, so the question has
  // been asked when Run returns.
  rig.Run(6500);
  ASSERT_EQ(Host_.Messages.size(), 1);
  EXPECT_EQ(Host_.Messages[0].Text, "\"Optic - " + rig.PortPath + "\" device does not answer\rRepeat?");
  EXPECT_EQ(Host_.Messages[0].Buttons, int(mbYes | mbNo));
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
  ASSERT_GE(rig.Sent.size(), 8);
  // Index 6 is the first sending after Yes, and it equals the chain's first sending.
  EXPECT_EQ(rig.Sent[6], rig.Sent[0]) << "the jumper check again";

  // "No" ends the chain.
  meter.Silent = 6;
  Host_.Messages.clear();
  Host_.Answers = {mbNo};
  WriteConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_EQ(Host_.Messages.size(), 1);
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::NotAnswered);
  EXPECT_FALSE(rig.Drv->Activated());
}

// A pause in the middle of an answer: shorter than the inter-frame silence it is not seen at all;
// longer, the rest is waited for (up to the response time-out) instead of sending the request again
// into it, so the answer is taken whole and the next step follows.
TEST_F(Sequencer, AnAnswerThatPausesIsWaitedForNotRepeatedIntoItsRest) {
  // Pauses of 20, 50 and 400 ms inside each answer. 20 is under the 30 ms silence that ends an
  // answer. The other two are over it but under the 1 s response time-out.
  for (const int gap : {20, 50, 400}) {
    SCOPED_TRACE(gap);
    FakeMeter meter;
    meter.SplitGap = gap;
    SimRig rig(&meter);
    // A one-command chain: the jumper-state read with its own descriptor and no follow-up command.
    MemoryDescriptor d = CommandDescriptor(Command::ReadJumperState);
    rig.Drv->StartCommand(Command::ReadJumperState, Command::None, &d);
    rig.RunFor(1200);
    // Every answer of the chain pauses alike; each is taken whole and the chain goes on.
    ASSERT_GE(rig.Sent.size(), 2);
    // Two equal consecutive frames would mean a request was sent again into the rest of an answer.
    for (qsizetype i = 1; i < rig.Sent.size(); ++i)
      EXPECT_NE(rig.Sent[i], rig.Sent[i - 1]) << "frame " << i << " repeats the one before";
    // Ends the chain and closes the port before the next pause length is tried.
    rig.Drv->StartCommand(Command::None);
  }
}

// Noise comes before every answer; the read must still complete and fill INFOA exactly.
TEST_F(Sequencer, NoiseBeforeAFrameIsSkipped) {
  FakeMeter meter;
  meter.NoisyAnswers = 1000;
  SimRig rig(&meter);
  ReadConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
  EXPECT_EQ(ImageBytes(&CurrentImage.MODEL.INFOA, 128), meter.Block(0x1080, 128));
}

// Each case makes every answer to one command wrong, and a wrong answer counts as no answer. So
// the request goes out six times and the chain ends NotAnswered. No progress is reported and
// nothing is stored in ReadValue.
TEST_F(Sequencer, WrongKindsOfAnswerCountAsUnansweredSendings) {
  struct Case {
    const char *Name;
    Command Cmd;
    std::function<void(FakeMeter &)> Fault;
  };
  // Counts of 100 cover all six sendings, so a correct answer never arrives.
  const Case cases[] = {
      {"wrong checksum", Command::ReadJumperState, [](FakeMeter &m) { m.BadChecksum = 100; }},
      {"0xE5 to a memory read", Command::ReadJumperState, [](FakeMeter &m) { m.AckInsteadOfData = 100; }},
      // The 64-byte chunk of the flow block answered with fewer or more bytes (a late answer to
      // another read, a meter that sends a wrong count) never fills the block with wrong bytes.
      {"memory answer shorter than asked", Command::ReadFlowCalibration,
       [](FakeMeter &m) { m.ExtraDataBytes = -1; }},
      {"memory answer longer than asked", Command::ReadFlowCalibration,
       [](FakeMeter &m) { m.ExtraDataBytes = 40; }},
      {"0xE5 to a data request", Command::ReadCurrentData,
       [](FakeMeter &m) { m.AckInsteadOfTelegram = 100; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Host_.Messages.clear();
    // -1 marks that no progress was reported, since any progress update would overwrite it.
    Host_.ProgressPos = -1;
    FakeMeter meter;
    c.Fault(meter);
    SimRig rig(&meter);
    // The faulted command's descriptor, relabelled so that its completion would end the chain at
    // once.
    MemoryDescriptor d = CommandDescriptor(c.Cmd);
    d.CommandId = Command::ReadBatteryTimeAfterReset; // its completion ends the chain
    rig.Drv->StartCommand(Command::ReadBatteryTimeAfterReset, Command::None, &d);
    rig.Run(20000);
    EXPECT_EQ(rig.Sent.size(), 6);
    EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::NotAnswered);
    EXPECT_FALSE(rig.Drv->Activated());
    EXPECT_EQ(Host_.ProgressPos, -1) << "no byte of a wrong answer was taken";
    // The first 64 bytes of ReadValue stay zero: nothing of a wrong answer was stored.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(rig.Drv->ReadValue), 64), QByteArray(64, 0));
  }
}

// The meter answers the current-data request with a single 0xE5 instead of a telegram. The read
// must treat that as no answer: the request goes out six times and the end of the read never runs.
TEST_F(Sequencer, AStaleAcknowledgementToTheCurrentDataRequestNeverCompletesTheRead) {
  FakeMeter meter;
  meter.AckInsteadOfTelegram = 100;
  SimRig rig(&meter);
  int refreshed = 0;
  rig.Drv->OnRefreshDeviceConfiguration = [&](ConfigurationImage *) { ++refreshed; };
  ASSERT_TRUE(ReadConfigurationAction(*rig.Drv));
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::NotAnswered);
  EXPECT_EQ(refreshed, 0) << "the end of the read (block checks, refresh) never ran";
  int requests = 0;
  // Counts short frames whose control byte, masked with 0x4F, is 0x4B. 0x5B and 0x7B both count,
  // since they differ only in bits 0x10 and 0x20.
  for (const QByteArray &f : rig.Sent)
    requests += f.size() == 5 && (uint8_t(f[1]) & 0x4F) == 0x4B;
  EXPECT_EQ(requests, 6) << "the data request is repeated as any unanswered step";
}

// A meter that answers late: up to 900 ms the read runs at full speed (no step repeated); past the
// 1 s response time-out the answers to repeated sendings arrive during later steps, and none of
// them may be taken for a later step's answer.
TEST_F(Sequencer, LateAnswersNeverBelongToALaterStep) {
  // Filled by the first pass, so latency 5 must stay first in the list.
  qsizetype sendings = 0;
  for (const int latency : {5, 900, 1100}) {
    SCOPED_TRACE(latency);
    ClearConfigImage(CurrentImage);
    Host_.Messages.clear();
    FakeMeter meter;
    meter.Latency = latency;
    SimRig rig(&meter);
    ASSERT_TRUE(ReadConfigurationAction(*rig.Drv));
    // Allows up to 900 s of simulated time for the slowest meter.
    rig.Run(900000);
    ASSERT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed) << rig.Drv->LastChainMessage().toStdString();
    const ConfigurationImage &im = CurrentImage;
    EXPECT_STREQ(im.DeviceName, "7ZROKLEZ");
    EXPECT_STREQ(im.BuildTime, "20240131");
    EXPECT_EQ(ImageBytes(&im.MODEL.TEMPCALIBRATION, 88), meter.Block(0x1000, 88));
    EXPECT_EQ(ImageBytes(&im.MODEL.FLOWCALIBRATION, 486), meter.Block(0xFC00, 486));
    EXPECT_EQ(ImageBytes(&im.MODEL.INFOA, 128), meter.Block(0x1080, 128));
    EXPECT_EQ(ImageBytes(&im.MODEL.MenuSelections, 192), meter.Block(0x20000, 192));
    EXPECT_EQ(ImageBytes(&im.RADIO.RadioMeterVIFDIF, 256), meter.Block(0x8180, 256));
    EXPECT_EQ(rig.Drv->RecID, 12345678u);
    EXPECT_TRUE(Host_.Messages.isEmpty()) << Host_.Texts().join("|").toStdString();
    // The 900 ms pass must send exactly as many frames as the 5 ms pass. The 1100 ms pass must log
    // a dropped one-byte late answer.
    if (latency == 5)
      sendings = rig.Sent.size();
    else if (latency <= 900)
      EXPECT_EQ(rig.Sent.size(), sendings) << "a slow meter costs no repeats";
    else
      EXPECT_TRUE(Log_.Lines().contains("T \rLate answer dropped (1 bytes)"))
          << "the link reset's second 0xE5";
  }
}

// The port is unplugged on the sixth sending. The chain ends PortLost with one message and the
// same text in the log, and no frame goes out after the loss.
TEST_F(Sequencer, PortVanishingMidChainWarnsAndCloses) {
  FakeMeter meter;
  SimRig rig(&meter);
  rig.OnSend = [&](int i) {
    if (i == 5)
      rig.Unplug();
  };
  ReadConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_FALSE(rig.Drv->Activated());
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::PortLost);
  ASSERT_EQ(Host_.Messages.size(), 1);
  EXPECT_EQ(Host_.Messages[0].Text, "Lost \"Optic - " + rig.PortPath + "\" port");
  EXPECT_TRUE(Log_.Lines().contains("T \rLost \"Optic - " + rig.PortPath + "\" port"));
  EXPECT_LE(rig.Sent.size(), 6);
}

// A chain ends with its result: how it ended, what the user is to be told and the model a read
// found. The driver shows none of it; a start that fails ends the same way before it returns.
TEST_F(Sequencer, TheResultCarriesTheMessagesAndTheModelAndTheDriverShowsNothing) {
  // Checks both a completed read with a checksum error and a failed start. In both, everything
  // arrives in the ChainResult and Host_ records no message.
  FakeMeter meter;
  meter.Memory[0x21000 + 3] ^= 0xFF; // USER_CONFIG changed behind its checksum
  SimRig rig(&meter);
  QList<ChainResult> results;
  rig.Drv->OnChainEnd = [&](const ChainResult &r) { results << r; };
  ASSERT_TRUE(ReadConfigurationAction(*rig.Drv));
  rig.Run();
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results[0].End, ChainEnd::Completed);
  EXPECT_TRUE(results[0].Message.isEmpty());
  EXPECT_EQ(results[0].Messages, (Notices{{MessageKind::Error, "Bad user config CRC"}}));
  EXPECT_EQ(results[0].ModelFound, std::optional<int>(0));
  EXPECT_TRUE(Host_.Messages.isEmpty()) << Host_.Texts().join("|").toStdString();

  results.clear();
  // A start on a missing port fails. Its result, with a warning and a confirmation, is delivered
  // before ReadConfigurationAction returns false.
  rig.Unplug();
  EXPECT_FALSE(ReadConfigurationAction(*rig.Drv));
  ASSERT_EQ(results.size(), 1) << "delivered before the start returned";
  const QString cantOpen = "Can't open \"" + rig.PortPath + "\" port.\rCheck parameters.";
  EXPECT_EQ(results[0].End, ChainEnd::PortError);
  EXPECT_EQ(results[0].Message, cantOpen);
  EXPECT_EQ(results[0].Messages,
            (Notices{{MessageKind::Warning, rig.PortPath + " port does not exist.\rCheck parameters."},
                     {MessageKind::Confirmation, cantOpen}}));
  EXPECT_FALSE(results[0].ModelFound);
  EXPECT_EQ(rig.Drv->Result().End, ChainEnd::PortError);
  EXPECT_TRUE(Host_.Messages.isEmpty());
}

// A start that cannot open the port leaves the current command unchanged and logs the error. With
// no chain-end callback set, a read action on the same port shows the open failure to the host.
TEST_F(Sequencer, StartingWithAPortThatCannotOpenChangesNothing) {
  FakeMeter meter;
  SimRig rig(&meter);
  rig.Unplug();
  // Copied first, so the command id can be compared afterwards.
  const MemoryDescriptor before = rig.Drv->MemComm;
  EXPECT_FALSE(rig.Drv->StartCommand(Command::ReadJumperState));
  EXPECT_EQ(rig.Drv->MemComm.CommandId, before.CommandId);
  EXPECT_TRUE(Log_.Lines().contains("T \rCOM connection \"Optic - " + rig.PortPath + "\" error"));
  Host_.Messages.clear();
  EXPECT_FALSE(ReadConfigurationAction(*rig.Drv));
  EXPECT_TRUE(Host_.Texts().contains("Can't open \"" + rig.PortPath + "\" port.\rCheck parameters."));
}

// The reset's sending goes unanswered and is taken as acknowledged 5000 to 5002 ms later. The
// chain then goes on to its next step, and current data is shown once.
TEST_F(Sequencer, IntegratorResetWaitsFiveSecondsAndTakesSilenceAsAcknowledgement) {
  FakeMeter meter;
  // Only the reset itself goes unanswered.
  meter.Silent = 1;
  SimRig rig(&meter);
  rig.Drv->StartCommand(Command::ResetIntegratorsAndArchive);
  rig.Run();
  ASSERT_GE(rig.Sent.size(), 3);
  EXPECT_EQ(rig.Sent[0], Hex("68 04 04 68 53 FE 50 B0 51 16"));
  EXPECT_GE(rig.SendTimes[1] - rig.SendTimes[0], 5000);
  EXPECT_LE(rig.SendTimes[1] - rig.SendTimes[0], 5002);
  EXPECT_EQ(uint8_t(rig.Sent[1][6]), 0x50) << "the next step, not the reset again";
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
  EXPECT_EQ(Host_.CurrentData, 1);
}

// Runs for Z7, then Z8: read, change a user field and an INFOA byte, write, and check that the
// meter holds the new values with matching checksums. The Z8 write reports the menu written twice
// and sends 13 data bytes more.
TEST_F(Sequencer, WriteRoundTripSendsEveryBlockWithFreshChecksums) {
  struct Case {
    bool Z8;
  };
  int written[2] = {};
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.Z8);
    FakeMeter meter(c.Z8);
    SimRig rig(&meter);
    WriteDeviceTypeSetting(c.Z8);
    CurrentDeviceType = c.Z8 ? dvt_Z8 : dvt_Z7;
    ReadConfigurationAction(*rig.Drv);
    rig.Run();
    ASSERT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
    CurrentImage.MODEL.USER_CONFIG._UART2_HOUR_CREDIT = 4321;
    // Changing INFOA makes its stored checksums stale, so the write must recompute them.
    CurrentImage.MODEL.INFOA._DEVICE_FAB_NUMBR[0] = 0x99;
    const int before = int(rig.Sent.size());
    ASSERT_TRUE(WriteConfigurationAction(*rig.Drv));
    rig.Run();
    EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
    EXPECT_EQ(Host_.MenuWrittenCount, c.Z8 ? 2 : 1);
    UserConfigBlock uc;
    std::memcpy(&uc, meter.Memory.data() + 0x21000, sizeof uc);
    EXPECT_EQ(uc._UART2_HOUR_CREDIT, 4321);
    ConfigurationImage check{};
    std::memcpy(&check.MODEL.USER_CONFIG, &uc, sizeof uc);
    std::memcpy(&check.MODEL.INFOA, meter.Memory.data() + 0x1080, 128);
    EXPECT_FALSE(CheckUserConfigCrc(&check)) << "the meter holds a fresh checksum";
    // A false result is taken to mean no INFOA checksum in the meter's bytes needs repair.
    EXPECT_FALSE(RepairInfoACrcs(&check));
    written[c.Z8] = CountWritten(rig.Sent.mid(before));
  }
  EXPECT_EQ(written[1] - written[0], 13);
  // The Z7 write sends each block once: 88 + 486 + 26 + 128 + 24 + 192 + 52 + 256 + 256 = 1508
  // data bytes. The 2 radio bytes at 0x8280 that the read takes are not among them.
  EXPECT_EQ(written[0], 88 + 486 + 26 + 128 + 24 + 192 + 52 + 256 + 256);
}

// With RFExists cleared and the radio block zeroed, the write must leave the meter's 0x282 radio
// bytes as the read found them.
TEST_F(Sequencer, WriteWithoutRadioDataLeavesTheMeterRadioAlone) {
  FakeMeter meter;
  SimRig rig(&meter);
  ReadConfigurationAction(*rig.Drv);
  rig.Run();
  CurrentImage.RFExists = 0;
  std::memset(&CurrentImage.RADIO, 0, sizeof CurrentImage.RADIO);
  const QByteArray radio = meter.Block(0x8000, 0x282);
  WriteConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
  EXPECT_EQ(meter.Block(0x8000, 0x282), radio);
}

// When the host's W-MBus setting is on, the write asks for confirmation. No cancels the chain,
// closes the port and switches the setting off, after only two frames.
TEST_F(Sequencer, DecliningTheWMBusQuestionClosesThePort) {
  FakeMeter meter;
  TakeModelOf(meter);
  SimRig rig(&meter);
  Host_.WMBus = true;
  Host_.Answers = {mbNo};
  WriteConfigurationAction(*rig.Drv);
  rig.Run(5000);
  EXPECT_FALSE(rig.Drv->Activated());
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Cancelled);
  EXPECT_FALSE(Host_.WMBus);
  ASSERT_EQ(Host_.Messages.size(), 1);
  EXPECT_EQ(Host_.Messages[0].Text, "Really change\rW-MBus telegram parameters?\r"
                                    "After the change, the configuration buttons will not be active.");
  EXPECT_EQ(rig.Sent.size(), 2) << "only the jumper check and the model read went out";
}

// Before the first block goes out the meter's model field is read: a meter of another model, or of
// a model the program does not know, gets nothing, and the message names both models.
TEST_F(Sequencer, WriteReadsTheMeterModelFirstAndRefusesAnyOther) {
  // Only "Z7 into a Z7" is written. Every other case is refused with one error naming both models;
  // no data frame is sent and the meter's memory stays as it was.
  const QString z7 = "\"7ZROKLEZ\"", z8 = "\"8ZROKLEZ\"", none = "(unknown)";
  auto mismatch = [](const QString &meter, const QString &configuration) {
    return "Device model " + meter + " does not match the configuration's model " + configuration +
           ".\rNothing written.";
  };
  struct Case {
    const char *Name;
    QByteArray MeterModel;       // empty: the meter's own "7ZROKLEZ"
    std::function<void()> Image; // makes the case's image from a Z7 meter's
    ChainEnd End;
    QString Message; // empty: written
  };
  // Returns a case setup that changes only the image's model byte.
  auto modelByte = [](uint8_t b) { return [b] { CurrentImage.DEVICE_MODELS = DeviceModel(b); }; };
  const Case cases[] = {
      {"Z7 into a Z7", {}, [] {}, ChainEnd::Completed, {}},
      {"Z8 into a Z7",
       {},
       [] {
         CurrentImage.DEVICE_MODELS = modelZ8;
         CurrentDeviceType = dvt_Z8;
         SetModelField("8ZROKLEZ");
       },
       ChainEnd::Refused,
       mismatch(z7, z8)},
      {"Z7 into an unknown meter", "9ZROKLEZ", [] {}, ChainEnd::UnknownModel,
       "Unknown device model \"9ZROKLEZ\", the configuration is for " + z7 + ".\rNothing written."},
      {"model byte 0", {}, modelByte(0), ChainEnd::Refused, mismatch(z7, none)},
      {"model byte 1", {}, modelByte(1), ChainEnd::Refused, mismatch(z7, none)},
      {"model byte 255", {}, modelByte(255), ChainEnd::Refused, mismatch(z7, none)},
      {"Z8 model byte, Z7 model field",
       {},
       [] {
         CurrentImage.DEVICE_MODELS = modelZ8;
         CurrentDeviceType = dvt_Z8;
       },
       ChainEnd::Refused,
       mismatch(z7, none)},
      {"model field of no model",
       {},
       [] { SetModelField("garbage"); },
       ChainEnd::Refused,
       mismatch(z7, none)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Host_.Messages.clear();
    ClearConfigImage(CurrentImage);
    FakeMeter meter;
    // The image first takes the Z7 meter's model and the case then changes it. The meter's own
    // model is changed after that, so the image keeps the Z7 field.
    TakeModelOf(meter);
    c.Image();
    if (!c.MeterModel.isEmpty())
      meter.SetModel(c.MeterModel);
    // Snapshot for the unchanged-memory check of refused cases.
    const std::vector<uint8_t> before = meter.Memory;
    SimRig rig(&meter);
    ASSERT_TRUE(WriteConfigurationAction(*rig.Drv));
    rig.Run();
    EXPECT_EQ(rig.Drv->LastChainEnd(), c.End);
    EXPECT_FALSE(rig.Drv->Activated());
    ASSERT_GE(rig.Sent.size(), 2);
    // 0x10F0 lies inside the INFOA block, 0x70 bytes after its start at 0x1080.
    EXPECT_TRUE(IsMemoryRead(rig.Sent[1], 0x10F0)) << "the model field is read second";
    if (c.Message.isEmpty()) {
      EXPECT_GT(CountWritten(rig.Sent), 0);
      EXPECT_TRUE(Host_.Messages.isEmpty()) << Host_.Texts().join("|").toStdString();
      continue;
    }
    // A refused write sends no data frame at all.
    EXPECT_EQ(CountWritten(rig.Sent), 0);
    EXPECT_TRUE(meter.Memory == before) << "the meter was changed";
    ASSERT_EQ(Host_.Messages.size(), 1);
    EXPECT_EQ(Host_.Messages[0].Text, c.Message);
    EXPECT_EQ(Host_.Messages[0].Kind, MessageKind::Error);
    EXPECT_EQ(rig.Drv->LastChainMessage(), c.Message);
  }
}

// A port lost once a block has gone out leaves a partly written meter: that is an error that
// says so. Lost before, nothing was written and the loss stays a warning.
TEST_F(Sequencer, PortLostInTheMiddleOfAWriteSaysTheMeterIsPartlyWritten) {
  // UnplugAfter 1 loses the port on the model-field read, before any block. 4 loses it on the
  // first block frame, and 20 later in the write.
  struct Case {
    int UnplugAfter; // sends: 0 mode byte, 1 model field, 2 link reset, 3 application reset, 4... blocks
    MessageKind Kind;
    bool Partly;
  };
  for (const Case c : {Case{1, MessageKind::Warning, false}, Case{4, MessageKind::Error, true},
                       Case{20, MessageKind::Error, true}}) {
    SCOPED_TRACE(c.UnplugAfter);
    Host_.Messages.clear();
    FakeMeter meter;
    TakeModelOf(meter);
    SimRig rig(&meter);
    // OnSend runs for the sending with index i, after its frame is already in Sent. So with 4, one
    // block frame counts as written.
    rig.OnSend = [&](int i) {
      if (i == c.UnplugAfter)
        rig.Unplug();
    };
    ASSERT_TRUE(WriteConfigurationAction(*rig.Drv));
    rig.Run();
    EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::PortLost);
    EXPECT_EQ(CountWritten(rig.Sent) > 0, c.Partly);
    ASSERT_EQ(Host_.Messages.size(), 1);
    const QString lost = "Lost \"Optic - " + rig.PortPath + "\" port";
    EXPECT_EQ(Host_.Messages[0].Text,
              c.Partly ? lost + "\rThe meter is now partly written: write the whole configuration again."
                       : lost);
    EXPECT_EQ(Host_.Messages[0].Kind, c.Kind);
  }
}

// The addressing is taken from the host when the chain starts. Changing it while the read runs
// must not alter later frames.
TEST_F(Sequencer, TheAddressingIsTakenWhenTheChainStarts) {
  FakeMeter meter;
  SimRig rig(&meter);
  Host_.IdMode = true;
  Host_.AddressText = "12345678";
  rig.OnSend = [&](int i) {
    if (i == 2) {
      Host_.IdMode = false; // the user edits the toolbar while the read runs
      rig.Drv->SetPrimaryAddress(7);
    }
  };
  ReadConfigurationAction(*rig.Drv);
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
  // Sent[0] carries the address text 12345678 as 78 56 34 12: two digits per byte, lowest pair
  // first.
  EXPECT_EQ(rig.Sent[0].left(15), Hex("68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF"));
  for (int i = 1; i < rig.Sent.size(); ++i) {
    const QByteArray &f = rig.Sent[i];
    // Each later frame keeps 0xFD in its address byte: index 2 of a short frame, index 5 of a long
    // one.
    EXPECT_EQ(uint8_t(f[0] == 0x10 ? f[2] : f[5]), 0xFD) << i;
  }
}

// StartCommand(None) while a command runs closes the port at once, and nothing more is sent.
TEST_F(Sequencer, EndingWithNoneClosesWithoutSending) {
  FakeMeter meter;
  SimRig rig(&meter);
  rig.Drv->StartCommand(Command::ReadJumperState);
  // 2 ms lets the command open the port and begin.
  rig.RunFor(2);
  ASSERT_TRUE(rig.Drv->Activated());
  rig.Drv->StartCommand(Command::None);
  EXPECT_FALSE(rig.Drv->Activated());
  const int sent = int(rig.Sent.size());
  rig.RunFor(50);
  EXPECT_EQ(rig.Sent.size(), sent);
  EXPECT_TRUE(Log_.Lines().contains("T  Port off\r"));
}

} // namespace

namespace {
// ListTelegramRecords stores a decoded telegram's records in the list for the given period. Period
// 7 is outside Descriptions[0..4] and adds nothing.
TEST(TelegramRecordLists, ListsTheDataRecordsOfATelegramPerPeriod) {
  FakeMeter meter;
  SimRig rig(&meter);
  const QByteArray frame = meter.CurrentDataTelegram();
  DecodeTelegram(frame, 2, [&](const DecodedTelegram &r) {
    rig.Drv->ListTelegramRecords(r, 2);
    rig.Drv->ListTelegramRecords(r, 7); // outside the five lists: nothing stored
  });
  const MBusDescriptionArray &list = rig.Drv->Descriptions[2];
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].VIFDIF, Hex("04 06"));
  EXPECT_EQ(list[1].VIFDIF, Hex("04 13"));
  EXPECT_EQ(list[2].VIF, Hex("6D"));
  EXPECT_FALSE(list[0].Name.isEmpty());
  for (int k : {0, 1, 3, 4})
    EXPECT_TRUE(rig.Drv->Descriptions[k].isEmpty());
}
} // namespace

namespace {

// A port held by another program refuses the read with that reason, sends nothing and logs it. The
// same driver opens normally once the port is free.
TEST_F(Sequencer, APortHeldByAnotherProgramIsRefusedWithThatReason) {
  FakeMeter meter;
  SimRig rig(&meter);
  rig.Line->Busy = true;
  EXPECT_FALSE(ReadConfigurationAction(*rig.Drv));
  ASSERT_EQ(Host_.Messages.size(), 1);
  EXPECT_EQ(Host_.Messages[0].Text,
            "Can't open \"" + rig.PortPath + "\" port.\rIt is in use by another program.");
  EXPECT_TRUE(rig.Line->Written.isEmpty());
  EXPECT_TRUE(Log_.Lines().contains("T \rThe port is in use by another program"));

  // Once the other program has let go, the same driver opens the port as usual.
  rig.Line->Busy = false;
  Host_.Messages.clear();
  ASSERT_TRUE(ReadConfigurationAction(*rig.Drv));
  rig.Run();
  EXPECT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
  EXPECT_TRUE(Host_.Messages.isEmpty()) << Host_.Texts().join("|").toStdString();
}

} // namespace

namespace {

// Every answer arrives whole 5 ms after its request. At its frame end it is handled in the tick it
// arrives and the next request goes out in that same tick; with the silence rule alone the next
// request waits for 30 ms of quiet after it.
TEST_F(Sequencer, AnAnswerEndsWithItsFrameOrAfterTheSilence) {
  // Every gap between sendings must take one value. It is 5 ms when an answer ends at its frame
  // end, and 5 + 31 = 36 ms when only the silence ends it. Any slower or repeated step would add
  // another gap.
  for (const bool frameEnd : {true, false}) {
    SCOPED_TRACE(frameEnd);
    FakeMeter meter;
    meter.Latency = 5;
    SimRig rig(&meter);
    rig.Drv->SetEndAtFrameEnd(frameEnd);
    ASSERT_TRUE(ReadConfigurationAction(*rig.Drv));
    rig.Run();
    ASSERT_EQ(rig.Drv->LastChainEnd(), ChainEnd::Completed);
    EXPECT_EQ(ImageBytes(&CurrentImage.MODEL.FLOWCALIBRATION, 486), meter.Block(0xFC00, 486));
    QSet<int64_t> gaps;
    for (qsizetype i = 1; i < rig.SendTimes.size(); ++i)
      gaps.insert(rig.SendTimes[i] - rig.SendTimes[i - 1]);
    EXPECT_EQ(gaps, (QSet<int64_t>{frameEnd ? 5 : 5 + 31}));
  }
}

} // namespace
