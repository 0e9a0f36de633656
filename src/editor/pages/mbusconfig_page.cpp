/*
 * Builds and keeps the five M-Bus data selection lists of the page from a ConfigurationImage. The
 * free functions turn the image's settings into a DataListContext, take each kind's records from
 * the radio descriptions, patch their energy bytes and drop the entries the settings hide. The
 * page fills one QTreeWidget per kind from these entries and stores each item's menu byte and mask
 * as item data for that list's MBusListBinding. RefreshCheckMarks matches marks to FEntries by
 * position, so it depends on RebuildDataLists having filled both; each clears the shared
 * ProgramStarted flag while it works and then restores it.
 */
#include "editor/pages/mbusconfig_page.h"

#include "editor/pages/radio_lists.h"

#include "data/archive_params.h"
#include "editor/pages/record_lists_view.h"
#include "image/config_rules.h"
#include "editor/binding.h"
#include "ui_mbusconfig_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

// ---- Tables ----

// The record descriptions are the ones the radio telegram lists use: one table, two views.
static_assert(dkCurrent == 0 && dkYears == 4, "data kinds are the radio periods");

// Energy records and the tariff registers: their VIF follows the energy unit.
bool FollowsEnergyUnit(ExtraParameter kind) {
  // Only these five kinds are rewritten by EntryBytes; time, volume, pulse inputs and the rest
  // keep their table bytes.
  return kind == extEnergy || kind == extEnergyArch || kind == extCooling || kind == extTariff1 ||
         kind == extTariff2;
}

// Copies the Count header bytes and, for energy kinds, rewrites the VIF, which in each such table
// entry is the second-to-last byte. Example: tariff 1 of the current list, 84 10 86 3B, has size
// 4, so vif is 2 (the 86); unit 3 makes it 84 10 FB 8D 3B, and an "E*" register then sets the last
// byte to 3C.
QByteArray EntryBytes(const rf::RecordDescription &e, const DataListContext &context) {
  const ExtraParameter kind = e.Kind;
  QByteArray bytes(reinterpret_cast<const char *>(e.Bytes.data()), e.Count);
  if (!FollowsEnergyUnit(kind))
    return bytes;
  const int vif = int(bytes.size()) - 2;
  if (context.EnergyUnit == 2)
    bytes[vif] = char(0x8E);
  else if (context.EnergyUnit == 3)
    bytes.replace(vif, 1, QByteArray("\xFB\x8D", 2));
  // Runs after the unit change, so bytes.size() already counts a two-byte Gcal VIF and the last
  // byte is still the tariff byte.
  if (kind == extTariff1 || kind == extTariff2)
    bytes[bytes.size() - 1] = char(context.TariffStar[kind == extTariff1 ? 0 : 1] ? 0x3C : 0x3B);
  return bytes;
}

// Item data roles that carry the entry's menu byte index and mask; the binding's ItemMenu callback
// reads them back, so both sides must use these roles.
constexpr int kIndexRole = Qt::UserRole + 1;
constexpr int kBitsRole = Qt::UserRole + 2;

} // namespace

// ---- Tables ----

uint32_t DataKindTag(int kind) {
  // Kinds outside 0..4 get tag 0, and so row 0, without reaching PeriodSelectionCode.
  return kind >= 0 && kind < kDataKindCount ? PeriodSelectionCode(kind) : 0;
}

int DataKindRow(int kind) {
  // The row is the tag's top bits: hours, with tag 0x6050, gives row 6.
  return int(DataKindTag(kind) >> 12);
}

DataListContext DataListContextOf(const ConfigurationImage &image) {
  DataListContext c;
  // Bit 8 set in the calculation configuration turns heating-cooling off.
  c.HeatingCooling = (image.MODEL.TEMPCALIBRATION._CALC_CFG & 0x0100) == 0;
  c.TariffsOn = TariffsEnabled(image);
  for (int ch = 0; ch < 2; ++ch) {
    // A channel counts as a pulse input only when it is switched on and not set as an output.
    c.InputOn[ch] = ChannelIsOn(image, ch) && !ChannelIsOutput(image, ch);
    // Register value 1 is the "E*" register; any other value gives "E".
    c.TariffStar[ch] = TariffRegister(image, ch) == 1;
  }
  // An energy code that is no unit's shows the first unit.
  c.EnergyUnit = std::max(0, ShowEnergyUnit(image, -1).Unit);
  return c;
}

