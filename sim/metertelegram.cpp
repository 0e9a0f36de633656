/*
 * Encodes data records for the meter's answers and decodes the records a master sends. Header
 * packs the data field, function field and the storage, tariff and subunit numbers into a DIF and
 * a chain of DIFEs, which ParseRecords unpacks the same way; the record helpers add a VIF and
 * little-endian data. TelegramSelection compares a decoded place and VIF with what the meter
 * holds.
 */
#include "metertelegram.h"

#include "driver/mbusframe.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace telegram {

QByteArray Header(uint8_t dataField, const RecordPlace &place) {
  QByteArray h;
  // The DIF takes the data field in bits 0-3, the function in bits 4-5 and the lowest storage bit
  // in bit 6; each DIFE then takes 4 storage, 2 tariff and 1 subunit bit. Example: Int32 at
  // storage 5, tariff 1 gives DIF 0xC4 and DIFE 0x12.
  uint8_t dif = uint8_t((dataField & 0x0F) | ((place.Function << 4) & 0x30) | ((place.Storage & 1) << 6));
  int s = place.Storage >> 1, t = place.Tariff, u = place.Subunit;
  if (s > 0 || t > 0 || u > 0)
    dif |= 0x80;
  h.append(char(dif));
  while (s > 0 || t > 0 || u > 0) {
    uint8_t dife = uint8_t((s & 0x0F) | ((t & 3) << 4) | ((u & 1) << 6));
    s >>= 4;
    t >>= 2;
    u >>= 1;
    if (s > 0 || t > 0 || u > 0)
      dife |= 0x80;
    h.append(char(dife));
  }
  return h;
}

namespace {
// The low n bytes of v, least significant first.
QByteArray Le(uint64_t v, int n) {
  QByteArray b;
  for (int i = 0; i < n; ++i)
    b.append(char((v >> (8 * i)) & 0xFF));
  return b;
}
} // namespace

QByteArray Int8Record(const RecordPlace &place, QByteArrayView vif, uint8_t value) {
  return Header(Int8, place) + vif.toByteArray() + Le(value, 1);
}

QByteArray Int32Record(const RecordPlace &place, QByteArrayView vif, int32_t value) {
  return Header(Int32, place) + vif.toByteArray() + Le(uint32_t(value), 4);
}

QByteArray RealRecord(const RecordPlace &place, QByteArrayView vif, float value) {
  uint32_t bits = 0;
  // The float's bit pattern is copied as is and sent little-endian.
  std::memcpy(&bits, &value, 4);
  return Header(Real32, place) + vif.toByteArray() + Le(bits, 4);
}

QByteArray Bcd8Record(const RecordPlace &place, QByteArrayView vif, uint64_t value) {
  return Header(Bcd8, place) + vif.toByteArray() + Le(mbus::IntToBcd(value, 8), 4);
}

QByteArray DateTimeRecord(const RecordPlace &place, const QDateTime &dt) {
  return Header(Int32, place) + QByteArray(1, char(0x6D)) + Le(mbus::EncodeTypeF(dt), 4);
}

QByteArray FixedHeader(uint32_t idBcd, uint16_t manufacturer, uint8_t version, uint8_t medium, uint8_t access,
                       uint8_t status) {
  // 4 + 2 + 4 bytes, and two zero bytes for the signature: 12 in all.
  QByteArray h = Le(idBcd, 4) + Le(manufacturer, 2);
  h.append(char(version)).append(char(medium)).append(char(access)).append(char(status));
  h.append(2, '\0');
  return h;
}

bool TelegramSelection::Matches(const RecordPlace &place, QByteArrayView vif) const {
  if (Storage >= 0 && Storage != place.Storage)
    return false;
  if (Tariff >= 0 && Tariff != place.Tariff)
    return false;
  if (Subunit >= 0 && Subunit != place.Subunit)
    return false;
  if (Function != place.Function)
    return false;
  // An empty selection VIF, or 0x7E with or without its extension bit, matches any VIF; otherwise
  // a record without a VIF never matches.
  if (Vif.isEmpty() || (uint8_t(Vif[0]) & 0x7F) == 0x7E)
    return true;
  return !vif.isEmpty() && Quantity(uint8_t(vif[0])) == Quantity(uint8_t(Vif[0]));
}

