// The action-state rules as a table of cases, and the refresh on a real main window offscreen:
// controls found by name (and labels by buddy), advanced mode, the busy/idle round trip, the
// communication settings command and the update timer.

#include "editor/action_state.h"
#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "image/config_image.h"
#include "core/settings.h"
#include "link/gui/options_dialog.h"
#include "update/update_manager.h"
#include "update/update_rules.h"
#include "window_test.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

// ---- The rules ---------------------------------------------------------------------------------

enum GovernedProperty { Enabled, Visible, ReadOnly, Bold, Checked, ListEditor };

// One expected value of one governed property of one named control.
struct ExpectedState {
  const char *Control;
  GovernedProperty Prop;
  std::optional<bool> Value; // nullopt: the rules do not govern this property
};

// Finds the control in the result and returns the requested property. An absent control and an
// unset property both give nullopt, so a nullopt expectation covers either.
std::optional<bool> Governed(const ActionResult &r, const char *control, GovernedProperty prop) {
  const ControlState *s = r.Find(control);
  if (!s)
    return std::nullopt;
  switch (prop) {
  case Enabled:
    return s->Enabled;
  case Visible:
    return s->Visible;
  case ReadOnly:
    return s->ReadOnly;
  case Bold:
    return s->Bold;
  case Checked:
    return s->Checked;
  case ListEditor:
    return s->EditorEnabled;
  }
  // Reached only for a value outside the enum.
  return std::nullopt;
}

// Text for failure messages, where "not governed" stands for nullopt.
std::string Text(const std::optional<bool> &v) {
  return v ? (*v ? "true" : "false") : "not governed";
}

// A named case: Setup builds the input, and Expect lists the properties to check in the computed
// result.
struct Case {
  const char *Name;
  std::function<void(ActionInput &)> Setup;
  std::vector<ExpectedState> Expect;
};

// The common starting input: the given mode and password state, data and radio blocks read, and
// page 1. This way write, store and restore are not disabled by missing data or by the first page
// unless a case changes one of these.
ActionInput Idle(int mode, bool advancedUser) {
  ActionInput in;
  in.Mode = mode;
  in.AdvancedUser = advancedUser;
  in.DataExists = in.RFExists = true;
  in.PageIndex = 1;
  return in;
}

