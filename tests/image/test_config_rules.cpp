/*
 * Checks the rules that turn choices made in the configuration forms into image bytes and read
 * them back: energy unit and resolution, pulse channel values and parameters, tariff conditions
 * and thresholds, power supply credits, the radio sending period and the medium code. Most tests
 * build a PatternImage, copy it, apply one write and use OnlyWrites to demand that exactly the
 * expected bytes changed, so a rule that writes one extra byte fails. The Show functions map
 * stored bytes back to list positions, give -1 when the stored value is not in the list, and must
 * write nothing. Offsets come from Z7_OFF over the image struct.
 */
#include "image/config_rules.h"
#include "rules_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The C locale gives '.' as the decimal separator in expected texts.
const QLocale kC = QLocale::c();

constexpr size_t kEneCfg = Z7_OFF(MODEL.INFOA._ENE_CFG);
constexpr size_t kEnergyVif = Z7_OFF(MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF);
constexpr size_t kPioCfg = Z7_OFF(MODEL.INFOA._PIO_CFG);
constexpr size_t kPioCfg2 = Z7_OFF(MODEL.INFOA._PIO_CFG2);
constexpr size_t kPioInc[2] = {Z7_OFF(MODEL.INFOA._PIO1_INC), Z7_OFF(MODEL.INFOA._PIO2_INC)};
constexpr size_t kPioVif[2] = {Z7_OFF(MODEL.INFOA._PIO1_VIF), Z7_OFF(MODEL.INFOA._PIO2_VIF)};
constexpr size_t kTarConfig = Z7_OFF(MODEL.INFOA._TAR_CONFIG);
constexpr size_t kThreshold[2] = {Z7_OFF(MODEL.INFOA._TARIFF_THRESHOLD1),
                                  Z7_OFF(MODEL.INFOA._TARIFF_THRESHOLD2)};
constexpr size_t kExtSwitch = Z7_OFF(MODEL.USER_CONFIG._EXT_SWITCH);
constexpr size_t kExternal = Z7_OFF(MODEL.USER_CONFIG._METER_POWER_SOURCE_IS_EXTERNAL);
constexpr size_t kReserved = Z7_OFF(MODEL.USER_CONFIG._RESERVED);
constexpr size_t kCredit0 = Z7_OFF(MODEL.INFOA._UART0_HOUR_CREDIT);
constexpr size_t kCredit1 = Z7_OFF(MODEL.INFOA._UART1_HOUR_CREDIT);
constexpr size_t kCredit2 = Z7_OFF(MODEL.USER_CONFIG._UART2_HOUR_CREDIT);
constexpr size_t kCredit3 = Z7_OFF(MODEL.USER_CONFIG._UART3_HOUR_CREDIT);
constexpr size_t kConf7 = Z7_OFF(RADIO.RadioConfig.Conf7);

// The offsets the rules write are the meter's; check them against the memory map once.
static_assert(kEneCfg == 732 && kEnergyVif == 598 && kPioCfg == 686 && kTarConfig == 636);
static_assert(kExtSwitch == 625 && kCredit0 == 632 && kCredit3 == 620 && kConf7 == 998);

// ---- Energy unit and resolution ----

struct EnergyUnitCase {
  // Previous is the resolution position before the unit change; Position is the one the write must
  // return and keep.
  int Unit, FlowClass, Previous;
  int Position;
  uint8_t Vif, Vife;
};

TEST(EnergyRules, WriteEnergyUnitWritesConfigBitsAndVifOfTheKeptPosition) {
  const EnergyUnitCase cases[] = {
      {euKWh, 8, 0, 0, 0x06, 0x00},  // kWh with class 8 offers only 1 kWh
      {euKWh, 0, 1, 1, 0x05, 0x00},  // 0.1 kWh
      {euMWh, 6, 4, 4, 0xFB, 0x01},  // 1 MWh: position kept
      {euMWh, 0, 4, 0, 0x05, 0x00},  // class 0 has three entries: position 4 falls back to 0
      {euGJ, 5, 3, 3, 0xFB, 0x09},   // entries 1..4: position 3 is 1 GJ
      {euGcal, 8, 1, 1, 0xFB, 0x0E}, // entries 1..3: position 1 is 0.01 Gcal
      {euGcal, 3, -1, 0, 0xFB, 0x0C},
  };
  for (const EnergyUnitCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.Unit << " class " << c.FlowClass);
    auto image = PatternImage();
    // Starting from the opposite bit 7 and a clear bit 0 makes both bit changes visible.
    Bytes(*image)[kEneCfg] = c.Unit == euKWh ? 0x12 : 0x92; // bit 7 must flip, bit 0 must be set
    const auto before = std::make_unique<ConfigurationImage>(*image);
    EXPECT_EQ(WriteEnergyUnit(*image, c.Unit, c.FlowClass, c.Previous), c.Position);
    // kWh sets bit 7 and the other units clear it, and bit 0 is always set: 0x12 becomes 0x93,
    // 0x92 becomes 0x13.
    const uint8_t eneCfg = c.Unit == euKWh ? 0x93 : 0x13;
    // Only the config byte and the two-byte VIF pair of the kept position may change.
    EXPECT_TRUE(OnlyWrites(*before, *image, {{kEneCfg, {eneCfg}}, {kEnergyVif, {c.Vif, c.Vife}}}));
    const EnergyShow shown = ShowEnergyUnit(*image, c.FlowClass);
    EXPECT_EQ(shown.Unit, c.Unit);
    EXPECT_EQ(shown.Resolution, c.Position);
  }
}

