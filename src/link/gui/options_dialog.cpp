/*
 * Builds and runs the serial-port options dialog. Line settings appear as four radio groups whose
 * button ids equal the setting ordinals, and ports come from the shared PortList. Applying writes
 * through the OptionsTarget callbacks, stores the values with WriteIniSetting and reopens the
 * port. The constructor runs setupUi and then SetUpWindow, which creates the groups before
 * ShowDriverSettings and RestrictItems index them, and connects the change signals only after the
 * first fill, so loading the driver's values leaves Apply disabled. FFilling later mutes selection
 * signals while the port list is refilled, and the global fmOptions points at the live dialog.
 */
#include "link/gui/options_dialog.h"

#include "core/host.h"
#include "core/settings.h"
#include "link/port_list.h"
#include "link/usb_notifier.h"

#include "ui_options_dialog.h"

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidgetItem>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

// Set in SetUpWindow and cleared by the destructor only while it still points at that dialog, so
// destroying an older dialog does not clear a newer one.
OptionsDialog *fmOptions = nullptr;

namespace {

// Radio items the driver may use: the rest stay visible (a stored value still shows) but cannot
// be chosen.
constexpr int kLastEnabledBaudRate = br_9600;

// Collects the radio buttons named prefix plus index, for example "rbBits0" up to "rbBits"
// followed by count-1, and gives each its index as id, so checkedId() is directly the setting's
// ordinal. The ui must contain every such name.
QButtonGroup *MakeGroup(QWidget *owner, const QString &prefix, int count) {
  auto *group = new QButtonGroup(owner);
  for (int i = 0; i < count; ++i) {
    auto *button = owner->findChild<QRadioButton *>(prefix + QString::number(i));
    Q_ASSERT(button);
    group->addButton(button, i);
  }
  return group;
}

// An ordinal without a button, such as a value past the group's count, leaves the group as it was.
void CheckIndex(QButtonGroup *group, int index) {
  if (QAbstractButton *button = group->button(index))
    button->setChecked(true);
}

// True when `path` names an existing character device (any existing node where the platform has
// no device nodes to check).
bool IsCharacterDevice(const QString &path) {
#if defined(Q_OS_UNIX)
  struct stat st {};
  // A regular file or directory at the path fails S_ISCHR, so only device nodes are accepted.
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
#else
  // DeviceNodePresent returns true on these platforms, so any path passes this check.
  return DeviceNodePresent(QFile::encodeName(path));
#endif
}

} // namespace

QString PortStatusText(const CommPort &port) {
  return QStringLiteral("%1[%2,%3,%4]")
      .arg(port.Port())
      .arg(BaudRateValue(port.BaudRate()))
      .arg(ParityText(port.Parity()), StopBitsText(port.StopBits()));
}

void RegisterPortDevicePath(const QString &port) {
  // Relative names such as "COM3" or "ttyUSB0" are listed by the system scan and need no
  // registration.
  if (!port.isEmpty() && QDir::isAbsolutePath(port))
    PortList().AddDevicePath(port);
}

// Reading as long long lets the range check run before narrowing, so int(value) cannot overflow.
// Examples: " 500 " gives 500; "" fails on conversion, "0" falls below kMinTimeToWait and "60001"
// lies above kMaxTimeToWait.
bool ParseTimeOut(const QString &text, int &ms) {
  bool ok = false;
  const qlonglong value = text.trimmed().toLongLong(&ok);
  if (!ok || value < kMinTimeToWait || value > kMaxTimeToWait)
    return false;
  ms = int(value);
  return true;
}

OptionsDialog::OptionsDialog(const OptionsTarget &target, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::OptionsDialog>()), FTarget(target) {
  // Every other method dereferences FTarget.Port without checking it.
  Q_ASSERT(FTarget.Port);
  ui->setupUi(this);
  SetUpWindow();
}

OptionsDialog::~OptionsDialog() {
  if (fmOptions == this)
    fmOptions = nullptr;
}

