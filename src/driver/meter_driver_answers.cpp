// The meter driver's steps after completed answers, and the configuration actions.
#include "driver/meter_driver.h"

#include "core/host.h"
#include "core/log.h"
#include "data/telegram_decoder.h"
#include "driver/driver_support.h"
#include "driver/meter_driver_internal.h"
#include "image/meter_models.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

using namespace meter_driver_internal;

namespace {

// A step that cannot go on; the chain ends with its message.
struct ChainError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace

// A step runs only when every condition bit set in its When mask holds: OnlyZ8 needs the Z8 device
// type, OnlyCurrentLayout excludes the PLV06 model, OnlyOlderLayout requires it, and OnlyWithRadio
// needs RFExists in the image. A step with no bits set always applies. The image flags come from
// earlier answers, so the choice is made when the previous step completes, not when the chain
// starts.
bool MeterDriver::StepApplies(const ChainStep &step) const {
  if ((step.When & OnlyZ8) && FDeviceType != dvt_Z8)
    return false;
  if ((step.When & OnlyCurrentLayout) && Image->DEVICE_MODELS == modelPLV06)
    return false;
  if ((step.When & OnlyOlderLayout) && Image->DEVICE_MODELS != modelPLV06)
    return false;
  if ((step.When & OnlyWithRadio) && !Image->RFExists)
    return false;
  return true;
}

// A Follow row names its successor directly. A Chain row is looked up in the read chain, then in
// the write chain, and the first later step whose conditions hold is returned. Any other row, a
// command at the end of its chain, or one found in neither chain yields None.
Command MeterDriver::FollowerOf(Command command) const {
  const CommandRow &row = CommandRowOf(command);
  if (row.Then == After::Follow)
    return row.Next;
  if (row.Then != After::Chain)
    return Command::None;
  // The generic lambda walks either chain array. Example: in a chain A, B, C where B does not
  // apply, the walk from A skips B and returns C.
  auto walk = [&](const auto &chain) {
    const auto *it = std::find_if(std::begin(chain), std::end(chain),
                                  [command](const ChainStep &s) { return s.Id == command; });
    if (it == std::end(chain))
      return Command::None;
    for (++it; it != std::end(chain); ++it)
      if (StepApplies(*it))
        return it->Id;
    return Command::None;
  };
  const Command next = walk(kReadChain);
  // A read-chain command with no applicable follower also falls through to the write-chain walk,
  // which finds it only if it appears there too.
  return next != Command::None ? next : walk(kWriteChain);
}

// Each completion handler that leaves the chain running comes here. The command rows alone then
// decide what is sent next, and None closes the chain as completed.
void MeterDriver::Proceed() {
  const Command next = FollowerOf(FCommand);
  if (next == Command::None)
    EndChain(ChainEnd::Completed);
  else
    Next(next);
}

void MeterDriver::ReadCompleted() {
  ConfigurationImage &im = *Image;
  // The answer is copied into the image block this command fills. The copy is limited to the
  // smaller of the answer size and the block's span, so a longer answer cannot run past the block.
  // Commands with no block get a null pointer and skip the copy.
  if (uint8_t *block = ImageBlock(FCommand))
    std::memcpy(block, TempValue,
                std::min<size_t>(MemComm.MemSize, ImageSpanOf(CommandRowOf(FCommand).Block).Size));
  switch (FCommand) {
  case Command::ReadDeviceModel: {
    const QString model = ModelFieldText(TempValue, int(MemComm.MemSize));
    FillText(QStringLiteral("\rDevice type \"%1\"").arg(model));
    std::memset(im.DeviceName, 0, sizeof im.DeviceName);
    // DeviceName is zeroed first and the name is cut one byte short of the array, so its last byte
    // stays zero whatever the meter sent.
    const QByteArray cut = model.toLatin1().left(int(sizeof im.DeviceName) - 1);
    std::memcpy(im.DeviceName, cut.constData(), size_t(cut.size()));
    const MeterModelRow *known = ModelNamed(model.toLatin1());
    // Stopping here without Proceed keeps every later read from running against an image whose
    // model layout is unknown.
    if (!known) {
      Tell(MessageKind::Error, QStringLiteral("Unknown device model"));
      EndChain(ChainEnd::UnknownModel, QStringLiteral("Unknown device model"));
      return;
    }
    im.DEVICE_MODELS = known->Model;
    // The rest of the read follows the model found; the front end decides what to switch.
    FDeviceType = known->Type == dvt_Z8 ? dvt_Z8 : dvt_Z7;
    FResult.ModelFound = int(FDeviceType);
    break;
  }
  case Command::ReadBuildTime: {
    // The first byte is a character count. It is capped at the answer size minus one, then at nine
    // characters. Example: count 12 in an 11-byte answer gives n = 10, and nine characters are
    // read.
    const int n = std::min<int>(TempValue[0], int(MemComm.MemSize) - 1);
    const QString digits = MeterText(TempValue + 1, std::min(n, 9));
    std::memset(im.BuildTime, 0, sizeof im.BuildTime);
    const QByteArray bytes = digits.toLatin1();
    // BuildTime receives the digits even when they do not parse. iBuildTime changes only on a
    // successful parse, so otherwise it keeps its earlier value.
    std::memcpy(im.BuildTime, bytes.constData(), size_t(bytes.size()));
    bool ok = false;
    const uint32_t value = digits.toUInt(&ok);
    if (ok) {
      iBuildTime = value;
      FillText(QStringLiteral("\rDevice build time %1").arg(digits));
    } else {
      FillText(QStringLiteral("\rBad device build time"));
    }
    break;
  }
  case Command::ReadMenuSelections:
    // The image is marked as holding data before the optional refresh callback receives it.
    im.DataExists = 1;
    if (OnRefreshDeviceMenu)
      OnRefreshDeviceMenu(Image);
    break;
  case Command::ReadRadioFrequency:
    im.RFExists = 1;
    break;
  case Command::ReadTestMode:
    Test_Mode = TempValue[0];
    break;
  case Command::ReadBatteryTime:
    // U32 copies four bytes in host byte order, so the answer needs no alignment.
    Battery_on_time = U32(TempValue);
    break;
  case Command::ReadJumperState:
    Jumper_State = TempValue[0];
    break;
  case Command::ReadOpticalCredits:
    // The credit counters are passed to ShowCredits as indexes 0 to 3, in the order optical, M-Bus
    // 1, M-Bus 2, radio.
    Host().ShowCredits(0, U32(TempValue));
    break;
  case Command::ReadMBus1Credits:
    Host().ShowCredits(1, U32(TempValue));
    break;
  case Command::ReadMBus2Credits:
    Host().ShowCredits(2, U32(TempValue));
    break;
  case Command::ReadRfCredits:
    Host().ShowCredits(3, U32(TempValue));
    break;
  case Command::ReadRadioActivation:
    Host().ShowRadioStatus(TempValue[0] != 0);
    break;
  case Command::CheckDeviceType: {
    // The write puts the configuration's INFOA, model field included, into the meter: a meter of
    // another model, or of a model this program does not know, gets nothing.
    const QString meter = ModelFieldText(TempValue, int(MemComm.MemSize));
    const QString configuration = ConfigurationModelName(im, FDeviceType);
    const bool known = ModelNamed(meter.toLatin1()) != nullptr;
    const QString wanted = configuration.isEmpty() ? QStringLiteral("(unknown)") : '"' + configuration + '"';
    FillText(QStringLiteral("\rDevice type \"%1\"").arg(meter));
    // The write starts only when the meter's model is known and its text equals the
    // configuration's model name. StoreConfigurationAction starts the next command itself, so
    // Proceed is skipped. A known but different model ends the chain as Refused, and an unknown
    // one ends it as UnknownModel.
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
    Tell(MessageKind::Error, text);
    EndChain(known ? ChainEnd::Refused : ChainEnd::UnknownModel, text);
    return;
  }
  default:
    // Other commands go to the service handlers. A true result means the handler has already
    // decided how the chain continues.
    if (ServiceReadCompleted())
      return;
    break;
  }
  Proceed();
}

void MeterDriver::WriteCompleted() {
  switch (FCommand) {
  case Command::WriteMenuSelections:
    // Only the menu write has its own step here. Every other write goes to the service handler,
    // and all writes then continue through Proceed.
    Host().MenuWritten();
    break;
  default:
    ServiceWriteCompleted();
    break;
  }
  Proceed();
}

void MeterDriver::Acknowledged() {
  // A true result means the service handler has already taken over the continuation.
  if (ServiceAcknowledged())
    return;
  // Everything else goes on as its row says; a command with no follower ends the chain (an 0xE5
  // to the current-data request: nothing to show).
  Proceed();
}

void MeterDriver::DataReceived() {
  const QByteArray &frame = FRspUd;
  // With the long-frame header at bytes 0 to 3, C is at 4, A at 5, CI at 6 and the identification
  // number from 7. A frame shorter than 11 bytes cannot hold these fields.
  if (frame.size() < 11)
    throw ChainError("Bad data telegram");
  const auto *f = reinterpret_cast<const uint8_t *>(frame.constData());
  switch (FCommand) {
  case Command::ReadCurrentTelegram: {
    // The fabrication number is taken from the image's INFOA. The identification number and the
    // primary address are taken from the telegram itself.
    FabricationNumber = uint32_t(mbus::BcdToInt64(Image->MODEL.INFOA._DEVICE_FAB_NUMBR, 4));
    RecID = uint32_t(BcdIdFromBytes(f + 7));
    RecMBusA = f[5];
    Host().ShowMeterNumbers(FabricationNumber, RecID, RecMBusA);
    DecodeTelegram(frame, 0, [](const DecodedTelegram &r) { Host().ShowCurrentData(r); });
    // The current-data request closes the read through EndOfRead instead of Proceed.
    EndOfRead();
    return;
  }
  default:
    // A command that no service handler takes ends the chain as completed.
    if (!ServiceDataReceived(frame))
      EndChain(ChainEnd::Completed);
    return;
  }
}

void MeterDriver::EndOfRead() {
  const bool quiet = FOptions.QuietBlockChecks;
  // The chain's end is reported after the checks and refreshes below.
  const bool running = FChainRunning;
  // StartCommand(None) runs while FChainRunning reads false. Restoring the flag afterwards leaves
  // FinishChain as the single place that closes the chain.
  FChainRunning = false;
  StartCommand(Command::None);
  FChainRunning = running;
  ConfigurationImage &im = *Image;
  // The two diagnostic dumps keep their Lithuanian file names: "Testas tik nuskaicius" is "test,
  // just read", "... paskaiciavus CRC" "... after computing the CRCs".
  if (Host().AdvancedMode())
    WriteImageCsv(DriverDataFolder() + "Testas tik nuskaicius.csv", im);
  // PLV06 images get the older-layout checks, which always report. Other models are checked only
  // when ModelOfImageByte recognises the model byte, and QuietBlockChecks silences only that
  // check's messages.
  if (im.DEVICE_MODELS == modelPLV06)
    CheckOldModelBlocks(im, &FResult.Messages);
  else if (ModelOfImageByte(im.DEVICE_MODELS))
    CheckCurrentModelBlocks(im, quiet ? nullptr : &FResult.Messages);
  // The quiet option lasts for a single read.
  FOptions.QuietBlockChecks = false;
  if (Host().AdvancedMode())
    WriteImageCsv(DriverDataFolder() + "Testas tik nuskaicius paskaiciavus CRC.csv", im);
  ShowDeviceMode();
  Host().UserConfig();
  if (OnRefreshDeviceConfiguration)
    OnRefreshDeviceConfiguration(Image);
  FinishChain(ChainEnd::Completed, QString());
}

// Only slots 0 to 4 are filled. The list is cleared first, so a new decode replaces the old
// records. The count is clamped to 0 to kMaxFullRecords, and entries with an empty DIF are
// skipped.
void MeterDriver::ListTelegramRecords(const DecodedTelegram &DR, int ArrIndex) {
  if (ArrIndex < 0 || ArrIndex > 4)
    return;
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
}

// Each slot must hold a long frame whose two L bytes agree and whose full size, L + 6, fits the
// slot. Example: L = 0x1F gives a 37-byte frame. The slot number is passed as the tag, so the
// callback fills Descriptions[slot]. A decode result other than zero empties that slot's list.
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
        [this](QObject *, const DecodedTelegram &record, int tag) {
          ListTelegramRecords(record, tag);
          return uint8_t(0);
        },
        this);
    if (result != 0)
      Descriptions[slot].clear();
  }
}