// Unlike a unit change, a resolution change writes only the VIF pair and leaves bit 7 alone.
TEST(EnergyRules, WriteEnergyResolutionWritesOnlyTheVifPair) {
  auto image = PatternImage();
  const auto before = std::make_unique<ConfigurationImage>(*image);
  EXPECT_TRUE(WriteEnergyResolution(*image, euGJ, 5, 3));
  EXPECT_TRUE(OnlyWrites(*before, *image, {{kEnergyVif, {0xFB, 0x09}}}));
  // A position the list does not have writes nothing.
  const auto after = std::make_unique<ConfigurationImage>(*image);
  // Class 5 offers four GJ entries, positions 0..3, so 4 is refused. A class of -1 and an unknown
  // unit 4 are refused as well, and none of them writes anything.
  EXPECT_FALSE(WriteEnergyResolution(*image, euGJ, 5, 4));
  EXPECT_FALSE(WriteEnergyResolution(*image, euGJ, -1, 0));
  EXPECT_FALSE(WriteEnergyUnit(*image, 4, 5, 0) >= 0);
  EXPECT_TRUE(OnlyWrites(*after, *image, {}));
}

TEST(EnergyRules, ResolutionListsFollowTheFlowRangeClass) {
  EXPECT_EQ(ResolutionTexts(euKWh, 8, kC), QStringList{"1"});
  EXPECT_EQ(ResolutionTexts(euMWh, 6, kC), (QStringList{"0.0001", "0.001", "0.01", "0.1", "1"}));
  EXPECT_EQ(ResolutionTexts(euGcal, 10, kC), (QStringList{"0.001", "0.01", "0.1"}));
  // Texts follow the locale given, here with a decimal comma.
  EXPECT_EQ(ResolutionTexts(euGJ, 3, QLocale(QLocale::Lithuanian)).first(), "0,0001");
  // Class 11 offers no kWh resolution at all.
  EXPECT_TRUE(AllowedResolutions(euKWh, 11).empty());
}

TEST(EnergyRules, ShowingAValueOutsideTheListsGivesNoSelectionAndChangesNothing) {
  struct Case {
    uint8_t EneCfg, Vif, Vife;
    int FlowClass, Unit, Resolution;
  } cases[] = {
      {0x81, 0x04, 0x00, 0, euKWh, 0},                                 // 0.01 kWh allowed with class 0
      {0x81, 0x04, 0x00, 8, euKWh, -1},                                // ... but not with class 8
      {0x01, 0x05, 0x00, 0, euMWh, 0},                                 // same VIF, bit 7 clear: MWh
      {0x01, 0xFB, 0x0D, 2, euGcal, 1}, {0x81, 0x0D, 0x00, 2, -1, -1}, // a GJ code while bit 7 says kWh
      {0x01, 0x42, 0x17, 2, -1, -1},                                   // no unit knows the pair
      {0x01, 0x00, 0x00, 2, -1, -1},                                   // "no code" is not a unit
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.Vif) << " " << int(c.Vife));
    auto image = PatternImage();
    Bytes(*image)[kEneCfg] = c.EneCfg;
    Bytes(*image)[kEnergyVif] = c.Vif;
    Bytes(*image)[kEnergyVif + 1] = c.Vife;
    const auto before = std::make_unique<ConfigurationImage>(*image);
    const EnergyShow shown = ShowEnergyUnit(*image, c.FlowClass);
    EXPECT_EQ(shown.Unit, c.Unit);
    EXPECT_EQ(shown.Resolution, c.Resolution);
    EXPECT_TRUE(OnlyWrites(*before, *image, {}));
  }
}

// ---- Pulse channels ----

// An image with clean channel and tariff settings: channel bytes, tariffs off.
std::unique_ptr<ConfigurationImage> ChannelImage(uint8_t pio1, uint8_t pio2) {
  auto image = PatternImage();
  // _PIO_CFG holds channel 1 in its low byte and channel 2 in its high byte; _TAR_CONFIG is
  // cleared so tariffs are off and L1/L2 are not offered.
  Put<uint16_t>(*image, kPioCfg, uint16_t(pio1 | pio2 << 8));
  Put<uint16_t>(*image, kTarConfig, 0);
  return image;
}