TEST(ActionState, RulesTable) {
  const std::vector<Case> cases = {
      {"normal operation without the password: metrology and calibration locked",
       [](ActionInput &in) { in = Idle(hmNormal, false); },
       {{"cbqp_L_qp_qi", Enabled, false},
        {"lbqp_L_qp_qi", Enabled, false},
        {"cbDevType", Enabled, false},
        {"textBoxR1lo", Enabled, false},
        {"cbFlowReturn", Enabled, false},
        {"cbEnergyUnits", Enabled, false},
        {"edClockCorrection", Enabled, false},
        {"btRESET_BatteryTime", Enabled, false},
        {"btOFFTransportMode", Enabled, false},
        {"btON_Test_E_Pulse_Mode", Enabled, true},
        {"btSTART_Install", Enabled, true},
        {"edManufactureNumber", Enabled, true},
        {"lbManufactureNumber", Enabled, true},
        {"textActMBusAddr", Bold, true},
        {"edMeterId", Enabled, false},
        {"textActDeviceID", ReadOnly, true}}},
      {"transport: metrology editable, calibration not",
       [](ActionInput &in) { in = Idle(hmTransport, false); },
       {{"cbFlowReturn", Enabled, true},
        {"lbFlowReturn", Enabled, true},
        {"cbHeatCool", Enabled, true},
        {"cbEnergyDecimalPoint", Enabled, true},
        {"cbqp_L_qp_qi", Enabled, false},
        {"textBoxTEMP_MAX", Enabled, false},
        {"btOFFTransportMode", Enabled, true},
        {"btOFFServiceMode", Enabled, false},
        {"edMeterId", Enabled, true},
        {"textActDeviceID", ReadOnly, false},
        {"textActDeviceID", Bold, true},
        {"lbActDeviceID", Bold, true},
        {"edMeterSerialNumber", Enabled, false},
        {"cbPowerSupplyType", Enabled, false},
        {"LCD_EN_1_3", Visible, false}}},
      {"adjustment with the password",
       [](ActionInput &in) { in = Idle(hmAdjustment, true); },
       {{"cbqp_L_qp_qi", Enabled, true},
        {"cbDevType", Enabled, true},
        {"textBoxTEMP_MAX", Enabled, true},
        {"lbTEMP_MAX", Enabled, true},
        {"textBoxdTo", Enabled, false}, // needs advanced mode too
        {"edClockCorrection", Enabled, true},
        {"btRESETIntegratorsAndLoggers", Enabled, true},
        {"btOFF_ADJ_Mode", Enabled, true},
        {"edMeterSerialNumber", Enabled, true},
        {"cbPowerSupplyType", Enabled, true},
        {"LCD_EN_1_3", Visible, true},
        {"LCD_EN_1_3", Enabled, true},
        {"LCD_EN_1_1", Enabled, std::nullopt},
        {"cgbTest", Visible, false},
        {"btMakeCSV", Visible, false}}},
      {"adjustment without the password keeps factory editors locked",
       [](ActionInput &in) { in = Idle(hmAdjustment, false); },
       {{"cbqp_L_qp_qi", Enabled, false},
        {"btRESETIntegratorsAndLoggers", Enabled, false},
        {"cbFlowReturn", Enabled, true},
        {"edOpticCredits", Enabled, true},
        {"LCD_EN_1_3", Enabled, false}}},
      {"advanced mode shows the test panels and unlocks dT0",
       [](ActionInput &in) {
         in = Idle(hmManufacture, true);
         // Advanced mode is set on top of an advanced user.
         in.AdvancedMode = true;
       },
       {{"cgbTest", Visible, true},
        {"cgbTestRF", Visible, true},
        {"btMakeCSV", Visible, true},
        {"textBoxdTo", Enabled, true}}},
      {"a running read disables every editor and enables Stop",
       [](ActionInput &in) {
         in = Idle(hmManufacture, true);
         // A running meter operation; every editor is expected off, and Stop and Abort on.
         in.Active = true;
       },
       {{"cbqp_L_qp_qi", Enabled, false},
        {"cbFlowReturn", Enabled, false},
        {"edManufactureNumber", Enabled, false},
        {"gbLCD_INT", Enabled, false},
        {"caAbortCommunication", Enabled, true},
        {"btAbortCommunication", Enabled, true},
        {"caReadConfiguration", Enabled, false},
        {"caWriteConfigurationVerified", Enabled, false},
        {"caSaveConfiguration", Enabled, false},
        {"caRestoreConfiguration", Enabled, false},
        {"btStop", Enabled, true},
        {"btReadData", Enabled, false},
        {"caProgramSettings", Enabled, true}}},
      {"after the read the states return",
       [](ActionInput &in) { in = Idle(hmManufacture, true); },
       {{"cbqp_L_qp_qi", Enabled, true},
        {"gbLCD_INT", Enabled, true},
        {"caAbortCommunication", Enabled, false},
        {"caReadConfiguration", Enabled, true},
        {"caWriteConfigurationVerified", Enabled, true},
        {"caWriteConfiguration", Enabled, true},
        {"caSaveConfiguration", Enabled, true},
        {"caRestoreConfiguration", Enabled, true}}},
      {"a read that stopped before the radio blocks cannot be written",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         // A read that ended before the radio blocks: writes are off while store stays on.
         in.RFExists = false;
       },
       {{"caWriteConfigurationVerified", Enabled, false},
        {"btWriteConfiguration", Enabled, false},
        {"caSaveConfiguration", Enabled, true}}},
      {"store and restore need a page other than the first",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         // The first page turns store and restore off.
         in.PageIndex = 0;
       },
       {{"caSaveConfiguration", Enabled, false}, {"caRestoreConfiguration", Enabled, false}}},
      {"tariff 2 condition on its third item locks tariff 1 but its threshold",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.TariffEnable = true;
         // Tariff 2's condition (index 1) on its third item (index 2).
         in.TariffCondition[1] = 2;
       },
       {{"cbTariff1Counter", Enabled, false},
        {"lbTariff1Counter", Enabled, false},
        {"cbTariff1Trigger", Enabled, false},
        {"cbTariff1Condition", Enabled, false},
        {"meTariff1Threshold", Enabled, true},
        {"meTariff1Threshold", Visible, true},
        {"cbTariff2Counter", Enabled, true},
        {"cbTariff2Condition", Enabled, true}}},
      {"tariffs switched off disable the tariff boxes",
       [](ActionInput &in) { in = Idle(hmService, false); },
       {{"cbTariffEnable", Enabled, true},
        {"cbTariff1Counter", Enabled, false},
        {"meTariff2Threshold", Enabled, false}}},
      {"tariff 1 triggered by input 2 claims pulse channel 2",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.TariffEnable = true;
         in.TariffTrigger[0] = 7;
         // Both channels are on, so the disabled channel 2 comes from the tariff trigger, not from
         // the channel being off.
         in.ChannelOn[0] = in.ChannelOn[1] = true;
       },
       {{"cbChannel2OnOff", Enabled, false},
        {"cbPulseValue2", Visible, false},
        {"cbInOut2", Enabled, false},
        {"cbChannel1OnOff", Enabled, true},
        {"cbInOut1", Enabled, true},
        {"cbPulseValue1", Visible, true},
        {"meTariff1Threshold", Visible, false}}},
      {"an output channel on L1 hides its pulse value while tariffs are on",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.TariffEnable = true;
         in.ChannelOn[0] = true;
         // Channel 1 becomes an output, with parameter 3 of 5.
         in.Direction[0] = 1;
         in.Parameter[0] = 3;
         in.ParameterCount[0] = 5;
       },
       {{"cbParameter1", Enabled, true},
        {"cbPulseValue1", Enabled, true},
        {"cbPulseValue1", Visible, false}}},
      {"channel 2 as an output: its start value read-only and Set hidden",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.ChannelOn[0] = in.ChannelOn[1] = true;
         // Only channel 2 (index 1) is an output; channel 1 stays an input.
         in.Direction[1] = 1;
       },
       {{"edPulseInput2", ReadOnly, true},
        {"edPulseInput2", Bold, false},
        {"btSetPulse2", Visible, false},
        {"edPulseInput1", ReadOnly, false},
        {"edPulseInput1", Bold, true},
        {"btSetPulse1", Visible, true},
        {"btSetPulse1", Enabled, true}}},
      {"channel 2 as an output, channel 1 too",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.ChannelOn[0] = in.ChannelOn[1] = true;
         // Both channels are outputs, so both Set buttons are hidden.
         in.Direction[0] = in.Direction[1] = 1;
       },
       {{"edPulseInput2", ReadOnly, true}, {"btSetPulse2", Visible, false}, {"btSetPulse1", Visible, false}}},
      {"pulse input Set shown but disabled while the device ID is locked",
       [](ActionInput &in) {
         in = Idle(hmNormal, false);
         // In normal mode the Set button is shown but disabled.
         in.ChannelOn[0] = true;
       },
       {{"btSetPulse1", Visible, true}, {"btSetPulse1", Enabled, false}}},
      {"display menu entries follow their enable boxes",
       [](ActionInput &in) {
         in = Idle(hmManufacture, true);
         // Only entry 4 is on. Its neighbour 1_5 is expected disabled, while 1_13 is not governed
         // at all.
         in.LcdOn[4] = true;
       },
       {{"LCD_INT_1_4", Enabled, true},
        {"LCD_INT_1_5", Enabled, false},
        {"LCD_INT_1_13", Enabled, std::nullopt},
        {"LCD_BIL_2_24", Enabled, true},
        {"LCD_INF_3_30", Enabled, true}}},
      {"radio not supported on a new meter without the radio bit",
       [](ActionInput &in) {
         in = Idle(hmNormal, false);
         // Radio hardware is left false; the next case sets it with the same build time.
         in.BuildTime = 18100100;
       },
       {{"lbRadioNotSupported", Visible, true},
        {"lbRFStatus", Visible, false},
        {"btSTART_Install", Enabled, false},
        {"cbConfigureOnlyRF", Enabled, false}}},
      {"radio bit set on a new meter",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.BuildTime = 18100100;
         in.RadioHardware = true;
       },
       {{"lbRadioNotSupported", Visible, false},
        {"lbRFStatusValue", Visible, true},
        {"cbConfigureOnlyRF", Enabled, true},
        {"cbRadioAsMBus", Enabled, true},
        {"lvMonthData", Enabled, true},
        {"edConfigurationDateADJ", Enabled, true},
        {"cbProtocol", Enabled, true},
        {"cbJanuary", Enabled, false}}},
      {"sleep mode locks the schedule; AES off drops the individual key",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.SleepMode = true;
         in.IndividualKey = true;
         // Sleep mode, an individual key and AES off together: the individual key is expected
         // unchecked and the key edit read-only.
         in.Aes = false;
       },
       {{"cbSleepMode", Enabled, true},
        {"cbProtocol", Enabled, false},
        {"edSendInterval", Enabled, false},
        {"cbIndividualKEY", Checked, false},
        {"cbMODE7", Enabled, false},
        {"edAESKey", ReadOnly, true}}},
      {"sleep mode checked outside the service modes locks the sleep box",
       [](ActionInput &in) {
         in = Idle(hmNotRead, false);
         // Outside the service modes, a checked sleep box is locked; an unchecked one stays
         // enabled (next case).
         in.SleepMode = true;
       },
       {{"cbConfigureOnlyRF", Enabled, true}, {"cbSleepMode", Enabled, false}}},
      {"sleep mode unchecked outside the service modes",
       [](ActionInput &in) { in = Idle(hmNotRead, false); },
       {{"cbSleepMode", Enabled, true}}},
      {"AES with an own key",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.Aes = true;
         in.SelectedMonths = true;
         // AES on with selected months and transmit only; the individual key box is enabled but
         // its check state is not governed.
         in.TransmitOnly = true;
       },
       {{"cbIndividualKEY", Enabled, true},
        {"cbIndividualKEY", Checked, std::nullopt},
        {"btGenerateAESkey", Enabled, true},
        {"edAESKey", ReadOnly, false},
        {"cbMODE7", Enabled, true},
        {"cbDecember", Enabled, true},
        {"cbSaturday", Enabled, true}}},
      {"radio record columns are editable only with telegram configuration on radio data",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         // Telegram configuration on radio data (RFExists from Idle) enables the list editors.
         in.RadioAsMBus = true;
       },
       {{"lvCurrentData", ListEditor, true}}},
      {"radio record columns locked without radio data",
       [](ActionInput &in) {
         in = Idle(hmService, false);
         in.RadioAsMBus = true;
         // The same without radio blocks locks them.
         in.RFExists = false;
       },
       {{"lvYearsData", ListEditor, false}}},
      {"credit fields follow their boxes; MBUS2 needs an M-Bus kind of additional interface",
       [](ActionInput &in) {
         in = Idle(hmAdjustment, false);
         in.CreditsMBus2 = true;
         // The MBUS2 credit box alone enables its field. The baud rate boxes are expected off with
         // this interface value.
         in.AdditionalInterface = 2;
       },
       {{"edMBus2Credits", Enabled, true},
        {"edRFCredits", Enabled, false},
        {"cbMBUS2BaudRate", Enabled, false},
        {"cbMBUS1BaudRate", Enabled, false}}},
      {"archive tab",
       [](ActionInput &in) { in.ArchivePeriod = 2, in.ArchiveRows = 1; },
       {{"edRecordCount", Enabled, true}, {"btMakeReport", Enabled, false}}},
      {"an update run disables Check updates",
       [](ActionInput &in) {
         in.UpdateRunning = true;
         // With the run still active, Check updates is off even though an installer is pending.
         in.InstallerPending = true;
       },
       {{"caCheckUpdates", Enabled, false}}},
      {"help items",
       [](ActionInput &in) { in.HelpExists[2] = true; },
       {{"caHelpRussian", Visible, true}, {"caHelpEnglish", Visible, false}}},
  };
  // Each case starts from a default input, which Setup may replace with Idle; the last three cases
  // do not. EXPECT rather than ASSERT reports every mismatch, each with the case name, control and
  // property.
  for (const Case &c : cases) {
    ActionInput in;
    c.Setup(in);
    const ActionResult r = ComputeActionState(in);
    for (const ExpectedState &e : c.Expect)
      EXPECT_EQ(Governed(r, e.Control, e.Prop), e.Value)
          << c.Name << ": " << e.Control << " property " << int(e.Prop) << " is "
          << Text(Governed(r, e.Control, e.Prop)) << ", expected " << Text(e.Value);
  }
}