void OptionsDialog::SetUpWindow() {
  fmOptions = this;
  ui->pcOptions->setCurrentIndex(0);

  FBaudRate = MakeGroup(this, "rbBaudRate", BaudRateCount);
  FBits = MakeGroup(this, "rbBits", BitsCount);
  FStopBits = MakeGroup(this, "rbStopBits", StopBitsCount);
  FParity = MakeGroup(this, "rbParity", ParityCount);
  // The validator admits only digits but also the empty text, so ParseTimeOut still has to reject
  // an empty field at apply time.
  ui->edTimeOut->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), ui->edTimeOut));

  Apply = new QAction(tr("&Apply"), this);
  Apply->setObjectName("Apply");
  connect(Apply, &QAction::triggered, this, [this] { ApplyChanges(); });
  // The button only mirrors the action's enabled state, and its clicks go back through the action,
  // so the action is the single place where "there is something to apply" is kept.
  connect(Apply, &QAction::changed, this, [this] { ui->btApply->setEnabled(Apply->isEnabled()); });
  connect(ui->btApply, &QPushButton::clicked, Apply, &QAction::trigger);
  connect(ui->btOk, &QPushButton::clicked, this, &OptionsDialog::accept);
  connect(ui->btNo, &QPushButton::clicked, this, &OptionsDialog::reject);
  connect(ui->btAddDevicePath, &QPushButton::clicked, this, &OptionsDialog::AddDevicePath);
  connect(ui->edDevicePath, &QLineEdit::returnPressed, this, &OptionsDialog::AddDevicePath);

  // Owned by the dialog through its parent; each device arrival or removal rescans and refills the
  // port box.
  USBNotifier = new UsbNotifier(this);
  USBNotifier->OnUSBArrival = [this](UsbNotifier *) { RefreshPortList(); };
  USBNotifier->OnUSBRemove = [this](UsbNotifier *) { RefreshPortList(); };

  // Registering a stored absolute path before the first refresh lets it appear in the list and be
  // selected.
  RegisterPortDevicePath(FTarget.Port->Port());
  RefreshPortList();
  ShowDriverSettings();
  // The Ethernet tab stays hidden, though its check box still marks changes.
  ui->pcOptions->setTabVisible(ui->pcOptions->indexOf(ui->tsEthernet), false);
  // Runs after ShowDriverSettings. A disabled button that is already checked stays checked, so a
  // stored value outside the allowed items is still shown and, unless the user picks another,
  // applied unchanged.
  RestrictItems();

  // Every change the user makes enables Apply; programmatic refills do not.
  for (QButtonGroup *group : {FBaudRate, FBits, FStopBits, FParity})
    connect(group, &QButtonGroup::idClicked, this, [this] { MarkChanged(); });
  connect(ui->DTR, &QCheckBox::clicked, this, &OptionsDialog::MarkChanged);
  connect(ui->RTS, &QCheckBox::clicked, this, &OptionsDialog::MarkChanged);
  connect(ui->cbEndAtFrameEnd, &QCheckBox::clicked, this, &OptionsDialog::MarkChanged);
  connect(ui->edTimeOut, &QLineEdit::textEdited, this, &OptionsDialog::MarkChanged);
  connect(ui->lvMBusPort, &QListWidget::itemSelectionChanged, this, &OptionsDialog::MarkChanged);
  connect(ui->cbConnectViaEthernet, &QCheckBox::clicked, this, &OptionsDialog::MarkChanged);

  // Both are cleared explicitly, so the dialog opens with nothing to apply whatever the setup
  // steps above triggered.
  Apply->setEnabled(false);
  ui->btApply->setEnabled(false);
  QGuiApplication::restoreOverrideCursor();
}

void OptionsDialog::MarkChanged() {
  // FillPortList clears and reselects items, which emits itemSelectionChanged; the flag keeps
  // those refills from enabling Apply.
  if (!FFilling)
    Apply->setEnabled(true);
}

bool OptionsDialog::ApplyEnabled() const {
  return Apply->isEnabled();
}