TEST(PulseRules, InputPulseValuesMatchTheirVifAndMultiplier) {
  ASSERT_EQ(InputPulseValues().size(), 21u);
  // Value = Multiplier × 10^(Vif − 0x16): for example 25 with VIF 0x13 is 25 × 10^-3 = 0.025 m3.
  // The tolerance is relative.
  for (const InputPulseValue &p : InputPulseValues())
    EXPECT_NEAR(p.Multiplier * std::pow(10.0, p.Vif - 0x16), p.Value, p.Value * 1e-9) << p.Value;
}

struct PulseCase {
  const char *Name;
  // A channel byte of 0x00 is an input; 0x10, 0x11 and 0x12 are outputs of E, E* and V.
  uint8_t Pio1, Pio2; // channel bytes of _PIO_CFG
  uint8_t EneCfg, Vif, Vife;
  int FlowClass, Channel;
  QString Item; // text of the chosen item
  uint16_t Increment;
  // -1 for outputs, whose only write is the increment.
  int PulseVif; // -1: the VIF byte is not written
};

TEST(PulseRules, ChoosingAPulseValueWritesIncrementAndVif) {
  const PulseCase cases[] = {
      {"input ch2 0.025 m3", 0x00, 0x00, 0x01, 0x06, 0x00, 3, 1, "0.025 m3", 25, 0x13},
      {"input ch1 0.00025 m3", 0x00, 0x00, 0x01, 0x06, 0x00, 3, 0, "0.00025 m3", 25, 0x11},
      {"input ch1 10 m3", 0x00, 0x00, 0x01, 0x06, 0x00, 3, 0, "10 m3", 10, 0x16},
      {"output V 1 m3", 0x12, 0x00, 0x01, 0x06, 0x00, 6, 0, "1 m3", 1000, -1},
      {"output E 1 MWh at 0.001", 0x00, 0x10, 0x01, 0x06, 0x00, 3, 1, "1 MWh", 1000, -1},
      {"output E* 10 kWh at 1", 0x11, 0x00, 0x81, 0x06, 0x00, 8, 0, "10 kWh", 10, -1},
      {"output E 0.01 GJ at 0.0001", 0x10, 0x00, 0x01, 0x0D, 0x00, 0, 0, "0.01 GJ", 100, -1},
  };
  for (const PulseCase &c : cases) {
    SCOPED_TRACE(c.Name);
    auto image = ChannelImage(c.Pio1, c.Pio2);
    Bytes(*image)[kEneCfg] = c.EneCfg;
    Bytes(*image)[kEnergyVif] = c.Vif;
    Bytes(*image)[kEnergyVif + 1] = c.Vife;
    const auto list = PulseValues(*image, c.Channel, c.FlowClass, kC);
    int item = -1;
    for (size_t i = 0; i < list.size(); ++i)
      item = list[i].Text == c.Item ? int(i) : item;
    ASSERT_GE(item, 0) << c.Item.toStdString();
    const auto before = std::make_unique<ConfigurationImage>(*image);
    ASSERT_TRUE(WritePulseValue(*image, c.Channel, c.FlowClass, item));
    // An input writes its increment and its own VIF. An output writes the value counted in the
    // energy or volume resolution: 1 MWh at 0.001 MWh is 1000, 10 kWh at 1 kWh is 10.
    if (c.PulseVif >= 0)
      EXPECT_TRUE(
          OnlyWrites(*before, *image,
                     {{kPioInc[c.Channel], U16(c.Increment)}, {kPioVif[c.Channel], {uint8_t(c.PulseVif)}}}));
    else
      EXPECT_TRUE(OnlyWrites(*before, *image, {{kPioInc[c.Channel], U16(c.Increment)}}));
    // The chosen item must show back at the same index.
    EXPECT_EQ(ShowPulseValue(*image, c.Channel, c.FlowClass), item);
  }
}

TEST(PulseRules, OutputListsStartLaterForLargeMeters) {
  auto image = ChannelImage(0x10, 0x12); // channel 1 output E, channel 2 output V
  Bytes(*image)[kEneCfg] = 0x01;
  Bytes(*image)[kEnergyVif] = 0x05; // 0.0001 MWh
  Bytes(*image)[kEnergyVif + 1] = 0x00;
  // Class 6 with MWh at resolution position 0: the energy list starts at 0.001 MWh.
  auto energy = PulseValues(*image, 0, 6, kC);
  ASSERT_FALSE(energy.empty());
  EXPECT_EQ(energy.front().Text, "0.001 MWh");
  EXPECT_EQ(energy.front().Increment, 10);
  // The list stops at 1 MWh (10000 increments) because 10 MWh needs more than the two-byte
  // increment field holds.
  EXPECT_EQ(energy.back().Text, "1 MWh"); // 10 MWh would be 100000 increments
  EXPECT_EQ(PulseValues(*image, 0, 5, kC).front().Text, "0.0001 MWh");
  // Volume: from 0.01 m3 with class 6, up to 10 m3 (10000 increments of 0.001 m3).
  auto volume = PulseValues(*image, 1, 6, kC);
  ASSERT_EQ(volume.size(), 4u);
  EXPECT_EQ(volume.front().Text, "0.01 m3");
  EXPECT_EQ(volume.back().Text, "10 m3");
  // Class 5 adds 0.001 m3 in front of the four class 6 volume values.
  EXPECT_EQ(PulseValues(*image, 1, 5, kC).size(), 5u);
  // An energy resolution outside the allowed list leaves the energy list empty.
  EXPECT_TRUE(PulseValues(*image, 0, 8, kC).empty());
}