TEST(ActionState, LiquidTypeBoxStaysDisabledInEveryMode) {
  // Walks every mode from hmNotRead to hmManufacture, which assumes the mode constants are
  // consecutive integers.
  for (int mode = hmNotRead; mode <= hmManufacture; ++mode)
    for (bool au : {false, true}) {
      ActionInput in = Idle(mode, au);
      // Antifreeze is on, yet the type box stays disabled in every mode. The liquid and medium
      // boxes are enabled only for an advanced user in mode 2 or a mode of 4 or above.
      in.Antifreeze = true;
      const ActionResult r = ComputeActionState(in);
      EXPECT_EQ(Governed(r, "cbAntifreezeType", Enabled), false) << mode << au;
      const bool liquid = au && (mode == 2 || mode >= 4);
      EXPECT_EQ(Governed(r, "cbAntifreezeLiquid", Enabled), liquid) << mode << au;
      EXPECT_EQ(Governed(r, "comboBoxMediumCFG", Enabled), liquid) << mode << au;
    }
}

TEST(ActionState, UpdateRunAndPendingInstaller) {
  ActionInput in;
  // While an update run exists, the pending installer must not close the program.
  in.UpdateRunning = true;
  in.InstallerPending = true;
  ActionResult r = ComputeActionState(in);
  EXPECT_TRUE(r.UpdateRunning);
  EXPECT_FALSE(r.CloseForInstaller); // not while the run still exists
  // When the run has ended, CloseForInstaller is set and Check updates is enabled again.
  in.UpdateRunning = false;
  r = ComputeActionState(in);
  EXPECT_FALSE(r.UpdateRunning);
  EXPECT_TRUE(r.CloseForInstaller);
  EXPECT_EQ(Governed(r, "caCheckUpdates", Enabled), true);
}

