#include "core/mbus_codec.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <optional>

using namespace mbus;

namespace {

// Views the array's bytes as unsigned for the codec functions; the pointer is valid only while the
// QByteArray lives unchanged.
const uint8_t *Bytes(const QByteArray &b) {
  return reinterpret_cast<const uint8_t *>(b.constData());
}

// Builds an expected wall-clock value in UTC, so the cases do not depend on the machine's time
// zone.
QDateTime Wall(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

TEST(MBusCodec, Bcd) {
  struct Case {
    const char *Bytes; // least significant first
    bool SignNibble;
    std::optional<int64_t> Number; // strict reading
    int64_t Lenient;               // BcdToInt64
  };
  // The lenient reading weights every nibble by its power of ten, even A to F, and takes a top F
  // as minus: "EE EE" gives 14 + 140 + 1400 + 14000 = 15554, and "A0" gives 10 × 10 = 100.
  const Case cases[] = {
      {"", true, 0, 0},
      {"78 56 34 12", true, 12345678, 12345678},
      {"21 43 65 F1", true, -1654321, -1654321},
      {"21 43 65 F1", false, std::nullopt, -1654321}, // F is a digit error where no sign may be
      {"00 F0", true, 0, 0},                          // negative zero
      {"01 F0", true, -1, -1},
      {"1F", true, std::nullopt, 25}, // F below the most significant digit
      {"0A", true, std::nullopt, 10}, // A-E are never digits
      {"A0", true, std::nullopt, 100},
      {"EE EE", true, std::nullopt, 15554},
      {"FF FF FF FF", true, std::nullopt, -16666665},                               // "no value"
      {"99 99 99 99 99 99", true, 999999999999, 999999999999},                      // 12 digits, DIF 0x0E
      {"99 99 99 99 99 99 99", true, 99999999999999, 99999999999999},               // 14 digits
      {"01 00 00 00 00 00 00 00 90", true, 900000000000000001, 900000000000000001}, // 9 bytes, LVAR 0xC9
      {"99 99 99 99 99 99 99 99 99", true, 999999999999999999, 999999999999999999},
      {"99 99 99 99 99 99 99 99 F9", true, -99999999999999999, -99999999999999999},
      {"01 00 00 00 00 00 00 00 00 05", true, std::nullopt, 1}, // a 10th byte is beyond every field
  };
  for (const Case &c : cases) {
    const QByteArray b = Hex(c.Bytes);
    EXPECT_EQ(BcdNumber(Bytes(b), int(b.size()), c.SignNibble), c.Number)
        << c.Bytes << " sign " << c.SignNibble;
    EXPECT_EQ(BcdToInt64(Bytes(b), int(b.size())), c.Lenient) << c.Bytes;
    // The check sees at most kMaxBcdBytes bytes, so the ten-byte case, refused strictly only for
    // its length, still counts as a number here.
    EXPECT_EQ(BcdIsNumber(Bytes(b), std::min(int(b.size()), kMaxBcdBytes), c.SignNibble),
              c.Number.has_value() || b.size() > kMaxBcdBytes)
        << c.Bytes;
  }
}

TEST(MBusCodec, IntToBcd) {
  struct Case {
    uint64_t Value;
    int Digits;
    uint64_t Bcd;
  };
  const Case cases[] = {
      {0, 0, 0},
      {7, 0, 0},
      {99, 2, 0x99},
      {12345678, 8, 0x12345678},
      {123456789, 8, 0x23456789}, // modulo 10^8
      {42, 8, 0x00000042},
      {1234567890123456, 16, 0x1234567890123456},
  };
  for (const Case &c : cases) {
    // Only the lowest Digits digits are kept: 123456789 with 8 digits gives 0x23456789, and 0
    // digits give 0.
    EXPECT_EQ(IntToBcd(c.Value, c.Digits), c.Bcd) << c.Value;
    // Its bytes, least significant first, read back as the number modulo 10^digits.
    QByteArray b;
    uint64_t modulus = 1;
    for (int i = 0; i < c.Digits; ++i)
      modulus *= 10;
    // Writes (Digits + 1) / 2 bytes, least significant first; with 0 digits the array is empty and
    // the modulus is 1, so both sides are 0.
    for (int i = 0; i < (c.Digits + 1) / 2; ++i)
      b.append(char(c.Bcd >> (8 * i)));
    EXPECT_EQ(BcdNumber(Bytes(b), int(b.size()), false), int64_t(c.Value % modulus)) << c.Value;
  }
}

TEST(MBusCodec, TypeF) {
  struct Case {
    uint32_t Word;
    QDateTime Value; // invalid: the word holds no date-time
    bool Invalid = false;
    bool Summer = false;
  };
  const Case cases[] = {
      {0x330F0D2F, Wall(2024, 3, 15, 13, 47)},
      {0x23AF0A2B, Wall(2021, 3, 15, 10, 43)},
      {0x23AF0AAB, Wall(2021, 3, 15, 10, 43), true, false}, // IV
      {0x23AF8A2B, Wall(2021, 3, 15, 10, 43), false, true}, // SU
      {0x23AF8AAB, Wall(2021, 3, 15, 10, 43), true, true},
      {0x01010000, Wall(2000, 1, 1)},
      {0xCC7F173B, Wall(2099, 12, 31, 23, 59)},
      {0x23AF2A2B, Wall(2021, 3, 15, 10, 43)}, // hundred-year 1: also 2000 + year
      {0x23AF4A2B, Wall(2121, 3, 15, 10, 43)}, // hundred-year 2
      {0x23AF6A2B, Wall(2221, 3, 15, 10, 43)}, // hundred-year 3
      {0x321D0C00, Wall(2024, 2, 29, 12, 0)},  // leap day
      {0x021D0C00, Wall(2000, 2, 29, 12, 0)},  // 2000 is a leap year
      {0x22FD0C00, {}},                        // 29 February 2023
      {0x021D4C00, {}},                        // 29 February 2100 (hundred-year 2)
      {0x021F0000, {}},                        // 31 February
      {0, {}},
      {0xFFFFFFFF, {}, true, true},
      {0x23AF0A3C, {}}, // minute 60
      {0x23AF182B, {}}, // hour 24
      {0x23A00A2B, {}}, // day 0
      {0x2DAF0A2B, {}}, // month 13
      {0x20AF0A2B, {}}, // month 0
      {0xF1FF0A2B, {}}, // year 127
  };
  const QDateTime none = Wall(2000, 1, 1);
  for (const Case &c : cases) {
    const TimePoint t = DecodeTypeF(c.Word);
    EXPECT_EQ(t.Value, c.Value) << std::hex << c.Word;
    EXPECT_EQ(t.Value.isValid(), c.Value.isValid()) << std::hex << c.Word;
    EXPECT_EQ(t.Invalid, c.Invalid) << std::hex << c.Word;
    EXPECT_EQ(t.SummerTime, c.Summer) << std::hex << c.Word;
    // The tool's reading: flags not examined, 1 January 2000 for every word without a date-time.
    EXPECT_EQ(DecodeDateTimeF(c.Word), c.Value.isValid() ? c.Value : none) << std::hex << c.Word;
    // Only plain words can come back from the encoder: it sets neither flag, and a hundred-year
    // field of 1 decodes like 0, so encoding that date yields the other word.
    if (c.Value.isValid() && !c.Invalid && !c.Summer && ((c.Word >> 13) & 3) != 1) {
      EXPECT_EQ(EncodeTypeF(c.Value), c.Word) << c.Value.toString(Qt::ISODate).toStdString();
    }
  }
}

TEST(MBusCodec, TypeFEncoding) {
  // Seconds are dropped, and local or UTC makes no difference: the fields are the meter's wall clock.
  EXPECT_EQ(EncodeTypeF(QDateTime(QDate(2024, 3, 15), QTime(13, 47, 59))), 0x330F0D2Fu);
  // A five-hour offset changes the instant but not the fields, and the word is the same as for
  // UTC.
  EXPECT_EQ(EncodeTypeF(QDateTime(QDate(2024, 3, 15), QTime(13, 47), Qt::OffsetFromUTC, 5 * 3600)),
            0x330F0D2Fu);
  // Type F encodes only from 2000 up to before 2300; an invalid or outside date-time gives 0.
  for (const QDateTime &outside : {QDateTime(), Wall(1999, 12, 31, 23, 59), Wall(2300, 1, 1)})
    EXPECT_EQ(EncodeTypeF(outside), 0u) << outside.toString(Qt::ISODate).toStdString();
  // Round trips over three centuries, leap days included.
  for (QDate d(2000, 1, 1); d.year() < 2300; d = d.addDays(37))
    for (int minute = 0; minute < 24 * 60; minute += 97) {
      // Dates step by 37 days and minutes by 97, sampling three centuries of date-times without
      // running through every minute.
      const QDateTime dt(d, QTime(minute / 60, minute % 60), Qt::UTC);
      const uint32_t word = EncodeTypeF(dt);
      // The mask covers the bits that the IV and SU cases set, so no encoded word carries either
      // flag.
      ASSERT_EQ(word & 0x8080u, 0u);
      ASSERT_EQ(DecodeTypeF(word).Value, dt) << dt.toString(Qt::ISODate).toStdString();
    }
  // Leap days in each hundred-year span, including 2000, the century year that is a leap year.
  for (int year : {2000, 2004, 2096, 2104, 2204, 2296}) {
    const QDateTime leap(QDate(year, 2, 29), QTime(6, 0), Qt::UTC);
    EXPECT_EQ(DecodeTypeF(EncodeTypeF(leap)).Value, leap) << year;
  }
}

TEST(MBusCodec, TypeG) {
  struct Case {
    uint16_t Word;
    QDate Date; // invalid: no date
  };
  const Case cases[] = {
      {0x23AF, QDate(2021, 3, 15)},
      {0x0101, QDate(2000, 1, 1)},
      {0xCC7F, QDate(2099, 12, 31)},
      {0x321D, QDate(2024, 2, 29)},
      {0x021D, QDate(2000, 2, 29)},
      {0x22FD, {}}, // 29 February 2023
      {0x0000, {}},
      {0xFFFF, {}},
      {0x0120, {}}, // day 0
      {0x0D01, {}}, // month 13
      {0x0001, {}}, // month 0
      {0xF1E1, {}}, // year 127
      {0x021F, {}}, // 31 February
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DecodeTypeG(c.Word), c.Date.isValid() ? std::optional<QDate>(c.Date) : std::nullopt)
        << std::hex << c.Word;
    // A date set beforehand shows that DecodeDateG writes its output only on success and returns
    // whether it succeeded.
    QDate date(1999, 1, 1);
    EXPECT_EQ(DecodeDateG(c.Word, date), c.Date.isValid()) << std::hex << c.Word;
    EXPECT_EQ(date, c.Date.isValid() ? c.Date : QDate(1999, 1, 1)) << "left alone on failure";
    if (c.Date.isValid()) {
      EXPECT_EQ(EncodeTypeG(c.Date), c.Word) << c.Date.toString(Qt::ISODate).toStdString();
    }
  }
  // Type G covers 2000 to 2099 only; anything else, or an invalid date, encodes to 0.
  for (QDate outside : {QDate(), QDate(1999, 12, 31), QDate(2100, 1, 1)})
    EXPECT_EQ(EncodeTypeG(outside), 0u);
  // Every day of that range must survive encoding and then decoding.
  for (QDate d(2000, 1, 1); d.year() < 2100; d = d.addDays(1))
    ASSERT_EQ(DecodeTypeG(EncodeTypeG(d)), d) << d.toString(Qt::ISODate).toStdString();
}

TEST(MBusCodec, TypeI) {
  struct Case {
    uint64_t Word;
    QDateTime Value;
    bool Invalid = false;
    bool Summer = false;
  };
  // 2024-03-15 (a Friday, day of the week 5) 13:47:59.
  const Case cases[] = {
      {0x00330FAD2F3B, Wall(2024, 3, 15, 13, 47, 59)},
      {0x00330FADAF3B, Wall(2024, 3, 15, 13, 47, 59), true, false}, // IV
      {0x00330FAD6F3B, Wall(2024, 3, 15, 13, 47, 59), false, true}, // SU
      {0x0B330FAD2F3B, Wall(2024, 3, 15, 13, 47, 59)},              // a week number is not checked
      {0x00330F0D2F3B, Wall(2024, 3, 15, 13, 47, 59)},              // nor a missing day of the week
      {0x00021D400000, Wall(2000, 2, 29, 0, 0, 0)},                 // leap day
      {0x00CC7F973B3B, Wall(2099, 12, 31, 23, 59, 59)},
      {0x0022FD000000, {}}, // 29 February 2023
      {0x00330FAD2F3C, {}}, // second 60
      {0x00330FAD3C3B, {}}, // minute 60
      {0x00330FB82F3B, {}}, // hour 24
      {0x003D0FAD2F3B, {}}, // month 13
      {0x00300FAD2F3B, {}}, // month 0
      {0, {}},
      {0xFFFFFFFFFFFF, {}, true, true},
  };
  for (const Case &c : cases) {
    const TimePoint t = DecodeTypeI(c.Word);
    EXPECT_EQ(t.Value, c.Value) << std::hex << c.Word;
    EXPECT_EQ(t.Value.isValid(), c.Value.isValid()) << std::hex << c.Word;
    EXPECT_EQ(t.Invalid, c.Invalid) << std::hex << c.Word;
    EXPECT_EQ(t.SummerTime, c.Summer) << std::hex << c.Word;
  }
  // The encoder writes the day of the week into the word, here Friday for 2024-03-15.
  EXPECT_EQ(EncodeTypeI(Wall(2024, 3, 15, 13, 47, 59)), 0x00330FAD2F3Bu);
  EXPECT_EQ(EncodeTypeI(Wall(2000, 2, 29)), 0x00021D400000u);              // a Tuesday
  EXPECT_EQ(EncodeTypeI(Wall(2099, 12, 31, 23, 59, 59)), 0x00CC7F973B3Bu); // a Thursday
  for (const QDateTime &outside : {QDateTime(), Wall(1999, 12, 31), Wall(2100, 1, 1)})
    EXPECT_EQ(EncodeTypeI(outside), 0u);
  for (QDate d(2000, 1, 1); d.year() < 2100; d = d.addDays(13)) {
    // The time fields are taken from the date so that they vary: hour is day % 24, minute 4 to 48
    // from the month, second day-of-year % 60.
    const QDateTime dt(d, QTime(d.day() % 24, d.month() * 4, d.dayOfYear() % 60), Qt::UTC);
    const uint64_t word = EncodeTypeI(dt);
    // Bits 21 to 23 hold Qt's day of the week, 1 for Monday through 7 for Sunday.
    ASSERT_EQ(int((word >> 21) & 7), d.dayOfWeek());
    ASSERT_EQ(DecodeTypeI(word).Value, dt) << dt.toString(Qt::ISODate).toStdString();
  }
}

TEST(MBusCodec, ManufacturerCode) {
  struct Case {
    uint16_t Code;
    const char *Text;
  };
  // Three 5-bit letter fields with A as 1: 0x0421 is 1 × 1024 + 1 × 32 + 1, giving "AAA". The
  // values 0, 27 and 31 show as '?' in their letter.
  const Case cases[] = {
      {0x2EB6, "KUV"}, {0xAEB6, "KUV"},                  // bit 15 is not part of the code
      {0x0421, "AAA"}, {0x6B5A, "ZZZ"}, {0x0000, "???"}, // zero letters
      {0x2E80, "KT?"}, {0x0036, "?AV"}, {0x6F7B, "???"}, // 27 in every letter
      {0x7FFF, "???"},                                   // 31 in every letter
      {0xFFFF, "???"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ManufacturerText(c.Code), QString::fromLatin1(c.Text)) << std::hex << c.Code;

  struct Back {
    const char16_t *Text;
    std::optional<uint16_t> Code;
  };
  // Parsing trims blanks and ignores case, and accepts exactly three letters A to Z.
  const Back back[] = {
      {u"KUV", 0x2EB6},       {u"kuv", 0x2EB6},       {u" KuV\t", 0x2EB6},    {u"AAA", 0x0421},
      {u"ZZZ", 0x6B5A},       {u"", std::nullopt},    {u"KU", std::nullopt},  {u"KUVR", std::nullopt},
      {u"K?V", std::nullopt}, {u"K@V", std::nullopt}, {u"K[V", std::nullopt}, {u"K1V", std::nullopt},
      {u"KÜV", std::nullopt},
  };
  for (const Back &b : back)
    EXPECT_EQ(ManufacturerFromText(b.Text), b.Code) << QString::fromUtf16(b.Text).toStdString();

  // Every three-letter code goes there and back.
  for (uint16_t code = 0; code < 0x8000; ++code) {
    const QString text = ManufacturerText(code);
    const bool letters = !text.contains(QLatin1Char('?'));
    // Covers all 15-bit codes: a text with a '?' must not parse back, and a text without one must
    // give the same code.
    ASSERT_EQ(ManufacturerFromText(text), letters ? std::optional<uint16_t>(code) : std::nullopt) << code;
  }
}
