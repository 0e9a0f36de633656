#include "meterdevice.h"

#include "driver/mbusframe.h"

TMeterDevice::TMeterDevice(TMeterModel model, TClock &clock) : FModel(model), FClock(clock) {
  LoadDefaults();
}

QByteArray TMeterDevice::ModelName(TMeterModel model) {
  return model == TMeterModel::Z8 ? QByteArrayLiteral("8ZROKLEZ") : QByteArrayLiteral("7ZROKLEZ");
}

void TMeterDevice::LoadDefaults() {
  using namespace meteraddr;
  SetModelName(ModelName(FModel));
  // Build time: count byte, then the digits.
  const QByteArray build = QByteArrayLiteral("241105093");
  QByteArray buildField(10, '\0');
  buildField[0] = char(build.size());
  buildField.replace(1, build.size(), build);
  FMemory.Write(BuildTime, buildField);
  FMemory.SetByte(ModeByte, 0x00); // normal operation
  FMemory.SetByte(TestModeByte, 0x00);
  FMemory.SetLe32(BatteryTime, 2u * 365u * 24u * 3600u); // two years in service
  FMemory.SetLe32(CreditsOptical, 1000);
  FMemory.SetLe32(CreditsMBus1, 1000);
  FMemory.SetByte(RadioActivated, 0);
}

void TMeterDevice::SetModelName(const QByteArray &name) {
  // Model field: count byte, the name, zero padding to 11 bytes.
  const QByteArray n = name.left(10);
  QByteArray field(11, '\0');
  field[0] = char(n.size());
  field.replace(1, n.size(), n);
  FMemory.Write(meteraddr::Model, field);
}

TMeterDevice::TReply TMeterDevice::Ack() const {
  return {QByteArray(1, char(mbus::Ack)), 0};
}

QByteArray TMeterDevice::LongFrame(uint8_t c, uint8_t ci, QByteArrayView data) const {
  const qsizetype l = data.size() + 3;
  QByteArray f;
  f.append(char(mbus::LongStart)).append(char(l)).append(char(l)).append(char(mbus::LongStart));
  f.append(char(c)).append(char(FIdentity.Address)).append(char(ci)).append(data);
  int length = 0;
  MBusCheckSum(f, length, true);
  f.truncate(length);
  return f;
}

bool TMeterDevice::Addressed(uint8_t a) const {
  return a == FIdentity.Address || a == mbus::A_PointToPoint || a == mbus::A_Broadcast ||
         (a == mbus::A_Secondary && FSelected);
}

TMeterDevice::TReply TMeterDevice::Handle(QByteArrayView frame) {
  TReply reply;
  if (frame.size() == 5 && uint8_t(frame[0]) == mbus::ShortStart) {
    const uint8_t a = uint8_t(frame[2]);
    if (!Addressed(a))
      return {};
    reply = OnShort(uint8_t(frame[1]), a);
    if (a == mbus::A_Broadcast)
      reply = {};
    return reply;
  }
  if (frame.size() >= 9 && uint8_t(frame[0]) == mbus::LongStart) {
    const uint8_t c = uint8_t(frame[4]);
    const uint8_t a = uint8_t(frame[5]);
    const uint8_t ci = uint8_t(frame[6]);
    const QByteArrayView data = frame.sliced(7, frame.size() - 9);
    if (ci == mbus::CI_Select && a == mbus::A_Secondary)
      return OnSelect(data); // selection is decided by the number, not by the current selection
    if (!Addressed(a))
      return {};
    reply = OnLong(c, a, ci, data);
    if (a == mbus::A_Broadcast)
      reply = {};
  }
  return reply;
}

TMeterDevice::TReply TMeterDevice::OnShort(uint8_t c, uint8_t a) {
  if (c == mbus::C_SND_NKE) {
    if (a == mbus::A_Secondary)
      FSelected = false; // link reset to the selected meter ends the selection
    return Ack();
  }
  if ((c & 0xDF) == mbus::C_REQ_UD2)
    return Ack(); // nothing to send yet
  return {};
}

TMeterDevice::TReply TMeterDevice::OnLong(uint8_t c, uint8_t a, uint8_t ci, QByteArrayView data) {
  (void)c;
  (void)a;
  switch (ci) {
  case mbus::CI_ApplicationReset:
    if (data.size() > 1)
      return {};
    return Ack();
  case mbus::CI_DataSend:
    return Ack();
  case mbus::CI_ReadMemory:
    return OnReadMemory(data);
  case mbus::CI_WriteMemory:
    return OnWriteMemory(data);
  default:
    return {};
  }
}

TMeterDevice::TReply TMeterDevice::OnSelect(QByteArrayView data) {
  if (data.size() < 4)
    return {};
  // Identification number: each BCD digit of 0xF in the request is a wildcard.
  bool match = true;
  for (int i = 0; i < 4; ++i) {
    const uint8_t want = uint8_t(data[i]);
    const uint8_t have = uint8_t(FIdentity.IdBcd >> (8 * i));
    for (int shift : {0, 4}) {
      const uint8_t w = (want >> shift) & 0x0F;
      if (w != 0x0F && w != ((have >> shift) & 0x0F))
        match = false;
    }
  }
  // Manufacturer (0xFFFF), version (0xFF) and medium (0xFF) wildcards; missing fields match.
  if (data.size() >= 6) {
    const uint16_t man = uint16_t(uint8_t(data[4]) | (uint8_t(data[5]) << 8));
    if (man != 0xFFFF && man != FIdentity.Manufacturer)
      match = false;
  }
  if (data.size() >= 7 && uint8_t(data[6]) != 0xFF && uint8_t(data[6]) != FIdentity.Version)
    match = false;
  if (data.size() >= 8 && uint8_t(data[7]) != 0xFF && uint8_t(data[7]) != FIdentity.Medium)
    match = false;
  FSelected = match;
  return match ? Ack() : TReply{};
}

TMeterDevice::TReply TMeterDevice::OnReadMemory(QByteArrayView data) {
  // 0x0F, type, count, a0..a3
  if (data.size() != 7 || uint8_t(data[0]) != mbus::MemoryRequestTag)
    return {};
  const int count = uint8_t(data[2]);
  if (count + 4 > mbus::MaxL)
    return {};
  const uint32_t address = uint32_t(uint8_t(data[3])) | (uint32_t(uint8_t(data[4])) << 8) |
                           (uint32_t(uint8_t(data[5])) << 16) | (uint32_t(uint8_t(data[6])) << 24);
  QByteArray payload(1, char(mbus::MemoryRequestTag));
  payload.append(FMemory.Read(address, count));
  return {LongFrame(mbus::C_RSP_UD, mbus::CI_ReadMemory, payload), 0};
}

TMeterDevice::TReply TMeterDevice::OnWriteMemory(QByteArrayView data) {
  // 0x0F, type, a0..a3, data
  if (data.size() < 6 || uint8_t(data[0]) != mbus::MemoryRequestTag)
    return {};
  const uint32_t address = uint32_t(uint8_t(data[2])) | (uint32_t(uint8_t(data[3])) << 8) |
                           (uint32_t(uint8_t(data[4])) << 16) | (uint32_t(uint8_t(data[5])) << 24);
  FMemory.Write(address, data.sliced(6));
  return Ack();
}