TEST(PulseRules, ShowingAnIncrementOutsideTheListGivesNoSelectionAndChangesNothing) {
  auto image = ChannelImage(0x00, 0x12);
  Put<uint16_t>(*image, kPioInc[0], 25);
  Bytes(*image)[kPioVif[0]] = 0x16; // 25 with VIF 16 is not an input value
  Put<uint16_t>(*image, kPioInc[1], 3);
  // Overwrites channel 1 as an output with low nibble 7, which no parameter uses, so its value
  // list is empty too.
  Bytes(*image)[kPioCfg] = 0x17; // output with code 7: no such parameter
  const auto before = std::make_unique<ConfigurationImage>(*image);
  EXPECT_EQ(ShowPulseValue(*image, 0, 3), -1);
  EXPECT_EQ(ShowPulseValue(*image, 1, 3), -1);
  EXPECT_EQ(ShowChannelParameter(*image, 0), -1);
  EXPECT_TRUE(PulseValues(*image, 0, 3).empty());
  EXPECT_TRUE(OnlyWrites(*before, *image, {}));
}

TEST(PulseRules, ParameterListsAndCodes) {
  auto image = ChannelImage(0x10, 0x00);
  auto texts = [&](int channel) {
    QStringList t;
    for (const ParameterItem &p : ChannelParameters(*image, channel))
      t << p.Text;
    return t;
  };
  // An output channel offers E, E* and V; an input offers only V.
  EXPECT_EQ(texts(0), (QStringList{"E", "E*", "V"}));
  EXPECT_EQ(texts(1), (QStringList{"V"}));
  SetTariffsEnabled(*image, true);
  // Tariffs on adds L1 and L2 to both channel types.
  EXPECT_EQ(texts(0), (QStringList{"E", "E*", "V", "L1", "L2"}));
  EXPECT_EQ(texts(1), (QStringList{"V", "L1", "L2"}));

  const auto before = std::make_unique<ConfigurationImage>(*image);
  // Item 4 on an output keeps the output nibble 1 and writes code 0xF, giving 0x1F; only that
  // channel byte changes.
  ASSERT_TRUE(WriteChannelParameter(*image, 0, 4)); // "L2" on an output: code 0xF
  EXPECT_TRUE(OnlyWrites(*before, *image, {{kPioCfg, {0x1F}}}));
  EXPECT_EQ(ShowChannelParameter(*image, 0), 4);
  // There is no item 5, so the write is refused.
  EXPECT_FALSE(WriteChannelParameter(*image, 0, 5));
}

TEST(PulseRules, ATariffSwitchingInputBecomesAnInputWithItsL1L2Code) {
  auto image = ChannelImage(0x12, 0x12); // both outputs "V"
  SetTariffsEnabled(*image, true);
  const auto before = std::make_unique<ConfigurationImage>(*image);
  // Tariff 1 switched by input 2 turns channel 2 into an input with L1 code 0xE.
  ChangeTariffTrigger(*image, 0, ttInput2);
  // Channel 2 becomes an input with code 0xE and shows "L1"; channel 1 stays an output.
  EXPECT_EQ(Bytes(*image)[kPioCfg + 1], 0x0E);
  EXPECT_EQ(Bytes(*image)[kPioCfg], 0x12);
  ASSERT_EQ(ShowChannelParameter(*image, 1), 0);
  EXPECT_EQ(ChannelParameters(*image, 1)[0].Text, "L1");
  // Trigger bits 3-5 = 7, condition code MIN/MIN = 3, tariffs on; the threshold of the former
  // trigger is cleared.
  EXPECT_TRUE(OnlyWrites(*before, *image,
                         {{kPioCfg, {0x12, 0x0E}},
                          {kTarConfig, U16(0x0200 | 7 << 3 | 3)},
                          {kThreshold[0], {0, 0, 0, 0}}}));

  // Tariff 2 on another trigger does not undo tariff 1's input.
  ChangeTariffTrigger(*image, 1, ttFlow);
  // Moving tariff 2 to the flow trigger must leave tariff 1's input channel as it is.
  EXPECT_EQ(Bytes(*image)[kPioCfg + 1], 0x0E);
  // Tariff 2 on input 1: channel 1 becomes an input with code 0xF.
  ChangeTariffTrigger(*image, 1, ttInput1);
  // Tariff 2 on input 1 gives channel 1 code 0xF, so each tariff's input carries its own code.
  EXPECT_EQ(Bytes(*image)[kPioCfg], 0x0F);
  // Tariffs off: the inputs lose their L1/L2 codes.
  SetTariffsEnabled(*image, false);
  // With tariffs off, both inputs drop to plain input 0x00.
  EXPECT_EQ(Get<uint16_t>(*image, kPioCfg), 0x0000);
}

