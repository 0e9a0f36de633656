// The simulated meter's application behaviour: telegrams, selections, data sends, archives,
// memory side effects. Driven frame by frame under a hand-moved clock.

#include "driver/mbusframe.h"
#include "meterdevice.h"
#include "metersim.h"
#include "metertelegram.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Renders bytes as upper-case hex pairs separated by single spaces, so expectations compare
// against text such as "78 56 34 12".
QString H(const QByteArray &b) {
  return QString::fromLatin1(b.toHex(' ').toUpper());
}

// Result of Parse. Ok stays false unless the frame passed the long-frame check and every record
// split cleanly, and the other fields mean something only when Ok is true.
struct Telegram {
  bool Ok = false;
  uint8_t A = 0, Ci = 0;
  QByteArray Id; // bytes 7..10
  QList<telegram::SentRecord> Records;
};

// Checks that `frame` is one valid long frame and splits its records (from offset 19).
Telegram Parse(const QByteArray &frame) {
  Telegram t;
  ReceiveBuffer rb;
  rb.Append(frame);
  const AnswerFrame a = rb.FindAnswer();
  // The frame must be one long frame that starts at offset 0 and ends at the last input byte, so
  // any leading or trailing byte makes Ok false. The 21-byte floor keeps the record slice below
  // from getting a negative length.
  if (a.Kind != AnswerFrame::LongFrame || a.Start != 0 || a.FrameLength() != frame.size() || frame.size() < 21)
    return t;
  t.A = uint8_t(frame[5]);
  t.Ci = uint8_t(frame[6]);
  t.Id = frame.mid(7, 4);
  // The record area runs from offset 19 up to, but not including, the last two bytes. For a
  // 40-byte frame that is sliced(19, 19), which is bytes 19 to 37.
  t.Ok = telegram::ParseRecords(QByteArrayView(frame).sliced(19, frame.size() - 21), &t.Records);
  return t;
}

// The record headers (DIF through the last VIFE) of a telegram, as text.
QStringList Headers(const Telegram &t) {
  // Each header string is the DIF/DIFE bytes rebuilt from DataField and Place, followed by the VIF
  // bytes. This is the same text Find matches against.
  QStringList out;
  for (const telegram::SentRecord &r : t.Records)
    out << H(telegram::Header(r.DataField, r.Place) + r.Vif);
  return out;
}

// Copies the first four data bytes in host byte order, so it expects a record with at least four
// data bytes.
int32_t Int32Of(const telegram::SentRecord &r) {
  int32_t v = 0;
  std::memcpy(&v, r.Data.constData(), 4);
  return v;
}

// Returns the first record whose header text matches, or nullptr. The pointer points into
// t.Records and is valid only while t lives; callers that dereference it directly rely on the
// record being present.
const telegram::SentRecord *Find(const Telegram &t, const char *header) {
  for (const telegram::SentRecord &r : t.Records)
    if (H(telegram::Header(r.DataField, r.Place) + r.Vif) == header)
      return &r;
  return nullptr;
}

// Each test gets a fresh meter on a manual clock, so time moves only when a test calls Advance.
// SetUp puts the meter's wall clock at Start before every test.
class MeterTest : public ::testing::Test {
protected:
  // Advance takes milliseconds: the tests pass 3600 * 1000 for one hour.
  ManualClock Clock{1000000};
  MeterDevice Meter{MeterModel::Z7, Clock};
  const QDateTime Start{QDate(2026, 3, 15), QTime(10, 30), Qt::UTC}; // meter wall clock
  void SetUp() override { Meter.SetMeterTime(Start); }
  // Keeps only the reply bytes. An empty result means the meter stayed silent, and any extra delay
  // in the reply is dropped.
  QByteArray Send(const QByteArray &frame) { return Meter.Handle(frame).Bytes; }
};

} // namespace