TEST(ActionState, RegisterTextsFromTheImage) {
  // Static keeps the large image off the stack. The memset clears it again each time the test
  // runs.
  static ConfigurationImage image;
  std::memset(&image, 0, sizeof image);
  image.MODEL.INFOA._PIO1_INC = 10;
  image.MODEL.INFOA._PIO_CFG = 0x1E10;
  image.MODEL.INFOA._PIO_CFG2 = 0x0003;
  image.MODEL.INFOA._TAR_CONFIG = 0x0238;
  image.MODEL.INFOA._PIO2_VIF[0] = 0x13;
  image.MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF[0] = 0xFB;
  image.MODEL.USER_CONFIG._HW_CONFIG = 0x01;
  image.MODEL.INFOB._AntifreezCfg = 1;
  image.RADIO.RadioConfig.Conf1 = 0x88;
  ActionInput in;
  // Fills the input from the image; RadioHardware and Antifreeze are expected to come out true.
  ReadActionImage(image, in);
  EXPECT_TRUE(in.RadioHardware);
  EXPECT_TRUE(in.Antifreeze);
  ActionResult r = ComputeActionState(in);
  // Four uppercase hex digits of the register.
  EXPECT_EQ(r.Find("lbTAR_CONFIG")->Text, QString("TAR_CONFIG=0238"));
  // Register labels other than TAR_CONFIG are left out until advanced mode is on.
  EXPECT_EQ(r.Find("lbPIO1_INC"), nullptr); // only in advanced mode
  in.AdvancedMode = true;
  r = ComputeActionState(in);
  // 10 is shown as four hex digits, followed by the decimal value in parentheses.
  EXPECT_EQ(r.Find("lbPIO1_INC")->Text, QString("PIO1_INC=000A (10)"));
  // PIO_CFG2 comes first, then PIO_CFG with a trailing space.
  EXPECT_EQ(r.Find("lbPIO_CFG")->Text, QString("PIO_CFG2=0003; PIO_CFG=1E10 "));
  // All four VIF bytes are shown, the unset ones as 00.
  EXPECT_EQ(r.Find("lbPIO2_VIF")->Text, QString("PIO2_VIF=13 00 00 00"));
  EXPECT_EQ(r.Find("lbENERGY_VIF")->Text, QString("ENERGY_VIF=FB 00"));
  EXPECT_EQ(r.Find("lbTestRF")->Text, QString("Conf1=88"));
  EXPECT_EQ(r.Find("lbPOWER_IS_EXTERNAL")->Text, QString("POWER_IS_EXTERNAL=00"));
}