TEST(PulseRules, SwitchingAChannelOffMakesItAnOutput) {
  auto image = ChannelImage(0x02, 0x00);
  Put<uint16_t>(*image, kPioCfg2, 0x0003);
  // Power bits 0..1 of _EXT_SWITCH = 2 select external supply, so every credit is 0xFFFF whichever
  // channels are on.
  Bytes(*image)[kExtSwitch] = 0x02; // external: credits are all 0xFFFF whatever the channels
  const auto before = std::make_unique<ConfigurationImage>(*image);
  SetChannelOn(*image, 0, false);
  // Switching channel 1 off clears bit 0 of _PIO_CFG2, turns the channel into output V (0x12) and
  // rewrites the external flag and all four credits.
  EXPECT_TRUE(OnlyWrites(*before, *image,
                         {{kPioCfg2, U16(0x0002)},
                          {kPioCfg, {0x12}},
                          {kExternal, {1}},
                          {kCredit0, U16(0xFFFF)},
                          {kCredit1, U16(0xFFFF)},
                          {kCredit2, U16(0xFFFF)},
                          {kCredit3, U16(0xFFFF)}}));
}

// ---- Tariff conditions ----

struct ConditionCase {
  const char *Name;
  // Conditions: 0 is MIN, 1 is MAX, 2 is the third item; Changed is the index of the condition
  // just chosen.
  int C1, C2, Changed;
  float Thr1, Thr2;
  int Trig1, Trig2, Reg1, Reg2;
  int Code;
};

TEST(TariffRules, ConditionChoicesWriteTheTableCode) {
  const ConditionCase cases[] = {
      {"MAX MAX", 1, 1, 0, 1, 2, ttPower, ttPower, 0, 0, 0},
      {"MIN MAX", 0, 1, 0, 1, 2, ttPower, ttPower, 0, 0, 1},
      {"MIN MIN", 0, 0, 1, 1, 2, ttPower, ttPower, 0, 0, 3},
      {"MAX MIN equal x10", 1, 0, 0, 12.34f, 12.31f, ttFlow, ttFlow, 1, 1, 4},
      {"MAX MIN below", 1, 0, 0, 12.3f, 15, ttFlow, ttFlow, 0, 0, 5},
      {"MAX MIN above", 1, 0, 0, 15, 12.3f, ttFlow, ttFlow, 0, 0, 2},
      {"MAX MIN other triggers", 1, 0, 0, 12.34f, 12.31f, ttFlow, ttT1, 0, 0, 2},
      {"MAX MIN other registers", 1, 0, 0, 12.3f, 15, ttFlow, ttFlow, 0, 1, 2},
      {"MAX MIN half to even", 1, 0, 0, 0.25f, 0.2f, ttT1, ttT1, 0, 0, 4}, // 2.5 and 2 both round to 2
      {"third MAX -> MIN", 2, 1, 0, 1, 2, ttPower, ttPower, 0, 0, 6},
      {"MIN third -> MAX", 0, 2, 1, 1, 2, ttPower, ttPower, 0, 0, 7},
  };
  // MAX/MIN compares the thresholds only when both tariffs use the same trigger and register.
  // Equal gives 4, lower first gives 5, and otherwise the code is 2.
  for (const ConditionCase &c : cases) {
    SCOPED_TRACE(c.Name);
    auto image = PatternImage();
    const uint16_t tar =
        uint16_t(0xC000 | 0x0200 | c.Reg2 << 13 | c.Reg1 << 10 | c.Trig2 << 6 | c.Trig1 << 3 | 5);
    Put<uint16_t>(*image, kTarConfig, tar);
    Put<float>(*image, kThreshold[0], c.Thr1);
    Put<float>(*image, kThreshold[1], c.Thr2);
    const auto before = std::make_unique<ConfigurationImage>(*image);
    WriteTariffConditions(*image, c.C1, c.C2, c.Changed);
    // Only bits 0..2 of _TAR_CONFIG may change.
    EXPECT_TRUE(OnlyWrites(*before, *image, {{kTarConfig, U16(uint16_t((tar & ~7) | c.Code))}}));
  }
}

TEST(TariffRules, ThirdItemAdjustsTheOtherConditionAndShowsBack) {
  auto image = PatternImage();
  Put<uint16_t>(*image, kTarConfig, 0);
  // Choosing the third item for condition 1 forces condition 2 to MIN (0), and the pair returned
  // is the one shown afterwards.
  EXPECT_EQ(WriteTariffConditions(*image, 2, 1, 0), std::make_pair(2, 0));
  TariffConditionShow shown = ShowTariffConditions(*image);
  EXPECT_EQ(shown.Condition[0], 2);
  EXPECT_EQ(shown.Condition[1], 0);
  EXPECT_EQ(shown.ShownTrigger2, 0);
  // The third item on condition 2 forces condition 1 to MAX and writes code 7.
  EXPECT_EQ(WriteTariffConditions(*image, 0, 2, 1), std::make_pair(1, 2));
  EXPECT_EQ(Get<uint16_t>(*image, kTarConfig) & 7, 7);
  // A combination outside the table (or no selection) keeps the code.
  EXPECT_EQ(WriteTariffConditions(*image, -1, 0, 0), std::make_pair(-1, 0));
  EXPECT_EQ(Get<uint16_t>(*image, kTarConfig) & 7, 7);
}

