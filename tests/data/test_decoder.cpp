// Data record decoder: record decoding and formatting, the date and BCD codecs, the record header
// codecs, and the bounds of the received frame.

#include "data/telegram_decoder.h"
#include "data/mbustables.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A long frame RSP_UD from address 5, ID 12345678, manufacturer 0x2C2D, version 0x1B, with the
// given records, its checksum and stop byte.
QByteArray Frame(const QByteArray &records) {
  QByteArray user = Hex("08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00") + records;
  QByteArray f;
  f.append(char(0x68)).append(char(user.size())).append(char(user.size())).append(char(0x68));
  f += user;
  uint8_t sum = 0;
  for (char c : user)
    sum = uint8_t(sum + uint8_t(c));
  f.append(char(sum)).append(char(0x16));
  return f;
}

// Decodes `frame` from a heap buffer of exactly its size (so that the sanitizers see any read past
// it) with end index L + 4 unless given, and returns a copy of what the handler received.
struct Decoded {
  uint8_t Result = 0;
  std::shared_ptr<DecodedTelegram> Record; // null when the handler was not called
};
Decoded Decode(const QByteArray &frame, std::optional<int> endIndex = std::nullopt) {
  std::vector<char> exact(frame.begin(), frame.end());
  auto buffer = std::make_unique<char[]>(exact.size());
  std::copy(exact.begin(), exact.end(), buffer.get());
  const int end = endIndex ? *endIndex : (frame.size() > 1 ? uint8_t(frame[1]) + 4 : 0);
  Decoded d;
  d.Result = DecodeMBusData(
      QByteArrayView(buffer.get(), qsizetype(exact.size())), end, 7,
      [&d](QObject *, const DecodedTelegram &r, int tag) -> uint8_t {
        EXPECT_EQ(tag, 7);
        d.Record = std::make_shared<DecodedTelegram>(r);
        return 42;
      },
      nullptr);
  return d;
}

class Decoder : public ::testing::Test {
protected:
  void SetUp() override {
    saved = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }
  void TearDown() override { QLocale::setDefault(saved); }
  QLocale saved;
};

struct RecordCase {
  const char *Records; // hex of the records
  const char *Name;
  const char *Value; // display text in the German locale
  const char *Units;
};

