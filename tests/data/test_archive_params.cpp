// Archive parameters: the selection header encoding, the selection bytes of parameters and the
// chosen-parameter list in list order.

#include "data/archive_params.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct HeaderCase {
  int Storage, Tariff, Subunit;
  uint8_t DataField;
  const char *Bytes;
};

TEST(SelectionHeader, EncodesStorageTariffAndSubunitIntoDifAndDifes) {
  // A DIFE always follows the DIF, even an all-zero one as in "84 00", and numbers needing more
  // bits spread over further DIFEs, as storage 33, tariff 5 and subunit 3 show.
  const HeaderCase cases[] = {
      {0, 0, 0, 0x04, "84 00"},       {-1, -1, -1, 0x08, "C8 FF 7F"},
      {-1, 0, 0, 0x08, "C8 0F"},      {-1, 1, 0, 0x08, "C8 1F"},
      {-1, 2, 0, 0x08, "C8 2F"},      {-1, -1, 1, 0x08, "C8 FF 3F"},
      {-1, -1, 2, 0x08, "C8 BF 7F"},  {-1, -1, -1, 0x28, "E8 FF 7F"},
      {1, 0, 0, 0x08, "C8 00"},       // storage bit 0 in the DIF, nothing left for the DIFE
      {2, 0, 0, 0x08, "88 01"},       // storage 2: bit 0 clear, 1 in the DIFE
      {0x21, 0, 0, 0x08, "C8 80 01"}, // storage 33: bit 0 in the DIF, 16 = bit 4 in the second DIFE
      {0, 5, 0, 0x08, "88 90 10"},    // tariff 5 = 01 01: two bits per DIFE
      {0, 0, 3, 0x08, "88 C0 40"},    // subunit 3: one bit per DIFE
  };
  for (const HeaderCase &c : cases) {
    // Zeroed for each case so bytes left over from an earlier case cannot pass for output; only
    // the first n bytes are compared.
    std::array<uint8_t, 32> buf{};
    const int n = EncodeArchiveSelectionHeader(c.Storage, c.Tariff, c.Subunit, buf, c.DataField);
    const QByteArray got(reinterpret_cast<const char *>(buf.data()), n);
    EXPECT_EQ(got.toHex(' '), Hex(c.Bytes).toHex(' '))
        << "storage " << c.Storage << " tariff " << c.Tariff << " subunit " << c.Subunit;
  }
}

TEST(SelectionHeader, LargeFieldsFitIn32BytesAndASmallBufferIsRefused) {
  std::array<uint8_t, 32> buf{};
  // The largest int in all three fields must still end within 32 bytes.
  const int n = EncodeArchiveSelectionHeader(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, buf, 0x08);
  ASSERT_GT(n, 2);
  ASSERT_LE(n, 32);
  // Every byte before the last carries the extension bit 0x80 and the last does not, which is how
  // a reader finds where the header ends.
  for (int k = 0; k + 1 < n; ++k)
    EXPECT_TRUE(buf[k] & 0x80) << "byte " << k << " lacks the extension bit";
  EXPECT_FALSE(buf[n - 1] & 0x80);

  std::array<uint8_t, 2> small{};
  // A buffer too small for the header, or an empty span, gives 0 instead of a cut-off header.
  EXPECT_EQ(EncodeArchiveSelectionHeader(-1, -1, -1, small, 0x08), 0);
  EXPECT_EQ(EncodeArchiveSelectionHeader(-1, -1, -1, std::span<uint8_t>(), 0x08), 0);
}

TEST(ArchiveParams, SelectionBytesOfParameters) {
  const struct {
    int Index;
    const char *Name;
    const char *Bytes;
  } cases[] = {
      {0, "Timestamp", "C8 FF 7F 6D"},
      {2, "Error code", "F8 FF 7F FD 17"},
      {4, "Heating registers", "C8 0F FE 3B  C8 0F FE FE 3B  C8 0F FE 3C  C8 0F FE FE 3C"},
      {6, "Tariff 1 registers", "C8 1F 7E"},
      {8, "Pulse input 1 registers", "C8 FF 3F 7E"},
      {9, "Pulse input 2 registers", "C8 BF 7F 7E"},
      {16, "Min power date", "E8 FF 7F AB 6D"},
      {17, "Max power", "D8 FF 7F 2B"},
      {37, "Duration of upper  (flow) limit exceed", "C8 FF 7F BB 58"},
      {39, "Energy Unit Index", "C8 FF 7F FF 0C"},
  };
  for (const auto &c : cases) {
    // Table entries start unchecked; one parameter may select several headers, such as the four of
    // the heating registers.
    const PLV6ExtParams &p = kArchiveParams[c.Index];
    EXPECT_STREQ(p.Name, c.Name);
    EXPECT_FALSE(p.Checked);
    EXPECT_EQ(ArchiveSelectionBytes(p).toHex(' '), Hex(c.Bytes).toHex(' ')) << c.Name;
  }
}