void OptionsDialog::ShowDriverSettings() {
  const CommPort &port = *FTarget.Port;
  // The port's enum values serve directly as button ids, matching MakeGroup's numbering.
  CheckIndex(FBaudRate, port.BaudRate());
  CheckIndex(FBits, port.Bits());
  CheckIndex(FStopBits, port.StopBits());
  CheckIndex(FParity, port.Parity());
  ui->DTR->setChecked(port.DTR());
  ui->RTS->setChecked(port.RTS());
  // Without a getter the box defaults to checked. Without a TimeToWait getter the field starts
  // empty and must be filled before Apply succeeds.
  ui->cbEndAtFrameEnd->setChecked(FTarget.EndAtFrameEnd ? FTarget.EndAtFrameEnd() : true);
  ui->edTimeOut->setText(FTarget.TimeToWait ? QString::number(FTarget.TimeToWait()) : QString());
}

// Allowed items are baud ordinals up to br_9600, no or even parity, 8 data bits and 1 stop bit.
void OptionsDialog::RestrictItems() {
  for (int i = 0; i < BaudRateCount; ++i)
    FBaudRate->button(i)->setEnabled(i <= kLastEnabledBaudRate);
  for (int i = 0; i < ParityCount; ++i)
    FParity->button(i)->setEnabled(i == pr_None || i == pr_Even);
  for (int i = 0; i < BitsCount; ++i)
    FBits->button(i)->setEnabled(i == bt_8);
  for (int i = 0; i < StopBitsCount; ++i)
    FStopBits->button(i)->setEnabled(i == sb_1);
}

void OptionsDialog::RefreshPortList() {
  // The rescan runs under the shared list's lock, and the refill then reads the new names.
  PortList().FindPCPorts();
  FillPortList();
}

void OptionsDialog::FillPortList() {
  // Set for the whole refill, so the clear and the reselection below do not count as user changes.
  FFilling = true;
  QListWidget *list = ui->lvMBusPort;
  list->clear();
  const QString current = FTarget.Port->Port();
  for (const QString &name : PortList().Names()) {
    auto *item = new QListWidgetItem(name, list);
    item->setForeground(Qt::gray);
    // The comparison ignores case, so a stored "com3" selects the listed "COM3".
    if (name.compare(current, Qt::CaseInsensitive) == 0)
      item->setSelected(true), list->setCurrentItem(item);
  }
  // With no match there is no current row, so SelectedPort returns empty and ApplyChanges refuses
  // until the user picks a port.
  if (list->selectedItems().isEmpty())
    list->setCurrentRow(-1);
  FFilling = false;
}

QString OptionsDialog::SelectedPort() const {
  const QList<QListWidgetItem *> selected = ui->lvMBusPort->selectedItems();
  return selected.isEmpty() ? QString() : selected.first()->text();
}

void OptionsDialog::AddDevicePath() {
  const QString path = ui->edDevicePath->text().trimmed();
  if (path.isEmpty())
    return;
  // A relative name is refused even when such a device exists, because the list names registered
  // devices by their full path.
  if (!QDir::isAbsolutePath(path) || !IsCharacterDevice(path)) {
    Host().MessageBox(MessageKind::Warning,
                      QStringLiteral("Serial device \"%1\" not found.\rGive the full path of the device, "
                                     "for example /dev/ttyUSB0.")
                          .arg(path),
                      mbOK);
    return;
  }
  // Registered paths stay listed across rescans while their node exists.
  PortList().AddDevicePath(path);
  FillPortList();
  // The added device becomes the user's choice.
  const QList<QListWidgetItem *> found = ui->lvMBusPort->findItems(path, Qt::MatchFixedString);
  if (!found.isEmpty()) {
    ui->lvMBusPort->setCurrentItem(found.first());
    found.first()->setSelected(true);
  }
  ui->edDevicePath->clear();
  // Runs after FillPortList has reset FFilling, so this call does enable Apply.
  MarkChanged();
}