TEST_F(Decoder, RecordsAreNamedScaledAndFormatted) {
  const RecordCase cases[] = {
      {"04 06 39 30 00 00", "Energy", "12,345", "MWh"},      // 12345 kWh
      {"04 0E 39 30 00 00", "Energy", "12,345", "GJ"},       // 12345 MJ
      {"0C 14 34 12 00 00", "Volume", "12,34", "m3"},        // BCD, 0.01 m3
      {"0C 13 21 43 65 F1", "Volume", "-1654,321", "m3"},    // negative BCD
      {"84 40 13 01 00 00 00", "Volume1", "0,001", "m3"},    // subunit 1
      {"84 80 40 13 01 00 00 00", "Volume2", "0,001", "m3"}, // subunit 2
      {"04 93 3B 01 00 00 00", "Volume accumulated positive", "0,001", "m3"},
      {"04 86 3B 01 00 00 00", "Energy accumulated positive", "0,001", "MWh"},
      {"04 86 3C 01 00 00 00", "Energy accumulated negative", "0,001", "MWh"},
      {"14 2B 10 27 00 00", "Max Power", "10,000", "kW"},  // function maximum
      {"24 2B 34 12 00 00", "Min Power", "4,660", "kW"},   // function minimum
      {"34 2B 01 00 00 00", "Error Power", "0,001", "kW"}, // value during error
      {"34 FD 17 04 00 00 00", "Error Flag", "8000", ""},  // already an error name
      {"04 FD 17 00 00 00 01", "Error Flag", "0880", ""},
      {"04 FD 17 00 00 00 00", "Error Flag", "0000", ""},
      {"04 FB 17 20 00 00 00", "Error", "8000", ""},     // raw bit 5
      {"04 FB 00 0A 00 00 00", "Energy", "1,00", "MWh"}, // 0.1 MWh: ScaleExponent -1 gives 2 decimals
      {"04 FB 01 0A 00 00 00", "Energy", "10", "MWh"},   // 1 MWh: 0 decimals
      {"04 FB 09 0C 00 00 00", "Energy", "12", "GJ"},
      {"04 FB 0D 07 00 00 00", "Energy", "0,007", "GCal"}, // 7 MCal
      {"04 22 05 00 00 00", "OnTime", "5", "h"},           // hours: the raw number
      {"04 20 20 1C 00 00", "OnTime", "2,00", "h"},        // 7200 s
      {"04 21 5A 00 00 00", "OnTime", "1,50", "h"},        // 90 min
      {"04 23 02 00 00 00", "OnTime", "48,00", "h"},       // 2 days
      {"04 24 10 0E 00 00", "Operation Time", "1,00", "h"},
      {"02 74 04 00", "Actualy Duration", "0,00", "h"},
      {"02 5B 34 00", "Flow temperature", "52,000", "\u00B0C"},
      {"02 59 34 12", "Flow temperature", "46,600", "\u00B0C"}, // 0.01 degC
      {"02 61 DA FF", "Temperature difference", "-0,380", "K"},
      {"04 3B 28 03 00 00", "Flow", "0,808", "m3/h"},
      {"05 2E 00 00 80 3F", "Power", "1,000", "kW"},  // 32-bit real
      {"05 13 00 00 C0 7F", "Volume", "0,000", "m3"}, // NaN counts as 0
      // Exactly halfway between two texts: rounded away from zero.
      {"05 2E 00 00 80 3C", "Power", "0,01563", "kW"},   // 2^-6 kW
      {"05 2E 00 00 80 BC", "Power", "-0,01563", "kW"},
      {"05 FB 01 00 00 20 40", "Energy", "3", "MWh"},     // 2.5 MWh, no decimals
      {"05 FB 01 00 00 20 C0", "Energy", "-3", "MWh"},
      {"05 FB 01 00 00 00 80", "Energy", "0", "MWh"},     // -0 has no sign
      {"0C 78 78 56 34 12", "Fabrication No", "12345678,000", ""},
      {"02 6C 00 00", "Date", "- - -", ""},
      {"02 6C 1F 02", "Date", "- - -", ""}, // 31 February
      {"02 6C 01 01", "Date", "- - -", ""}, // 1 January 2000
      {"02 6C AF 23", "Date", "15.03.21", ""},
      {"04 6D 2B 0A AF 23", "Timestamp", "15.03.21 10:43", ""},
      {"04 6D 00 00 01 01", "Timestamp", "- - -", ""}, // 1 January 2000 00:00
      {"04 6D 3C 0A AF 23", "Timestamp", "- - -", ""}, // minute 60
      {"06 6D 3B 2F AD 0F 33 00", "Timestamp", "15.03.24 13:47", ""}, // 48 bits: type I, with seconds
      {"06 6D 3C 2F AD 0F 33 00", "Timestamp", "- - -", ""},          // type I, second 60
      {"04 16 39 30 00 00", "Volume", "12345", "m3"},  // 1 m3: 0 decimals
      {"04 FB 8D 3B 07 00 00 00", "Energy accumulated positive", "0,007", "GCal"},
      {"04 FB 8D 21 07 00 00 00", "Energy per minute", "0,007", "GCal"},
      {"04 96 5F 02 00 00 00", "Volume upper limit Duration", "48,00", "h"}, // duration change
      {"04 96 6D 01 00 00 00", "Volume date&time", "- - -", ""},             // kind becomes date-time
      {"03 FD 48 E8 03 00", "Volts", "100,000", "V"},                        // 1000 x 0.1 V
      {"02 FD 3A 05 00", "Dimensionless", "5,000", ""},
      {"0D FD 0C 03 43 42 41", "Model/Version", "ABC", ""},   // LVAR text, last char first
      {"0D FD 0C E2 34 12", "Model/Version", "4660,000", ""}, // LVAR binary of 2 bytes
      {"04 FB 0A 01 00 00 00", "Received time", "1,000", ""}, // FB code without a kind
      {"01 7F 05", "Spec. value", "5,000", ""},
      {"02 7C 02 41 42 07 00", "Spec. value", "7,000", "BA"},  // plain-text unit, last char first
      {"04 FC 03 41 42 43 3B 01 00 00 00", "Spec. value accumulated positive", "1,000", "CBA"},
      // Two VIFEs after the text (each appends the kind's name, as after any primary VIF).
      {"04 FC 03 25 52 48 BB 3C 01 00 00 00", "Spec. value accumulated positiveSpec. value accumulated negative",
       "1,000", "HR%"},
      {"04 1B 39 30 00 00", "Mass", "12,345", "t"},     // 12345 kg
      {"04 18 39 30 00 00", "Mass", "0,012345", "t"},   // 12345 g
      {"04 1F 05 00 00 00", "Mass", "50", "t"},         // 5 x 10 t
      {"0C 1A 45 23 01 00", "Mass", "1,2345", "t"},     // BCD, 0.1 kg
      {"0C 2B 12 34 A6 00", "Power", "- - -", "kW"},    // BCD digit A: no number
      {"0C 3B FF FF FF FF", "Flow", "- - -", "m3/h"},   // all digits F
      {"0C 13 F1 00 00 00", "Volume", "- - -", "m3"},   // F only leads a negative number
      {"0B 22 99 9C 00", "OnTime", "- - -", "h"},       // shown raw when it is a number
      {"0A 5A 0F 00", "Flow temperature", "- - -", "\u00B0C"},
      {"0E 04 56 34 12 00 00 00", "Energy", "1,23456", "MWh"}, // BCD 12, 10 Wh
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Records);
    const Decoded d = Decode(Frame(Hex(c.Records)));
    ASSERT_TRUE(d.Record);
    ASSERT_EQ(d.Record->Count, 2);
    const TableRecord &r = d.Record->Rec[1];
    EXPECT_EQ(r.Name, QString::fromUtf8(c.Name));
    EXPECT_EQ(RecordValueText(r.Value), QString::fromUtf8(c.Value));
    EXPECT_EQ(r.Units, QString::fromUtf8(c.Units));
    EXPECT_EQ(r.iDIF, d.Record->xVal[1].DIF);
  }
}