TEST_F(MeterTest, CurrentDataTelegramCarriesTheCountersRecords) {
  // The application reset restores the full record set, so the telegram below carries all 18
  // records.
  EXPECT_EQ(H(Send(BuildApplicationReset(0xFE))), "E5");
  const Telegram t = Parse(Send(BuildRequestData(0x7B, 0xFE)));
  ASSERT_TRUE(t.Ok);
  EXPECT_EQ(t.Ci, 0x72);
  EXPECT_EQ(t.A, 0);
  // The identification number comes least significant byte first.
  EXPECT_EQ(H(t.Id), "78 56 34 12");
  const QStringList expected = {"0C 78",    "04 6D",    "04 86 3B",    "04 86 3C", "84 10 06", "84 20 06",
                                "04 13",    "84 40 13", "84 80 40 13", "04 20",    "04 24",    "34 6D",
                                "34 FD 17", "05 5B",    "05 5F",       "05 63",    "05 3E",    "05 2E"};
  EXPECT_EQ(Headers(t), expected);
  EXPECT_EQ(H(Find(t, "0C 78")->Data), "78 56 34 12"); // BCD
  // The date/time record decodes back to exactly the wall clock set in SetUp.
  EXPECT_EQ(mbus::DecodeDateTimeF(uint32_t(Int32Of(*Find(t, "04 6D")))), Start);
  float flowTemp = 0;
  std::memcpy(&flowTemp, Find(t, "05 5B")->Data.constData(), 4);
  EXPECT_FLOAT_EQ(flowTemp, 65.3f);

  // An hour later the clock, the energy and the volume have moved on.
  const int32_t heat = Int32Of(*Find(t, "04 86 3B"));
  const int32_t volume = Int32Of(*Find(t, "04 13"));
  Clock.Advance(3600 * 1000);
  // 0x5B rather than 0x7B, so this request is not taken as a repeat of the previous one and a
  // fresh telegram is built.
  const Telegram later = Parse(Send(BuildRequestData(0x5B, 0xFE)));
  ASSERT_TRUE(later.Ok);
  EXPECT_EQ(mbus::DecodeDateTimeF(uint32_t(Int32Of(*Find(later, "04 6D")))), Start.addSecs(3600));
  // An hour at 15.3 kW shows as a rise of 15, so the counter holds whole units.
  EXPECT_EQ(Int32Of(*Find(later, "04 86 3B")) - heat, 15); // 15.3 kW for an hour
  // 0.52 m3 over one hour is 520 litres.
  EXPECT_EQ(Int32Of(*Find(later, "04 13")) - volume, 520); // 0.52 m3/h in litres
}

TEST_F(MeterTest, SameFrameCountBitRepeatsTheLastTelegram) {
  Send(BuildApplicationReset(0xFE));
  const QByteArray first = Send(BuildRequestData(0x7B, 0xFE));
  // The same control byte sent again is answered with the stored telegram, byte for byte.
  const QByteArray again = Send(BuildRequestData(0x7B, 0xFE));
  EXPECT_EQ(again, first) << "a repeat of the request gets the same telegram";
  const QByteArray next = Send(BuildRequestData(0x5B, 0xFE));
  EXPECT_NE(next, first) << "a new telegram (access number moved on)";
  // Any other frame in between ends the repeat rule.
  Send(BuildLinkReset(0xFE));
  // Because the link reset came in between, 0x5B is no longer a repeat, and the answer differs
  // from `next`.
  EXPECT_NE(Send(BuildRequestData(0x5B, 0xFE)), next);
}

TEST_F(MeterTest, SelectionsNarrowTheNextTelegram) {
  // Each Get request is acknowledged and narrows only the next data telegram to the one matching
  // record.
  EXPECT_EQ(H(Send(BuildGetDateTime(0xFE))), "E5");
  EXPECT_EQ(Headers(Parse(Send(BuildRequestData(0x7B, 0xFE)))), QStringList{"04 6D"});
  Send(BuildGetPulseInput(1, 0xFE));
  EXPECT_EQ(Headers(Parse(Send(BuildRequestData(0x7B, 0xFE)))), QStringList{"84 40 13"});
  Send(BuildGetPulseInput(2, 0xFE));
  EXPECT_EQ(Headers(Parse(Send(BuildRequestData(0x7B, 0xFE)))), QStringList{"84 80 40 13"});
  Send(BuildApplicationReset(0xFE)); // back to the full set
  EXPECT_EQ(Headers(Parse(Send(BuildRequestData(0x7B, 0xFE)))).size(), 18);
}