bool OptionsDialog::ApplyChanges() {
  // Everything is checked before the driver is touched, so a refused apply changes nothing.
  const QString portName = SelectedPort();
  if (portName.isEmpty()) {
    Host().MessageBox(MessageKind::Information, QStringLiteral("No port selected"), mbOK);
    return false;
  }
  int timeToWait = 0;
  if (!ParseTimeOut(ui->edTimeOut->text(), timeToWait)) {
    Host().MessageBox(MessageKind::Error,
                      QStringLiteral("\"%1\" is not a valid timeout.\rEnter a whole number of milliseconds "
                                     "from %2 to %3.")
                          .arg(ui->edTimeOut->text())
                          .arg(kMinTimeToWait)
                          .arg(kMaxTimeToWait),
                      mbOK);
    ui->edTimeOut->setFocus();
    return false;
  }
  // checkedId() is -1 when no button in a group is checked, which happens when CheckIndex had no
  // button for the stored ordinal; the port's current value is passed along with it.
  const auto baudRate = BaudRateFromOrdinal(FBaudRate->checkedId(), FTarget.Port->BaudRate());
  const auto bits = BitsFromOrdinal(FBits->checkedId(), FTarget.Port->Bits());
  const auto stopBits = StopBitsFromOrdinal(FStopBits->checkedId(), FTarget.Port->StopBits());
  const auto parity = ParityFromOrdinal(FParity->checkedId(), FTarget.Port->Parity());
  const bool dtr = ui->DTR->isChecked(), rts = ui->RTS->isChecked();
  const bool endAtFrameEnd = ui->cbEndAtFrameEnd->isChecked();

  CommPort &port = *FTarget.Port;
  // A target-supplied SetOpen takes precedence; OptionsTargetFor routes it to the driver's
  // SetActivated instead of the port's own SetOpen.
  const auto setOpen = [&](bool open) {
    if (FTarget.SetOpen)
      FTarget.SetOpen(open);
    else
      port.SetOpen(open);
  };
  // Recorded before closing so the port is reopened only if it was open; a closed port stays
  // closed after applying.
  const bool wasOpen = port.Open();
  setOpen(false);
  // The port is closed: the setters only store, opening applies them all at once.
  port.SetPort(portName);
  port.SetBaudRate(baudRate);
  port.SetBits(bits);
  port.SetStopBits(stopBits);
  port.SetParity(parity);
  port.SetDTR(dtr);
  port.SetRTS(rts);
  if (FTarget.SetTimeToWait)
    FTarget.SetTimeToWait(timeToWait);
  if (FTarget.SetEndAtFrameEnd)
    FTarget.SetEndAtFrameEnd(endAtFrameEnd);

  // Each write is attempted even after one fails, because &= does not short-circuit; saved ends
  // false if any key could not be written.
  bool saved = WriteIniSetting("Port", portName, kOpticSection);
  saved &= WriteIniSetting("Baudrate", int(baudRate), kOpticSection);
  saved &= WriteIniSetting("Bits", int(bits), kOpticSection);
  saved &= WriteIniSetting("StopBit", int(stopBits), kOpticSection);
  saved &= WriteIniSetting("Parity", int(parity), kOpticSection);
  saved &= WriteIniSetting("DTR", dtr, kOpticSection);
  saved &= WriteIniSetting("RTS", rts, kOpticSection);
  saved &= WriteIniSetting("Timeoutas", timeToWait, kOpticSection);
  saved &= WriteIniSetting("EndAtFrameEnd", endAtFrameEnd, kOpticSection);

  if (wasOpen) {
    setOpen(true);
    // A failed reopen is reported only when the port gives a reason. The apply still returns true,
    // because the new settings are already in the driver.
    if (!port.Open() && !port.OpenProblem().isEmpty())
      Host().MessageBox(MessageKind::Warning, port.OpenProblem(), mbOK);
  }
  Host().FillStatusBar(3, PortStatusText(port));
  if (FTarget.Applied)
    FTarget.Applied();
  Apply->setEnabled(false);
  // A save failure is only a warning, because the driver already uses the new settings.
  if (!saved)
    Host().MessageBox(MessageKind::Warning,
                      QStringLiteral("The settings are in use but could not be saved to \"%1\".")
                          .arg(QDir::toNativeSeparators(SettingsFileName())),
                      mbOK);
  return true;
}

void OptionsDialog::accept() {
  // Without pending changes the dialog closes at once; a refused apply keeps it open with the
  // user's input intact.
  if (Apply->isEnabled() && !ApplyChanges())
    return;
  QDialog::accept();
}
