/*
 * Pins the byte layout of ConfigurationImage and the field table built over it. The layout tests
 * measure a zero-initialised object for its size, its member offsets, its byte order and the
 * overlay of two layouts on the same bytes. The table tests look fields up with FindImageField and
 * read their elements with FieldElementBits.
 */
#include "image/config_image.h"
#include "image/image_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {
// Byte distance of a member from the image start, taken by pointer subtraction on the object
// itself.
int OffsetOf(const ConfigurationImage &image, const void *field) {
  return int(reinterpret_cast<const uint8_t *>(field) - reinterpret_cast<const uint8_t *>(&image));
}
} // namespace

TEST(ImageLayout, FieldsLieAtTheirOffsetsInARealObject) {
  ConfigurationImage image{};
  EXPECT_EQ(sizeof image, 2965u);
  EXPECT_EQ(OffsetOf(image, &image.RADIO), 974);
  EXPECT_EQ(OffsetOf(image, &image.StoredRecData[0][0]), 1552);
  // Each StoredRecData row spans 261 bytes, so element [4][260] lies at 1552 + 1044 + 260 = 2856,
  // the last byte before UTCIndex at 2857.
  EXPECT_EQ(OffsetOf(image, &image.StoredRecData[4][260]), 1552 + 4 * 261 + 260);
  EXPECT_EQ(OffsetOf(image, &image.UTCIndex), 2857);
  EXPECT_EQ(OffsetOf(image, &image.CRC16), 2963);
  EXPECT_EQ(OffsetOf(image, &image.MODEL.USER_CONFIG) + 26, 630); // USER_CONFIG ends where INFOA begins
  EXPECT_EQ(OffsetOf(image, &image.MODEL.INFOA), 630);
  EXPECT_EQ(OffsetOf(image, &image.MODEL.INFOB) + 24, 782);
  EXPECT_EQ(OffsetOf(image, &image.MODEL.MenuSelections), 782);
  EXPECT_EQ(OffsetOf(image, &image.MODEL.TemperatureCoefficients), 684);
}

TEST(ImageLayout, MultiByteFieldsAreLittleEndianAndUnaligned) {
  ConfigurationImage image{};
  image.MODEL.INFOA._CRC_INFOMEM_FLOAT = 0xA1B2;
  image.BatteryLifeTime = -2; // odd-aligned int32 at 2858
  image.MODEL.FLOWCALIBRATION._DEVICE_CFG.FLOW_QP = 1.5f;
  // Values are checked byte by byte. 0xA1B2 stores its low byte first, and -2 as an int32 gives FE
  // FF FF FF. The float 1.5f has the IEEE 754 bit pattern 0x3FC00000, read back with memcpy
  // because offset 536 has no alignment.
  const auto *bytes = reinterpret_cast<const uint8_t *>(&image);
  EXPECT_EQ(bytes[756], 0xB2);
  EXPECT_EQ(bytes[757], 0xA1);
  EXPECT_EQ(bytes[2858], 0xFE);
  EXPECT_EQ(bytes[2861], 0xFF);
  uint32_t bits;
  std::memcpy(&bits, bytes + 118 + 418, 4);
  EXPECT_EQ(bits, 0x3FC00000u);
}

TEST(ImageLayout, OldLayoutSharesTheBlockBytes) {
  ConfigurationImage image{};
  // MeterSettings2 (old INFOA) lies at image offset 70; SerialNumber at 92 within it.
  image.MODEL.MeterSettings2.SerialNumber = 0x12345678;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&image);
  EXPECT_EQ(bytes[70 + 92], 0x78);
  // The old temperature coefficients overlay bytes of the block layout's FLOWCALIBRATION/INFOA.
  image.MODEL.TemperatureCoefficients.TemperatureCrc = 0x5AA5;
  EXPECT_EQ(bytes[684 + 86], 0xA5);
}

TEST(ImageFields, TableReadsTheImage) {
  ConfigurationImage image{};
  image.MODEL.INFOA._DEVICE_FAB_NUMBR[0] = 0x78;
  image.MODEL.INFOA._DEVICE_FAB_NUMBR[3] = 0x12;
  image.RADIO.FrequencyCorrection = -3;
  image.RADIO.RadioConfig.Selects[4] = 0x80000001u;
  const FieldDesc *fab = FindImageField("INFOA._DEVICE_FAB_NUMBR");
  ASSERT_NE(fab, nullptr);
  EXPECT_EQ(fab->MeterAddr, 0x1080u + 92);
  EXPECT_EQ(FieldElementBits(image, *fab, 0), 0x78u);
  EXPECT_EQ(FieldElementBits(image, *fab, 3), 0x12u);
  EXPECT_EQ(FieldElementBits(image, *fab, 4), 0u); // out of range reads nothing
  // The entry named RADIO.DarnioKorekcija reads the member set here as FrequencyCorrection. -3
  // comes back as 0xFFFD, the 16-bit pattern zero-extended rather than sign-extended.
  EXPECT_EQ(FieldElementBits(image, *FindImageField("RADIO.DarnioKorekcija"), 0), 0xFFFDu);
  EXPECT_EQ(FieldElementBits(image, *FindImageField("RADIO.RadioConfig.Selects[4]"), 0), 0x80000001u);
  EXPECT_EQ(FindImageField("no such field"), nullptr);
}

TEST(ImageFields, NamesAreUniqueAndCarryTheirBlockName) {
  std::set<std::string> names;
  for (const FieldDesc &f : kImageFields) {
    EXPECT_TRUE(names.insert(f.Name).second) << f.Name;
    const std::string block = kImageBlocks[f.Block].Name;
    // rfind with start 0 is a prefix test: every name must begin with the name of the block its
    // Block index points at.
    EXPECT_EQ(std::string(f.Name).rfind(block == "CorrectionTime" ? "CorrectionTime" : block, 0), 0u)
        << f.Name;
  }
}