TEST_F(MeterTest, DataSendsChangeTheMeter) {
  EXPECT_EQ(H(Send(BuildSetDeviceId(0xFE, 0x87654321))), "E5");
  EXPECT_EQ(H(Parse(Send(BuildRequestData(0x7B, 0xFE))).Id), "21 43 65 87");
  // Selecting by the new number is acknowledged, which shows the secondary number itself changed.
  EXPECT_EQ(H(Send(BuildSelectById(0x87654321))), "E5");

  EXPECT_EQ(H(Send(BuildSetMBusAddress(0, 7))), "E5");
  EXPECT_EQ(Meter.Identity().Address, 7);
  // The meter ignores frames sent to its previous primary address.
  EXPECT_TRUE(Send(BuildLinkReset(0)).isEmpty()) << "the old address is no longer ours";
  EXPECT_EQ(H(Send(BuildLinkReset(7))), "E5");
  EXPECT_EQ(Parse(Send(BuildRequestData(0x7B, 7))).A, 7);
  // The request is acknowledged but the address stays 7, as the check below shows.
  EXPECT_EQ(H(Send(BuildSetMBusAddress(7, 251))), "E5");
  EXPECT_EQ(Meter.Identity().Address, 7) << "251 is no primary address";

  // Pulse values are sent with their VIF. Input 1's record then shows up under 84 40 14 instead of
  // 84 40 13, so the meter keeps the sent VIF.
  Send(BuildSetPulseValue(1, 0xFE, 0x14, 777));
  Send(BuildSetPulseValue(2, 0xFE, 0x13, 4242));
  Send(BuildApplicationReset(0xFE));
  const Telegram t = Parse(Send(BuildRequestData(0x7B, 0xFE)));
  ASSERT_NE(Find(t, "84 40 14"), nullptr);
  EXPECT_EQ(Int32Of(*Find(t, "84 40 14")), 777);
  EXPECT_EQ(Int32Of(*Find(t, "84 80 40 13")), 4242);

  const QDateTime set(QDate(2027, 1, 2), QTime(3, 4), Qt::UTC);
  EXPECT_EQ(H(Send(BuildSetDateTime(0xFE, mbus::EncodeTypeF(set)))), "E5");
  EXPECT_EQ(Meter.MeterTime(), set);
  // An invalid date is dropped without changing the clock.
  Send(BuildSetDateTime(0xFE, 0x3D0F0D2F)); // month 13: ignored
  EXPECT_EQ(Meter.MeterTime(), set);
}

TEST_F(MeterTest, ArchivesPageUntilE5) {
  struct Case {
    uint8_t Subcode;
    int Records;
  };
  // Each archive subcode is paired with the number of storages it should hold.
  for (const Case &c : {Case{0x60, 24}, Case{0x30, 31}, Case{0x40, 12}, Case{0x20, 4}}) {
    EXPECT_EQ(H(Send(BuildSelectArchive(0xFE, c.Subcode))), "E5");
    DataIndex idx;
    int storages = 0, telegrams = 0;
    QDateTime previous;
    for (;;) {
      // The DataIndex value is the control byte of each request. OnLongFrameAccepted advances it
      // after each accepted telegram, so the meter pages on instead of repeating.
      const QByteArray answer = Send(BuildRequestData(idx.Value, 0xFE));
      if (answer == Hex("E5"))
        break;
      const Telegram t = Parse(answer);
      ASSERT_TRUE(t.Ok);
      idx.OnLongFrameAccepted();
      ++telegrams;
      for (const telegram::SentRecord &r : t.Records) {
        if (r.Vif != Hex("6D"))
          continue;
        // Storage numbers run 1, 2, 3 and so on across all telegrams, and the dates fall strictly,
        // newest first.
        EXPECT_EQ(r.Place.Storage, ++storages) << int(c.Subcode);
        const QDateTime when = mbus::DecodeDateTimeF(uint32_t(Int32Of(r)));
        if (previous.isValid()) {
          EXPECT_LT(when, previous);
        }
        previous = when;
      }
      // Stops a meter that never answers E5 from looping forever.
      ASSERT_LT(telegrams, 10);
    }
    EXPECT_EQ(storages, c.Records) << int(c.Subcode);
    // There are eight storages per telegram: 31 records need (31 + 7) / 8 = 4 telegrams, 24 need
    // 3, and 4 need 1.
    EXPECT_EQ(telegrams, (c.Records + 7) / 8) << int(c.Subcode);
  }
}