TEST(ActionState, LabelNamesAndPlaceholderServer) {
  // The widget prefix (cb, ed, textBox, comboBox, me) is replaced by lb, and the rest of the name
  // is kept.
  EXPECT_EQ(LabelName("cbqp_L_qp_qi"), "lbqp_L_qp_qi");
  EXPECT_EQ(LabelName("edRecordCount"), "lbRecordCount");
  EXPECT_EQ(LabelName("textBoxR1lo"), "lbR1lo");
  EXPECT_EQ(LabelName("comboBoxMediumCFG"), "lbMediumCFG");
  EXPECT_EQ(LabelName("meTariff1Threshold"), "lbTariff1Threshold");
  // The default link and any link on the example.com host count as placeholders.
  EXPECT_TRUE(IsPlaceholderUpdateLink(kDefaultUpdateLink));
  EXPECT_TRUE(IsPlaceholderUpdateLink("http://example.com/a.txt"));
  EXPECT_FALSE(IsPlaceholderUpdateLink("http://127.0.0.1:8080/Z7_Configurator.txt"));
  // A host that only ends in the same letters is not a placeholder, so the host is compared as a
  // whole.
  EXPECT_FALSE(IsPlaceholderUpdateLink("https://notexample.com/a.txt"));
}

// ---- The refresh on the main window ----------------------------------------------------------