// Drops the exponent bits so that quantities compare across resolutions. Example: 0x2B and 0x2E
// both give 0x28, while 0x22 gives 0x20 and 0x24 stays 0x24.
int TelegramSelection::Quantity(uint8_t vif) {
  vif &= 0x7F;
  if (vif < 0x20 || (vif >= 0x28 && vif < 0x58)) // energy, volume, mass, power, flows: 8 exponents
    return vif & 0x78;
  if (vif < 0x28 || (vif >= 0x58 && vif < 0x6C)) // times and temperatures: 4 exponents
    return vif & 0x7C;
  if (vif == 0x6C || vif == 0x6D) // date, date and time
    return 0x6C;
  return vif;
}

bool ParseRecords(QByteArrayView bytes, QList<SentRecord> *records) {
  // Data length by data field; 0x08 (selection) has no data, and -1 marks 0x0D, whose length is
  // variable, and 0x0F.
  static const int lengths[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, -1};
  qsizetype i = 0;
  const qsizetype n = bytes.size();
  while (i < n) {
    const uint8_t dif = uint8_t(bytes[i++]);
    if (dif == 0x2F)
      continue; // filler
    // Manufacturer data ends the parse successfully; the records before it are kept.
    if ((dif & 0x0F) == 0x0F)
      return true; // manufacturer-specific data to the end
    SentRecord r;
    r.DataField = dif & 0x0F;
    r.Place.Function = (dif >> 4) & 3;
    // At most 10 DIFEs: 41 storage bits, 20 tariff bits, 10 subunit bits.
    int64_t storage = (dif >> 6) & 1, tariff = 0, subunit = 0;
    int dives = 0;
    uint8_t prev = dif;
    // DIFE number d carries storage bits from 4d + 1 on, tariff bits from 2d and the subunit bit
    // d. Example: 0xC4 0x12 gives storage 5 and tariff 1.
    while (prev & 0x80) {
      if (i >= n || dives >= 10)
        return false;
      prev = uint8_t(bytes[i++]);
      storage |= int64_t(prev & 0x0F) << (4 * dives + 1);
      tariff |= int64_t((prev >> 4) & 3) << (2 * dives);
      subunit |= int64_t((prev >> 6) & 1) << dives;
      ++dives;
    }
    if (i >= n)
      return false;
    r.Vif.append(bytes[i]);
    prev = uint8_t(bytes[i++]);
    int vifes = 0;
    while (prev & 0x80) {
      if (i >= n || vifes >= 10)
        return false;
      prev = uint8_t(bytes[i++]);
      r.Vif.append(char(prev));
      ++vifes;
    }
    const int len = lengths[r.DataField];
    // On any false return, records already parsed have been appended to *records.
    if (len < 0 || i + len > n)
      return false;
    r.Data = bytes.sliced(i, len).toByteArray();
    i += len;
    // A number too large for the place is kept as "none of ours" (INT32_MAX).
    auto clampInt = [](int64_t v) { return int(std::min<int64_t>(v, INT32_MAX)); };
    r.Place.Storage = clampInt(storage);
    r.Place.Tariff = clampInt(tariff);
    r.Place.Subunit = clampInt(subunit);
    if (r.DataField == 0x08) {
      // Selection: a field whose every given bit is set means "any" (-1).
      auto all = [](int64_t v, int bits) { return bits > 0 && v == (int64_t(1) << bits) - 1; };
      if (all(storage, 1 + 4 * dives))
        r.Place.Storage = -1;
      if (all(tariff, 2 * dives))
        r.Place.Tariff = -1;
      if (all(subunit, dives))
        r.Place.Subunit = -1;
    }
    records->append(r);
  }
  return true;
}

} // namespace telegram