QList<MBusListDescription> MBusDescriptionTable(int kind, const DataListContext &context) {
  QList<MBusListDescription> table;
  if (kind < 0 || kind >= kDataKindCount)
    return table;
  // Entries keep table order, so before filtering an entry's position is its index in
  // RecordDescriptions(kind).
  for (const rf::RecordDescription &e : rf::RecordDescriptions(kind))
    table.append({QString::fromLatin1(e.Name), {e.Byte, e.Mask, e.Kind, EntryBytes(e, context)}});
  return table;
}

bool EntryListed(ExtraParameter kind, const DataListContext &context) {
  switch (kind) {
  case extCooling:
    return context.HeatingCooling;
  case extTariff1:
  case extTariff2:
    return context.TariffsOn;
  case extInOut1:
    return context.InputOn[0];
  case extInOut2:
    return context.InputOn[1];
  default:
    return true;
  }
}

QList<MBusListDescription> DataSelectionEntries(int kind, const DataListContext &context) {
  QList<MBusListDescription> listed;
  for (const MBusListDescription &d : MBusDescriptionTable(kind, context))
    if (EntryListed(d.Menu.ExtParam, context))
      listed.append(d);
  return listed;
}

bool MenuSelected(const ConfigurationImage &image, int kind, const KuvraMenu &menu) {
  const int row = DataKindRow(kind);
  // An invalid kind yields row 0 from DataKindRow above, but this check returns before the row is
  // read; Index must stay below 12, the menu row length.
  if (kind < 0 || kind >= kDataKindCount || menu.Index < 0 || menu.Index >= 12)
    return false;
  // Any overlap of row byte and mask counts as selected, so a multi-bit mask is selected when one
  // of its bits is set.
  return (image.MODEL.MenuSelections[row][menu.Index] & menu.Bits) != 0;
}

// ---- The page ----

MBusConfigPage::MBusConfigPage(ConfigurationImage &image, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::MBusConfigPage>()), FImage(image) {
  ui->setupUi(this);
  // Buttons in data kind order, so setAll[kind] belongs to List(kind).
  QPushButton *setAll[kDataKindCount] = {ui->btSetAllCurrent, ui->btSetAllHours, ui->btSetAllDays,
                                         ui->btSetAllMonth, ui->btSetAllYear};
  for (int kind = 0; kind < kDataKindCount; ++kind) {
    QTreeWidget *list = List(kind);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(false);
    // The list is as tall as its longest form (every entry listed), so no list ever scrolls.
    auto *probe = new QTreeWidgetItem(list, {"Xg", "00"});
    probe->setCheckState(0, Qt::Unchecked);
    // The unfiltered table length: e.g. 19 rows for current data, so the height is header + 19 row
    // heights + both frames + 2 pixels.
    const int rows = int(MBusDescriptionTable(kind, {}).size());
    list->setFixedHeight(list->header()->sizeHint().height() + rows * list->sizeHintForRow(0) +
                         2 * list->frameWidth() + 2);
    delete probe;
    MBusListBinding::Context context;
    // The binding asks through callbacks, so it sees whichever flag SetProgramStartedFlag
    // installed last and the image's current MenuSelections.
    context.ProgramStarted = [this] { return ProgramStarted(); };
    context.Menu = [this]() -> MenuSelectionTable & { return FImage.MODEL.MenuSelections; };
    context.ItemMenu = [](QTreeWidgetItem *item) {
      return MBusListBinding::MenuBits{item->data(0, kIndexRole).toInt(),
                                       uint8_t(item->data(0, kBitsRole).toUInt())};
    };
    FBindings[size_t(kind)] = new MBusListBinding(list, DataKindTag(kind), std::move(context));
    connect(FBindings[size_t(kind)], &MBusListBinding::MenuChanged, this,
            [this, kind] { emit MenuChanged(kind); });
    connect(setAll[kind], &QPushButton::clicked, this, [this, kind] { SetAll(kind); });
  }
}

