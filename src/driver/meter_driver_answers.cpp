// The meter driver's steps after completed answers, and the configuration actions.
#include "driver/meter_driver.h"

#include "core/host.h"
#include "core/log.h"
#include "data/telegram_decoder.h"
#include "driver/driver_support.h"
#include "driver/meter_driver_internal.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace meter_driver_internal;

namespace {

// A step that cannot go on; the chain ends with its message.
struct ChainError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace

void MeterDriver::ReadCompleted() {
  ConfigurationImage &im = *Image;
  auto toImage = [&](Command c) {
    uint8_t *block = ImageBlock(c);
    if (!block)
      throw ChainError("no image block for the command");
    std::memcpy(block, TempValue, MemComm.MemSize);
  };
  switch (FCommand) {
  case Command::ReadDeviceModel: {
    const QString model = ModelFieldText(TempValue, int(MemComm.MemSize));
    FillText(QStringLiteral("\rDevice type \"%1\"").arg(model));
    std::memset(im.DeviceName, 0, sizeof im.DeviceName);
    const QByteArray cut = model.toLatin1().left(int(sizeof im.DeviceName) - 1);
    std::memcpy(im.DeviceName, cut.constData(), size_t(cut.size()));
    int type = -1;
    if (model == QLatin1String(kModelNameZ7)) {
      im.DEVICE_MODELS = modelKUVRA;
      type = dvt_Z7;
    } else if (model == QLatin1String(kModelNameZ8)) {
      im.DEVICE_MODELS = modelZ8;
      type = dvt_Z8;
    }
    if (type < 0) {
      EndChain(ChainEnd::UnknownModel, QStringLiteral("Unknown device model"));
      Host().MessageBox(MessageKind::Error, QStringLiteral("Unknown device model"), mbOK);
      return;
    }
    if (ReadDeviceTypeSetting() != type) {
      Host().SwitchDeviceType(type);
      WriteDeviceTypeSetting(type);
    }
    CurrentDeviceType = MeterType(ReadDeviceTypeSetting());
    Next(Command::ReadBuildTime);
    return;
  }
  case Command::ReadBuildTime: {
    const int n = std::min<int>(TempValue[0], int(MemComm.MemSize) - 1);
    const QString digits = MeterText(TempValue + 1, std::min(n, 9));
    std::memset(im.BuildTime, 0, sizeof im.BuildTime);
    const QByteArray bytes = digits.toLatin1();
    std::memcpy(im.BuildTime, bytes.constData(), size_t(bytes.size()));
    bool ok = false;
    const uint32_t value = digits.toUInt(&ok);
    if (ok) {
      iBuildTime = value;
      FillText(QStringLiteral("\rDevice build time %1").arg(digits));
    } else {
      FillText(QStringLiteral("\rBad device build time"));
    }
    Next(Command::ReadTemperatureCalibration);
    return;
  }
  case Command::ReadTemperatureCalibration:
    toImage(FCommand);
    Next(Command::ReadFlowCalibration);
    return;
  case Command::ReadFlowCalibration:
    toImage(FCommand);
    Next(CurrentDeviceType == dvt_Z8 ? Command::ReadZ8FlowCalibration : Command::ReadUserConfig);
    return;
  case Command::ReadZ8FlowCalibration:
    toImage(FCommand);
    Next(Command::ReadUserConfig);
    return;
  case Command::ReadUserConfig:
    toImage(FCommand);
    Next(Command::ReadInfoA);
    return;
  case Command::ReadInfoA:
    toImage(FCommand);
    Next(Command::ReadInfoB);
    return;
  case Command::ReadInfoB:
    toImage(FCommand);
    Next(Command::ReadMenuSelections);
    return;
  case Command::ReadMenuSelections:
    toImage(FCommand);
    im.DataExists = 1;
    if (OnRefreshDeviceMenu)
      OnRefreshDeviceMenu(Image);
    Next(Command::ReadCorrectionTimes);
    return;
  case Command::ReadCorrectionTimes:
    im.CorrectionTime1 = U32(TempValue);
    im.CorrectionTime2 = U32(TempValue + 4);
    im.CorrectionTime3 = U32(TempValue + 8);
    Next(Command::ReadRadioConfig);
    return;
  case Command::ReadRadioConfig:
    toImage(FCommand);
    Next(Command::ReadRadioVifDif);
    return;
  case Command::ReadRadioVifDif:
    toImage(FCommand);
    Next(Command::ReadRadioMeterVifDif);
    return;
  case Command::ReadRadioMeterVifDif:
    toImage(FCommand);
    Next(Command::ReadRadioFrequency);
    return;
  case Command::ReadRadioFrequency:
    toImage(FCommand);
    im.RFExists = 1;
    Next(Command::ReadTestMode);
    return;
  case Command::ReadTestMode:
    Test_Mode = TempValue[0];
    Next(Command::ReadBatteryTime);
    return;
  case Command::ReadBatteryTime:
    Battery_on_time = U32(TempValue);
    Next(Command::ReadJumperState);
    return;
  case Command::ReadJumperState:
    Jumper_State = TempValue[0];
    Next(Command::ReadOpticalCredits);
    return;
  case Command::ReadOpticalCredits:
    Host().ShowCredits(0, U32(TempValue));
    Next(Command::ReadMBus1Credits);
    return;
  case Command::ReadMBus1Credits:
    Host().ShowCredits(1, U32(TempValue));
    Next(Command::ReadMBus2Credits);
    return;
  case Command::ReadMBus2Credits:
    Host().ShowCredits(2, U32(TempValue));
    Next(Command::ReadRfCredits);
    return;
  case Command::ReadRfCredits:
    Host().ShowCredits(3, U32(TempValue));
    Next(Command::ReadRadioActivation);
    return;
  case Command::ReadRadioActivation:
    Host().ShowRadioStatus(TempValue[0] != 0);
    Next(Command::SelectCurrentTelegram);
    return;
  case Command::CheckMeterBeforeWrite:
    // The meter answers: its model is checked before anything is written.
    Next(Command::CheckDeviceType);
    return;
  case Command::CheckDeviceType: {
    // The write puts the configuration's INFOA, model field included, into the meter: a meter of
    // another model, or of a model this program does not know, gets nothing.
    const QString meter = ModelFieldText(TempValue, int(MemComm.MemSize));
    const QString configuration = ConfigurationModelName(im, CurrentDeviceType);
    const bool known = meter == QLatin1String(kModelNameZ7) || meter == QLatin1String(kModelNameZ8);
    const QString wanted = configuration.isEmpty() ? QStringLiteral("(unknown)") : '"' + configuration + '"';
    FillText(QStringLiteral("\rDevice type \"%1\"").arg(meter));
    if (known && meter == configuration) {
      StoreConfigurationAction(*this);
      return;
    }
    const QString text =
        known ? QStringLiteral(
                    "Device model \"%1\" does not match the configuration's model %2.\rNothing written.")
                    .arg(meter, wanted)
              : QStringLiteral("Unknown device model \"%1\", the configuration is for %2.\rNothing written.")
                    .arg(meter, wanted);
    EndChain(known ? ChainEnd::Refused : ChainEnd::UnknownModel, text);
    Host().MessageBox(MessageKind::Error, text, mbOK);
    return;
  }
  default:
    if (!ServiceReadCompleted())
      EndChain(ChainEnd::Completed);
    return;
  }
}

void MeterDriver::WriteCompleted() {
  const bool z8 = CurrentDeviceType == dvt_Z8;
  // Radio blocks go out only when a read brought them: zeros would wipe the meter's radio.
  const Command radioOrEnd = Image->RFExists ? Command::WriteRadioConfig : Command::None;
  switch (FCommand) {
  case Command::WriteTemperatureCalibration:
    Next(Command::WriteFlowCalibration);
    return;
  case Command::WriteFlowCalibration:
    Next(z8 ? Command::WriteZ8FlowCalibration : Command::WriteUserConfig);
    return;
  case Command::WriteZ8FlowCalibration:
    Next(Command::WriteUserConfig);
    return;
  case Command::WriteUserConfig:
    Next(Command::WriteInfoA);
    return;
  case Command::WriteInfoA:
    Next(Command::WriteInfoB);
    return;
  case Command::WriteInfoB:
    Next(Command::WriteMenuSelections);
    return;
  case Command::WriteMenuSelections:
    Host().MenuWritten();
    if (radioOrEnd == Command::None)
      EndChain(ChainEnd::Completed);
    else
      Next(radioOrEnd);
    return;
  case Command::WriteMeterSettings1:
    Next(Command::WriteMeterSettings2);
    return;
  case Command::WriteMeterSettings2:
    Next(Command::WriteFlowCoefficients);
    return;
  case Command::WriteFlowCoefficients:
    Next(Command::WriteTemperatureCoefficients);
    return;
  case Command::WriteTemperatureCoefficients:
    if (radioOrEnd == Command::None)
      EndChain(ChainEnd::Completed);
    else
      Next(radioOrEnd);
    return;
  case Command::WriteRadioConfig:
    Next(Command::WriteRadioVifDif);
    return;
  case Command::WriteRadioVifDif:
    Next(Command::WriteRadioMeterVifDif);
    return;
  default:
    if (!ServiceWriteCompleted())
      EndChain(ChainEnd::Completed);
    return;
  }
}

void MeterDriver::Acknowledged() {
  switch (FCommand) {
  case Command::InitLink:
    Next(Command::ResetApplication);
    return;
  case Command::ResetApplication:
    Next(Command::ReadDeviceModel);
    return;
  case Command::SelectCurrentTelegram:
    Next(Command::ReadCurrentTelegram);
    return;
  case Command::InitWriteConfiguration:
    Next(Command::WriteConfiguration);
    return;
  case Command::WriteConfiguration:
    Next(Image->DEVICE_MODELS == modelPLV06 ? Command::WriteMeterSettings1
                                            : Command::WriteTemperatureCalibration);
    return;
  case Command::ResetIntegratorsAndArchive:
    Next(Command::SelectCurrentTelegram);
    return;
  default:
    if (ServiceAcknowledged())
      return;
    // 0xE5 to the current-data request: nothing to show, the chain ends at once.
    EndChain(ChainEnd::Completed);
    return;
  }
}

void MeterDriver::DataReceived() {
  const QByteArray &frame = FRspUd;
  if (frame.size() < 11)
    throw ChainError("Bad data telegram");
  const auto *f = reinterpret_cast<const uint8_t *>(frame.constData());
  switch (FCommand) {
  case Command::ReadCurrentTelegram: {
    FabricationNumber = uint32_t(mbus::BcdToInt64(Image->MODEL.INFOA._DEVICE_FAB_NUMBR, 4));
    RecID = uint32_t(BcdIdFromBytes(f + 7));
    RecMBusA = f[5];
    Host().ShowMeterNumbers(FabricationNumber, RecID, RecMBusA);
    DecodeTelegram(frame, 0, [](const DecodedTelegram &r) { Host().ShowCurrentData(r); });
    EndOfRead();
    return;
  }
  default:
    if (!ServiceDataReceived(frame))
      EndChain(ChainEnd::Completed);
    return;
  }
}

void MeterDriver::EndOfRead() {
  const bool quiet = NotCheckCRC;
  // The chain's end is reported after the checks and refreshes below.
  const bool running = FChainRunning;
  FChainRunning = false;
  StartCommand(Command::None);
  FChainRunning = running;
  ConfigurationImage &im = *Image;
  // The two diagnostic dumps keep their Lithuanian file names: "Testas tik nuskaicius" is "test,
  // just read", "... paskaiciavus CRC" "... after computing the CRCs".
  if (Host().AdvancedMode())
    WriteImageCsv(DriverDataFolder() + "Testas tik nuskaicius.csv", im);
  if (im.DEVICE_MODELS == modelPLV06)
    CheckOldModelBlocks(im, true);
  else if (im.DEVICE_MODELS == modelKUVRA || im.DEVICE_MODELS == modelZ8)
    CheckCurrentModelBlocks(im, !quiet);
  NotCheckCRC = false;
  if (Host().AdvancedMode())
    WriteImageCsv(DriverDataFolder() + "Testas tik nuskaicius paskaiciavus CRC.csv", im);
  ShowDeviceMode();
  Host().UserConfig();
  if (OnRefreshDeviceConfiguration)
    OnRefreshDeviceConfiguration(Image);
  FinishChain(ChainEnd::Completed, QString());
}

uint8_t MeterDriver::ReceivedData(const DecodedTelegram &DR, int ArrIndex) {
  if (ArrIndex < 0 || ArrIndex > 4)
    return 0;
  MBusDescriptionArray &list = Descriptions[ArrIndex];
  list.clear();
  const int count = std::clamp<int>(DR.Count, 0, kMaxFullRecords);
  for (int k = 0; k < count; ++k) {
    const RecordValue &v = DR.xVal[size_t(k)];
    if (v.DIF.isEmpty())
      continue; // the device entry
    try {
      MBusDescription d;
      d.Name = DR.Rec[size_t(k)].Name;
      d.Units = v.ValUnit;
      d.Storage = v.ValStorage;
      d.Tariff = v.ValTariff;
      d.Func = v.ValFunc;
      d.VIF = v.VIF;
      d.VIFDIF = v.DIF;
      list.append(d);
    } catch (...) {
      // a record that cannot be copied is left out
    }
  }
  return 0;
}

void MeterDriver::ReceiveStoredTelegrams() {
  for (int slot = 0; slot < kStoredRecSlots; ++slot) {
    const uint8_t *frame = Image->StoredRecData[slot];
    const int length = frame[1];
    // The L field counts C, A, CI and the data; start, both L, start, checksum and stop add six.
    if (frame[0] != 0x68 || frame[3] != 0x68 || frame[2] != length || length < 3 ||
        length + 6 > kStoredRecSlotSize) {
      Descriptions[slot].clear();
      continue;
    }
    const uint8_t result = DecodeMBusData(
        QByteArrayView(frame, length + 6), length + 4, slot,
        [this](QObject *, const DecodedTelegram &record, int tag) { return ReceivedData(record, tag); }, this);
    if (result != 0)
      Descriptions[slot].clear();
  }
}

void MeterDriver::ShowDeviceMode() {
  const uint8_t j = Jumper_State;
  const uint16_t w = Image->MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG;
  int index = -1;
  if (j & 0x20)
    index = 6;
  else if (j & 0x02)
    index = 5;
  else if (j & 0x04)
    index = 4;
  else if (j == 0 && (Test_Mode & 0x60))
    index = 3;
  else if (j == 0 && w == 0x8001)
    index = 2;
  else if (j == 0)
    index = 1;
  if (index >= 0)
    Host().ShowDeviceMode(index);
}

// ---- Actions

bool ReadConfigurationAction(MeterDriver &drv) {
  Host().PrepareConfigurationRead();
  ClearConfigImage(*drv.Image);
  const bool ok = drv.StartCommand(Command::InitLink);
  if (ok)
    Host().BlankShownValues();
  else if (!drv.LastStartRefused())
    Host().MessageBox(MessageKind::Confirmation, CantOpenPortText(drv.Port(), drv.LastOpenFailure()), mbOK);
  Host().ShowDeviceMode(0);
  return ok;
}

bool WriteConfigurationAction(MeterDriver &drv) {
  Host().PrepareConfigurationWrite();
  if (Host().AdvancedMode())
    WriteImageCsv(DriverDataFolder() + "Pries rasant.csv", *drv.Image);
  const bool ok = drv.StartCommand(Command::CheckMeterBeforeWrite, Command::CheckMeterBeforeWrite);
  if (!ok && !drv.LastStartRefused())
    Host().MessageBox(MessageKind::Confirmation, CantOpenPortText(drv.Port(), drv.LastOpenFailure()), mbOK);
  return ok;
}

bool StoreConfigurationAction(MeterDriver &drv) {
  ConfigurationImage &im = *drv.Image;
  if (Host().WMBusTelegramConfig()) {
    const int answer = Host().MessageBox(
        MessageKind::Confirmation,
        QStringLiteral(
            "Really change\rW-MBus telegram parameters?\r"
            "After the change, the configuration buttons will not be active."),
        mbYes | mbNo, mbNo);
    if (answer != mbYes) {
      Host().SetWMBusTelegramConfig(false);
      // Every branch ends the chain: the port must not stay open after a declined write.
      drv.EndChain(ChainEnd::Cancelled, QStringLiteral("W-MBus telegram parameters not confirmed"));
      return false;
    }
  }
  Host().StoreRadioData();
  if (Host().AdvancedMode())
    WriteImageCsv(
        QStringLiteral("Configured %1.csv")
            .arg(
                QStringLiteral("%1").arg(U32(im.MODEL.INFOA._DEVICE_FAB_NUMBR), 8, 16, QChar('0')).toUpper()),
        im);
  if (im.DEVICE_MODELS == modelPLV06)
    CheckOldModelBlocks(im, false);
  else
    CheckCurrentModelBlocks(im, false);
  const bool ok = drv.StartCommand(Command::InitWriteConfiguration);
  if (!ok && !drv.LastStartRefused())
    Host().MessageBox(MessageKind::Confirmation, CantOpenPortText(drv.Port(), drv.LastOpenFailure()), mbOK);
  return ok;
}
