#include "editor/pages/mbusconfig_page.h"

#include "data/archive_params.h"
#include "data/gui/record_lists_view.h"
#include "image/editor_rules.h"
#include "image/gui/binding.h"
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

struct TEntryData {
  const char *Name;
  uint8_t Byte;
  uint8_t Mask;
  tExtParam Kind;
  uint8_t Len;
  uint8_t Bytes[6];
};

constexpr TEntryData kCurrentTable[] = {
    {"Date and time", 11, 0x80, extTime, 2, {0x04, 0x6D}},
    {"Date and time of error starting", 11, 0x40, extDefault, 2, {0x34, 0x6D}},
    {"Error code", 11, 0x20, extDefault, 3, {0x34, 0xFD, 0x17}},
    {"Battery operation time", 11, 0x10, extDefault, 2, {0x04, 0x20}},
    {"Working time without error", 11, 0x08, extDefault, 2, {0x04, 0x24}},
    {"Energy for heating", 11, 0x04, extEnergy, 3, {0x04, 0x86, 0x3B}},
    {"Energy for cooling *", 11, 0x02, extCooling, 3, {0x04, 0x86, 0x3C}},
    {"Energy of tariff 1 *", 11, 0x01, extTarif1, 4, {0x84, 0x10, 0x86, 0x3B}},
    {"Energy of tariff 2 *", 10, 0x80, extTarif2, 4, {0x84, 0x20, 0x86, 0x3B}},
    {"Volume", 10, 0x40, extVolume, 2, {0x04, 0x13}},
    {"Pulse input 1 *", 10, 0x20, extInOut1, 3, {0x84, 0x40, 0x13}},
    {"Pulse input 2 *", 10, 0x10, extInOut2, 4, {0x84, 0x80, 0x40, 0x13}},
    {"Power", 10, 0x08, extDefault, 2, {0x04, 0x2B}},
    {"Flow rate", 10, 0x04, extDefault, 2, {0x04, 0x3B}},
    {"Temperature 1", 10, 0x02, extDefault, 2, {0x02, 0x59}},
    {"Temperature 2", 10, 0x01, extDefault, 2, {0x02, 0x5D}},
    {"Temperature difference", 9, 0x80, extDefault, 2, {0x02, 0x61}},
    {"Serial number", 1, 0x02, extDefault, 2, {0x0C, 0x78}},
    {"CRC", 1, 0x01, extCRC, 2, {0x02, 0x7F}},
};

constexpr TEntryData kHourTable[] = {
    {"Logger date and time", 9, 0x40, extDefault, 4, {0xC4, 0x86, 0x03, 0x6D}},
    {"Average power", 9, 0x80, extDefault, 4, {0xC4, 0x86, 0x03, 0x2B}},
    {"Average flow", 9, 0x04, extDefault, 4, {0xC4, 0x86, 0x03, 0x3B}},
    {"Average temperature 1", 9, 0x02, extDefault, 4, {0xC2, 0x86, 0x03, 0x59}},
    {"Average temperature 2", 9, 0x01, extDefault, 4, {0xC2, 0x86, 0x03, 0x5D}},
    {"Logger min flow", 8, 0x01, extDefault, 4, {0xE4, 0x86, 0x03, 0x3B}},
    {"Logger max flow", 7, 0x40, extDefault, 4, {0xD4, 0x86, 0x03, 0x3B}},
    {"Logger min temperature difference", 6, 0x10, extDefault, 4, {0xE2, 0x86, 0x03, 0x61}},
    {"Logger max temperature difference", 6, 0x04, extDefault, 4, {0xD2, 0x86, 0x03, 0x61}},
    {"Logger error code", 6, 0x01, extDefault, 5, {0xF4, 0x86, 0x03, 0xFD, 0x17}},
    {"Logger working time without error", 5, 0x80, extDefault, 4, {0xC4, 0x86, 0x03, 0x24}},
    {"Logger energy for heating", 5, 0x40, extEnergyArch, 5, {0xC4, 0x86, 0x03, 0x86, 0x3B}},
    {"Logger energy for cooling *", 5, 0x20, extCooling, 5, {0xC4, 0x86, 0x03, 0x86, 0x3C}},
    {"Logger energy of tariff 1 *", 5, 0x10, extTarif1, 5, {0xC4, 0x96, 0x03, 0x86, 0x3B}},
    {"Logger energy of tariff 2 *", 5, 0x08, extTarif2, 5, {0xC4, 0xA6, 0x03, 0x86, 0x3B}},
    {"Logger volume", 5, 0x04, extDefault, 4, {0xC4, 0x86, 0x03, 0x13}},
    {"Logger pulse input 1 *", 5, 0x02, extInOut1, 4, {0xC4, 0xC6, 0x03, 0x13}},
    {"Logger pulse input 2 *", 5, 0x01, extInOut2, 4, {0xC4, 0x86, 0x43, 0x13}},
    {"Logger duration when q > qmax", 4, 0x40, extDefault, 5, {0xC4, 0x86, 0x03, 0xBB, 0x58}},
    {"CRC", 1, 0x01, extCRC, 2, {0x02, 0x7F}},
};

