#include "driver/meter_driver.h"

#include "core/host.h"
#include "core/log.h"
#include "data/telegram_decoder.h"
#include "driver/driver_support.h"
#include "driver/meter_driver_internal.h"
#include "image/meter_models.h"
#include "link/port_list.h"

#include <QPointer>

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace meter_driver_internal;

namespace {

// The image blocks that memory commands move, with the sizes of their records.
static_assert(ImageSpanOf(ImagePart::TempCalibration).Size == 88 &&
              ImageSpanOf(ImagePart::FlowCalibration).Size == 486);
static_assert(ImageSpanOf(ImagePart::UserConfig).Size == 26 && ImageSpanOf(ImagePart::InfoA).Size == 128);
static_assert(ImageSpanOf(ImagePart::InfoB).Size == 24 && ImageSpanOf(ImagePart::MenuSelections).Size == 192);
static_assert(ImageSpanOf(ImagePart::RadioConfig).Size == 52 &&
              ImageSpanOf(ImagePart::RadioVifDif).Size == 256);
static_assert(ImageSpanOf(ImagePart::RadioMeterVifDif).Size == 256 &&
              ImageSpanOf(ImagePart::Z8FlowSupplement).Size == 13);
static_assert(ImageSpanOf(ImagePart::OldMeterSettings1).Size == 40 &&
              ImageSpanOf(ImagePart::OldMeterSettings2).Size == 128);
static_assert(ImageSpanOf(ImagePart::OldFlowCoefficients).Size == 486 &&
              ImageSpanOf(ImagePart::OldTemperatureCoefficients).Size == 88);

} // namespace

QString ConfigurationModelName(const ConfigurationImage &image, MeterType type) {
  if (!ModelOfImageByte(image.DEVICE_MODELS))
    return QString();
  const QString field =
      ModelFieldText(image.MODEL.INFOA._DEV_MODEL, int(sizeof image.MODEL.INFOA._DEV_MODEL));
  return field == QLatin1String(ModelOfType(type).Name) ? field : QString();
}
QString CantOpenPortText(const QString &port, OpenFailure failure) {
  switch (failure) {
  case OpenFailure::InUse:
    return QStringLiteral("Can't open \"%1\" port.\rIt is in use by another program.").arg(port);
  case OpenFailure::NoPermission:
    return QStringLiteral(
               "Can't open \"%1\" port.\rYou have no permission to use serial ports. Add your user to "
               "the group \"dialout\":\r    sudo adduser $USER dialout\rthen log out and log in again.")
        .arg(port);
  default:
    return QStringLiteral("Can't open \"%1\" port.\rCheck parameters.").arg(port);
  }
}

MeterDriver::MeterDriver(QObject *owner, const QString &name, const ComPortConfig &conf, bool setEvents,
                         ClockSource &clock, const SerialLineFactory &lineFactory)
    : CommPort(owner, clock, lineFactory), Name(name) {
  MemComm = CommandDescriptor(Command::None);
  ChangePortSettings(conf, setEvents);
}

MeterDriver::~MeterDriver() {
  FInternalClose = true;
  OnChainEnd = nullptr;
  SetActivated(false);
}

QString MeterDriver::NameAndPort() const {
  return QStringLiteral("\"%1 - %2\"").arg(Name, Port());
}

void MeterDriver::ChangePortSettings(const ComPortConfig &conf, bool setEvents) {
  const bool wasOpen = Open();
  FInternalClose = true;
  SetActivated(false);
  FInternalClose = false;
  FOptions.PrimaryAddress = uint32_t(conf.MBusAddr);
  FOptions.InterFrameSilenceMs = uint32_t(std::max(conf.Timeout, 1));
  FOptions.EndAtFrameEnd = conf.EndAtFrameEnd;
  SetPort(conf.COM);
  SetBaudRate(conf.Baudrate);
  SetStopBits(conf.StopBit);
  SetBits(conf.Bits);
  SetParity(conf.Parity);
  SetDTR(conf.DTR);
  SetRTS(conf.RTS);
  if (setEvents) {
    CommEvent = [this](CommPort *s, const uint8_t *b, int32_t n) { return DoReceive(s, b, n); };
    SetBreakEvent([this](CommPort *s) { OnTimeOut(s); });
    OnCTSSignal = OnDSRSignal = OnRingSignal = OnRLSDSignal = [](CommPort *, int32_t) {};
    OnPortLost = [this](CommPort *) { PortVanished(); };
  }
  SetActivated(wasOpen);
}