TEST(TariffRules, ShowingAConditionTheListLacksGivesNoSelectionAndChangesNothing) {
  auto image = PatternImage();
  Put<uint16_t>(*image, kTarConfig,
                uint16_t(0x0200 | ttTime << 3 | ttTime << 6 | 6)); // third item on "time, h"
  const auto before = std::make_unique<ConfigurationImage>(*image);
  const TariffConditionShow shown = ShowTariffConditions(*image);
  EXPECT_EQ(shown.Condition[0], -1);
  EXPECT_EQ(shown.Condition[1], 0);
  // Start minutes sit in the low 16 bits and end minutes in the high 16: start 1500 is hour 25.
  Put<uint32_t>(*image, kThreshold[0], 1500u | 600u << 16); // start hour 25
  const auto withTime = std::make_unique<ConfigurationImage>(*image);
  // Hour 25 makes the whole text zeros, even though the end of 600 minutes (10:00) would be valid.
  // Showing writes nothing.
  EXPECT_EQ(ShowTariffThreshold(*image, 0, kC), "00:00-00:00");
  EXPECT_TRUE(OnlyWrites(*withTime, *image, {}));
  (void)before;
}

TEST(TariffRules, ThresholdTextsAreStoredByTrigger) {
  auto image = PatternImage();
  Put<uint16_t>(*image, kTarConfig, uint16_t(0x0200 | ttTime << 3 | ttPower << 6 | 0));
  // Tariff 1 has the time trigger, so its text is parsed as a window and stored as two minute
  // counts; 25:70 is clamped to 1440.
  ASSERT_TRUE(WriteTariffThreshold(*image, 0, "25:70-08:00", kC));
  EXPECT_EQ(Get<uint32_t>(*image, kThreshold[0]), 1440u | 480u << 16);
  EXPECT_EQ(ShowTariffThreshold(*image, 0, kC), "24:00-08:00");
  // Tariff 2 has the power trigger, so its text is a float in the locale given: "12,5" under
  // Lithuanian is 12.5.
  ASSERT_TRUE(WriteTariffThreshold(*image, 1, "12,5", QLocale(QLocale::Lithuanian)));
  EXPECT_EQ(Get<float>(*image, kThreshold[1]), 12.5f);
  EXPECT_EQ(ShowTariffThreshold(*image, 1, kC), "12.5");

  const auto before = std::make_unique<ConfigurationImage>(*image);
  EXPECT_FALSE(WriteTariffThreshold(*image, 0, "  :  -  :  ", kC));
  EXPECT_FALSE(WriteTariffThreshold(*image, 1, "12x", kC));
  // 1e39 is beyond float range and is refused like a malformed text; none of the refused writes
  // changes a byte.
  EXPECT_FALSE(WriteTariffThreshold(*image, 1, "1e39", kC));
  EXPECT_TRUE(OnlyWrites(*before, *image, {}));
}

TEST(TariffRules, TimeWindowTextRoundTrips) {
  for (int start = 0; start <= 24 * 60; start += 7) {
    for (int end : {0, 59, 60, 481, 1439, 1440}) {
      const QString text = TariffTimeToText(uint16_t(start), uint16_t(end));
      // Starting at 1 shows that a successful parse writes both outputs, including zeros.
      uint16_t s = 1, e = 1;
      ASSERT_TRUE(TextToTariffTime(text, s, e)) << text.toStdString();
      EXPECT_EQ(s, start);
      EXPECT_EQ(e, end);
    }
  }
  EXPECT_EQ(TariffTimeToText(8 * 60 + 5, 17 * 60 + 30), "08:05-17:30");
  // A start hour of 24 is still shown, even with 59 minutes.
  EXPECT_EQ(TariffTimeToText(24 * 60 + 59, 0), "24:59-00:00"); // start hour 24 still shows
  // An end hour of 25 makes the whole text zeros.
  EXPECT_EQ(TariffTimeToText(0, 25 * 60), "00:00-00:00");
}