// Day and month data have the same records.
constexpr TEntryData kDayMonthTable[] = {
    {"Logger date and time", 9, 0x40, extDefault, 3, {0x84, 0x08, 0x6D}},
    {"Average temperature 1", 9, 0x02, extDefault, 3, {0x82, 0x08, 0x59}},
    {"Average temperature 2", 9, 0x01, extDefault, 3, {0x82, 0x08, 0x5D}},
    {"Logger  working time without error", 5, 0x80, extDefault, 3, {0x84, 0x08, 0x24}},
    {"Logger energy for heating", 5, 0x40, extEnergyArch, 4, {0x84, 0x08, 0x86, 0x3B}},
    {"Logger energy for cooling *", 5, 0x20, extCooling, 4, {0x84, 0x08, 0x86, 0x3C}},
    {"Logger energy of tariff 1 *", 5, 0x10, extTarif1, 4, {0x84, 0x18, 0x86, 0x3B}},
    {"Logger energy of tariff 2 *", 5, 0x08, extTarif2, 4, {0x84, 0x28, 0x86, 0x3B}},
    {"Logger volume", 5, 0x04, extDefault, 3, {0x84, 0x08, 0x13}},
    {"Logger pulse input 1 *", 5, 0x02, extInOut1, 3, {0x84, 0x48, 0x13}},
    {"Logger pulse input 2 *", 5, 0x01, extInOut2, 4, {0x84, 0x88, 0x40, 0x13}},
    {"Logger duration when q > qmax", 4, 0x40, extDefault, 4, {0x84, 0x08, 0xBB, 0x58}},
    {"CRC", 1, 0x01, extCRC, 2, {0x02, 0x7F}},
};

constexpr TEntryData kYearTable[] = {
    {"Logger date and time", 9, 0x40, extDefault, 2, {0x44, 0x6D}},
    {"Logger working time without error", 5, 0x80, extDefault, 2, {0x44, 0x24}},
    {"Logger energy for heating", 5, 0x40, extEnergyArch, 3, {0x44, 0x86, 0x3B}},
    {"Logger energy for cooling *", 5, 0x20, extCooling, 3, {0x44, 0x86, 0x3C}},
    {"Logger energy of tariff 1 *", 5, 0x10, extTarif1, 4, {0xC4, 0x10, 0x86, 0x3B}},
    {"Logger energy of tariff 2 *", 5, 0x08, extTarif2, 4, {0xC4, 0x20, 0x86, 0x3B}},
    {"Logger volume", 5, 0x04, extDefault, 2, {0x44, 0x13}},
    {"Logger pulse input 1 *", 5, 0x02, extInOut1, 3, {0xC4, 0x40, 0x13}},
    {"Logger pulse input 2 *", 5, 0x01, extInOut2, 4, {0xC4, 0x80, 0x40, 0x13}},
    {"CRC", 1, 0x01, extCRC, 2, {0x02, 0x7F}},
};