TEST_F(Decoder, TheShownValueIsKeptAsANumberUnlessTheMeterMarkedItInvalid) {
  const struct {
    const char *Records;
    double Number;     // NaN: no number
    const char *Value; // the shown text; null: not checked
    bool Invalid;      // marked invalid by the meter
  } cases[] = {
      {"04 06 39 30 00 00", 12.345, "12,345", false},
      {"0C 13 21 43 65 F1", -1654.321, "-1654,321", false},
      {"0E 04 56 34 12 00 00 00", 1.23456, "1,23456", false},
      {"05 2E 00 00 80 3F", 1.0, "1,000", false},
      {"02 5B 34 00", 52.0, "52,000", false},
      {"04 22 05 00 00 00", 5.0, "5", false},      // hours: the raw number
      {"04 23 02 00 00 00", 48.0, "48,00", false}, // days in hours
      {"0C 13 FF FF FF FF", NAN, nullptr, true},   // BCD digits F
      {"0C 13 21 43 A5 01", NAN, nullptr, true},   // a digit A
      {"05 2E 00 00 C0 7F", NAN, "0,000", true},   // a real NaN is shown as 0 but is no number
      {"04 6D 2B 0A AF 23", NAN, "15.03.21 10:43", false},
      {"04 6D 00 00 01 01", NAN, "- - -", false},
      {"04 FD 17 00 00 00 01", NAN, "0880", false},
      {"0D FD 0C 03 43 42 41", NAN, "ABC", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Records);
    const Decoded d = Decode(Frame(Hex(c.Records)));
    ASSERT_TRUE(d.Record);
    ASSERT_EQ(d.Record->Count, 2);
    const TableRecord &r = d.Record->Rec[1];
    if (c.Value) {
      EXPECT_EQ(RecordValueText(r.Value), QString::fromUtf8(c.Value));
    }
    if (std::isnan(c.Number)) {
      EXPECT_TRUE(std::isnan(r.Number)) << r.Number;
    } else {
      EXPECT_DOUBLE_EQ(r.Number, c.Number);
    }
    EXPECT_EQ(d.Record->xVal[1].Invalid, c.Invalid);
  }
}

TEST_F(Decoder, DeviceEntryHeaderFieldsAndRawValuesAreKept) {
  const Decoded d = Decode(Frame(Hex("04 06 39 30 00 00 C4 01 2B 10 27 00 00")));
  EXPECT_EQ(d.Result, 42); // the handler's result
  ASSERT_TRUE(d.Record);
  const DecodedTelegram &r = *d.Record;
  EXPECT_EQ(r.ID, 12345678u);
  EXPECT_EQ(r.MBusA, 5);
  EXPECT_EQ(r.Manuf, 0x2C2D);
  EXPECT_EQ(r.Version, 0x1B);
  ASSERT_EQ(r.Count, 3);
  EXPECT_EQ(r.Rec[0].Name, "DeviceID");
  EXPECT_EQ(r.Rec[0].Value.toUInt(), 12345678u);
  EXPECT_EQ(r.Rec[0].Index, 1);
  EXPECT_TRUE(r.xVal[0].DIF.isEmpty());

  EXPECT_EQ(r.Rec[1].Index, 2);
  EXPECT_EQ(r.Rec[1].iValue.toLongLong(), 12345);
  EXPECT_DOUBLE_EQ(r.Rec[1].iMul, 1000.0);
  EXPECT_EQ(r.Rec[1].iDIF, Hex("04 06"));
  EXPECT_EQ(r.Rec[1].iVIF, Hex("06"));
  EXPECT_EQ(r.xVal[1].ScaleExponent, 3);

  EXPECT_EQ(r.Rec[2].Name, "Power");
  EXPECT_EQ(r.xVal[2].ValStorage, 3); // DIF bit 6 gives bit 0, the DIFE's 1 gives bit 1
}

