/*
 * Checks the CRC routines and the block checksum repairs of the configuration image. BlockCrc,
 * BlockCrcFinish and FileCrc are compared with fixed check values and with a bit-by-bit
 * CRC-16/MCRF4XX; each block check is then run over a patterned image, where it must find damage,
 * store the right checksum and find nothing on a second run. CheckConfigCrcs is checked for the
 * set and order of checks each model and purpose gets. Every check puts its messages in a Notices
 * list; the RecordingHost installed by ScopedHost must stay empty, because showing them is left to
 * the caller.
 */
#include "image/checksums.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

uint8_t *Bytes(ConfigurationImage &image) {
  return reinterpret_cast<uint8_t *>(&image);
}
// Reads a stored checksum as two bytes, low byte first, so it works at any offset of the packed
// image: bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const ConfigurationImage &image, int offset) {
  const auto *b = reinterpret_cast<const uint8_t *>(&image);
  return uint16_t(b[offset] | b[offset + 1] << 8);
}

// An image with every byte set to a pattern, so no checksum happens to match.
std::unique_ptr<ConfigurationImage> PatternImage(uint8_t model) {
  // Byte i gets (i * 7 + 3) mod 256: byte 0 is 3, byte 1 is 10, byte 37 is 6. Neighbours always
  // differ by 7, so no span is uniform and a stored checksum is very unlikely to match by chance.
  auto image = std::make_unique<ConfigurationImage>();
  for (int i = 0; i < kConfigImageSize; ++i)
    Bytes(*image)[i] = uint8_t(i * 7 + 3);
  // The model is written after the fill so the pattern cannot decide which set of checks
  // CheckConfigCrcs chooses.
  image->DEVICE_MODELS = DeviceModel(model);
  return image;
}

// Reference CRC-16/MCRF4XX, bit by bit, for comparison with the table-driven one.
uint16_t ReferenceMcrf4xx(const uint8_t *p, int n) {
  // Reflected form: start at 0xFFFF, fold each byte into the low bits, shift right eight times and
  // apply 0x8408 whenever a 1 bit falls out. No final XOR.
  uint16_t v = 0xFFFF;
  for (int i = 0; i < n; ++i) {
    v ^= p[i];
    for (int b = 0; b < 8; ++b)
      v = (v & 1) ? uint16_t((v >> 1) ^ 0x8408) : uint16_t(v >> 1);
  }
  return v;
}

} // namespace

// FileCrc gives a different value from BlockCrc on the same nine bytes, so the two are different
// CRCs. A zero-length FileCrc returns its starting value 0xFFFF untouched.
TEST(Crc, CatalogueCheckValues) {
  const char *check = "123456789";
  int running = 0;
  // running is an in/out byte count: BlockCrc adds its length to it, here 0 + 9 = 9.
  EXPECT_EQ(BlockCrc(0xFFFF, check, 9, running), 0x6F91);
  EXPECT_EQ(running, 9);
  EXPECT_EQ(FileCrc(check, 9), 0x4B37);
  EXPECT_EQ(FileCrc(check, 0), 0xFFFF);
}

// A block fed in two calls (10 then 27 bytes) must give the same CRC as one pass over all 37, and
// running must add up to 37 across the calls.
TEST(Crc, PiecesGiveTheSameValueAndOddCountsArePadded) {
  uint8_t data[37];
  for (int i = 0; i < 37; ++i)
    data[i] = uint8_t(i * 31 + 1);
  int running = 0;
  uint16_t v = BlockCrc(0xFFFF, data, 10, running);
  v = BlockCrc(v, data + 10, 27, running);
  EXPECT_EQ(running, 37);
  EXPECT_EQ(v, ReferenceMcrf4xx(data, 37));

  uint8_t padded[38];
  std::memcpy(padded, data, 37);
  padded[37] = 0xFF;
  // BlockCrcFinish pads an odd count with one 0xFF byte: 37 is odd, so the result equals the
  // reference over 38 bytes ending in 0xFF.
  EXPECT_EQ(BlockCrcFinish(v, running), ReferenceMcrf4xx(padded, 38));
  // Padding follows the count passed in, not the data: 36 is even, so v comes back unchanged even
  // though it covers 37 bytes.
  EXPECT_EQ(BlockCrcFinish(v, 36), v); // even count: no pad
}