TEST_F(MeterTest, ArchiveSelectionKeepsOnlyTheSelectedRecords) {
  Send(BuildSelectArchive(0xFE, 0x30));
  // Energy (VIF 06) of every storage, tariff and subunit.
  EXPECT_EQ(H(Send(BuildSelectArchiveData(0xFE, Hex("C8 FF 7F 06"), 0x7B))), "E5");
  const Telegram t = Parse(Send(BuildRequestData(0x7B, 0xFE)));
  ASSERT_TRUE(t.Ok);
  // One telegram holds eight storages, so the energy selection yields eight records.
  ASSERT_EQ(t.Records.size(), 8);
  for (const telegram::SentRecord &r : t.Records) {
    EXPECT_EQ(r.Vif, Hex("06"));
    EXPECT_EQ(r.DataField, 0x0C) << "BCD";
  }
}

// A selection names a quantity: average power asked in W (2B) and the flow temperature asked in
// m°C (59) come in the meter's own units (kW as 2E, °C as 5B), once per storage; and however much
// is asked for, a telegram stays one whole long frame.
TEST_F(MeterTest, ArchiveSelectionOfAveragesAnswersInTheMetersUnits) {
  Send(BuildSelectArchive(0xFE, 0x60)); // hour data
  EXPECT_EQ(H(Send(BuildSelectArchiveData(0xFE, Hex("C8 FF 7F 2B  C8 FF 7F 59"), 0x7B))), "E5");
  const Telegram t = Parse(Send(BuildRequestData(0x7B, 0xFE)));
  ASSERT_TRUE(t.Ok);
  // Two selected quantities times eight storages gives 16 records, alternating power and
  // temperature.
  ASSERT_EQ(t.Records.size(), 16);
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(H(t.Records[k].Vif), k % 2 ? "5B" : "2E") << k;

  Send(BuildSelectArchive(0xFE, 0x60));
  Send(BuildSelectArchiveData(0xFE, Hex("C8 FF 7F 7E  C8 BF 7F 7E  C8 FF 7F 2B  C8 FF 7F 3B  C8 FF 7F 5D"),
                              0x7B));
  const QByteArray frame = Send(BuildRequestData(0x7B, 0xFE));
  ASSERT_GE(frame.size(), 4);
  // In an M-Bus long frame, the length byte counts from the control field to the last data byte.
  // The remaining six bytes are the start byte, two length bytes, the second start byte, the
  // checksum and the stop byte.
  EXPECT_EQ(frame.size(), uint8_t(frame[1]) + 6) << "the length byte covers the whole frame";
  const Telegram all = Parse(frame);
  ASSERT_TRUE(all.Ok);
  // More than 16 records still fit in that single frame.
  EXPECT_GT(all.Records.size(), 16);
}

TEST_F(MeterTest, IntegratorResetClearsIntegratorsAndArchives) {
  const MeterDevice::Reply r = Meter.Handle(BuildResetIntegrators(0xFE));
  EXPECT_EQ(H(r.Bytes), "E5");
  // The acknowledgement asks the line to wait the reset delay before the next frame.
  EXPECT_EQ(r.ExtraDelayMs, MeterDevice::ResetDelayMs);
  const Telegram t = Parse(Send(BuildRequestData(0x7B, 0xFE)));
  EXPECT_EQ(Int32Of(*Find(t, "04 86 3B")), 0);
  EXPECT_EQ(Int32Of(*Find(t, "04 13")), 0);
  Send(BuildSelectArchive(0xFE, 0x60));
  // With the archive emptied, the first request after selecting it is answered with E5 alone.
  EXPECT_EQ(H(Send(BuildRequestData(0x7B, 0xFE))), "E5") << "archive emptied";
  // Reset at 10:30; at 13:00 the hours ending 11:00, 12:00 and 13:00 are stored again.
  Clock.Advance(150 * 60 * 1000);
  Send(BuildSelectArchive(0xFE, 0x60));
  const Telegram hours = Parse(Send(BuildRequestData(0x7B, 0xFE)));
  int dates = 0;
  for (const telegram::SentRecord &rec : hours.Records)
    dates += rec.Vif == Hex("6D");
  EXPECT_EQ(dates, 3);
}