class IdleDriver : public MeterActions {
public:
  // Set directly by the test to stand for a running read.
  bool Busy = false;
  // Starting a read or a write marks the driver busy and reports success.
  bool StartRead() override { return Busy = true; }
  bool StartWrite() override { return Busy = true; }
  void Stop() override { Busy = false; }
  bool Active() const override { return Busy; }
  QString PortName() const override { return "/dev/fake"; }
  // Fixed port name, address and default port settings, enough for the window to show a
  // connection.
  int MBusAddress() const override { return 254; }
  PortSettings CurrentPortSettings() const override { return {}; }
};

class ActionWindow : public WindowTest {
protected:
  void TearDown() override {
    AdvancedUser = false; // program-wide: leave it as other tests expect
    WindowTest::TearDown();
  }
  // A page the way the page forms build theirs: controls named as the rules name them.
  template <class T> T *Add(QWidget *page, const char *name) {
    // The page becomes the parent and owns the control, so the test never deletes it.
    auto *c = new T(page);
    c->setObjectName(name);
    // Needs a layout on the page; the test creates one when the page has none.
    page->layout()->addWidget(c);
    return c;
  }
};

TEST_F(ActionWindow, RefreshReachesPageControlsByNameAndLabelsByBuddy) {
  auto w = Start();
  // A raw pointer is kept so the test can flip Busy. The window owns the driver once SetDriver has
  // run.
  auto *driver = new IdleDriver;
  w->SetDriver(std::unique_ptr<MeterActions>(driver));
  QWidget *page = w->findChild<QWidget *>("tbAdjustment");
  ASSERT_NE(page, nullptr);
  if (!page->layout()) // the mounted page brings its own
    new QVBoxLayout(page);
  auto *flow = Add<QComboBox>(page, "cbFlowReturn");
  auto *flowLabel = Add<QLabel>(page, "lbFlowReturn");
  auto *heating = Add<QComboBox>(page, "cbHeatCool");
  auto *heatingLabel = Add<QLabel>(page, "lbHeatCoolCaption"); // a label known only by its buddy
  // The label's name does not follow the lb rule, so only the buddy link connects it to
  // cbHeatCool.
  heatingLabel->setBuddy(heating);
  auto *channel = Add<QCheckBox>(page, "cbChannel2OnOff");
  auto *direction = Add<QComboBox>(page, "cbInOut2");
  // Index 1, "Out", makes channel 2 an output below.
  direction->addItems({"In", "Out"});
  auto *pulse = Add<QLineEdit>(page, "edPulseInput2");
  auto *set = Add<QPushButton>(page, "btSetPulse2");
  auto *liquid = Add<QCheckBox>(page, "cbAntifreezeType");
  auto *panel = w->findChild<QGroupBox *>("cgbTest");
  w->Applier()->Invalidate();
  w->show();

  // Transport mode makes metrology editable: the flow box and both labels are expected enabled.
  w->ShowDeviceMode(hmTransport);
  w->RefreshActionState();
  EXPECT_TRUE(flow->isEnabled());
  EXPECT_TRUE(flowLabel->isEnabled());
  EXPECT_TRUE(heatingLabel->isEnabled());
  // The antifreeze type box stays disabled, as in every mode.
  EXPECT_FALSE(liquid->isEnabled());
  // The test panel stays hidden without advanced mode.
  EXPECT_TRUE(panel->isHidden());

  // Channel 2 on as an input, then switched to output: the rules read the window's controls.
  channel->setChecked(true);
  w->RefreshActionState();
  EXPECT_FALSE(pulse->isReadOnly());
  EXPECT_TRUE(pulse->font().bold());
  EXPECT_FALSE(set->isHidden());
  // Switching to Out makes the edit read-only and not bold, and hides Set. The rules read the new
  // direction from the combo box.
  direction->setCurrentIndex(1);
  w->RefreshActionState();
  EXPECT_TRUE(pulse->isReadOnly());
  EXPECT_FALSE(pulse->font().bold());
  EXPECT_TRUE(set->isHidden());

  // A read runs: editors and the file commands are off, Stop is on; afterwards all return.
  CurrentImage.DataExists = CurrentImage.RFExists = 1;
  w->findChild<QTabWidget *>("pcConfigurationPages")->setCurrentIndex(1);
  // Active() now reports true, which the refresh treats as a running read.
  driver->Busy = true;
  w->RefreshActionState();
  EXPECT_FALSE(flow->isEnabled());
  EXPECT_FALSE(heatingLabel->isEnabled());
  EXPECT_FALSE(w->findChild<QAction *>("caSaveConfiguration")->isEnabled());
  EXPECT_FALSE(w->findChild<QAction *>("caRestoreConfiguration")->isEnabled());
  EXPECT_TRUE(w->findChild<QAction *>("caAbortCommunication")->isEnabled());
  driver->Busy = false;
  w->RefreshActionState();
  EXPECT_TRUE(flow->isEnabled());
  EXPECT_TRUE(heatingLabel->isEnabled());
  EXPECT_TRUE(w->findChild<QAction *>("caSaveConfiguration")->isEnabled());
  EXPECT_TRUE(w->findChild<QAction *>("caWriteConfigurationVerified")->isEnabled());
  EXPECT_FALSE(w->findChild<QAction *>("caAbortCommunication")->isEnabled());
  w->close();
}