void MeterDriver::SetActivated(bool value) {
  if (value == Open())
    return;
  if (!value) {
    StopProgress();
    // Closed from outside (a Stop button) while a chain runs: that chain has ended.
    if (FChainRunning && !FInternalClose)
      FinishChain(ChainEnd::Cancelled, QString());
  }
  SetOpen(value);
  if (value && !Open()) {
    FillText(QStringLiteral("\rCOM connection %1 error").arg(NameAndPort()));
    if (PortInUse())
      FillText(QStringLiteral("\rThe port is in use by another program"));
    else if (LastOpenFailure() == OpenFailure::NoPermission)
      FillText(QStringLiteral("\rNo permission to open the port"));
  }
  FillStatusBar(2, QString());
  MBusSEQ = FrameKind::InitSlave;
  FMaxRepeats = RepeatLimit;
  RepeatCount = 0;
  RecBuffer.Clear();
  DataSize = 0;
  FExpect = {};
  FLateAnswers = 0;
  FSettling = false;
}

bool MeterDriver::RefuseStart() {
  if (!FChainRunning && !FInCompletion)
    FResult = ChainResult{};
  FStartRefused = true;
  const QString text = QStringLiteral("Bad parameter. Check it");
  Tell(MessageKind::Error, text);
  return StartFailed(ChainEnd::Refused, text);
}

void MeterDriver::Tell(MessageKind kind, const QString &text) {
  FResult.Messages.append({kind, text});
}

bool MeterDriver::StartFailed(ChainEnd reason, const QString &message) {
  // Inside a chain the caller ends it with its own reason.
  if (FChainRunning || FInCompletion)
    return false;
  FResult.End = reason;
  FResult.Message = message;
  Deliver();
  return false;
}

void MeterDriver::Deliver() {
  if (!OnChainEnd)
    return;
  // The handler may start the next chain, which starts a new result.
  const ChainResult result = FResult;
  const ChainEndEvent handler = OnChainEnd;
  handler(result);
}

void MeterDriver::ClosePortQuietly() {
  FInternalClose = true;
  SetActivated(false);
  FInternalClose = false;
}

bool MeterDriver::StartCommand(Command command, Command startFirst, const MemoryDescriptor *descr) {
  RepeatCommand = startFirst;
  const bool ends = command == Command::None || static_cast<int>(command) >= CommandCount;
  if (ends) {
    // Ending a chain never opens the port just to close it again.
    FCommand = command;
    MBusSEQ = FrameKind::None;
    MemComm = CommandDescriptor(Command::None);
    ClosePortQuietly();
    FillText(QStringLiteral("\r%1").arg(NameAndPort()));
    FillText(QStringLiteral(" Port off\r"));
    FinishChain(ChainEnd::Completed, QString());
    return true;
  }
  FStartRefused = false;
  if (!FChainRunning && !FInCompletion) {
    // A new chain: a new result, and the model the front end works with.
    FResult = ChainResult{};
    FDeviceType = CurrentDeviceType;
  }
  // A value that cannot go to the meter is refused before anything starts.
  if (descr && descr->MemBuff && descr->MemSize > uint32_t(WorkAreaSize))
    return RefuseStart();
  // A chain started by the user takes the addressing now: editing the address field while it
  // runs cannot send the rest of it to another meter. An identification number that is not 1 to
  // 8 decimal digits, or an address that does not fit the A field, is never sent as some other
  // number.
  Addressing addr = FAddr;
  if (!FInCompletion) {
    addr.ById = Host().DeviceIdMode();
    const std::optional<uint32_t> id =
        addr.ById ? IdTextToBcd(Host().AddressFieldText()) : std::optional<uint32_t>(0);
    if (!id || (!addr.ById && FOptions.PrimaryAddress > 0xFF))
      return RefuseStart();
    addr.BcdId = *id;
    addr.A = uint8_t(FOptions.PrimaryAddress & 0xFF);
    FPending.Active = false;
    FBlocksWritten = false;
  }
  SetActivated(true);
  if (!Open()) {
    if (!OpenProblem().isEmpty())
      Tell(MessageKind::Warning, OpenProblem());
    const QString text = CantOpenPortText(Port(), LastOpenFailure());
    if (!FChainRunning && !FInCompletion)
      Tell(MessageKind::Confirmation, text);
    return StartFailed(ChainEnd::PortError, text);
  }
  FAddr = addr;
  FChainRunning = true;
  FCommand = command;
  std::memset(TempValue, 0, sizeof TempValue);
  MemComm = descr ? *descr : CommandDescriptor(command);
  if (MemComm.MemBuff)
    std::memcpy(TempValue, MemComm.MemBuff, std::min<size_t>(MemComm.MemSize, sizeof TempValue));
  MemComm.MemBuff = TempValue;
  MBusSEQ = MemComm.NextFrame;
  FillText(QStringLiteral("\r%1").arg(NameAndPort()));
  PrepareCommand(command);
  SetTimeOut(1);
  return true;
}