TEST_F(MeterTest, MemorySideEffects) {
  using namespace meteraddr;
  auto read32 = [&](uint32_t a) {
    const QByteArray f = Send(BuildReadMemory(0xFE, 0, 4, a));
    uint32_t v = 0;
    // The memory bytes start at offset 8 of the read answer and are taken in host byte order.
    std::memcpy(&v, f.constData() + 8, 4);
    return v;
  };
  auto write = [&](uint32_t a, QByteArray bytes) { return H(Send(BuildWriteMemory(0xFE, 0, a, bytes))); };
  const uint32_t battery = read32(BatteryTime);
  Clock.Advance(10000);
  // 10000 ms on the clock adds 10 to the battery time.
  EXPECT_EQ(read32(BatteryTime), battery + 10) << "battery time counts seconds";
  EXPECT_EQ(write(BatteryTime, QByteArray(4, '\0')), "E5");
  Clock.Advance(3000);
  // After writing zero, 3000 ms later the counter reads 3.
  EXPECT_EQ(read32(BatteryTime), 3u) << "restarted at 0";

  write(ModeByte, Hex("42"));
  write(TestModeByte, Hex("40"));
  write(TestControl, Hex("82"));
  // The 82 control write cleared the 0x40 bit of the mode byte, leaving 0x02, and also cleared the
  // test mode byte.
  EXPECT_EQ(Meter.Memory().Byte(ModeByte), 0x02) << "test bit cleared, adjustment kept";
  EXPECT_EQ(Meter.Memory().Byte(TestModeByte), 0x00);
  write(TestControl, Hex("89"));
  EXPECT_EQ(Meter.Memory().Byte(TestModeByte), 0x40);

  // Each locked control value puts its own test mode byte in place, and 00 00 clears it.
  for (const auto &[value, mode] : {std::pair{"02 00", 0x40}, {"01 00", 0x20}, {"00 00", 0x00}}) {
    write(LockedTestControl, Hex(value));
    EXPECT_EQ(Meter.Memory().Byte(TestModeByte), mode) << value;
  }

  EXPECT_FALSE(Meter.InstallationStarted());
  // A plain read of this address has a side effect: it starts installation.
  Send(BuildReadMemory(0xFE, 0, 1, StartInstall));
  EXPECT_TRUE(Meter.InstallationStarted());

  write(TransportWord, Hex("01 80"));
  write(TransportWord, Hex("00 00"));
  // Writing 01 80 and then 00 00 leaves the word at zero, so the second write is not ignored.
  EXPECT_EQ(read32(TransportWord) & 0xFFFF, 0u);
}

TEST(MeterSimFaults, ModelAndSlowReset) {
  MeterSimOptions o;
  o.Model = MeterModel::Z8;
  MeterSim z8(o);
  // The model field is a count byte followed by the model text.
  EXPECT_EQ(z8.Device().Memory().Read(meteraddr::Model, 9), QByteArray("\x08"
                                                                       "8ZROKLEZ"));
  o.Faults = {{SimFault::BadModel, -1}, {SimFault::SlowReset, -1}};
  MeterSim bad(o);
  // With the BadModel fault the model text differs from the Z8 one, while the SlowReset fault
  // stretches the reset delay.
  EXPECT_EQ(bad.Device().Memory().Read(meteraddr::Model + 1, 8), "9ZROKLEZ");
  EXPECT_EQ(bad.Device().Handle(BuildResetIntegrators(0xFE)).ExtraDelayMs, MeterDevice::SlowResetMs);
  EXPECT_GT(MeterDevice::SlowResetMs, 5000);
}
