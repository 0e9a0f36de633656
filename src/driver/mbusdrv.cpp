/*
 * Drives a meter over an M-Bus serial line as chains of commands. StartCommand loads a command's
 * memory descriptor into the work area and PrepareCommand fills in its parameters. Each tick of
 * OnTimeOut parses what DoReceive collected, then builds and sends the next frame or repeats the
 * last one. An accepted answer goes through Complete to ReadCompleted, WriteCompleted,
 * Acknowledged or DataReceived, which start the next command with Next or end the chain. The read
 * chain fills the configuration image block by block and ends in EndOfRead; the write chain checks
 * the meter's model before writing the image, and FinishChain reports each chain's end once
 * through OnChainEnd.
 */
#include "driver/mbusdrv.h"

#include "core/host.h"
#include "core/log.h"
#include "data/mbusobject.h"
#include "driver/driver_support.h"
#include "link/port_list.h"

#include <QPointer>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The image blocks that memory commands move, with the sizes the command table gives them.
static_assert(sizeof(_TEMPCALIBRATION) == 88 && sizeof(_FLOWCALIBRATION) == 486);
// The sizes are fixed because whole blocks are copied byte for byte between the image and the
// meter's memory: ImageBlock hands out raw pointers, and ReadCompleted copies MemSize bytes into
// them.
static_assert(sizeof(_USER_CONFIG) == 26 && sizeof(_INFOA) == 128 && sizeof(_INFOB) == 24);
static_assert(sizeof(tMenuSelections) == 192 && sizeof(tRadioConfig) == 52);
static_assert(sizeof(tRadioVIFDIF) == 256 && sizeof(tRadioMeterVIFDIF) == 256);
static_assert(sizeof(_Z8_Qpapild_Koef) == 13 && sizeof(tSkaitiklioNustatimai1) == 40);
static_assert(sizeof(tSkaitiklioNustatimai2) == 128 && sizeof(tSrautoKalibrKoef_V7_5) == 486);
static_assert(sizeof(tTemperKoef) == 88);

// memcpy reads the four bytes from any alignment; they are taken in host byte order, with no
// conversion.
uint32_t U32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Text of `n` meter characters (cut at the first zero).
QString MeterText(const uint8_t *p, int n) {
  // Stops at `n` bytes or at the first zero byte, whichever comes first, so a field without a
  // terminator still gives at most `n` characters.
  int len = 0;
  while (len < n && p[len])
    ++len;
  return QString::fromLatin1(reinterpret_cast<const char *>(p), len);
}

// Log starts with a space because it is appended to the port line StartCommand has just written;
// Status goes to field 2 of the status bar.
struct TPreparation {
  const char *Log;
  const char *Status;
};

// Log line and status text of a command's start. Commands not named read device data.
TPreparation PreparationTexts(TKUVRA_Commands c) {
  // Several commands share a text: a select and its read, or a test mode and its locked form, show
  // the same step.
  switch (c) {
  case _KUVRA_Init:
    return {" Init comunication", "Init comunication"};
  case _KUVRA_Read_DeviceModel:
  case _KUVRA_CheckDeviceType:
    return {" Read device model", "Read device model"};
  case _KUVRA_Read_BuildTime:
    return {" Read program build time", "Read program build time"};
  case _KUVRAN_Read_TEMPCALIBRATION:
    return {" Read temperatures coefficients", "Read temperatures coefficients"};
  case _KUVRAN_Read_FLOWCALIBRATION:
    return {" Read flow coefficients", "Read flow coefficients"};
  case _KUVRAN_Read_Z8_FLOWCALIBRATION:
    return {" Read Z8 flow coefficients", "Read Z8 flow coefficients"};
  case _KUVRAN_Read_USER_CONFIG:
    return {" Read user coefficients", "Read user coefficients"};
  case _KUVRAN_Read_INFOA:
    return {" Read INFOA coefficients", "Read INFOA coefficients"};
  case _KUVRAN_Read_INFOB:
    return {" Read INFOB coefficients", "Read INFOB coefficients"};
  case _KUVRAN_Read_MenuSelects:
  case _KUVRAN_Read_MenuSelectsXXX:
    return {" Read menu settings", "Read menu settings"};
  case _KUVRAN_Read_CorrectioTime:
    return {" Read last correction times", "Read last correction times"};
  case _KUVRA_Select_HoursData:
  case _KUVRA_Read_HoursData:
    return {" Read hours data", "Read hours data"};
  case _KUVRA_Select_DaysData:
  case _KUVRA_Read_DaysData:
    return {" Read days data", "Read days data"};
  case _KUVRA_Select_MonthData:
  case _KUVRA_Read_MonthData:
    return {" Read month data", "Read month data"};
  case _KUVRA_Select_YearData:
  case _KUVRA_Read_YearData:
    return {" Read year data", "Read year data"};
  case _KUVRA_Read_RadioConfig:
    return {" Read radio configuration", "Read radio condiguration"};
  case _KUVRA_Read_RadioVIFDIF:
    return {" Read radio VIF/DIF configuration", "Read radio VIF/DIF configuration"};
  case _KUVRA_Read_RadioMeterVIFDIF:
    return {" Read radio and device VIF/DIF configuration", "Read radio and device VIF/DIF configuration"};
  case _KUVRA_Read_RadioFrequency:
    return {" Read radio friqency correction", "Read radio friqency correction"};
  case _KUVRA_Check_Manufacture_jumper2:
  case _KUVRA_Start_Install:
  case _KUVRA_CreditsOS:
  case _KUVRA_CreditsMBUS1:
  case _KUVRA_CreditsMBUS2:
  case _KUVRA_CreditsRF:
  case _KUVRA_RadioAtivated:
    return {" Read memory", "Read memory"};
  case _KUVRA_Init_Write_Konfiguracija:
  case _KUVRA_Write_Konfiguracija:
    return {" Write device configuration", "Write to device memory"};
  case _KUVRA_Write_SkaitiklioNustatimai01:
  case _KUVRA_Write_SkaitiklioNustatimai02:
    return {" Write device configuration", "Write device configuration"};
  case _KUVRA_Write_SrautoKoeficientai:
  case _KUVRAN_Write_FLOWCALIBRATION:
    return {" Write flow coefficients", "Write flow coefficients"};
  case _KUVRA_Write_TemperKoef:
  case _KUVRAN_Write_TEMPCALIBRATION:
    return {" Write temperatures coefficients", "Write temperatures coefficients"};
  case _KUVRAN_Write_Z8_FLOWCALIBRATION:
    return {" Write Z8 flow coefficients", "Write Z8 flow coefficients"};
  case _KUVRAN_Write_USER_CONFIG:
    return {" Write user coefficients", "Write user coefficients"};
  case _KUVRAN_Write_INFOA:
    return {" Write INFOA coefficients", "Write INFOA coefficients"};
  case _KUVRAN_Write_INFOB:
    return {" Write INFOB coefficients", "Write INFOB coefficients"};
  case _KUVRAN_Write_MenuSelects:
  case _KUVRAN_Write_MenuSelectsXXX:
    return {" Write menu settings", "Write menu settings"};
  case _KUVRA_Write_RadioConfig:
    return {" Write radio settings", "Write radio settings"};
  case _KUVRA_Write_RadioVIFDIF:
    return {" Write radio VIF/DIF settings", "Write radio VIF/DIF settings"};
  case _KUVRA_Write_RadioMeterVIFDIF:
    return {" Write radio and device VIF/DIF settings", "Write radio and device VIF/DIF settings"};
  // Service and data commands.
  case _KUVRA_InulintiIntegratorius1:
    return {" Reset counters", "Reset counters"};
  case _KUVRA_OFF_Transport:
    return {" OFF transport", "OFF transport"};
  case _KUVRA_OFF_SeviceMask:
    return {" Off service mode", "Off service mode"};
  case _KUVRA_Read_Test_Mode_State1:
  case _KUVRA_Read_Test_Mode_State2:
    return {" Read test state", "Read test state"};
  case _KUVRA_Set_Test_E_Mode:
  case _KUVRA_LOCKED_Test_E_Mode:
    return {" On E test", "On E test"};
  case _KUVRA_Set_Test_V_Mode:
  case _KUVRA_LOCKED_Test_V_Mode:
    return {" On V test", "On V test"};
  case _KUVRA_test_ON:
  case _KUVRA_test_Start_E_:
  case _KUVRA_LOCKED_test_ON:
    return {" On test", "On test"};
  case _KUVRA_test_OFF:
  case _KUVRA_LOCKED_test_OFF:
    return {" Off test", "Off test"};
  case _KUVRA_Read_UserData:
    return {" read memory range", "Read memory range"};
  case _KUVRA_Write_UserData:
    return {" Write memory range", "Write memory range"};
  case _KUVRA_SetDeviceID:
  case _KUVRA_SetMBusAddress:
  case _KUVRA_SetPulseValue1:
  case _KUVRA_SetPulseValue2:
  case _KUVRA_SetDateTime1:
  case _KUVRA_GetDateTime:
  case _KUVRA_GetPulsInput1:
  case _KUVRA_GetPulsInput2:
  case _KUVRA_OFF_ADJ_Mode:
    return {" Change settings", "Change settings"};
  default:
    return {" Read device data", "Read device data"};
  }
}