// One block check as a test case. From and To are inclusive: USER_CONFIG covers 604..627, 24
// bytes, with its checksum stored just after at 628.
struct BlockCheckCase {
  const char *Name;
  uint8_t Model;
  std::function<bool(ConfigurationImage *, Notices *)> Check;
  int CrcOffset; // image offset of the checksum the check stores
  // -1 marks the case whose checksum is not over one plain span, so the span comparison is skipped
  // for it.
  int From, To;  // image bytes covered (a plain span), or -1 for the constants checksum
  QStringList Messages;
};

class BlockCheck : public ::testing::TestWithParam<BlockCheckCase> {};

// A damaged block is reported once (in the list given), repaired in place, and then reads as
// intact; without a list nothing is reported. Nothing is shown: the caller shows the list.
TEST_P(BlockCheck, MismatchIsReportedAndRepaired) {
  const BlockCheckCase &c = GetParam();
  RecordingHost host;
  ScopedHost scope(&host);
  auto image = PatternImage(c.Model);
  // Copied before the first check so it holds the same damaged bytes; it is later repaired with no
  // list, to show the list does not change what gets written.
  auto quiet = std::make_unique<ConfigurationImage>(*image);

  Notices problems;
  EXPECT_TRUE(c.Check(image.get(), &problems));
  QStringList shown;
  for (const Notice &m : problems) {
    shown << m.Text;
    EXPECT_EQ(m.Kind, MessageKind::Error);
  }
  // Order matters: the INFOA case must report its constants checksum before its whole-block one.
  EXPECT_EQ(shown, c.Messages);
  if (c.From >= 0) {
    // The stored value must be the reference CRC of the span, read back low byte first.
    EXPECT_EQ(Word(*image, c.CrcOffset), ReferenceMcrf4xx(Bytes(*image) + c.From, c.To - c.From + 1));
  }

  problems.clear();
  // After the repair the same check must find its block intact, return false and add nothing.
  EXPECT_FALSE(c.Check(image.get(), &problems)) << "second run";
  EXPECT_TRUE(problems.isEmpty());

  // Run without a list the check still repairs and returns true; it shows nothing and must leave
  // exactly the bytes the reported run left.
  EXPECT_TRUE(c.Check(quiet.get(), nullptr));
  EXPECT_TRUE(host.Messages.isEmpty());
  EXPECT_EQ(std::memcmp(quiet.get(), image.get(), sizeof *image), 0);
}