TEST_F(Decoder, RecordBoundariesFollowTheDataCoding) {
  // No records at all: only the device entry.
  EXPECT_EQ(Decode(Frame({})).Record->Count, 1);
  // 64-bit integer (8 bytes), then a record that must still decode.
  auto d = Decode(Frame(Hex("07 13 01 00 00 00 00 00 00 80  04 06 39 30 00 00")));
  ASSERT_EQ(d.Record->Count, 3);
  EXPECT_EQ(d.Record->Rec[1].iValue.toLongLong(), std::numeric_limits<qint64>::min() + 1);
  EXPECT_EQ(RecordValueText(d.Record->Rec[2].Value), "12,345");
  // Variable length: LVAR 2 reads two bytes (a text, sent last character first) and moves on.
  d = Decode(Frame(Hex("0D 13 02 42 41  04 06 39 30 00 00")));
  ASSERT_EQ(d.Record->Count, 3);
  EXPECT_EQ(d.Record->Rec[1].iValue.toString(), "AB");
  EXPECT_EQ(d.Record->Rec[2].Name, "Energy");
  // A text field longer than 7 characters is skipped whole (not by LVAR & 7).
  d = Decode(Frame(Hex("0D FD 0A 0A 39 38 37 36 35 34 33 32 31 30  04 06 39 30 00 00")));
  ASSERT_EQ(d.Record->Count, 3);
  EXPECT_EQ(RecordValueText(d.Record->Rec[1].Value), "0123456789");
  EXPECT_EQ(d.Record->Rec[2].Name, "Energy");
  // DIF 0x0F ends the records; what follows is not examined.
  d = Decode(Frame(Hex("04 06 39 30 00 00 0F 04 06 39 30 00 00")));
  EXPECT_EQ(d.Record->Count, 2);
  // Codings without data (0 and 8) and LVAR 0 end the records.
  EXPECT_EQ(Decode(Frame(Hex("04 06 39 30 00 00 00 06 04 06 01 00 00 00"))).Record->Count, 2);
  EXPECT_EQ(Decode(Frame(Hex("04 06 39 30 00 00 08 06 04 06 01 00 00 00"))).Record->Count, 2);
  EXPECT_EQ(Decode(Frame(Hex("04 06 39 30 00 00 0D 06 00 04 06 01 00 00 00"))).Record->Count, 2);
}