// The model name of an 11-byte model field as the meter answers it: a count byte, then the
// characters (cut at the first zero).
QString ModelFieldText(const uint8_t *field, int size) {
  // The count byte is clamped to the field: with size 11 and a count of 20, at most 10 characters
  // are taken, still cut at the first zero.
  return MeterText(field + 1, std::min<int>(field[0], size - 1));
}

// A step that cannot go on; the chain ends with its message.
struct TChainError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace

QString ConfigurationModelName(const tKUVRA_ConfigData &image, tDeviceType type) {
  // Gives the image's INFOA model name only when the image is of a current model and the name
  // equals the one expected for `type`. Otherwise it is empty, which CheckDeviceType shows as
  // "(unknown)" and never lets through.
  if (image.DEVICE_MODELS != modelKUVRA && image.DEVICE_MODELS != modelZ8)
    return QString();
  const QString field =
      ModelFieldText(image.MODEL.INFOA._DEV_MODEL, int(sizeof image.MODEL.INFOA._DEV_MODEL));
  return field == QLatin1String(type == dvt_Z8 ? kModelNameZ8 : kModelNameZ7) ? field : QString();
}
QString CantOpenPortText(const QString &port, OpenFailure failure) {
  // The texts use \r as the line break; any failure other than InUse and NoPermission gets the
  // generic hint.
  switch (failure) {
  case OpenFailure::InUse:
    return QStringLiteral("Can't open \"%1\" port.\rIt is in use by another program.").arg(port);
  case OpenFailure::NoPermission:
    return QStringLiteral("Can't open \"%1\" port.\rYou have no permission to use serial ports. Add your user to "
                          "the group \"dialout\":\r    sudo adduser $USER dialout\rthen log out and log in again.")
        .arg(port);
  default:
    return QStringLiteral("Can't open \"%1\" port.\rCheck parameters.").arg(port);
  }
}

TMBusDRV::TMBusDRV(QObject *owner, const QString &name, const ComPortConfig &conf, bool setEvents,
                   ClockSource &clock, const SerialLineFactory &lineFactory)
    : CommPort(owner, clock, lineFactory), Name(name) {
  // MemComm starts as the empty command's descriptor before ChangePortSettings applies the port
  // configuration and, with setEvents, wires the port callbacks.
  MemComm = CommandDescriptor(_KUVRA_None);
  ChangePortSettings(conf, setEvents);
}

TMBusDRV::~TMBusDRV() {
  // With FInternalClose set, closing the port does not report a cancelled chain. Clearing
  // OnChainEnd keeps any later FinishChain from calling back into an owner that is being
  // destroyed.
  FInternalClose = true;
  OnChainEnd = nullptr;
  SetActivated(false);
}

QString TMBusDRV::NameAndPort() const {
  return QStringLiteral("\"%1 - %2\"").arg(Name, Port());
}

void TMBusDRV::ChangePortSettings(const ComPortConfig &conf, bool setEvents) {
  // The port is closed while its settings change and is reopened only if it was open before;
  // FInternalClose keeps that close from cancelling a running chain.
  const bool wasOpen = Open();
  FInternalClose = true;
  SetActivated(false);
  FInternalClose = false;
  MBAddr = uint32_t(conf.MBusAddr);
  // A timeout below 1 is raised to 1, so the silence DoReceive waits for after each byte is never
  // zero.
  TimeToWait = uint32_t(std::max(conf.Timeout, 1));
  EndAtFrameEnd = conf.EndAtFrameEnd;
  SetPort(conf.COM);
  SetBaudRate(conf.Baudrate);
  SetStopBits(conf.StopBit);
  SetBits(conf.Bits);
  SetParity(conf.Parity);
  SetDTR(conf.DTR);
  SetRTS(conf.RTS);
  if (setEvents) {
    // DoReceive collects the answer bytes and the break event drives OnTimeOut, where every frame
    // is parsed and sent. The modem-line signals get handlers that do nothing.
    CommEvent = [this](CommPort *s, const uint8_t *b, int32_t n) { return DoReceive(s, b, n); };
    SetBreakEvent([this](CommPort *s) { OnTimeOut(s); });
    OnCTSSignal = OnDSRSignal = OnRingSignal = OnRLSDSignal = [](CommPort *, int32_t) {};
    OnPortLost = [this](CommPort *) { PortVanished(); };
  }
  SetActivated(wasOpen);
}

void TMBusDRV::SetActivated(bool value) {
  // When the port is already in the wanted state, nothing happens, not even the state reset below.
  if (value == Open())
    return;
  if (!value) {
    StopProgress();
    // Closed from outside (a Stop button) while a chain runs: that chain has ended.
    if (FChainRunning && !FInternalClose)
      FinishChain(TChainEnd::Cancelled, QString());
  }
  SetOpen(value);
  // A failed open only leaves a reason in the log: the port is in use, there is no permission, or
  // just the generic line.
  if (value && !Open()) {
    FillText(QStringLiteral("\rCOM connection %1 error").arg(NameAndPort()));
    if (PortInUse())
      FillText(QStringLiteral("\rThe port is in use by another program"));
    else if (LastOpenFailure() == OpenFailure::NoPermission)
      FillText(QStringLiteral("\rNo permission to open the port"));
  }
  FillStatusBar(2, QString());
  // Every real open or close starts a clean exchange: the first frame is a link installation, the
  // repeat budget is full, and no collected bytes, expectation or settling are left over.
  MBusSEQ = _cmInstallSlave;
  PakartojimuSkaicius = RepeatLimit;
  RepeatCount = 0;
  RecBuffer.Clear();
  DataSize = 0;
  FExpect = {};
  FLateAnswers = 0;
  FSettling = false;
}

void TMBusDRV::Refuse() {
  // FStartRefused lets the actions tell a refused parameter, already shown here, from a port that
  // would not open.
  FStartRefused = true;
  Host().MessageBox(MessageKind::Error, QStringLiteral("Bad parameter. Check it"), mbOK);
}

void TMBusDRV::ClosePortQuietly() {
  FInternalClose = true;
  SetActivated(false);
  FInternalClose = false;
}