TEST(TariffRules, TimeWindowTextClampsAndRejects) {
  uint16_t s = 0, e = 0;
  // Hours above 24 become 24:00 with the minutes dropped: 25:70 gives 1440.
  ASSERT_TRUE(TextToTariffTime("25:70-08:00", s, e));
  EXPECT_EQ(s, 1440);
  EXPECT_EQ(e, 480);
  // Minutes above 60 become 60: 07:99 gives 7 × 60 + 60 = 480, and 23:61 gives 1440.
  ASSERT_TRUE(TextToTariffTime("07:99-23:61", s, e));
  EXPECT_EQ(s, 7 * 60 + 60);
  EXPECT_EQ(e, 23 * 60 + 60);
  ASSERT_TRUE(TextToTariffTime(" 7: 5- 8:00", s, e)); // blanks of the mask around a digit
  EXPECT_EQ(s, 7 * 60 + 5);
  // Wrong digit counts, letters, other separators, signs and a blank mask are refused, and both
  // outputs keep their values.
  for (const char *bad : {"", "  :  -  :  ", "12:00-13:0", "12:00-13:000", "ab:cd-ef:gh", "12.00-13:00",
                          "-1:00-02:00", "12:00 13:00", "+1:00-02:00"}) {
    s = 111, e = 222;
    EXPECT_FALSE(TextToTariffTime(bad, s, e)) << bad;
    EXPECT_EQ(s, 111);
    EXPECT_EQ(e, 222);
  }
}

TEST(TariffRules, ThresholdKeyFilter) {
  const QLocale lt(QLocale::Lithuanian);
  // The returned character is the one to insert, and nullopt drops the key. A typed '.' becomes
  // the locale's ',', and a second separator is refused.
  EXPECT_EQ(FilterThresholdKey("12", QChar('.'), false, lt), QChar(','));
  EXPECT_EQ(FilterThresholdKey("1,2", QChar('.'), false, lt), std::nullopt);
  EXPECT_EQ(FilterThresholdKey("-1", QChar('-'), false, lt), std::nullopt);
  EXPECT_EQ(FilterThresholdKey("1", QChar('a'), false, lt), std::nullopt);
  // Backspace (8) passes through in a number field.
  EXPECT_EQ(FilterThresholdKey("1", QChar(8), false, lt), QChar(8));
  // In a time field, backspace becomes '0', so the mask keeps its length.
  EXPECT_EQ(FilterThresholdKey("12:00-13:00", QChar(8), true, lt), QChar('0'));
}

// ---- Power supply, credits, sending period ----

struct PowerCase {
  const char *Name;
  // Bits 0..1 are the power supply and are set by the test.
  uint8_t ExtSwitch; // credit switches (bits 2-4) before the choice
  uint16_t Channels; // _PIO_CFG2
  uint8_t Interface; // _RESERVED low nibble
  int Power;
  uint8_t External;
  uint16_t Optic, MBus1, Additional, Rf;
  int Row;
};

TEST(PowerRules, ChoosingAPowerSupplyWritesTheCreditsOfItsRow) {
  const PowerCase cases[] = {
      {"external", 0x1C, 0x0000, 0, 2, 1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, -1},
      {"battery, no switch", 0x00, 0x0003, 0, 0, 0, 0xFFFE, 0, 0, 0, -1},
      {"1 batt. RF MBus1", 0x14, 0x0000, 0, 0, 0, 44, 875, 0, 422, 9},
      {"2 batt. all, channel on", 0x1C, 0x0002, 1, 1, 0, 44, 12093, 12093, 1659, 4},
      {"2 batt. all, LoRa", 0x1C, 0x0000, 6, 1, 0, 44, 12093, 1209, 1659, 2},
      {"1 batt. additional LoRa WAN", 0x08, 0x0000, 8, 0, 0, 44, 0, 412, 0, 25},
  };
  for (const PowerCase &c : cases) {
    SCOPED_TRACE(c.Name);
    auto image = PatternImage();
    // The low bits start at 3, so the write must replace them; bits 5..7 are kept.
    Bytes(*image)[kExtSwitch] = uint8_t(0xE0 | c.ExtSwitch | 0x03);
    Put<uint16_t>(*image, kPioCfg2, c.Channels);
    Bytes(*image)[kReserved] = uint8_t(0x50 | c.Interface);
    const auto before = std::make_unique<ConfigurationImage>(*image);
    const PowerResult result = WritePowerSupply(*image, c.Power);
    EXPECT_TRUE(result.Written);
    EXPECT_EQ(result.Row, c.Row);
    EXPECT_TRUE(OnlyWrites(*before, *image,
                           {{kExtSwitch, {uint8_t(0xE0 | c.ExtSwitch | c.Power)}},
                            {kExternal, {c.External}},
                            {kCredit0, U16(c.Optic)},
                            {kCredit1, U16(c.MBus1)},
                            {kCredit2, U16(c.Additional)},
                            {kCredit3, U16(c.Rf)}}));
    EXPECT_EQ(ShowPowerSupply(*image), c.Power);
  }
  auto image = PatternImage();
  Bytes(*image)[kExtSwitch] = 0x03;
  const auto before = std::make_unique<ConfigurationImage>(*image);
  // Power code 3 has no supply: it shows as no selection and cannot be written.
  EXPECT_EQ(ShowPowerSupply(*image), -1);
  EXPECT_FALSE(WritePowerSupply(*image, 3).Written);
  EXPECT_TRUE(OnlyWrites(*before, *image, {}));
}