// Constructions of real meters that once misaligned every record after them: each case lists every
// record the frame must give (name = value units).
TEST_F(Decoder, SpecialDifsAndPlainTextKeepTheRecordsAfterThemAligned) {
  struct Case {
    const char *Records;
    QStringList Expected;
    bool MoreRecordsFollow;
  };
  const Case cases[] = {
      // Plain-text unit with a VIFE after the text; the energy record after it.
      {"04 FC 03 41 42 43 3B 01 00 00 00  04 06 39 30 00 00",
       {"Spec. value accumulated positive = 1,000 CBA", "Energy = 12,345 MWh"},
       false},
      // Plain-text unit without extension: the last text byte's bit 7 is no extension bit.
      {"02 7C 01 C3 07 00  04 06 39 30 00 00", {"Spec. value = 7,000 \u00C3", "Energy = 12,345 MWh"}, false},
      // Idle filler before, between and after records.
      {"2F 2F 04 06 39 30 00 00  2F 02 5B 34 00 2F 2F",
       {"Energy = 12,345 MWh", "Flow temperature = 52,000 \u00B0C"},
       false},
      {"2F 2F 2F", {}, false},
      // 0x1F ends the records like 0x0F and says that more follow.
      {"04 06 39 30 00 00  1F 04 06 39 30 00 00", {"Energy = 12,345 MWh"}, true},
      {"2F 1F", {}, true},
      {"04 06 39 30 00 00  0F 1F 04 06 39 30 00 00", {"Energy = 12,345 MWh"}, false},
      // Mass in kg between two records.
      {"04 1B 39 30 00 00  04 06 39 30 00 00", {"Mass = 12,345 t", "Energy = 12,345 MWh"}, false},
      // A BCD value that is no number, then a good one.
      {"0C 13 AA AA AA AA  0C 13 78 56 34 12", {"Volume = - - - m3", "Volume = 12345,678 m3"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Records);
    const Decoded d = Decode(Frame(Hex(c.Records)));
    ASSERT_TRUE(d.Record);
    QStringList got;
    for (int k = 1; k < d.Record->Count; ++k) {
      const TableRecord &r = d.Record->Rec[k];
      got << (r.Name + " = " + RecordValueText(r.Value) + " " + r.Units).trimmed();
    }
    EXPECT_EQ(got, c.Expected);
    EXPECT_EQ(d.Record->MoreRecordsFollow, c.MoreRecordsFollow);
  }
  // A value that is no number keeps its digits as the raw value.
  const Decoded d = Decode(Frame(Hex("0C 2B 12 34 A6 00")));
  EXPECT_EQ(d.Record->Rec[1].iValue.toString(), "00A63412");
  EXPECT_TRUE(d.Record->xVal[1].NotANumber);
}

// Variable-length data (coding 0xD) by its LVAR byte as EN 13757-3 defines it; a record after each
// field shows that the cursor moved over exactly the field's bytes.
TEST_F(Decoder, VariableLengthFieldsByLvarRange) {
  struct Case {
    const char *Field; // DIF 0D, VIF, LVAR and data
    QVariant Raw;      // invalid: the records end at this field
    const char *Value;
  };
  const Case cases[] = {
      {"0D FD 0C 03 43 42 41", QString("ABC"), "ABC"},                 // text, last character first
      {"0D FD 0C 01 5A", QString("Z"), "Z"},                           // one character
      {"0D 13 C3 45 23 01", qint64(12345), "12,345"},                  // positive BCD, 3 bytes
      {"0D 13 C1 07", qint64(7), "0,007"},                             // positive BCD, 1 byte
      {"0D 13 C9 01 00 00 00 00 00 00 00 00", qint64(1), "0,001"},     // positive BCD, 9 bytes
      {"0D 13 D2 45 23", qint64(-2345), "-2,345"},                     // negative BCD
      {"0D 13 D9 01 00 00 00 00 00 00 00 00", qint64(-1), "-0,001"},   // negative BCD, 9 bytes
      {"0D 13 C2 4A 23", QString("234A"), "- - -"},                    // BCD digit A: no number
      {"0D 13 D2 45 F3", QString("F345"), "- - -"},                    // no sign nibble in negative BCD
      {"0D 13 E2 39 30", qint64(12345), "12,345"},                     // binary, 2 bytes
      {"0D 13 E1 FF", qint64(255), "0,255"},                           // binary, 1 byte, unsigned
      {"0D 13 E8 01 00 00 00 00 00 00 00", qint64(1), "0,001"},        // binary, 8 bytes
      {"0D FD 0C E9 01 02 03 04 05 06 07 08 09", QString("090807060504030201"), "090807060504030201"},
      {"0D FD 0C F0 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", // binary, 16 bytes
       QString("0F0E0D0C0B0A09080706050403020100"), "0F0E0D0C0B0A09080706050403020100"},
      {"0D 13 00", {}, nullptr}, // empty
      {"0D 13 C0", {}, nullptr}, // BCD of no bytes
      {"0D 13 CA 01", {}, nullptr}, // reserved
      {"0D 13 DA 01", {}, nullptr},
      {"0D 13 F7 01", {}, nullptr},
      {"0D 13 FF 01", {}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Field);
    const Decoded d = Decode(Frame(Hex(c.Field) + Hex("04 06 39 30 00 00")));
    ASSERT_TRUE(d.Record);
    if (!c.Raw.isValid()) {
      EXPECT_EQ(d.Record->Count, 1);
      continue;
    }
    ASSERT_EQ(d.Record->Count, 3);
    EXPECT_EQ(d.Record->Rec[1].iValue, c.Raw);
    EXPECT_EQ(RecordValueText(d.Record->Rec[1].Value), QString::fromUtf8(c.Value));
    EXPECT_EQ(RecordValueText(d.Record->Rec[2].Value), "12,345");
  }
  // Text up to LVAR 0xBF: 191 characters.
  QByteArray text(191, 'x');
  text[190] = 'A';
  const Decoded d = Decode(Frame(Hex("0D FD 0C BF") + text + Hex("04 06 39 30 00 00")));
  ASSERT_EQ(d.Record->Count, 3);
  EXPECT_EQ(d.Record->Rec[1].iValue.toString(), "A" + QString(190, 'x'));
  EXPECT_EQ(d.Record->Rec[2].Name, "Energy");
}

TEST_F(Decoder, NeverReadsOutsideTheReceivedFrame) {
  struct Case {
    const char *Records;
    int Count; // entries expected (device entry included)
  };
  const Case cases[] = {
      {"04 06 39 30 00 00  04 13 01 02", 2},          // truncated last record
      {"04 06 39 30 00 00  0D FD 0C 20 41 42", 2},    // LVAR beyond the end
      {"04 06 39 30 00 00  0D FD 0C F6 41 42", 2},    // 64-byte binary field beyond the end
      {"04 06 39 30 00 00  0D", 2},                   // no LVAR byte
      {"04 06 39 30 00 00  84 80 80 80 80 80 80", 2}, // DIFE chain to the end
      {"04 06 39 30 00 00  04 93 BB BB BB BB BB", 2}, // VIFE chain to the end
      {"04 06 39 30 00 00  04 FD 80 80 80 80", 2},    // FD chain to the end
      {"04 06 39 30 00 00  04 FD FF", 2},             // FD 0x7F skips a byte that is not there
      {"04 06 39 30 00 00  04 FB", 2},                // FB without its code
      {"04 06 39 30 00 00  04 FB 80", 2},             // FB code without its extension
      {"04 06 39 30 00 00  02 7C 09 41 42", 2},       // plain text longer than the frame
      {"04 06 39 30 00 00  07 13 01 02 03 04 05 06", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Records);
    // The end index is the last byte of the buffer: nothing after the records exists.
    const QByteArray f = Frame(Hex(c.Records)).chopped(2);
    const Decoded d = Decode(f, int(f.size()));
    ASSERT_TRUE(d.Record);
    EXPECT_EQ(d.Record->Count, c.Count);
  }
  // An end index beyond the buffer is cut to the buffer.
  const QByteArray f = Frame(Hex("04 06 39 30 00 00 04 13 01 02")).chopped(2);
  EXPECT_EQ(Decode(f, 10000).Record->Count, 2);
  // A buffer shorter than the fixed header is an error; the handler is not called.
  const Decoded shortFrame = Decode(Hex("68 0F 0F 68 08 05 72 78 56"), 19);
  EXPECT_EQ(shortFrame.Result, 1);
  EXPECT_FALSE(shortFrame.Record);
}

TEST_F(Decoder, LongDifeChainsKeepTheFieldsInRange) {
  // DIF, 20 DIFEs with every bit set, a last DIFE, VIF and data: more DIFEs than 64-bit fields hold.
  QByteArray records = Hex("84");
  for (int i = 0; i < 20; ++i)
    records += Hex("FF");
  records += Hex("7F 13 01 00 00 00");
  const Decoded d = Decode(Frame(records));
  ASSERT_EQ(d.Record->Count, 2);
  const RecordValue &v = d.Record->xVal[1];
  EXPECT_GT(v.ValStorage, 0);
  EXPECT_GT(v.ValTariff, 0);
  EXPECT_GT(v.ValUnit, 0);
  EXPECT_EQ(v.ValUnit, (int64_t(1) << 21) - 1); // 21 DIFEs, one unit bit each
}

TEST_F(Decoder, MoreRecordsThanTheTableHoldsStopAtTheLimit) {
  // 150 one-byte records: the table keeps the device entry and the first 100 records.
  QByteArray records;
  for (int i = 0; i < 150; ++i)
    records += Hex("01 13") + QByteArray(1, char(i));
  QByteArray f = Hex("68 FF FF 68 08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00") + records;
  f += Hex("00 16");
  const Decoded d = Decode(f, int(f.size()) - 2);
  ASSERT_TRUE(d.Record);
  EXPECT_EQ(d.Record->Count, kMaxFullRecords);
  EXPECT_EQ(d.Record->Rec[100].iValue.toInt(), 99);
  EXPECT_EQ(d.Record->Rec[100].Index, 101);
}

TEST_F(Decoder, ValuesFollowTheDefaultLocaleAsItChanges) {
  const QByteArray f = Frame(Hex("04 06 39 30 00 00  04 6D 2B 0A AF 23"));
  EXPECT_EQ(RecordValueText(Decode(f).Record->Rec[1].Value), "12,345");
  QLocale::setDefault(QLocale::c());
  const Decoded c = Decode(f);
  EXPECT_EQ(RecordValueText(c.Record->Rec[1].Value), "12.345");
  EXPECT_EQ(RecordValueText(c.Record->Rec[2].Value), QLocale::c().toString(QDateTime(QDate(2021, 3, 15), QTime(10, 43), Qt::UTC), QLocale::ShortFormat));
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt)); // digits other than 0-9
  EXPECT_EQ(RecordValueText(Decode(f).Record->Rec[1].Value),
            QLocale(QLocale::Arabic, QLocale::Egypt).toString(12.345, 'f', 3));
}