MBusConfigPage::~MBusConfigPage() = default;

void MBusConfigPage::SetProgramStartedFlag(bool *flag) {
  // A null flag falls back to the page's own flag, which starts true.
  FProgramStarted = flag ? flag : &FOwnProgramStarted;
}

QTreeWidget *MBusConfigPage::List(int kind) const {
  switch (kind) {
  case dkCurrent:
    return ui->lvCurrentMBusData;
  case dkHours:
    return ui->lvHoursMBusdata;
  case dkDays:
    return ui->lvDaysMBusdata;
  case dkMonths:
    return ui->lvMonthMBusdata;
  case dkYears:
    return ui->lvYearMBusdata;
  default:
    return nullptr;
  }
}

void MBusConfigPage::ShowConfiguration() {
  // Delegates to RebuildDataLists, which reads settings and selection bits afresh from the image.
  RebuildDataLists();
}

void MBusConfigPage::RebuildDataLists() {
  bool &started = *FProgramStarted;
  const bool wasStarted = started;
  // Check marks set below must not be written back to the image, so the shared flag is cleared for
  // the whole rebuild and restored to its old value, not to true.
  started = false;
  const DataListContext context = DataListContextOf(FImage);
  for (int kind = 0; kind < kDataKindCount; ++kind) {
    QTreeWidget *list = List(kind);
    // FEntries is replaced before the items are added, so Entries(kind) and item k describe the
    // same entry.
    FEntries[size_t(kind)] = DataSelectionEntries(kind, context);
    // Keeps clear and addTopLevelItems from emitting item signals to the binding.
    const QSignalBlocker block(list);
    list->clear();
    list->setProperty("tag", DataKindTag(kind));
    QList<QTreeWidgetItem *> items;
    for (const MBusListDescription &d : FEntries[size_t(kind)]) {
      // The second column shows the entry's header bytes as spaced upper-case hex, e.g. "04 86
      // 3B".
      auto *item = new QTreeWidgetItem({d.Name, QString::fromLatin1(d.Menu.VIFDIF.toHex(' ').toUpper())});
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setToolTip(0, d.Name);
      item->setData(0, kIndexRole, d.Menu.Index);
      item->setData(0, kBitsRole, d.Menu.Bits);
      item->setCheckState(0, Qt::Unchecked);
      items.append(item);
    }
    list->addTopLevelItems(items);
  }
  RefreshCheckMarks();
  started = wasStarted;
  // Emitted after the flag is restored, so listeners see the page's normal state.
  emit ListsRebuilt();
}

void MBusConfigPage::RefreshCheckMarks() {
  bool &started = *FProgramStarted;
  const bool wasStarted = started;
  started = false;
  for (int kind = 0; kind < kDataKindCount; ++kind) {
    QTreeWidget *list = List(kind);
    const QList<MBusListDescription> &entries = FEntries[size_t(kind)];
    // Items and entries are matched by position; the two bounds stop at the shorter one.
    for (int k = 0; k < list->topLevelItemCount() && k < entries.size(); ++k)
      list->topLevelItem(k)->setCheckState(0, MenuSelected(FImage, kind, entries[k].Menu) ? Qt::Checked
                                                                                          : Qt::Unchecked);
    // Runs once its list's marks match the image, with ProgramStarted still false.
    FBindings[size_t(kind)]->Remember();
  }
  started = wasStarted;
}

void MBusConfigPage::SetAll(int kind) {
  QTreeWidget *list = List(kind);
  if (!list)
    return;
  // Unlike RebuildDataLists this neither blocks signals nor clears ProgramStarted, so each change
  // is emitted as a click's would be.
  for (int k = 0; k < list->topLevelItemCount(); ++k)
    list->topLevelItem(k)->setCheckState(0, Qt::Checked);
}