static_assert(std::size(kCurrentTable) == 19 && std::size(kHourTable) == 20);
static_assert(std::size(kDayMonthTable) == 13 && std::size(kYearTable) == 10);

constexpr bool TableValid(std::span<const TEntryData> table) {
  for (const TEntryData &e : table) {
    if (e.Byte >= 12 || e.Mask == 0 || e.Len < 2 || e.Len > 6)
      return false;
    // Energy records end in the energy VIF 0x86 and a VIFE, which the unit rules replace.
    const bool energy = e.Kind == extEnergy || e.Kind == extEnergyArch || e.Kind == extCooling ||
                        e.Kind == extTarif1 || e.Kind == extTarif2;
    if (energy && e.Bytes[e.Len - 2] != 0x86)
      return false;
  }
  return true;
}
static_assert(TableValid(kCurrentTable) && TableValid(kHourTable) && TableValid(kDayMonthTable) &&
              TableValid(kYearTable));

std::span<const TEntryData> TableOf(int kind) {
  switch (kind) {
  case dkCurrent:
    return kCurrentTable;
  case dkHours:
    return kHourTable;
  case dkDays:
  case dkMonths:
    return kDayMonthTable;
  case dkYears:
    return kYearTable;
  default:
    return {};
  }
}

bool IsEnergyKind(tExtParam kind) {
  return kind == extEnergy || kind == extEnergyArch || kind == extCooling || kind == extTarif1 ||
         kind == extTarif2;
}

QByteArray EntryBytes(const TEntryData &e, const TDataListContext &context) {
  QByteArray bytes(reinterpret_cast<const char *>(e.Bytes), e.Len);
  if (!IsEnergyKind(e.Kind))
    return bytes;
  const int vif = int(bytes.size()) - 2;
  if (context.EnergyUnit == 2)
    bytes[vif] = char(0x8E);
  else if (context.EnergyUnit == 3)
    bytes.replace(vif, 1, QByteArray("\xFB\x8D", 2));
  if (e.Kind == extTarif1 || e.Kind == extTarif2)
    bytes[bytes.size() - 1] = char(context.TariffStar[e.Kind == extTarif1 ? 0 : 1] ? 0x3C : 0x3B);
  return bytes;
}

constexpr int kIndexRole = Qt::UserRole + 1;
constexpr int kBitsRole = Qt::UserRole + 2;

} // namespace

// ---- Tables ----

uint32_t DataKindTag(int kind) {
  return kind >= 0 && kind < kDataKindCount ? kPeriodCodes[kind] : 0;
}

int DataKindRow(int kind) {
  return int(DataKindTag(kind) >> 12);
}

TDataListContext DataListContextOf(const tKUVRA_ConfigData &image) {
  TDataListContext c;
  c.HeatingCooling = (image.MODEL.TEMPCALIBRATION._CALC_CFG & 0x0100) == 0;
  c.TariffsOn = TariffsEnabled(image);
  for (int ch = 0; ch < 2; ++ch) {
    c.InputOn[ch] = ChannelIsOn(image, ch) && !ChannelIsOutput(image, ch);
    c.TariffStar[ch] = TariffRegister(image, ch) == 1;
  }
  // An energy code that is no unit's shows the first unit.
  c.EnergyUnit = std::max(0, ShowEnergyUnit(image, -1).Unit);
  return c;
}

QList<tMBusListDescription> MBusDescriptionTable(int kind, const TDataListContext &context) {
  QList<tMBusListDescription> table;
  for (const TEntryData &e : TableOf(kind))
    table.append({QString::fromLatin1(e.Name), {e.Byte, e.Mask, e.Kind, EntryBytes(e, context)}});
  return table;
}

bool EntryListed(tExtParam kind, const TDataListContext &context) {
  switch (kind) {
  case extCooling:
    return context.HeatingCooling;
  case extTarif1:
  case extTarif2:
    return context.TariffsOn;
  case extInOut1:
    return context.InputOn[0];
  case extInOut2:
    return context.InputOn[1];
  default:
    return true;
  }
}