TEST(PowerRules, RfCreditsAndSleepModeExcludeEachOtherInOnePass) {
  auto image = PatternImage();
  Bytes(*image)[kExtSwitch] = 0x04 | 0x00; // MBus1 on, 1 batt.
  Put<uint16_t>(*image, kPioCfg2, 0);
  Bytes(*image)[kConf7] = 0x80; // sleep mode
  // Turning RF credits on clears sleep mode (bit 7 of Conf7) in the same call, sets bit 4 of
  // _EXT_SWITCH and returns the new row with its minimum period.
  PowerResult r = SetCreditSwitch(*image, csRf, true);
  EXPECT_EQ(Bytes(*image)[kConf7], 0x00);
  EXPECT_EQ(Bytes(*image)[kExtSwitch], 0x14);
  EXPECT_EQ(r.Row, 9);
  EXPECT_EQ(r.Tmin, "1323");
  // Sleep mode clears the RF switch, moves to row 17 and zeroes the RF credit.
  r = SetSleepMode(*image, true);
  EXPECT_EQ(Bytes(*image)[kConf7], 0x80);
  EXPECT_EQ(Bytes(*image)[kExtSwitch], 0x04);
  EXPECT_EQ(r.Row, 17);
  EXPECT_EQ(Get<uint16_t>(*image, kCredit1), 4118);
  EXPECT_EQ(Get<uint16_t>(*image, kCredit3), 0);
}

ConfigurationImage &ScheduleImage(ConfigurationImage &image, uint8_t conf7, uint16_t t1, uint16_t t2) {
  RadioConfigBlock &rc = image.RADIO.RadioConfig;
  rc.Conf7 = conf7;
  // High byte 8 and low byte 18: sending from 8 to 18 h.
  rc.Conf10 = uint16_t(8 << 8 | 18); // from 8 to 18 h
  rc.Conf1 = 0x20;                   // weekdays only, all months
  rc.Conf5 = 0x1F;                   // Monday .. Friday
  rc.Conf2 = 0x0000;
  rc.Conf4 = t1;
  rc.Conf9 = t2;
  return image;
}

TEST(PowerRules, SendingPeriod) {
  auto image = PatternImage();
  ScheduleImage(*image, 0x00, 60, 900);
  // Row 9's minimum period 1323 is not below the average of 174 for this schedule.
  SendingPeriodResult p = ComputeSendingPeriod(*image, 9);
  EXPECT_FALSE(p.BadParameters);
  EXPECT_EQ(p.Tmin, "1323");
  EXPECT_EQ(p.AverageTime, "174");
  EXPECT_FALSE(p.MinBelowAverage);
  // Row 14's minimum of 112 is below the average, which sets the flag.
  p = ComputeSendingPeriod(*image, 14); // minimum 112 < 174
  EXPECT_TRUE(p.MinBelowAverage);
  ScheduleImage(*image, 0x02, 60, 900); // S1
  // Conf7 0x02 changes the average to 14400 on the same schedule.
  EXPECT_EQ(ComputeSendingPeriod(*image, 9).AverageTime, "14400");
  ScheduleImage(*image, 0x80, 60, 900); // sleep mode
  p = ComputeSendingPeriod(*image, 9);
  // In sleep mode the minimum is 0 and no average is given.
  EXPECT_EQ(p.Tmin, "0");
  EXPECT_TRUE(p.AverageTime.isEmpty());

  Notices problems;
  // A Conf4 of 0 makes the parameters bad.
  ScheduleImage(*image, 0x00, 0, 900);
  EXPECT_TRUE(ReportSendingPeriod(*image, 9, &problems).BadParameters);
  ScheduleImage(*image, 0x00, 60, 900);
  ReportSendingPeriod(*image, 14, &problems);
  // Notices pile up across calls: the error from the first report, then the warning from the
  // second.
  EXPECT_EQ(problems, (Notices{{MessageKind::Error, "Bad parameters, check it"},
                               {MessageKind::Warning, "Min allowed sending period < Average sending period. It's OK"}}));
}

// ---- Medium code ----

TEST(MediumRules, UnknownCodeGetsAThirdItem) {
  auto image = PatternImage();
  image->MODEL.INFOA._DEV_MEDIUM = 0x07;
  // A code that is neither 0x04 nor 0x0D gets a third item naming it, which is what shows.
  EXPECT_EQ(MediumCodeItems(*image), (QStringList{"04 (Heat)", "0D (Heat/Cold)", "Medium code 07"}));
  EXPECT_EQ(ShowMediumCode(*image), 2);
  // Choosing 0D writes 0x0D, after which the third item is gone.
  EXPECT_EQ(WriteMediumCode(*image, 1), 1);
  EXPECT_EQ(uint8_t(image->MODEL.INFOA._DEV_MEDIUM), 0x0D);
  EXPECT_EQ(MediumCodeItems(*image).size(), 2);
  // Item 2 no longer exists, so the write is refused and the byte kept.
  EXPECT_EQ(WriteMediumCode(*image, 2), -1);
  EXPECT_EQ(uint8_t(image->MODEL.INFOA._DEV_MEDIUM), 0x0D);
}

} // namespace
