#pragma once
// Building blocks of the meter's RSP_UD telegrams (EN 13757-3 variable data structure): data
// records with their DIF/DIFE headers, and the reading of selection records sent by a master.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

#include <cstdint>

// Where a record sits: storage number, tariff, subunit and function field (0 instantaneous,
// 1 maximum, 2 minimum, 3 value during error).
struct RecordPlace {
  int Storage = 0;
  int Tariff = 0;
  int Subunit = 0;
  int Function = 0;
};

namespace telegram {
// Data-field codes.
constexpr uint8_t Int8 = 0x01;
constexpr uint8_t Int32 = 0x04;
constexpr uint8_t Real32 = 0x05;
constexpr uint8_t Bcd8 = 0x0C;

// DIF and as many DIFEs as `place` needs (none for storage 0/1, tariff 0, subunit 0).
QByteArray Header(uint8_t dataField, const RecordPlace &place);
QByteArray Int8Record(const RecordPlace &place, QByteArrayView vif, uint8_t value);
QByteArray Int32Record(const RecordPlace &place, QByteArrayView vif, int32_t value);
QByteArray RealRecord(const RecordPlace &place, QByteArrayView vif, float value);
// Packed BCD of 8 digits; `value` modulo 10^8.
QByteArray Bcd8Record(const RecordPlace &place, QByteArrayView vif, uint64_t value);
// Date and time type F (VIF 0x6D).
QByteArray DateTimeRecord(const RecordPlace &place, const QDateTime &dt);
// The 12 bytes after CI 0x72: identification number (BCD), manufacturer, version, medium, access
// number, status, signature 0.
QByteArray FixedHeader(uint32_t idBcd, uint16_t manufacturer, uint8_t version, uint8_t medium, uint8_t access,
                       uint8_t status);

// One selection record as a master sends it in a data send (data field 8, "selection for
// readout"): a field whose bits are all set in every DIFE given means "any".
struct TelegramSelection {
  int Storage = -1; // -1: any
  int Tariff = -1;
  int Subunit = -1;
  int Function = 0;
  QByteArray Vif; // 0x7E: any VIF
  // The VIF selects a quantity, not its resolution: a selection of power in W (2B) takes the
  // meter's power in kW (2E), as the meter answers in its own units.
  bool Matches(const RecordPlace &place, QByteArrayView vif) const;
  // The quantity a primary VIF names, without its exponent bits.
  static int Quantity(uint8_t vif);
};

// A decoded record of a data send.
struct SentRecord {
  uint8_t DataField = 0;
  RecordPlace Place;
  QByteArray Vif; // VIF and VIFEs
  QByteArray Data;
};

// Splits the records of a data send. False when the bytes do not parse as whole records
// (a data length that runs past the end, a header without VIF, a variable-length field).
bool ParseRecords(QByteArrayView bytes, QList<SentRecord> *records);
} // namespace telegram