TEST_F(Decoder, EachTelegramGetsATableOfItsOwnRecordsOnly) {
  // A longer telegram first, then a shorter one: the second table shows nothing of the first, and a
  // copy kept from the first is not changed by the second.
  const Decoded first = Decode(Frame(Hex("04 06 39 30 00 00  84 40 13 01 00 00 00  02 FD 17 04 00")));
  ASSERT_EQ(first.Record->Count, 4);
  const Decoded second = Decode(Frame(Hex("02 5B 34 00")));
  ASSERT_EQ(second.Record->Count, 2);
  EXPECT_EQ(second.Record->Rec[1].Name, "Flow temperature");
  EXPECT_EQ(second.Record->Rec[1].iDIF, Hex("02 5B"));
  EXPECT_EQ(RecordValueText(second.Record->Rec[1].Value), "52,000");
  for (int k = 2; k < 4; ++k) {
    EXPECT_TRUE(second.Record->Rec[k].Name.isEmpty()) << k;
    EXPECT_FALSE(second.Record->Rec[k].Value.isValid()) << k;
    EXPECT_TRUE(second.Record->xVal[k].DIF.isEmpty()) << k;
  }
  EXPECT_EQ(first.Record->Rec[1].Name, "Energy");
  EXPECT_EQ(RecordValueText(first.Record->Rec[1].Value), "12,345"); // its entry now shows 52,000
  EXPECT_EQ(first.Record->Rec[1].iDIF, Hex("04 06"));
  EXPECT_EQ(first.Record->xVal[1].DIF, Hex("04 06"));
  EXPECT_EQ(first.Record->Rec[2].Name, "Volume1");
  EXPECT_EQ(RecordValueText(first.Record->Rec[3].Value), "8000");

  // A handler that decodes another telegram meanwhile: both tables stay whole.
  const QByteArray outer = Frame(Hex("04 06 39 30 00 00  04 13 01 00 00 00"));
  const QByteArray inner = Frame(Hex("02 5B 34 00"));
  QStringList seen;
  DecodeMBusData(
      outer, uint8_t(outer[1]) + 4, 0,
      [&](QObject *, const DecodedTelegram &r, int) -> uint8_t {
        DecodeMBusData(
            inner, uint8_t(inner[1]) + 4, 0,
            [&](QObject *, const DecodedTelegram &in, int) -> uint8_t {
              seen << QString::number(in.Count) + " " + in.Rec[1].Name;
              return 0;
            },
            nullptr);
        seen << QString::number(r.Count) + " " + r.Rec[1].Name + " " + r.Rec[2].Name;
        return 0;
      },
      nullptr);
  EXPECT_EQ(seen, QStringList({"2 Flow temperature", "3 Energy Volume"}));
  // And the table is reused correctly after the nesting.
  EXPECT_EQ(Decode(outer).Record->Count, 3);
}