TEST_F(ActionWindow, AdvancedModeNeedsTheRightsAndTogglesTheTestPanels) {
  auto w = Start();
  w->SetDriver(std::make_unique<IdleDriver>());
  auto *panel = w->findChild<QGroupBox *>("cgbTest");
  auto *panelRF = w->findChild<QGroupBox *>("cgbTestRF");
  auto *registers = w->findChild<QLabel *>("lbPIO_CFG");
  ASSERT_TRUE(panel && panelRF && registers);
  EXPECT_EQ(registers->parentWidget(), panel);
  // A known register value, checked later in the label text.
  CurrentImage.MODEL.INFOA._PIO_CFG2 = 0x1234;
  w->show();
  w->RefreshActionState();
  EXPECT_TRUE(panel->isHidden());
  QAction *advanced = w->findChild<QAction *>("caAdvancedMode");
  ASSERT_NE(advanced, nullptr);
  // Desktops that keep Ctrl+Alt+F12 for terminal switching leave the second key.
  EXPECT_TRUE(advanced->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12)));
  auto *mode = w->findChild<QComboBox *>("cbHeatmeterMode");

  int prompts = 0;
  // nullopt answers the password prompt as Cancel.
  std::optional<QString> answer; // Cancel
  // Replaces the password dialog; each call counts one prompt.
  w->PasswordInputHook = [&] {
    ++prompts;
    return answer;
  };
  // Cancel leaves the action unchecked, the rights not granted, the mode at hmNotRead and the
  // panel hidden.
  advanced->trigger();
  EXPECT_EQ(prompts, 1);
  EXPECT_FALSE(advanced->isChecked());
  EXPECT_FALSE(AdvancedUser);
  EXPECT_EQ(mode->currentIndex(), hmNotRead);
  EXPECT_TRUE(panel->isHidden());

  // The right password grants the rights, switches to hmManufacture and shows both panels, even
  // before a refresh.
  answer = ExpectedAdvancedPassword();
  advanced->trigger();
  EXPECT_EQ(prompts, 2);
  EXPECT_TRUE(advanced->isChecked());
  EXPECT_TRUE(AdvancedUser);
  EXPECT_EQ(mode->currentIndex(), hmManufacture);
  EXPECT_FALSE(panel->isHidden());
  EXPECT_FALSE(panelRF->isHidden());
  w->RefreshActionState();
  EXPECT_FALSE(panel->isHidden());
  EXPECT_TRUE(registers->text().startsWith("PIO_CFG2=1234; PIO_CFG="));

  // Once granted, turning the mode off asks nothing and keeps AdvancedUser, but hides the panels,
  // also after a refresh.
  advanced->trigger(); // granted: no second prompt
  EXPECT_EQ(prompts, 2);
  EXPECT_FALSE(advanced->isChecked());
  EXPECT_TRUE(panel->isHidden());
  EXPECT_TRUE(AdvancedUser);
  w->RefreshActionState();
  EXPECT_TRUE(panel->isHidden());
  // The setting still reads "False", so the rights last only for this run.
  EXPECT_EQ(ReadSetting("AdvancedUser", false), "False"); // granted for this run only

  QAction *options = w->findChild<QAction *>("caAdvancedOptions");
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_QuoteLeft));
  // Triggering the checkable options action checks it.
  options->trigger();
  EXPECT_TRUE(options->isChecked());
  w->close();
}