TEST(ArchiveParams, ExtCommandsFollowListOrderAndConcatenateTheirSelections) {
  std::array<bool, kArchiveParamCount> checked{};
  EXPECT_TRUE(BuildExtCommands(checked).isEmpty());
  EXPECT_TRUE(ExtCommandsSelectionBytes(BuildExtCommands(checked)).isEmpty());

  // Set out of order, the commands still come in table order 0, 9 and 39, each pointing back at
  // its table entry.
  checked[9] = checked[0] = checked[39] = true;
  const ExtCommandList commands = BuildExtCommands(checked);
  ASSERT_EQ(commands.size(), 3);
  EXPECT_EQ(commands[0].Text, "Timestamp");
  EXPECT_EQ(commands[1].Text, "Pulse input 2 registers");
  EXPECT_EQ(commands[2].Text, "Energy Unit Index");
  EXPECT_EQ(commands[2].Param, &kArchiveParams[39]);
  // The selections of the chosen commands are joined in that same order, with nothing between
  // them.
  EXPECT_EQ(ExtCommandsSelectionBytes(commands).toHex(' '),
            Hex("C8 FF 7F 6D  C8 BF 7F 7E  C8 FF 7F FF 0C").toHex(' '));

  // A longer check list than the table: the extra items are ignored.
  std::array<bool, kArchiveParamCount + 3> longer{};
  longer.fill(true);
  EXPECT_EQ(BuildExtCommands(longer).size(), kArchiveParamCount);
}

TEST(ArchiveParams, EverySelectionOfAllParametersFitsOneDataSend) {
  // The select request carries L = n + 3 in one byte.
  std::array<bool, kArchiveParamCount> all{};
  all.fill(true);
  // Choosing everything gives the longest selection, so if it fits, any smaller choice fits too.
  EXPECT_LE(ExtCommandsSelectionBytes(BuildExtCommands(all)).size() + 3, 255);
}

TEST(ArchiveParams, PeriodCodes) {
  // The period's subcode sits in the high byte above 0x50; a subcode that is no period, such as
  // 0x10, gives -1.
  EXPECT_EQ(PeriodOfCode(0x0050), 0);
  EXPECT_EQ(PeriodOfCode(0x6050), 1);
  EXPECT_EQ(PeriodOfCode(0x3050), 2);
  EXPECT_EQ(PeriodOfCode(0x4050), 3);
  EXPECT_EQ(PeriodOfCode(0x2050), 4);
  EXPECT_EQ(PeriodOfCode(0x1050), -1);
  EXPECT_STREQ(kArchivePeriods[3].ListName, "Month  statistic data");
}

TEST(ArchiveParams, PeriodSubcodesAndCommandLineKeys) {
  const struct {
    int Period;
    uint8_t Subcode;
    const char *Key;
    const char *Unit;
  } cases[] = {{0, 0x00, "current", ""},
               {1, 0x60, "hour", "per hour"},
               {2, 0x30, "day", "per day"},
               {3, 0x40, "month", "per month"},
               {4, 0x20, "year", "per year"}};
  for (const auto &c : cases) {
    EXPECT_EQ(PeriodOfSubcode(c.Subcode), c.Period);
    // PeriodSelectionCode rebuilds the code from the period, so the two functions are inverse for
    // periods 0 to 4.
    EXPECT_EQ(PeriodSelectionCode(c.Period), (c.Subcode << 8) | 0x50);
    EXPECT_STREQ(kArchivePeriods[size_t(c.Period)].Key, c.Key);
    EXPECT_STREQ(kArchivePeriods[size_t(c.Period)].Unit, c.Unit);
  }
  EXPECT_EQ(PeriodOfSubcode(0xB0), -1); // the integrator reset
  // Periods outside 0 to 4 give the code 0.
  EXPECT_EQ(PeriodSelectionCode(5), 0);
  EXPECT_EQ(PeriodSelectionCode(-1), 0);
}

} // namespace
