#pragma once
// The "MBus configuration" page: the five M-Bus data selection lists. (The interface and credit
// settings are on the Device configuration page.)
//
// Each list shows the data records the meter may put into one kind of M-Bus telegram (current,
// hour, day, month, year data). An item's check mark is one bit of the image's MenuSelections row
// for that kind (row = selection code >> 12); a user's check change sets or clears exactly that
// bit. Which items are listed, and the DIF/VIF bytes each item stands for, follow the meter's
// settings (heating-cooling, tariffs and their registers, pulse inputs, energy unit); the page
// reads them from the image, which the controls of the Device configuration page always mirror.
//
// The tables and their rules are plain functions, so the radio telegram lists can use the same
// entries (with the same energy-dependent bytes) without the page.

#include "editor/pages/radio_lists.h"
#include "image/config_image.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class MBusListBinding;

namespace Ui {
class MBusConfigPage;
}

// ---- Description tables ----

// Kind of a data record (the kinds of the radio lists' record descriptions, which these lists
// share): decides whether it is listed and whether its bytes follow the energy unit and the tariff
// registers.
using ExtraParameter = rf::ExtraParameter;
using enum rf::ExtraParameter;

// The menu record of a list item: byte `Index` (0..11) of the row and the mask `Bits` in it; the
// item is selected when row[Index] AND Bits is nonzero. VIFDIF is the record's DIF/DIFE/VIF/VIFE
// header (EN 13757-3).
struct KuvraMenu {
  int Index = 0;
  uint8_t Bits = 0;
  ExtraParameter ExtParam = extDefault;
  QByteArray VIFDIF;
};

struct MBusListDescription {
  QString Name;
  KuvraMenu Menu;
};

// The five data kinds, in the order of the archive periods (data/archive_period_table.h).
enum DataKind : int { dkCurrent = 0, dkHours = 1, dkDays = 2, dkMonths = 3, dkYears = 4, kDataKindCount = 5 };
// Selection code (list tag) of a data kind: 0x0050, 0x6050, 0x3050, 0x4050, 0x2050.
uint32_t DataKindTag(int kind);
// The MenuSelections row of a data kind (tag >> 12).
int DataKindRow(int kind);

// The settings the lists depend on.
struct DataListContext {
  bool HeatingCooling = false; // "Heating-Cooling" (TEMPCALIBRATION._CALC_CFG bit 8 clear)
  bool TariffsOn = false;      // "Tariff" (INFOA._TAR_CONFIG bit 9)
  bool InputOn[2] = {};        // channel switched on and set to "In"
  int EnergyUnit = 0;          // 0 kWh, 1 MWh, 2 GJ, 3 Gcal
  bool TariffStar[2] = {};     // tariff register "E*" (else "E")
};
DataListContext DataListContextOf(const ConfigurationImage &image);

// The description table of a kind with the bytes of its energy entries for the context's energy
// unit and tariff registers: units 0 and 1 keep the energy VIF 0x86, unit 2 makes it 0x8E, unit 3
// the two bytes FB 8D; a tariff entry ends in 0x3C for "E*" and 0x3B for "E". Storage and tariff
// prefixes stay. An unknown kind gives an empty table.
QList<MBusListDescription> MBusDescriptionTable(int kind, const DataListContext &context);
// Whether an entry is listed: cooling only with heating-cooling, tariffs only with tariffs on,
// pulse input n only with channel n on and set to "In"; every other kind always.
bool EntryListed(ExtraParameter kind, const DataListContext &context);
// The listed entries of a kind, in table order.
QList<MBusListDescription> DataSelectionEntries(int kind, const DataListContext &context);
// Whether the image's MenuSelections select `menu`.
bool MenuSelected(const ConfigurationImage &image, int kind, const KuvraMenu &menu);

// ---- The page ----

class MBusConfigPage : public QWidget {
  Q_OBJECT
public:
  // `image` is the program's configuration image; it outlives the page.
  explicit MBusConfigPage(ConfigurationImage &image, QWidget *parent = nullptr);
  ~MBusConfigPage() override;

  // The flag that lets user check changes reach the image (the window's ProgramStarted). The
  // page clears it while it rebuilds its lists. Without one the page uses its own.
  void SetProgramStartedFlag(bool *flag);

  // Binds the interface and credit controls to the image and rebuilds the lists. Called whenever
  // the image is shown (after a read, a restored file, start-up).
  void ShowConfiguration();
  // Rebuilds the five lists from the image's settings, then sets their check marks (ProgramStarted
  // false meanwhile). Then ListsRebuilt.
  void RebuildDataLists();
  // Sets every item's check mark from MenuSelections without touching the image.
  void RefreshCheckMarks();
  // "Set all" of one list: checks every item, each through the user's path (sets its bit).
  void SetAll(int kind);

  QTreeWidget *List(int kind) const;
  // The entries a list shows, parallel to its items.
  const QList<MBusListDescription> &Entries(int kind) const { return FEntries[size_t(kind)]; }

signals:
  // A user's check change set or cleared bits of MenuSelections; the radio telegram list of
  // `kind` is to be rebuilt.
  void MenuChanged(int kind);
  // The five lists were rebuilt; the radio telegram lists are to be rebuilt too.
  void ListsRebuilt();

private:
  bool ProgramStarted() const { return *FProgramStarted; }

  std::unique_ptr<Ui::MBusConfigPage> ui;
  ConfigurationImage &FImage;
  bool FOwnProgramStarted = true;
  bool *FProgramStarted = &FOwnProgramStarted;
  std::array<QList<MBusListDescription>, kDataKindCount> FEntries;
  std::array<MBusListBinding *, kDataKindCount> FBindings{};
};