bool TMBusDRV::StartCommand(TKUVRA_Commands command, TKUVRA_Commands startFirst, const tMemoryDesc *descr) {
  // RepeatCommand is what GiveUp offers to restart. Next passes _KUVRA_None, so only the first
  // command of a chain, when started with a repeat command, can be retried from the no-answer box.
  RepeatCommand = startFirst;
  // Commands ordered at or after _KUVRA_ParseData are not sent: like _KUVRA_None, they close the
  // port and report the running chain, if any, as completed.
  const bool ends = command == _KUVRA_None || command >= _KUVRA_ParseData;
  if (ends) {
    // Ending a chain never opens the port just to close it again.
    FCommand = command;
    MBusSEQ = _cmNone;
    MemComm = CommandDescriptor(_KUVRA_None);
    ClosePortQuietly();
    FillText(QStringLiteral("\r%1").arg(NameAndPort()));
    FillText(QStringLiteral(" Port off\r"));
    FinishChain(TChainEnd::Completed, QString());
    return true;
  }
  FStartRefused = false;
  // A value that cannot go to the meter is refused before anything starts.
  if (descr && descr->MemBuff && descr->MemSize > uint32_t(WorkAreaSize)) {
    Refuse();
    return false;
  }
  // A chain started by the user takes the addressing now: editing the address field while it
  // runs cannot send the rest of it to another meter. An identification number that is not 1 to
  // 8 decimal digits, or an address that does not fit the A field, is never sent as some other
  // number.
  TAddressing addr = FAddr;
  // FInCompletion tells a chain going on through Next from a start from outside. Only the latter
  // re-reads the addressing and clears the pending state and FBlocksWritten, so a loss report only
  // speaks of this chain's blocks.
  if (!FInCompletion) {
    addr.ById = Host().DeviceIdMode();
    const std::optional<uint32_t> id =
        addr.ById ? IdTextToBcd(Host().AddressFieldText()) : std::optional<uint32_t>(0);
    if (!id || (!addr.ById && MBAddr > 0xFF)) {
      Refuse();
      return false;
    }
    addr.BcdId = *id;
    addr.A = uint8_t(MBAddr & 0xFF);
    FPending.Active = false;
    FBlocksWritten = false;
  }
  SetActivated(true);
  // When the port does not open, FAddr, FChainRunning and FCommand keep their values and the
  // caller reports the port error.
  if (!Open())
    return false;
  FAddr = addr;
  FChainRunning = true;
  FCommand = command;
  std::memset(TempValue, 0, sizeof TempValue);
  // The descriptor's buffer is copied into the cleared work area, cut at its size. MemBuff is then
  // pointed at TempValue, so memory reads land in the work area and not in the caller's buffer.
  MemComm = descr ? *descr : CommandDescriptor(command);
  if (MemComm.MemBuff)
    std::memcpy(TempValue, MemComm.MemBuff, std::min<size_t>(MemComm.MemSize, sizeof TempValue));
  MemComm.MemBuff = TempValue;
  // MBusSEQ takes the descriptor's first exchange; OnTimeOut installs it again and clears ExtraCom
  // before building the frame.
  MBusSEQ = MemComm.ExtraCom;
  FillText(QStringLiteral("\r%1").arg(NameAndPort()));
  PrepareCommand(command);
  // The shortest timeout makes OnTimeOut send the first frame on its next tick rather than inside
  // this call.
  SetTimeOut(1);
  return true;
}

// One mapping serves reads and writes. ReadCompleted copies the work area into the returned block,
// PrepareCommand makes writes send straight from it, and SendFrame uses it to tell configuration
// writes from other writes; null means the command has no block.
uint8_t *TMBusDRV::ImageBlock(TKUVRA_Commands command) {
  tKUVRA_ConfigData &im = *Image;
  switch (command) {
  case _KUVRA_Write_SkaitiklioNustatimai01:
    return reinterpret_cast<uint8_t *>(&im.MODEL.SkaitiklioNustatimai1);
  case _KUVRA_Write_SkaitiklioNustatimai02:
    return reinterpret_cast<uint8_t *>(&im.MODEL.SkaitiklioNustatimai2);
  case _KUVRA_Write_SrautoKoeficientai:
    return reinterpret_cast<uint8_t *>(&im.MODEL.SrautoKoeficientai);
  case _KUVRA_Write_TemperKoef:
    return reinterpret_cast<uint8_t *>(&im.MODEL.TemperKoef);
  case _KUVRAN_Write_TEMPCALIBRATION:
  case _KUVRAN_Read_TEMPCALIBRATION:
    return reinterpret_cast<uint8_t *>(&im.MODEL.TEMPCALIBRATION);
  case _KUVRAN_Write_FLOWCALIBRATION:
  case _KUVRAN_Read_FLOWCALIBRATION:
    return reinterpret_cast<uint8_t *>(&im.MODEL.FLOWCALIBRATION);
  case _KUVRAN_Write_Z8_FLOWCALIBRATION:
  case _KUVRAN_Read_Z8_FLOWCALIBRATION:
    return reinterpret_cast<uint8_t *>(&im.Z8.Z8_Qpapild_Koef);
  case _KUVRAN_Write_USER_CONFIG:
  case _KUVRAN_Read_USER_CONFIG:
    return reinterpret_cast<uint8_t *>(&im.MODEL.USER_CONFIG);
  case _KUVRAN_Write_INFOA:
  case _KUVRAN_Read_INFOA:
    return reinterpret_cast<uint8_t *>(&im.MODEL.INFOA);
  case _KUVRAN_Write_INFOB:
  case _KUVRAN_Read_INFOB:
    return reinterpret_cast<uint8_t *>(&im.MODEL.INFOB);
  case _KUVRAN_Write_MenuSelects:
  case _KUVRAN_Write_MenuSelectsXXX:
  case _KUVRAN_Read_MenuSelects:
    return reinterpret_cast<uint8_t *>(&im.MODEL.MenuSelections);
  case _KUVRA_Write_RadioConfig:
  case _KUVRA_Read_RadioConfig:
    return reinterpret_cast<uint8_t *>(&im.RADIO.RadioConfig);
  case _KUVRA_Write_RadioVIFDIF:
  case _KUVRA_Read_RadioVIFDIF:
    return reinterpret_cast<uint8_t *>(&im.RADIO.RadioVIFDIF);
  case _KUVRA_Write_RadioMeterVIFDIF:
  case _KUVRA_Read_RadioMeterVIFDIF:
    return reinterpret_cast<uint8_t *>(&im.RADIO.RadioMeterVIFDIF);
  case _KUVRA_Read_RadioFrequency:
    return reinterpret_cast<uint8_t *>(&im.RADIO.DarnioKorekcija);
  default:
    return nullptr;
  }
}

void TMBusDRV::PrepareCommand(TKUVRA_Commands command) {
  // The log and status texts come first. The setup that follows either resets the image and the
  // progress for a whole chain, or puts one- or two-byte parameters into TempValue for BuildFrame.
  const TPreparation p = PreparationTexts(command);
  FillText(QString::fromLatin1(p.Log));
  FillStatusBar(2, QString::fromLatin1(p.Status));
  switch (command) {
  case _KUVRA_Init:
    // The read chain starts from an empty image and a progress scale of 1510, which DataSize then
    // fills.
    ClearConfigImage(*Image);
    DataSize = 0;
    StartProgress(1510);
    break;
  case _KUVRA_Init_Write_Konfiguracija:
  case _KUVRA_Write_Konfiguracija:
    DataSize = 0;
    StartProgress(1510);
    break;
  case _KUVRA_Select_HoursData:
  case _KUVRA_Read_HoursData:
    // TempValue[0] and [1] are the two parameter bytes BuildFrame adds to the application reset;
    // [1] alone is the select-archive parameter.
    TempValue[0] = 0x50, TempValue[1] = 0x60;
    break;
  case _KUVRA_Select_DaysData:
  case _KUVRA_Read_DaysData:
    TempValue[0] = 0x50, TempValue[1] = 0x30;
    break;
  case _KUVRA_Select_MonthData:
  case _KUVRA_Read_MonthData:
    TempValue[0] = 0x50, TempValue[1] = 0x40;
    break;
  case _KUVRA_Select_YearData:
  case _KUVRA_Read_YearData:
    TempValue[0] = 0x50, TempValue[1] = 0x20;
    break;
  case _KUVRA_OFF_Transport:
  case _KUVRA_LOCKED_test_OFF:
    TempValue[0] = 0;
    break;
  case _KUVRA_OFF_SeviceMask:
    // 0xBB clears bits 0x40 and 0x04 of the stored jumper state before it is sent, so 0x46 becomes
    // 0x02.
    Jumper_State &= 0xBB;
    TempValue[0] = Jumper_State;
    break;
  case _KUVRA_Set_Test_E_Mode:
    // Bits 0x20 and 0x40 are cleared first, so exactly one of them is set in the value sent; for
    // E, a read value of 0x07 becomes 0x47.
    ReadValue[0] &= 0x9F;
    TempValue[0] = ReadValue[0] | 0x40;
    break;
  case _KUVRA_Set_Test_V_Mode:
    ReadValue[0] &= 0x9F;
    TempValue[0] = ReadValue[0] | 0x20;
    break;
  case _KUVRA_test_ON:
    TempValue[0] = Jumper_State | 0x40;
    break;
  case _KUVRA_test_OFF:
    TempValue[0] = 0x82;
    break;
  case _KUVRA_test_Start_E_:
    TempValue[0] = 0x89;
    break;
  case _KUVRA_LOCKED_Test_E_Mode:
    TempValue[0] = 2, TempValue[1] = 0;
    break;
  case _KUVRA_LOCKED_Test_V_Mode:
    TempValue[0] = 1, TempValue[1] = 0;
    break;
  default:
    PrepareServiceCommand(command);
    break;
  }
  // Writes send from the image itself, so MemBuff is moved off the work area. The old model's
  // first block gets its checksums computed into the image before any of it goes out.
  if (MemComm.ExtraCom == _cmWriteMemory) {
    if (command == _KUVRA_Write_SkaitiklioNustatimai01)
      CheckOldModelBlocks(*Image, false);
    if (uint8_t *block = ImageBlock(command))
      MemComm.MemBuff = block;
  }
}