TEST_F(ActionWindow, ProgramSettingsOpensTheDialogOnTheDriver) {
  auto w = Start();
  PortSettings port;
  port.Port = "/dev/z7-no-such-port";
  // A protocol driver on a port name that does not exist is enough for the command to show the
  // dialog.
  w->SetDriver(CreateMeterActions(port));
  int shown = 0;
  // Counts each dialog the command would show and checks its title.
  w->OptionsDialogHook = [&](OptionsDialog &dialog) {
    ++shown;
    EXPECT_EQ(dialog.windowTitle(), "Program options");
  };
  w->findChild<QAction *>("caProgramSettings")->trigger();
  EXPECT_EQ(shown, 1);
  // Actions without a protocol driver have nothing to set.
  w->SetDriver(std::make_unique<IdleDriver>());
  w->findChild<QAction *>("caProgramSettings")->trigger();
  // With a driver that is not a protocol driver, the command shows nothing.
  EXPECT_EQ(shown, 1);
}

TEST_F(ActionWindow, AutomaticUpdateChecksNeverStartAgainstThePlaceholderServer) {
  {
    // With the default placeholder link, the update timer is not started.
    auto w = Start();
    ASSERT_NE(w->Updater(), nullptr);
    EXPECT_FALSE(w->Updater()->Timer()->isActive());
  }
  // A link that is not a placeholder lets the next window start the timer.
  WriteSetting(kUpdateLinkKey, "http://127.0.0.1:9/Z7_Configurator.txt");
  {
    auto w = Start();
    EXPECT_TRUE(w->Updater()->Timer()->isActive());
    w->DisableAutomaticUpdates(); // the demo run
    EXPECT_FALSE(w->Updater()->Timer()->isActive());
    // The manager is taken out of the window, so it outlives the window's destruction.
    std::unique_ptr<UpdateManager> manager = w->ReleaseUpdateManager();
    w.reset();
    // With nothing pending, no installer is started and false is returned.
    EXPECT_FALSE(manager->StartPendingInstaller()); // nothing pending, nothing started
  }
}

} // namespace