uint8_t *MeterDriver::ImageBlock(Command command) {
  const ImageSpan span = ImageSpanOf(CommandRowOf(command).Block);
  return span.Size ? reinterpret_cast<uint8_t *>(Image) + span.Offset : nullptr;
}

void MeterDriver::PrepareCommand(Command command) {
  const CommandRow &row = CommandRowOf(command);
  const QString status = QString::fromLatin1(row.Status);
  FillText(row.Log ? QString::fromLatin1(row.Log) : QLatin1Char(' ') + status);
  FillStatusBar(2, status);
  switch (command) {
  case Command::InitLink:
    ClearConfigImage(*Image);
    DataSize = 0;
    StartProgress(1510);
    break;
  case Command::InitWriteConfiguration:
  case Command::WriteConfiguration:
    DataSize = 0;
    StartProgress(1510);
    break;
  case Command::TransportModeOff:
  case Command::LockedTestModeOff:
    TempValue[0] = 0;
    break;
  case Command::ServiceModeOff:
    Jumper_State &= 0xBB;
    TempValue[0] = Jumper_State;
    break;
  case Command::SetEnergyTestMode:
    ReadValue[0] &= 0x9F;
    TempValue[0] = ReadValue[0] | 0x40;
    break;
  case Command::SetVolumeTestMode:
    ReadValue[0] &= 0x9F;
    TempValue[0] = ReadValue[0] | 0x20;
    break;
  case Command::TestModeOn:
    TempValue[0] = Jumper_State | 0x40;
    break;
  case Command::TestModeOff:
    TempValue[0] = 0x82;
    break;
  case Command::StartEnergyTest:
    TempValue[0] = 0x89;
    break;
  case Command::LockedEnergyTestMode:
    TempValue[0] = 2, TempValue[1] = 0;
    break;
  case Command::LockedVolumeTestMode:
    TempValue[0] = 1, TempValue[1] = 0;
    break;
  default:
    PrepareServiceCommand(command);
    break;
  }
  if (MemComm.NextFrame == FrameKind::WriteMemory) {
    if (command == Command::WriteMeterSettings1)
      CheckOldModelBlocks(*Image, nullptr);
    if (uint8_t *block = ImageBlock(command))
      MemComm.MemBuff = block;
  }
}

int32_t MeterDriver::DoReceive(CommPort *, const uint8_t *buff, int32_t size) {
  if (size <= 0)
    return 0;
  RecBuffer.Append(buff, size);
  LOG(ldReceived, buff, size);
  SetTimeOut(int(FOptions.InterFrameSilenceMs));
  // A complete answer of the expected kind needs no silence after it. While settling, the late
  // answers are of the kind the answered step expected, and each one is dropped as it completes.
  if (FOptions.EndAtFrameEnd) {
    if (RecBuffer.CompleteAnswer(FLastSent, FExpect))
      RequestBreak();
    else
      ExpectBytes(RecBuffer.BytesToComplete());
  }
  return 0;
}

AnswerExpectation MeterDriver::ExpectationOf(FrameKind kind, uint32_t chunk) const {
  switch (kind) {
  case FrameKind::None:
    return {AnswerExpectation::Nothing, 0};
  case FrameKind::ReadMemory:
    return {AnswerExpectation::MemoryData, int(chunk)};
  case FrameKind::RequestData:
    return {AnswerExpectation::Telegram, 0};
  case FrameKind::RequestArchiveData:
    return {AnswerExpectation::TelegramOrEnd, 0};
  default:
    return {AnswerExpectation::Acknowledge, 0};
  }
}