int32_t TMBusDRV::DoReceive(CommPort *, const uint8_t *buff, int32_t size) {
  // Nothing is parsed here: bytes are only collected, and each arrival restarts the silence
  // timeout, so OnTimeOut sees the answer once the line has been quiet for TimeToWait.
  if (size <= 0)
    return 0;
  RecBuffer.Append(buff, size);
  LOG(ldReceived, buff, size);
  SetTimeOut(int(TimeToWait));
  // A complete answer of the expected kind needs no silence after it. While settling, the late
  // answers are of the kind the answered step expected, and each one is dropped as it completes.
  if (EndAtFrameEnd) {
    // RequestBreak brings OnTimeOut forward at once; otherwise the port is told how many bytes are
    // still missing.
    if (RecBuffer.CompleteAnswer(FLastSent, FExpect))
      RequestBreak();
    else
      ExpectBytes(RecBuffer.BytesToComplete());
  }
  return 0;
}

TAnswerExpectation TMBusDRV::ExpectationOf(TMBUS_Commands kind, uint32_t chunk) const {
  // Sets the kind of answer each exchange must get: a memory read's expectation carries its chunk
  // length, a data request wants a telegram, an archive request a telegram or its end, and every
  // other exchange an acknowledgement.
  switch (kind) {
  case _cmNone:
    return {TAnswerExpectation::Nothing, 0};
  case _cmReadMemory:
    return {TAnswerExpectation::MemoryData, int(chunk)};
  case _cmRequestData:
    return {TAnswerExpectation::Telegram, 0};
  case _cmRequestArchiveData:
    return {TAnswerExpectation::TelegramOrEnd, 0};
  default:
    return {TAnswerExpectation::Acknowledge, 0};
  }
}

void TMBusDRV::DropStaleBytes() {
  // Runs before every sending. Bytes left in the collector and those still waiting at the port are
  // thrown away, so an answer to an earlier frame cannot be taken for this one's.
  QByteArray stale = RecBuffer.Collected();
  const QByteArray waiting = TakeWaitingInput();
  if (!waiting.isEmpty())
    LOG(ldReceived, waiting);
  stale += waiting;
  RecBuffer.Clear();
  if (!stale.isEmpty())
    FillText(QStringLiteral("\rDropped %1 stale bytes").arg(stale.size()));
}

bool TMBusDRV::LateAnswersSettled() {
  // Called on each timeout while settling, where anything collected counts as one late answer.
  // With FLateAnswers at 2, the first drop leaves 1 and waits again; the second drop, or a quiet
  // wait, ends settling.
  if (RecBuffer.RecIndex() > 0) {
    // One of the answers to an earlier sending: it must not be read as the next step's answer.
    FillText(QStringLiteral("\rLate answer dropped (%1 bytes)").arg(RecBuffer.RecIndex()));
    RecBuffer.Clear();
    if (FLateAnswers > 0)
      --FLateAnswers;
    if (FLateAnswers > 0) {
      SetTimeOut(int(LateAnswerQuietMs));
      return false;
    }
  }
  // Every late answer came, or the line stayed quiet long enough for none to be on its way.
  FLateAnswers = 0;
  FSettling = false;
  return true;
}

void TMBusDRV::OnTimeOut(CommPort *) {
  // A parsed answer can run a completion step that shows boxes, ends the chain or destroys the
  // driver; `self` then turns null and nothing further is touched.
  QPointer<TMBusDRV> self(this);
  // At most two rounds: the integrator reset's missing answer is handled as an acknowledgement
  // and the chain goes on at once.
  for (int round = 0; round < 2; ++round) {
    if (FSettling) {
      if (!LateAnswersSettled())
        return;
    } else {
      ParseAnswer();
      if (!self || !Open())
        return;
      // RepeatCount counts the current step's sendings, so with a RepeatLimit of 2, the third
      // unanswered sending ends in GiveUp.
      if (RepeatCount > 0 && RepeatCount > PakartojimuSkaicius) {
        GiveUp();
        return;
      }
      if (RepeatCount == 0 && FLateAnswers > 0) {
        // The step just answered went out more than once; the answers to its other sendings
        // may still be on their way. The next frame waits for them or for a quiet line.
        FSettling = true;
        FillText(QStringLiteral("\rWaiting for late answers"));
        RecBuffer.Clear();
        SetTimeOut(int(LateAnswerQuietMs));
        return;
      }
    }
    // ExtraCom is used once per command: the first tick installs it as MBusSEQ and clears it, and
    // later ticks resend whatever MBusSEQ holds.
    if (MemComm.ExtraCom != _cmNone) {
      MBusSEQ = MemComm.ExtraCom;
      MemComm.ExtraCom = _cmNone;
    }
    PakartojimuSkaicius = RepeatLimit;
    uint32_t responseTimeOut = ResponseTimeOut;
    if (FCommand == _KUVRA_InulintiIntegratorius1) {
      if (RepeatCount > 0) {
        // The meter may take longer than 5 s to reset: its silence counts as an acknowledgement.
        RecBuffer.Clear();
        const uint8_t ack = mbus::Ack;
        RecBuffer.Append(&ack, 1);
        continue;
      }
      // Only the first sending of the integrator reset waits for the longer ResetResponseTimeOut.
      responseTimeOut = ResetResponseTimeOut;
    }
    DropStaleBytes();
    uint32_t chunk = 0;
    const QByteArray frame = BuildFrame(&chunk);
    // A step whose exchange is _cmNone sends nothing, and the tick ends without setting a new
    // timeout.
    if (MBusSEQ == _cmNone)
      return;
    if (frame.isEmpty()) {
      // Nothing sensible can go out: end here rather than retry at every tick.
      Host().MessageBox(MessageKind::Error, QStringLiteral("Bad parameter. Check it"), mbOK);
      EndChain(TChainEnd::Refused, QStringLiteral("Bad parameter. Check it"));
      return;
    }
    FillText(QStringLiteral(" [%1:%2:%3:%4]")
                 .arg(BaudRateValue(BaudRate()))
                 .arg(ParityText(Parity()))
                 .arg(BitsValue(Bits()))
                 .arg(StopBitsText(StopBits())));
    // The expectation follows the exchange actually sent, and DoReceive and ParseAnswer judge the
    // answer against it.
    FExpect = ExpectationOf(MBusSEQ, chunk);
    SendFrame(frame, responseTimeOut);
    // Counted after sending, so it is 1 after the first sending; ParseAnswer uses it to tell how
    // many other sendings may still be answered.
    ++RepeatCount;
    return;
  }
}