TEST_F(Decoder, HandlerFailuresAndNoHandler) {
  const QByteArray f = Frame(Hex("04 06 39 30 00 00"));
  EXPECT_EQ(DecodeMBusData(f, uint8_t(f[1]) + 4, 0, {}, nullptr), 0);
  EXPECT_EQ(DecodeMBusData(
                f, uint8_t(f[1]) + 4, 0,
                [](QObject *, const DecodedTelegram &, int) -> uint8_t { throw std::runtime_error("x"); },
                nullptr),
            1);
}

TEST_F(Decoder, DumpWritesEveryRecordToTheLog) {
  RecordingLog log;
  const QByteArray f = Frame(Hex("04 06 39 30 00 00 84 40 13 01 00 00 00"));
  DecodeMBusData(f, uint8_t(f[1]) + 4, 0, {}, nullptr);
  const QStringList expected = {
      "T \r**************** 12345678 ****************",
      "C 04 06",
      "T \t\t  1. Energy 12,345 MWh",
      "C 84 40 13",
      "T \t\t  2. Volume1 0,001 m3",
      "T \r*******************************************************",
  };
  EXPECT_EQ(log.Lines(), expected);
}

TEST(Codecs, ErrorCodeMap) {
  EXPECT_EQ(ErrorCodeMap(0), 0);
  EXPECT_EQ(ErrorCodeMap(0x00000004), 0x8000);
  EXPECT_EQ(ErrorCodeMap(0x01000000), 0x0880);
  EXPECT_EQ(ErrorCodeMap(0x4200F3C3), 0); // the bits that map to nothing
  EXPECT_EQ(ErrorCodeMap(0x00440C10), 0x1CC3);
  EXPECT_EQ(ErrorCodeMap(0xFFFFFFFF), 0xFCC7);
}

TEST(Tables, EveryValueKindRowMatchesItsOrdinal) {
  EXPECT_EQ(ValueKindRecord(rmFlowTemperature_C).Units, QString::fromUtf8("\u00B0C"));
  EXPECT_EQ(ValueKindRecord(rmFlowTemperature_C).Units.toLatin1(), QByteArray("\xB0"
                                                                         "C"));
  EXPECT_EQ(ValueKindRecord(rmDurationSince).Units, "sec.");
  EXPECT_EQ(ValueKindRecord(rmName_ExtName).Name, "");
  EXPECT_EQ(ValueKindRecord(rmSpecValue).Name, "Spec. value");
}

TEST(HeaderCodecs, EncodeRecordHeader) {
  QByteArray out;
  EXPECT_EQ(EncodeRecordHeader(out, 0, 0, 4, Hex("39 30 00 00"), Hex("06 00"), 0, 0), 6);
  EXPECT_EQ(out, Hex("04 06 39 30 00 00"));
  out.clear();
  // storage 5, tariff 2, subunit 1, function maximum, BCD 8, VIF with an extension.
  EXPECT_EQ(EncodeRecordHeader(out, 1, 5, 0x0C, {}, Hex("93 3B"), 2, 1), 8);
  EXPECT_EQ(out, Hex("DC 62 93 3B 00 00 00 00"));
  // Data bytes by coding: 8 and 5 take 4, 13 takes 13, 15 takes 15.
  for (auto [coding, bytes] :
       {std::pair{0, 0}, {1, 1}, {5, 4}, {7, 7}, {8, 4}, {9, 1}, {13, 13}, {14, 6}, {15, 15}}) {
    out.clear();
    EXPECT_EQ(EncodeRecordHeader(out, 0, 0, coding, {}, Hex("13"), 0, 0), 2 + bytes) << coding;
  }
}