INSTANTIATE_TEST_SUITE_P(
    All, BlockCheck,
    ::testing::Values(
        BlockCheckCase{"USER_CONFIG", modelKUVRA, CheckUserConfigCrc, 628, 604, 627, {"Bad user config CRC"}},
        BlockCheckCase{"INFOA",
                       modelKUVRA,
                       RepairInfoACrcs,
                       756,
                       630,
                       755,
                       {"Bad INFOA CRC_CONSTANTS[3]", "Bad INFOA CRC[full]"}},
        BlockCheckCase{
            "FLOW", modelZ8, CheckFlowCalibrationCrc, 602, 118, 601, {"Incorrect flow factors CRC"}},
        BlockCheckCase{"TEMP",
                       modelKUVRA,
                       CheckTempCalibrationCrc,
                       116,
                       30,
                       115,
                       {"Wrong temperature coefficients CRC"}},
        BlockCheckCase{"OldTemperatureCoefficients",
                       modelPLV06,
                       CheckOldTemperatureCrc,
                       770,
                       684,
                       769,
                       {"Wrong temperature coefficients CRC"}},
        BlockCheckCase{"OldMeterSettings2",
                       modelPLV06,
                       CheckOldMeterSettingsCrc,
                       70,
                       -1,
                       -1,
                       {"Incorrect meter settings CRC"}},
        BlockCheckCase{"OldFlowCoefficients",
                       modelPLV06,
                       CheckOldFlowCoefficientsCrc,
                       682,
                       198,
                       681,
                       {"Incorrect flow factors CRC"}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(BlockCheck, AllZeroUserConfigGetsItsChecksumLowByteFirst) {
  // A zero-initialised image; its user config span is 24 zero bytes, which fixes the expected
  // checksum regardless of the pattern.
  ConfigurationImage image{};
  const uint8_t zeros[24] = {};
  const uint16_t expected = ReferenceMcrf4xx(zeros, 24);
  EXPECT_TRUE(CheckUserConfigCrc(&image));
  EXPECT_EQ(Bytes(image)[628], expected & 0xFF);
  EXPECT_EQ(Bytes(image)[629], expected >> 8);
  // Once the checksum is stored, the same call finds it correct and returns false.
  EXPECT_FALSE(CheckUserConfigCrc(&image));
}

TEST(BlockCheck, InfoAConstantsChecksumCoversSerialMediumAndFlowConfigInThatOrder) {
  auto image = PatternImage(modelKUVRA);
  RepairInfoACrcs(image.get());
  // INFOA starts at image offset 630; the indices below are within INFOA.
  const uint8_t *a = Bytes(*image) + 630;
  // Bytes 92..95 come first, then 123, then 103. That is not address order, and this order is what
  // the stored value must match.
  const uint8_t fed[6] = {a[92], a[93], a[94], a[95], a[123], a[103]};
  EXPECT_EQ(uint16_t(image->MODEL.INFOA._CRC_CONSTANTS), ReferenceMcrf4xx(fed, 6));
}

// A wrong constants checksum under a whole-block checksum that was computed over the correct one:
// the first message is shown, but only the second comparison decides the result.
TEST(BlockCheck, InfoAResultIsThatOfTheWholeBlockChecksumOnly) {
  RecordingHost host;
  ScopedHost scope(&host);
  auto image = PatternImage(modelKUVRA);
  RepairInfoACrcs(image.get());
  const uint16_t good = image->MODEL.INFOA._CRC_CONSTANTS;
  // Only the constants checksum is damaged; the whole-block checksum still matches the image as it
  // was.
  image->MODEL.INFOA._CRC_CONSTANTS = uint16_t(good ^ 0x1234);

  Notices problems;
  // The constants checksum is restored first, so the whole-block comparison that follows finds a
  // match. The result is false even though a message was added.
  EXPECT_FALSE(RepairInfoACrcs(image.get(), &problems));
  EXPECT_EQ(problems, (Notices{{MessageKind::Error, "Bad INFOA CRC_CONSTANTS[3]"}}));
  EXPECT_TRUE(host.Messages.isEmpty()) << "the caller shows it";
  EXPECT_EQ(uint16_t(image->MODEL.INFOA._CRC_CONSTANTS), good);
}

// A one-bit change in any INFOA field always changes the whole-block checksum, but changes the
// constants checksum only for the fields it covers.
TEST(BlockCheck, WhichInfoAFieldChangesWhichChecksum) {
  struct Case {
    const char *Field;
    int Offset; // within INFOA
    bool ChangesConstants;
  };
  const Case cases[] = {
      {"_DEVICE_FAB_NUMBR[0]", 92, true}, {"_DEVICE_FAB_NUMBR[3]", 95, true},
      {"_DEV_MEDIUM", 123, true},         {"_FLOW_CFG", 103, true},
      {"_TAR_CONFIG", 6, false},          {"_STORED_DEVICE_ID", 96, false},
      {"_ENE_CFG", 102, false},           {"_KEY_STAT_NEW_FLASH", 125, false},
  };
  for (const Case &c : cases) {
    auto image = PatternImage(modelKUVRA);
    RepairInfoACrcs(image.get());
    const uint16_t constants = image->MODEL.INFOA._CRC_CONSTANTS;
    const uint16_t full = image->MODEL.INFOA._CRC_INFOMEM_FLOAT;
    Bytes(*image)[630 + c.Offset] ^= 0x01;
    EXPECT_TRUE(RepairInfoACrcs(image.get())) << c.Field;
    EXPECT_EQ(image->MODEL.INFOA._CRC_CONSTANTS != constants, c.ChangesConstants) << c.Field;
    EXPECT_NE(uint16_t(image->MODEL.INFOA._CRC_INFOMEM_FLOAT), full) << c.Field;
  }
}

TEST(BlockCheck, EachBlockChecksumCoversOnlyItsOwnBlock) {
  auto image = PatternImage(modelKUVRA);
  // Repairs every checksum first, so any later difference comes only from the single byte each
  // loop changes.
  CheckConfigCrcs(image.get(), nullptr, CrcPurpose::AfterRead);
  // A change in INFOB, MenuSelections, the radio blocks or the Z8 supplement touches no checksum.
  for (int offset : {758, 781, 782, 973, 974, 1539, 2862}) {
    auto copy = std::make_unique<ConfigurationImage>(*image);
    Bytes(*copy)[offset] ^= 0x80;
    EXPECT_FALSE(CheckConfigCrcs(copy.get(), nullptr, CrcPurpose::AfterRead)) << offset;
  }
  // A change in each checked block makes exactly that block's check differ.
  struct Case {
    int Offset;
    std::function<bool(ConfigurationImage *, Notices *)> Check;
  };
  // First and last bytes of each span, to catch an off-by-one at either edge.
  const Case cases[] = {{30, CheckTempCalibrationCrc},
                        {115, CheckTempCalibrationCrc},
                        {118, CheckFlowCalibrationCrc},
                        {601, CheckFlowCalibrationCrc},
                        {604, CheckUserConfigCrc},
                        {627, CheckUserConfigCrc},
                        {632, RepairInfoACrcs}};
  for (const Case &c : cases) {
    auto copy = std::make_unique<ConfigurationImage>(*image);
    Bytes(*copy)[c.Offset] ^= 0x80;
    // The block's own check must repair the change. CheckConfigCrcs then finds every checksum
    // intact, which shows no other block's checksum covered that byte.
    EXPECT_TRUE(c.Check(copy.get(), nullptr)) << c.Offset;
    EXPECT_FALSE(CheckConfigCrcs(copy.get(), nullptr, CrcPurpose::AfterRead)) << c.Offset;
  }
}

// KUVRA and Z8 get the five block checks in a fixed order, and PLV06 gets the three old ones for
// both purposes. An unknown model is left alone after a read but gets the block checks before a
// write. The return value is true exactly when there was a message.
TEST(ModelChecks, EachModelGetsItsOwnSetInOrder) {
  struct Case {
    uint8_t Model;
    CrcPurpose Purpose;
    QStringList Messages;
  };
  const QStringList blockSet = {"Bad INFOA CRC_CONSTANTS[3]", "Bad INFOA CRC[full]",
                                "Incorrect flow factors CRC", "Wrong temperature coefficients CRC",
                                "Bad user config CRC"};
  const QStringList oldSet = {"Incorrect meter settings CRC", "Incorrect flow factors CRC",
                              "Wrong temperature coefficients CRC"};
  const Case cases[] = {
      {modelKUVRA, CrcPurpose::AfterRead, blockSet}, {modelZ8, CrcPurpose::AfterRead, blockSet},
      {modelPLV06, CrcPurpose::AfterRead, oldSet},   {modelPLV06, CrcPurpose::BeforeWrite, oldSet},
      {modelUnknown, CrcPurpose::AfterRead, {}},     {modelUnknown, CrcPurpose::BeforeWrite, blockSet},
  };
  for (const Case &c : cases) {
    RecordingHost host;
    ScopedHost scope(&host);
    auto image = PatternImage(c.Model);
    Notices problems;
    EXPECT_EQ(CheckConfigCrcs(image.get(), &problems, c.Purpose), !c.Messages.isEmpty());
    QStringList shown;
    for (const Notice &m : problems) {
      EXPECT_EQ(m.Kind, MessageKind::Error);
      shown << m.Text;
    }
    EXPECT_EQ(shown, c.Messages) << int(c.Model);
    EXPECT_TRUE(host.Messages.isEmpty());
  }
}

// The block layout's checksums lie inside the old layout's flow coefficients; an old image must
// keep those bytes when it is prepared for writing.
TEST(ModelChecks, OldLayoutKeepsItsFlowCoefficients) {
  auto image = PatternImage(modelPLV06);
  auto before = std::make_unique<ConfigurationImage>(*image);
  // A PLV06 image prepared for writing must keep the ten bytes where the block layout stores its
  // checksums, because in the old layout those bytes are flow coefficients.
  CheckConfigCrcs(image.get(), nullptr, CrcPurpose::BeforeWrite);
  for (int offset : {116, 117, 602, 603, 628, 629, 630, 631, 756, 757})
    EXPECT_EQ(Bytes(*image)[offset], Bytes(*before)[offset]) << offset;
  // Only the three old checksums changed.
  int changed = 0;
  for (int i = 0; i < kConfigImageSize; ++i)
    changed += Bytes(*image)[i] != Bytes(*before)[i];
  // Three two-byte checksums give at most 6 changed bytes. It is a bound rather than an exact
  // count because a recomputed byte can equal its pattern value.
  EXPECT_LE(changed, 6);
  EXPECT_FALSE(CheckConfigCrcs(image.get(), nullptr, CrcPurpose::BeforeWrite));
}