QByteArray TMBusDRV::BuildFrame(uint32_t *chunkOut) {
  // With identification-number addressing, every frame uses the secondary-addressing A value,
  // after BuildSelectById has selected the meter at installation.
  const uint8_t a = FAddr.ById ? mbus::A_Secondary : FAddr.A;
  if (RestartsDataIdx(MBusSEQ))
    DataIdx.Restart();
  // The chunk's meter address is the block's start plus what has already been moved.
  const uint32_t chunkAddr = MemComm.MemAddr + MemComm.MemIndex;
  uint32_t chunk = 0;
  if (MBusSEQ == _cmReadMemory || MBusSEQ == _cmWriteMemory) {
    // A user-data write sends all that is left in one frame. Every other memory exchange takes
    // NextChunkSize's share, and 0 means there is nothing to send.
    chunk = (FCommand == _KUVRA_Write_UserData)
                ? MemComm.MemSize - std::min(MemComm.MemIndex, MemComm.MemSize)
                : NextChunkSize(MemComm);
    if (chunk == 0)
      return {};
  }
  if (chunkOut)
    *chunkOut = chunk;
  const QString line = FrameLogLine(MBusSEQ, chunkAddr, chunk);
  if (!line.isEmpty())
    FillText(line);
  switch (MBusSEQ) {
  case _cmNone:
    return {};
  case _cmInstallSlave:
  case _cmInstallArchive:
    return FAddr.ById ? BuildSelectById(FAddr.BcdId) : BuildLinkReset(a);
  case _cmApplicReset:
    // Nonzero parameter bytes from PrepareCommand choose the application reset with parameters.
    if (TempValue[0] || TempValue[1])
      return BuildApplicationReset(a, TempValue[0], TempValue[1]);
    return BuildApplicationReset(a);
  case _cmRequestData:
  case _cmRequestArchiveData:
    return BuildRequestData(DataIdx.Value, a);
  case _cmResetIntegar1:
    return BuildResetIntegrators(a);
  case _cmReadMemory:
    return BuildReadMemory(a, uint8_t(MemComm.MemType), uint8_t(chunk), chunkAddr);
  case _cmWriteMemory: {
    // The data come from MemBuff: the image block or the work area, both MemSize bytes long.
    const uint32_t limit = MemComm.MemBuff == TempValue ? uint32_t(WorkAreaSize) : MemComm.MemSize;
    if (MemComm.MemIndex + chunk > limit)
      return {};
    return BuildWriteMemory(a, uint8_t(MemComm.MemType), chunkAddr,
                            QByteArrayView(MemComm.MemBuff + MemComm.MemIndex, qsizetype(chunk)));
  }
  case _cmSelectArchive:
    // A zero TempValue[1] selects the archive without a parameter.
    return TempValue[1] ? BuildSelectArchive(a, TempValue[1]) : BuildSelectArchive(a, std::nullopt);
  case _cmSelectArchiveData:
    return BuildSelectArchiveData(a, FArchive.Selection, DataIdx.Value);
  case _cmSetDeviceID:
    return BuildSetDeviceId(a, U32(TempValue));
  case _cmSetMBusAddress:
    return BuildSetMBusAddress(a, TempValue[0]);
  case _cmSetPulseValue1:
    return BuildSetPulseValue(1, a, Image->MODEL.INFOA._PIO1_VIF[0], U32(TempValue));
  case _cmSetPulseValue2:
    return BuildSetPulseValue(2, a, Image->MODEL.INFOA._PIO2_VIF[0], U32(TempValue));
  case _cmSetDateTime1:
    return BuildSetDateTime(a, U32(TempValue));
  case _cmGetDateTime:
    return BuildGetDateTime(a);
  case _cmGetPulsInput1:
    return BuildGetPulseInput(1, a);
  case _cmGetPulsInput2:
    return BuildGetPulseInput(2, a);
  default: // kinds no chain sends
    return {};
  }
}

void TMBusDRV::SendFrame(const QByteArray &frame, uint32_t responseTimeOut) {
  // FLastSent is kept for the whole step, and DoReceive and ParseAnswer look for the answer to
  // this frame in what arrives.
  FLastSent = frame;
  // A port no longer listed, or a failed write, ends the chain as a lost port instead of waiting
  // for a timeout.
  if (PortList().PortExists(Port()) < 0 || !OutPort(frame)) {
    LOG(ldSent, frame);
    PortVanished();
    return;
  }
  // From the first chunk of a configuration block on, the meter may hold part of the new data.
  if (MBusSEQ == _cmWriteMemory && ImageBlock(FCommand))
    FBlocksWritten = true;
  // The answer window starts only after a successful write.
  SetTimeOut(int(responseTimeOut));
  LOG(ldSent, frame);
}

void TMBusDRV::PortVanished() {
  // Also reached from the port's own loss event when no chain runs; then only the port is closed.
  if (Open())
    ClosePortQuietly();
  if (!FChainRunning)
    return;
  // A half-written meter must not look like a finished write, nor like a passing trouble.
  const bool partly = FBlocksWritten;
  QString text = QStringLiteral("Lost %1 port").arg(NameAndPort());
  if (partly)
    text += QStringLiteral("\rThe meter is now partly written: write the whole configuration again.");
  FillText("\r" + text);
  Host().MessageBox(partly ? MessageKind::Error : MessageKind::Warning, text, mbOK);
  FinishChain(TChainEnd::PortLost, text);
}

void TMBusDRV::GiveUp() {
  // With repeats counted, the meter did answer, so the chain ends through EndArchiveIncomplete
  // with the number of telegrams taken so far (DataSize) instead of as unanswered.
  if (FCommand == _KUVRA_Read_Archive_Data && FArchiveRepeats > 0) {
    // The meter answers, but only with the telegram it sent before: it has nothing new.
    EndArchiveIncomplete(QStringLiteral("Archive read stopped after %1 telegram(s): the meter sends its last "
                                        "telegram again instead of new data")
                             .arg(DataSize));
    return;
  }
  // The port is closed, without reporting the chain's end yet, before the question box is shown.
  ClosePortQuietly();
  Host().RefreshActions();
  const QString text = QStringLiteral("%1 device not answer").arg(NameAndPort());
  if (RepeatCommand != _KUVRA_None) {
    const TKUVRA_Commands again = RepeatCommand;
    // Yes restarts from RepeatCommand, not from the step that failed. A start that cannot open the
    // port ends the chain as a port error; a successful one keeps the chain running, so no end is
    // reported.
    if (Host().MessageBox(MessageKind::Warning, text + "\rRepeat?", mbYes | mbNo, mbYes) == mbYes) {
      if (!StartCommand(again, again))
        FinishChain(TChainEnd::PortError, CantOpenPortText(Port(), LastOpenFailure()));
      return;
    }
  } else {
    Host().MessageBox(MessageKind::Warning, text, mbOK);
  }
  FinishChain(TChainEnd::NotAnswered, text);
}