TEST(HeaderCodecs, RecordHeaderTextRoundTrips) {
  const char *vifs[] = {"06", "93 3B", "FD 17", "FB 8D 3B", "FD DC FF 01"};
  for (int function = 0; function < 4; ++function)
    for (int64_t storage : {0, 1, 2, 15, 16, 1000, 10000})
      for (int64_t tariff : {0, 1, 3, 4, 255})
        for (int64_t subunit : {0, 1, 2, 10})
          for (int coding : {1, 4, 0x0C, 0x0D})
            for (const char *vif : vifs) {
              QByteArray header;
              const int n =
                  EncodeRecordHeader(header, function, storage, coding, {}, Hex(vif), tariff, subunit);
              RecordHeaderFields fields;
              RecordHeaderBytes bytes;
              QString text;
              ASSERT_EQ(RecordHeaderText(header, int(header.size()) - 1, &bytes, true, fields, text), n);
              ASSERT_EQ(text, QString::fromLatin1(header.toHex(' ').toUpper()) + " ");
              ASSERT_EQ(fields.Function, function);
              ASSERT_EQ(fields.Storage, storage);
              ASSERT_EQ(fields.Tariff, tariff);
              ASSERT_EQ(fields.Subunit, subunit);
              ASSERT_EQ(bytes.VIF, Hex(vif));
              ASSERT_TRUE(header.startsWith(bytes.VIFDIF));
            }
}

TEST(HeaderCodecs, RecordHeaderTextWithGivenFieldsAndBadHeaders) {
  RecordHeaderFields fields{2, 3, 1, 1};
  QString text;
  // The header's own fields are replaced by the given ones; data bytes are zeros.
  EXPECT_EQ(RecordHeaderText(Hex("04 13 AA BB CC DD"), 5, nullptr, false, fields, text), 7);
  EXPECT_EQ(text, "E4 51 13 00 00 00 00 ");

  const char *bad[] = {
      "00 13",                                     // empty slot
      "FF 13",                                     // erased memory
      "84",                                        // cut before the VIF
      "84 80 80",                                  // DIFE chain cut
      "84 80 80 80 80 80 80 80 80 80 80 80 00 13", // 12 DIFEs
      "04 93 BB BB BB BB BB BB BB BB BB BB BB 3B", // 13 VIF bytes: longer than the VIF buffer
  };
  for (const char *h : bad) {
    const QByteArray b = Hex(h);
    EXPECT_EQ(RecordHeaderText(b, int(b.size()) - 1, nullptr, true, fields, text), 0) << h;
    EXPECT_TRUE(text.isEmpty());
  }
  // A DIF 0x8F with an empty DIFE stays as written: "0F" would end the records.
  EXPECT_EQ(RecordHeaderText(Hex("8F 00 13"), 2, nullptr, true, fields, text), 18);
  EXPECT_TRUE(text.startsWith("8F 00 13 00 ")) << text.toStdString();
  EXPECT_EQ(fields.Function, 0);
  EXPECT_EQ(fields.Storage, 0);
  EXPECT_EQ(RecordHeaderText(Hex("84 00 13"), 2, nullptr, true, fields, text), 7);
  EXPECT_EQ(text, "84 00 13 00 00 00 00 ");
  // Given fields that would make a lone DIF 0x0F or 0x1F get the empty DIFE too.
  for (int function : {0, 1, 2}) {
    fields = {function, 0, 0, 0};
    EXPECT_EQ(RecordHeaderText(Hex("8F 00 13"), 2, nullptr, false, fields, text), 18);
    EXPECT_TRUE(text.startsWith(QString("%1 00 13 00 ").arg(0x8F | (function << 4), 2, 16).toUpper()))
        << text.toStdString();
  }
  // The last index bounds the copy even inside a longer buffer.
  EXPECT_EQ(RecordHeaderText(Hex("04 93 BB"), 1, nullptr, true, fields, text), 6);
  EXPECT_EQ(text, "04 93 00 00 00 00 ");
  // A 12-byte VIF chain still fits.
  const QByteArray twelve = Hex("04 93 BB BB BB BB BB BB BB BB BB BB 3B");
  EXPECT_EQ(RecordHeaderText(twelve, int(twelve.size()) - 1, nullptr, true, fields, text), 17);
}

} // namespace