QList<tMBusListDescription> DataSelectionEntries(int kind, const TDataListContext &context) {
  QList<tMBusListDescription> listed;
  for (const tMBusListDescription &d : MBusDescriptionTable(kind, context))
    if (EntryListed(d.Menu.ExtParam, context))
      listed.append(d);
  return listed;
}

bool MenuSelected(const tKUVRA_ConfigData &image, int kind, const tKuvraMenu &menu) {
  const int row = DataKindRow(kind);
  if (kind < 0 || kind >= kDataKindCount || menu.Index < 0 || menu.Index >= 12)
    return false;
  return (image.MODEL.MenuSelections[row][menu.Index] & menu.Bits) != 0;
}

// ---- The page ----

TMBusConfigPage::TMBusConfigPage(tKUVRA_ConfigData &image, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMBusConfigPage>()), FImage(image) {
  ui->setupUi(this);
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
    const int rows = int(MBusDescriptionTable(kind, {}).size());
    list->setFixedHeight(list->header()->sizeHint().height() + rows * list->sizeHintForRow(0) +
                         2 * list->frameWidth() + 2);
    delete probe;
    TMBusListBinding::TContext context;
    context.ProgramStarted = [this] { return ProgramStarted(); };
    context.Menu = [this]() -> tMenuSelections & { return FImage.MODEL.MenuSelections; };
    context.ItemMenu = [](QTreeWidgetItem *item) {
      return TMBusListBinding::TMenuBits{item->data(0, kIndexRole).toInt(),
                                         uint8_t(item->data(0, kBitsRole).toUInt())};
    };
    FBindings[size_t(kind)] = new TMBusListBinding(list, DataKindTag(kind), std::move(context));
    connect(FBindings[size_t(kind)], &TMBusListBinding::MenuChanged, this,
            [this, kind] { emit MenuChanged(kind); });
    connect(setAll[kind], &QPushButton::clicked, this, [this, kind] { SetAll(kind); });
  }
}

TMBusConfigPage::~TMBusConfigPage() = default;

void TMBusConfigPage::SetProgramStartedFlag(bool *flag) {
  FProgramStarted = flag ? flag : &FOwnProgramStarted;
}

QTreeWidget *TMBusConfigPage::List(int kind) const {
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

void TMBusConfigPage::ShowConfiguration() {
  RebuildDataLists();
}

void TMBusConfigPage::RebuildDataLists() {
  bool &started = *FProgramStarted;
  const bool wasStarted = started;
  started = false;
  const TDataListContext context = DataListContextOf(FImage);
  for (int kind = 0; kind < kDataKindCount; ++kind) {
    QTreeWidget *list = List(kind);
    FEntries[size_t(kind)] = DataSelectionEntries(kind, context);
    const QSignalBlocker block(list);
    list->clear();
    list->setProperty("tag", DataKindTag(kind));
    QList<QTreeWidgetItem *> items;
    for (const tMBusListDescription &d : FEntries[size_t(kind)]) {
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
  emit ListsRebuilt();
}

void TMBusConfigPage::RefreshCheckMarks() {
  bool &started = *FProgramStarted;
  const bool wasStarted = started;
  started = false;
  for (int kind = 0; kind < kDataKindCount; ++kind) {
    QTreeWidget *list = List(kind);
    const QList<tMBusListDescription> &entries = FEntries[size_t(kind)];
    for (int k = 0; k < list->topLevelItemCount() && k < entries.size(); ++k)
      list->topLevelItem(k)->setCheckState(0, MenuSelected(FImage, kind, entries[k].Menu) ? Qt::Checked
                                                                                          : Qt::Unchecked);
    FBindings[size_t(kind)]->Remember();
  }
  started = wasStarted;
}

void TMBusConfigPage::SetAll(int kind) {
  QTreeWidget *list = List(kind);
  if (!list)
    return;
  for (int k = 0; k < list->topLevelItemCount(); ++k)
    list->topLevelItem(k)->setCheckState(0, Qt::Checked);
}