void TMBusDRV::ParseAnswer() {
  // FindAnswer looks in the collected bytes for an answer to FLastSent, and Fits checks it against
  // the expectation set when the frame went out.
  const TAnswer answer = RecBuffer.FindAnswer(FLastSent);
  // An answer of another kind than the step expects (a late answer to an earlier request, 0xE5
  // to a data request, a memory answer of another length) counts as none: the step is repeated.
  if (answer.Kind == TAnswer::None || !RecBuffer.Fits(answer, FExpect)) {
    RecBuffer.Clear();
    return;
  }
  // The step went out RepeatCount times; the answers to the other sendings may still come.
  FLateAnswers = RepeatCount > 1 ? RepeatCount - 1 : 0;
  if (answer.Kind == TAnswer::LongFrame) {
    switch (MBusSEQ) {
    case _cmRequestData:
    case _cmRequestArchiveData:
      if (FCommand == _KUVRA_Read_Archive_Data && IsArchiveRepeat(RecBuffer.FrameBytes(answer))) {
        // The telegram taken last time again, although the frame-count bit was toggled: a repeat,
        // not new data. It counts as no answer, so the same request (the same bit) goes out again
        // and a meter that does have the next telegram sends it.
        ++FArchiveRepeats;
        FillText(QStringLiteral("\rRepeated telegram, not new data"));
        break;
      }
      // RepeatCount 0 marks the step as answered, so OnTimeOut does not count the next frame as a
      // repeat.
      RepeatCount = 0;
      DataIdx.OnLongFrameAccepted();
      // FRspUd holds the telegram only while DataReceived runs and is cleared afterwards.
      FRspUd = RecBuffer.FrameBytes(answer);
      RecBuffer.Clear();
      Complete(&TMBusDRV::DataReceived);
      FRspUd.clear();
      break;
    case _cmReadMemory: {
      const QByteArray data = RecBuffer.MemoryData(answer);
      RepeatCount = 0;
      DataIdx.OnLongFrameAccepted();
      // Never past the block or the work area.
      const uint32_t outstanding = MemComm.MemSize - std::min(MemComm.MemIndex, MemComm.MemSize);
      const uint32_t room = MemComm.MemBuff == TempValue
                                ? uint32_t(WorkAreaSize) - std::min<uint32_t>(MemComm.MemIndex, WorkAreaSize)
                                : outstanding;
      const uint32_t n = std::min({uint32_t(data.size()), outstanding, room});
      std::memcpy(MemComm.MemBuff + MemComm.MemIndex, data.constData(), n);
      MemComm.MemIndex += n;
      DataSize += int32_t(n);
      SetProgress(DataSize);
      RecBuffer.Clear();
      // An n of 0 (no data or no room) also completes the block instead of asking for the same
      // chunk again.
      if (MemComm.MemIndex >= MemComm.MemSize || n == 0)
        Complete(&TMBusDRV::ReadCompleted);
      break;
    }
    default:
      FLateAnswers = 0;
      break; // a long frame where none is expected counts as no answer
    }
  } else {
    switch (MBusSEQ) {
    case _cmWriteMemory:
      RepeatCount = 0;
      // Each acknowledged chunk moves the index on by 64, and a remainder of 63 or less, or a
      // user-data write, finishes the block. For example, 486 bytes reach 448 after seven
      // acknowledgements, and the eighth finishes.
      if (FCommand == _KUVRA_Write_UserData || MemComm.MemSize - MemComm.MemIndex <= 63)
        MemComm.MemIndex = MemComm.MemSize;
      else
        MemComm.MemIndex += 64;
      // DataSize grows by 64 on every acknowledgement, the last short one included, so the
      // progress can pass the block's real size.
      DataSize += 64;
      SetProgress(DataSize);
      RecBuffer.Clear();
      if (MemComm.MemIndex >= MemComm.MemSize)
        Complete(&TMBusDRV::WriteCompleted);
      break;
    case _cmReadMemory:
    case _cmRequestData:
    case _cmNone:
      FLateAnswers = 0;
      break; // counts as no answer (Fits never lets these through)
    default:
      // Any other exchange answered by an acknowledgement completes through Acknowledged.
      RepeatCount = 0;
      RecBuffer.Clear();
      Complete(&TMBusDRV::Acknowledged);
      break;
    }
  }
  RecBuffer.Clear();
}

void TMBusDRV::Complete(void (TMBusDRV::*step)()) {
  QPointer<TMBusDRV> self(this);
  // Only the outermost Complete clears FInCompletion again; StartCommand reads the flag to keep a
  // running chain's addressing.
  const bool outer = !FInCompletion;
  FInCompletion = true;
  try {
    (this->*step)();
  } catch (const std::exception &e) {
    // The step may have destroyed the driver before throwing; in that case nothing is touched.
    if (!self)
      return;
    // A failing step ends the chain with its message; re-sending would fail the same way.
    const QString text = QString::fromLocal8Bit(e.what());
    FillText("\r" + text);
    EndChain(TChainEnd::Failed, text);
    Host().MessageBox(MessageKind::Error, text, mbOK);
  }
  if (self && outer)
    FInCompletion = false;
}

void TMBusDRV::Next(TKUVRA_Commands command) {
  // If the port cannot be opened, the running chain ends with the port error text.
  if (!StartCommand(command, _KUVRA_None, nullptr))
    FinishChain(TChainEnd::PortError, CantOpenPortText(Port(), LastOpenFailure()));
}

void TMBusDRV::EndChain(TChainEnd reason, const QString &message) {
  // After the port closes, FinishChain reports `reason` rather than the Completed that
  // StartCommand(_KUVRA_None) would give.
  const bool running = FChainRunning;
  FChainRunning = false; // keep StartCommand(_KUVRA_None) from reporting a completion
  StartCommand(_KUVRA_None);
  FChainRunning = running;
  FinishChain(reason, message);
}

void TMBusDRV::FinishChain(TChainEnd reason, const QString &message) {
  // Reports at most once per chain: FChainRunning is cleared before the handler runs, and the
  // handler is copied, so it may reassign OnChainEnd while it is being called.
  if (!FChainRunning)
    return;
  FChainRunning = false;
  NotCheckCRC = false;
  FLastEnd = reason;
  FLastMessage = message;
  if (OnChainEnd) {
    TChainEndEvent handler = OnChainEnd;
    handler(reason, message);
  }
}