void MeterDriver::DropStaleBytes() {
  QByteArray stale = RecBuffer.Collected();
  const QByteArray waiting = TakeWaitingInput();
  if (!waiting.isEmpty())
    LOG(ldReceived, waiting);
  stale += waiting;
  RecBuffer.Clear();
  if (!stale.isEmpty())
    FillText(QStringLiteral("\rDropped %1 stale bytes").arg(stale.size()));
}

bool MeterDriver::LateAnswersSettled() {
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

bool MeterDriver::RestOfAnswerComing() {
  // A repeat sent now would meet the rest of this answer on the line and every answer after it
  // would be read out of step. The rest is waited for as long as bytes keep coming within the
  // response time-out; a frame that stops for longer is given up and the step repeated.
  const AnswerFrame answer = RecBuffer.FindAnswer(FLastSent);
  if ((answer.Kind != AnswerFrame::None && RecBuffer.Fits(answer, FExpect)) || RecBuffer.BytesToComplete() == 0 ||
      RecBuffer.RecIndex() == FPartialSize) {
    FPartialSize = -1;
    return false;
  }
  FPartialSize = RecBuffer.RecIndex();
  FillText(QStringLiteral("\rAnswer paused, waiting for its rest"));
  SetTimeOut(int(ResponseTimeOut));
  return true;
}

void MeterDriver::OnTimeOut(CommPort *) {
  QPointer<MeterDriver> self(this);
  // At most two rounds: the integrator reset's missing answer is handled as an acknowledgement
  // and the chain goes on at once.
  for (int round = 0; round < 2; ++round) {
    if (FSettling) {
      if (!LateAnswersSettled())
        return;
    } else {
      if (RestOfAnswerComing())
        return;
      ParseAnswer();
      if (!self || !Open())
        return;
      if (RepeatCount > 0 && RepeatCount > FMaxRepeats) {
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
    if (MemComm.NextFrame != FrameKind::None) {
      MBusSEQ = MemComm.NextFrame;
      MemComm.NextFrame = FrameKind::None;
    }
    FMaxRepeats = RepeatLimit;
    uint32_t responseTimeOut = ResponseTimeOut;
    if (FCommand == Command::ResetIntegratorsAndArchive) {
      if (RepeatCount > 0) {
        // The meter may take longer than 5 s to reset: its silence counts as an acknowledgement.
        RecBuffer.Clear();
        const uint8_t ack = mbus::Ack;
        RecBuffer.Append(&ack, 1);
        continue;
      }
      responseTimeOut = ResetResponseTimeOut;
    }
    DropStaleBytes();
    uint32_t chunk = 0;
    const QByteArray frame = BuildFrame(&chunk);
    if (MBusSEQ == FrameKind::None)
      return;
    if (frame.isEmpty()) {
      // Nothing sensible can go out: end here rather than retry at every tick.
      Tell(MessageKind::Error, QStringLiteral("Bad parameter. Check it"));
      EndChain(ChainEnd::Refused, QStringLiteral("Bad parameter. Check it"));
      return;
    }
    FillText(QStringLiteral(" [%1:%2:%3:%4]")
                 .arg(BaudRateValue(BaudRate()))
                 .arg(ParityText(Parity()))
                 .arg(BitsValue(Bits()))
                 .arg(StopBitsText(StopBits())));
    FExpect = ExpectationOf(MBusSEQ, chunk);
    SendFrame(frame, responseTimeOut);
    ++RepeatCount;
    return;
  }
}

QByteArray MeterDriver::BuildFrame(uint32_t *chunkOut) {
  const uint8_t a = FAddr.ById ? mbus::A_Secondary : FAddr.A;
  if (RestartsDataIdx(MBusSEQ))
    DataIdx.Restart();
  const uint32_t chunkAddr = MemComm.MemAddr + MemComm.MemIndex;
  uint32_t chunk = 0;
  if (MBusSEQ == FrameKind::ReadMemory || MBusSEQ == FrameKind::WriteMemory) {
    chunk = (FCommand == Command::WriteUserData)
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
  case FrameKind::None:
    return {};
  case FrameKind::InitSlave:
  case FrameKind::InitArchive:
    return FAddr.ById ? BuildSelectById(FAddr.BcdId) : BuildLinkReset(a);
  case FrameKind::ApplicationReset:
    if (TempValue[0] || TempValue[1])
      return BuildApplicationReset(a, TempValue[0], TempValue[1]);
    return BuildApplicationReset(a);
  case FrameKind::RequestData:
  case FrameKind::RequestArchiveData:
    return BuildRequestData(DataIdx.Value, a);
  case FrameKind::ResetIntegratorsAndArchive:
    return BuildResetIntegrators(a);
  case FrameKind::ReadMemory:
    return BuildReadMemory(a, uint8_t(MemComm.MemType), uint8_t(chunk), chunkAddr);
  case FrameKind::WriteMemory: {
    // The data come from MemBuff: the image block or the work area, both MemSize bytes long.
    const uint32_t limit = MemComm.MemBuff == TempValue ? uint32_t(WorkAreaSize) : MemComm.MemSize;
    if (MemComm.MemIndex + chunk > limit)
      return {};
    return BuildWriteMemory(a, uint8_t(MemComm.MemType), chunkAddr,
                            QByteArrayView(MemComm.MemBuff + MemComm.MemIndex, qsizetype(chunk)));
  }
  case FrameKind::SelectArchive:
    return TempValue[1] ? BuildSelectArchive(a, TempValue[1]) : BuildSelectArchive(a, std::nullopt);
  case FrameKind::SelectArchiveData:
    return BuildSelectArchiveData(a, FArchive.Selection, DataIdx.Value);
  case FrameKind::SetDeviceId:
    return BuildSetDeviceId(a, U32(TempValue));
  case FrameKind::SetMBusAddress:
    return BuildSetMBusAddress(a, TempValue[0]);
  case FrameKind::SetPulseValue1:
    return BuildSetPulseValue(1, a, Image->MODEL.INFOA._PIO1_VIF[0], U32(TempValue));
  case FrameKind::SetPulseValue2:
    return BuildSetPulseValue(2, a, Image->MODEL.INFOA._PIO2_VIF[0], U32(TempValue));
  case FrameKind::SetDateTime:
    return BuildSetDateTime(a, U32(TempValue));
  case FrameKind::GetDateTime:
    return BuildGetDateTime(a);
  case FrameKind::GetPulseInput1:
    return BuildGetPulseInput(1, a);
  case FrameKind::GetPulseInput2:
    return BuildGetPulseInput(2, a);
  default: // kinds no chain sends
    return {};
  }
}

void MeterDriver::SendFrame(const QByteArray &frame, uint32_t responseTimeOut) {
  FLastSent = frame;
  FPartialSize = -1;
  if (PortList().PortExists(Port()) < 0 || !OutPort(frame)) {
    LOG(ldSent, frame);
    PortVanished();
    return;
  }
  // From the first chunk of a configuration block on, the meter may hold part of the new data.
  if (MBusSEQ == FrameKind::WriteMemory && ImageBlock(FCommand))
    FBlocksWritten = true;
  SetTimeOut(int(responseTimeOut));
  LOG(ldSent, frame);
}

void MeterDriver::PortVanished() {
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
  Tell(partly ? MessageKind::Error : MessageKind::Warning, text);
  FinishChain(ChainEnd::PortLost, text);
}

void MeterDriver::GiveUp() {
  if (FCommand == Command::ReadArchiveData && FArchiveRepeats > 0) {
    // The meter answers, but only with the telegram it sent before: it has nothing new.
    EndArchiveIncomplete(QStringLiteral("Archive read stopped after %1 telegram(s): the meter sends its last "
                                        "telegram again instead of new data")
                             .arg(DataSize));
    return;
  }
  ClosePortQuietly();
  Host().RefreshActions();
  const QString text = QStringLiteral("%1 device does not answer").arg(NameAndPort());
  if (RepeatCommand != Command::None) {
    const Command again = RepeatCommand;
    if (Host().Ask(MessageKind::Warning, text + "\rRepeat?", mbYes | mbNo, mbYes) == mbYes) {
      if (!StartCommand(again, again))
        FinishChain(ChainEnd::PortError, CantOpenPortText(Port(), LastOpenFailure()));
      return;
    }
  } else {
    Tell(MessageKind::Warning, text);
  }
  FinishChain(ChainEnd::NotAnswered, text);
}

void MeterDriver::ParseAnswer() {
  const AnswerFrame answer = RecBuffer.FindAnswer(FLastSent);
  // An answer of another kind than the step expects (a late answer to an earlier request, 0xE5
  // to a data request, a memory answer of another length) counts as none: the step is repeated.
  if (answer.Kind == AnswerFrame::None || !RecBuffer.Fits(answer, FExpect)) {
    RecBuffer.Clear();
    return;
  }
  // The step went out RepeatCount times; the answers to the other sendings may still come.
  FLateAnswers = RepeatCount > 1 ? RepeatCount - 1 : 0;
  if (answer.Kind == AnswerFrame::LongFrame) {
    switch (MBusSEQ) {
    case FrameKind::RequestData:
    case FrameKind::RequestArchiveData:
      if (FCommand == Command::ReadArchiveData && IsArchiveRepeat(RecBuffer.FrameBytes(answer))) {
        // The telegram taken last time again, although the frame-count bit was toggled: a repeat,
        // not new data. It counts as no answer, so the same request (the same bit) goes out again
        // and a meter that does have the next telegram sends it.
        ++FArchiveRepeats;
        FillText(QStringLiteral("\rRepeated telegram, not new data"));
        break;
      }
      RepeatCount = 0;
      DataIdx.OnLongFrameAccepted();
      FRspUd = RecBuffer.FrameBytes(answer);
      RecBuffer.Clear();
      Complete(&MeterDriver::DataReceived);
      FRspUd.clear();
      break;
    case FrameKind::ReadMemory: {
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
      if (MemComm.MemIndex >= MemComm.MemSize || n == 0)
        Complete(&MeterDriver::ReadCompleted);
      break;
    }
    default:
      FLateAnswers = 0;
      break; // a long frame where none is expected counts as no answer
    }
  } else {
    switch (MBusSEQ) {
    case FrameKind::WriteMemory:
      RepeatCount = 0;
      if (FCommand == Command::WriteUserData || MemComm.MemSize - MemComm.MemIndex <= 63)
        MemComm.MemIndex = MemComm.MemSize;
      else
        MemComm.MemIndex += 64;
      DataSize += 64;
      SetProgress(DataSize);
      RecBuffer.Clear();
      if (MemComm.MemIndex >= MemComm.MemSize)
        Complete(&MeterDriver::WriteCompleted);
      break;
    case FrameKind::ReadMemory:
    case FrameKind::RequestData:
    case FrameKind::None:
      FLateAnswers = 0;
      break; // counts as no answer (Fits never lets these through)
    default:
      RepeatCount = 0;
      RecBuffer.Clear();
      Complete(&MeterDriver::Acknowledged);
      break;
    }
  }
  RecBuffer.Clear();
}

void MeterDriver::Complete(void (MeterDriver::*step)()) {
  QPointer<MeterDriver> self(this);
  const bool outer = !FInCompletion;
  FInCompletion = true;
  try {
    (this->*step)();
  } catch (const std::exception &e) {
    if (!self)
      return;
    // A failing step ends the chain with its message; re-sending would fail the same way.
    const QString text = QString::fromLocal8Bit(e.what());
    FillText("\r" + text);
    Tell(MessageKind::Error, text);
    EndChain(ChainEnd::Failed, text);
  }
  if (self && outer)
    FInCompletion = false;
}

void MeterDriver::Next(Command command) {
  if (FStopAtNextStep) {
    EndChain(ChainEnd::Cancelled,
             QStringLiteral("Stopped after \"%1\"").arg(QLatin1String(CommandRowOf(FCommand).Status)));
    return;
  }
  if (!StartCommand(command, Command::None, nullptr))
    FinishChain(ChainEnd::PortError, CantOpenPortText(Port(), LastOpenFailure()));
}

void MeterDriver::EndChain(ChainEnd reason, const QString &message) {
  const bool running = FChainRunning;
  FChainRunning = false; // keep StartCommand(Command::None) from reporting a completion
  StartCommand(Command::None);
  FChainRunning = running;
  FinishChain(reason, message);
}

void MeterDriver::FinishChain(ChainEnd reason, const QString &message) {
  if (!FChainRunning)
    return;
  FChainRunning = false;
  FStopAtNextStep = false;
  FOptions.QuietBlockChecks = false;
  FResult.End = reason;
  FResult.Message = message;
  Deliver();
}