// The checks run in priority order: jumper bit 0x20 gives 6, bit 0x02 gives 5, bit 0x04 gives 4.
// Any other non-zero jumper value shows nothing. With jumper 0, test-mode bits 0x60 give 3, the
// transport menu word 0x8001 gives 2, and anything else gives 1. Example: jumper 0x22 gives 6.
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
  // The image is cleared before the chain starts at InitLink. Shown values are blanked only if the
  // start succeeded, while device mode 0 is shown either way.
  Host().PrepareConfigurationRead();
  ClearConfigImage(*drv.Image);
  const bool ok = drv.StartCommand(Command::InitLink);
  if (ok)
    Host().BlankShownValues();
  Host().ShowDeviceMode(0);
  return ok;
}

bool WriteConfigurationAction(MeterDriver &drv) {
  Host().PrepareConfigurationWrite();
  if (Host().AdvancedMode())
    WriteImageCsv(DriverDataFolder() + "Pries rasant.csv", *drv.Image);
  // The write itself is started later by StoreConfigurationAction. CheckDeviceType's completion
  // calls it only when the meter's model matches the configuration.
  return drv.StartCommand(Command::CheckMeterBeforeWrite, Command::CheckMeterBeforeWrite);
}

// Before writing, a W-MBus telegram change needs a Yes from the user, and declining clears that
// setting. The blocks are then checked with no messages. In advanced mode, the dump file is named
// after the fabrication number's four bytes as eight uppercase hex digits: bytes 78 56 34 12 on a
// little-endian host give "12345678".
bool StoreConfigurationAction(MeterDriver &drv) {
  ConfigurationImage &im = *drv.Image;
  if (Host().WMBusTelegramConfig()) {
    const int answer =
        Host().Ask(MessageKind::Confirmation,
                          QStringLiteral("Really change\rW-MBus telegram parameters?\r"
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
    CheckOldModelBlocks(im, nullptr);
  else
    CheckCurrentModelBlocks(im, nullptr);
  const bool ok = drv.StartCommand(Command::InitWriteConfiguration);
  // A failed start with no chain running returns false without closing a chain.
  if (!ok && drv.ChainRunning()) {
    // Started from the write's model check: that chain ends here, telling why.
    const QString text = CantOpenPortText(drv.Port(), drv.LastOpenFailure());
    drv.Tell(MessageKind::Confirmation, text);
    drv.EndChain(ChainEnd::PortError, text);
  }
  return ok;
}