void TMBusDRV::ReadCompleted() {
  tKUVRA_ConfigData &im = *Image;
  // Copies the finished read from the work area into the command's image block; a command without
  // a block fails the chain instead of being skipped.
  auto toImage = [&](TKUVRA_Commands c) {
    uint8_t *block = ImageBlock(c);
    if (!block)
      throw TChainError("no image block for the command");
    std::memcpy(block, TempValue, MemComm.MemSize);
  };
  switch (FCommand) {
  case _KUVRA_Read_DeviceModel: {
    const QString model = ModelFieldText(TempValue, int(MemComm.MemSize));
    FillText(QStringLiteral("\rDevice type \"%1\"").arg(model));
    // DeviceName is zeroed and then gets at most its size less one byte, so it always ends with a
    // zero.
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
      EndChain(TChainEnd::UnknownModel, QStringLiteral("Unknown device model"));
      Host().MessageBox(MessageKind::Error, QStringLiteral("Unknown device model"), mbOK);
      return;
    }
    // The program's device-type setting follows the meter. On a change the host switches first,
    // then the setting is written, and CurrentDeviceType is read back from the setting.
    if (ReadDeviceTypeSetting() != type) {
      Host().SwitchDeviceType(type);
      WriteDeviceTypeSetting(type);
    }
    CurrentDeviceType = tDeviceType(ReadDeviceTypeSetting());
    Next(_KUVRA_Read_BuildTime);
    return;
  }
  case _KUVRA_Read_BuildTime: {
    // Byte 0 counts the characters that follow, bounded by the block and by nine digits: a count
    // of 12 in a 16-byte field takes 9.
    const int n = std::min<int>(TempValue[0], int(MemComm.MemSize) - 1);
    const QString digits = MeterText(TempValue + 1, std::min(n, 9));
    std::memset(im.BuildTime, 0, sizeof im.BuildTime);
    const QByteArray bytes = digits.toLatin1();
    std::memcpy(im.BuildTime, bytes.constData(), size_t(bytes.size()));
    bool ok = false;
    const uint32_t value = digits.toUInt(&ok);
    // An unreadable build time is only logged; iBuildTime keeps its old value and the chain goes
    // on.
    if (ok) {
      iBuildTime = value;
      FillText(QStringLiteral("\rDevice buildtime %1").arg(digits));
    } else {
      FillText(QStringLiteral("\rBad device buildtime"));
    }
    Next(_KUVRAN_Read_TEMPCALIBRATION);
    return;
  }
  case _KUVRAN_Read_TEMPCALIBRATION:
    toImage(FCommand);
    Next(_KUVRAN_Read_FLOWCALIBRATION);
    return;
  case _KUVRAN_Read_FLOWCALIBRATION:
    toImage(FCommand);
    // Z8 meters read an extra flow block between the flow coefficients and the user configuration.
    Next(CurrentDeviceType == dvt_Z8 ? _KUVRAN_Read_Z8_FLOWCALIBRATION : _KUVRAN_Read_USER_CONFIG);
    return;
  case _KUVRAN_Read_Z8_FLOWCALIBRATION:
    toImage(FCommand);
    Next(_KUVRAN_Read_USER_CONFIG);
    return;
  case _KUVRAN_Read_USER_CONFIG:
    toImage(FCommand);
    Next(_KUVRAN_Read_INFOA);
    return;
  case _KUVRAN_Read_INFOA:
    toImage(FCommand);
    Next(_KUVRAN_Read_INFOB);
    return;
  case _KUVRAN_Read_INFOB:
    toImage(FCommand);
    Next(_KUVRAN_Read_MenuSelects);
    return;
  case _KUVRAN_Read_MenuSelects:
    toImage(FCommand);
    // DataExists is set once the menu block is in, before the correction-time and radio reads.
    im.DataExists = 1;
    if (OnRefreshDeviceMenu)
      OnRefreshDeviceMenu(Image);
    Next(_KUVRAN_Read_CorrectioTime);
    return;
  case _KUVRAN_Read_CorrectioTime:
    // Three 32-bit values at offsets 0, 4 and 8 of the work area.
    im.CorrectionTime1 = U32(TempValue);
    im.CorrectionTime2 = U32(TempValue + 4);
    im.CorrectionTime3 = U32(TempValue + 8);
    Next(_KUVRA_Read_RadioConfig);
    return;
  case _KUVRA_Read_RadioConfig:
    toImage(FCommand);
    Next(_KUVRA_Read_RadioVIFDIF);
    return;
  case _KUVRA_Read_RadioVIFDIF:
    toImage(FCommand);
    Next(_KUVRA_Read_RadioMeterVIFDIF);
    return;
  case _KUVRA_Read_RadioMeterVIFDIF:
    toImage(FCommand);
    Next(_KUVRA_Read_RadioFrequency);
    return;
  case _KUVRA_Read_RadioFrequency:
    toImage(FCommand);
    // RFExists is set only here, after the last radio block is in; WriteCompleted writes radio
    // blocks only when it is set.
    im.RFExists = 1;
    Next(_KUVRA_Read_Test_Mode);
    return;
  case _KUVRA_Read_Test_Mode:
    Test_Mode = TempValue[0];
    Next(_KUVRA_Battery_on_time);
    return;
  case _KUVRA_Battery_on_time:
    Battery_on_time = U32(TempValue);
    Next(_KUVRA_Read_Jumper);
    return;
  case _KUVRA_Read_Jumper:
    Jumper_State = TempValue[0];
    Next(_KUVRA_CreditsOS);
    return;
  case _KUVRA_CreditsOS:
    // The credit counters are shown under indexes 0 to 3, one read each.
    Host().ShowCredits(0, U32(TempValue));
    Next(_KUVRA_CreditsMBUS1);
    return;
  case _KUVRA_CreditsMBUS1:
    Host().ShowCredits(1, U32(TempValue));
    Next(_KUVRA_CreditsMBUS2);
    return;
  case _KUVRA_CreditsMBUS2:
    Host().ShowCredits(2, U32(TempValue));
    Next(_KUVRA_CreditsRF);
    return;
  case _KUVRA_CreditsRF:
    Host().ShowCredits(3, U32(TempValue));
    Next(_KUVRA_RadioAtivated);
    return;
  case _KUVRA_RadioAtivated:
    Host().ShowRadioStatus(TempValue[0] != 0);
    // The configuration read goes on into the current-data request, whose telegram ends the chain
    // through EndOfRead.
    Next(_KUVRA_Select_EsamiDuomenys);
    return;
  case _KUVRA_Check_Manufacture_jumper2:
    // The meter answers: its model is checked before anything is written.
    Next(_KUVRA_CheckDeviceType);
    return;
  case _KUVRA_CheckDeviceType: {
    // The write puts the configuration's INFOA, model field included, into the meter: a meter of
    // another model, or of a model this program does not know, gets nothing.
    const QString meter = ModelFieldText(TempValue, int(MemComm.MemSize));
    const QString configuration = ConfigurationModelName(im, CurrentDeviceType);
    const bool known = meter == QLatin1String(kModelNameZ7) || meter == QLatin1String(kModelNameZ8);
    const QString wanted = configuration.isEmpty() ? QStringLiteral("(unknown)") : '"' + configuration + '"';
    FillText(QStringLiteral("\rDevice type \"%1\"").arg(meter));
    // Writing goes on only when the meter's name is one of the two known models and equals the
    // configuration's; StoreConfigurationAction then starts the write chain and keeps this chain's
    // addressing.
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
    // A known model that differs ends as refused, an unknown one as an unknown model; either way
    // nothing was written.
    EndChain(known ? TChainEnd::Refused : TChainEnd::UnknownModel, text);
    Host().MessageBox(MessageKind::Error, text, mbOK);
    return;
  }
  default:
    // Commands not listed are left to ServiceReadCompleted; when it does not take the command, the
    // chain ends as completed.
    if (!ServiceReadCompleted())
      EndChain(TChainEnd::Completed);
    return;
  }
}

void TMBusDRV::WriteCompleted() {
  const bool z8 = CurrentDeviceType == dvt_Z8;
  // Radio blocks go out only when a read brought them: zeros would wipe the meter's radio.
  const TKUVRA_Commands radioOrEnd = Image->RFExists ? _KUVRA_Write_RadioConfig : _KUVRA_None;
  // Current models write TEMPCALIBRATION, FLOWCALIBRATION, the Z8 block on Z8, USER_CONFIG, INFOA,
  // INFOB and the menu. The old model writes its two settings blocks and then the flow and
  // temperature factors. Both go on to the radio blocks or end.
  switch (FCommand) {
  case _KUVRAN_Write_TEMPCALIBRATION:
    Next(_KUVRAN_Write_FLOWCALIBRATION);
    return;
  case _KUVRAN_Write_FLOWCALIBRATION:
    Next(z8 ? _KUVRAN_Write_Z8_FLOWCALIBRATION : _KUVRAN_Write_USER_CONFIG);
    return;
  case _KUVRAN_Write_Z8_FLOWCALIBRATION:
    Next(_KUVRAN_Write_USER_CONFIG);
    return;
  case _KUVRAN_Write_USER_CONFIG:
    Next(_KUVRAN_Write_INFOA);
    return;
  case _KUVRAN_Write_INFOA:
    Next(_KUVRAN_Write_INFOB);
    return;
  case _KUVRAN_Write_INFOB:
    Next(_KUVRAN_Write_MenuSelects);
    return;
  case _KUVRAN_Write_MenuSelects:
    // The host is told the menu went out before the radio part follows or the chain ends.
    Host().MenuWritten();
    if (radioOrEnd == _KUVRA_None)
      EndChain(TChainEnd::Completed);
    else
      Next(radioOrEnd);
    return;
  case _KUVRA_Write_SkaitiklioNustatimai01:
    Next(_KUVRA_Write_SkaitiklioNustatimai02);
    return;
  case _KUVRA_Write_SkaitiklioNustatimai02:
    Next(_KUVRA_Write_SrautoKoeficientai);
    return;
  case _KUVRA_Write_SrautoKoeficientai:
    Next(_KUVRA_Write_TemperKoef);
    return;
  case _KUVRA_Write_TemperKoef:
    if (radioOrEnd == _KUVRA_None)
      EndChain(TChainEnd::Completed);
    else
      Next(radioOrEnd);
    return;
  case _KUVRA_Write_RadioConfig:
    Next(_KUVRA_Write_RadioVIFDIF);
    return;
  case _KUVRA_Write_RadioVIFDIF:
    Next(_KUVRA_Write_RadioMeterVIFDIF);
    return;
  default:
    if (!ServiceWriteCompleted())
      EndChain(TChainEnd::Completed);
    return;
  }
}

void TMBusDRV::Acknowledged() {
  switch (FCommand) {
  // The read chain's two acknowledged opening steps lead into the model read.
  case _KUVRA_Init:
    Next(_KUVRA_Reset_Duomenis);
    return;
  case _KUVRA_Reset_Duomenis:
    Next(_KUVRA_Read_DeviceModel);
    return;
  case _KUVRA_Select_EsamiDuomenys:
    Next(_KUVRA_Read_EsamiDuomenys);
    return;
  case _KUVRA_Init_Write_Konfiguracija:
    Next(_KUVRA_Write_Konfiguracija);
    return;
  case _KUVRA_Write_Konfiguracija:
    // The old model (modelPLV06) takes its own block order; every other model takes the current
    // one, starting with TEMPCALIBRATION.
    Next(Image->DEVICE_MODELS == modelPLV06 ? _KUVRA_Write_SkaitiklioNustatimai01
                                            : _KUVRAN_Write_TEMPCALIBRATION);
    return;
  case _KUVRA_InulintiIntegratorius1:
    // After an integrator reset, whether acknowledged or timed out, the current data are read
    // again.
    Next(_KUVRA_Select_EsamiDuomenys);
    return;
  default:
    if (ServiceAcknowledged())
      return;
    // 0xE5 to the current-data request: nothing to show, the chain ends at once.
    EndChain(TChainEnd::Completed);
    return;
  }
}

void TMBusDRV::DataReceived() {
  const QByteArray &frame = FRspUd;
  // A frame shorter than 11 bytes cannot hold the header fields read below (A at index 5, the
  // identification at 7 to 10); Complete turns the throw into a failed chain.
  if (frame.size() < 11)
    throw TChainError("Bad data telegram");
  const auto *f = reinterpret_cast<const uint8_t *>(frame.constData());
  switch (FCommand) {
  case _KUVRA_Read_EsamiDuomenys: {
    // FabrID comes from the image's INFOA and RecID and RecMBusA from the telegram; all three go
    // to the host together.
    FabrID = uint32_t(mbus::BcdToInt64(Image->MODEL.INFOA._DEVICE_FAB_NUMBR, 4));
    RecID = uint32_t(BcdIdFromBytes(f + 7));
    RecMBusA = f[5];
    Host().ShowMeterNumbers(FabrID, RecID, RecMBusA);
    DecodeTelegram(frame, 0, [](const TFullRecord &r) { Host().ShowCurrentData(r); });
    EndOfRead();
    return;
  }
  default:
    if (!ServiceDataReceived(frame))
      EndChain(TChainEnd::Completed);
    return;
  }
}

void TMBusDRV::EndOfRead() {
  // NotCheckCRC is captured before it is cleared below; it decides only the argument given to the
  // current-model checks.
  const bool quiet = NotCheckCRC;
  // The chain's end is reported after the checks and refreshes below.
  const bool running = FChainRunning;
  FChainRunning = false;
  StartCommand(_KUVRA_None);
  FChainRunning = running;
  tKUVRA_ConfigData &im = *Image;
  // In advanced mode the image is dumped before and after the checksum checks, so the two CSV
  // files show what the checks changed.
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
  FinishChain(TChainEnd::Completed, QString());
}

uint8_t TMBusDRV::ReceivedData(const TFullRecord &DR, int ArrIndex) {
  // Only tags 0 to 4 fill a description list; any other tag is ignored.
  if (ArrIndex < 0 || ArrIndex > 4)
    return 0;
  tMBusDescriptionArray &list = Descriptions[ArrIndex];
  list.clear();
  // The count is clamped to the record arrays, so a negative or too large count takes 0 or
  // kMaxFullRecords records.
  const int count = std::clamp<int>(DR.Count, 0, kMaxFullRecords);
  for (int k = 0; k < count; ++k) {
    const T_Value &v = DR.xVal[size_t(k)];
    if (v.DIF.isEmpty())
      continue; // the device entry
    try {
      tMBusDescription d;
      d.Name = DR.Rec[size_t(k)].Name;
      d.Units = v.ValUnit;
      d.Storege = v.ValStorage;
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

void TMBusDRV::ReceiveStoredTelegrams() {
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
        [this](QObject *, const TFullRecord &record, int tag) { return ReceivedData(record, tag); }, this);
    // A decode that fails clears the slot's list, so no half-filled descriptions remain.
    if (result != 0)
      Descriptions[slot].clear();
  }
}

void TMBusDRV::ShowDeviceMode() {
  const uint8_t j = Jumper_State;
  const uint16_t w = Image->MODEL.USER_CONFIG._TRANSPORT_MENU_CONFIG;
  int index = -1;
  // The checks run in priority order: a jumper state of 0x22 gives 6, because bit 0x20 is tested
  // first. A nonzero state with none of the tested bits leaves the shown mode unchanged.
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

bool ReadConfigurationAction(TMBusDRV &drv) {
  Host().PrepareConfigurationRead();
  // The image is cleared before the start, so a refused or failed start also leaves it empty.
  ClearConfigImage(*drv.Image);
  const bool ok = drv.StartCommand(_KUVRA_Init);
  // A refused parameter was already shown by Refuse, so only a port that would not open gets a box
  // here.
  if (ok)
    Host().BlankShownValues();
  else if (!drv.LastStartRefused())
    Host().MessageBox(MessageKind::Confirmation, CantOpenPortText(drv.Port(), drv.LastOpenFailure()), mbOK);
  // The shown device mode is reset to 0 whether or not the read started.
  Host().ShowDeviceMode(0);
  return ok;
}

bool WriteConfigurationAction(TMBusDRV &drv) {
  Host().PrepareConfigurationWrite();
  if (Host().AdvancedMode())
    WriteImageCsv(DriverDataFolder() + "Pries rasant.csv", *drv.Image);
  // The write begins with the jumper and model checks; the configuration itself goes out only from
  // CheckDeviceType through StoreConfigurationAction. The check command is also the repeat
  // command, so a meter that does not answer at first can be tried again from the start.
  const bool ok = drv.StartCommand(_KUVRA_Check_Manufacture_jumper2, _KUVRA_Check_Manufacture_jumper2);
  if (!ok && !drv.LastStartRefused())
    Host().MessageBox(MessageKind::Confirmation, CantOpenPortText(drv.Port(), drv.LastOpenFailure()), mbOK);
  return ok;
}

bool StoreConfigurationAction(TMBusDRV &drv) {
  tKUVRA_ConfigData &im = *drv.Image;
  // Declining also turns off the host's W-MBus telegram setting before the chain ends.
  if (Host().WMBusTelegramConfig()) {
    const int answer = Host().MessageBox(
        MessageKind::Confirmation,
        QStringLiteral(
            "Really change\rW-MBus telegram parameters?\rAfter changes, will not active config buttons."),
        mbYes | mbNo, mbNo);
    if (answer != mbYes) {
      Host().SetWMBusTelegramConfig(false);
      // Every branch ends the chain: the port must not stay open after a declined write.
      drv.EndChain(TChainEnd::Cancelled, QStringLiteral("W-MBus telegram parameters not confirmed"));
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
  // Checksums are computed into the image before the write chain starts, so every block sent
  // carries them.
  if (im.DEVICE_MODELS == modelPLV06)
    CheckOldModelBlocks(im, false);
  else
    CheckCurrentModelBlocks(im, false);
  // Called from CheckDeviceType inside a completion, this start keeps the addressing the check
  // chain began with.
  const bool ok = drv.StartCommand(_KUVRA_Init_Write_Konfiguracija);
  if (!ok && !drv.LastStartRefused())
    Host().MessageBox(MessageKind::Confirmation, CantOpenPortText(drv.Port(), drv.LastOpenFailure()), mbOK);
  return ok;
}
