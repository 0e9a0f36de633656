#pragma once
// Handlers of the telegram record lists: the five M-Bus lists, whose check marks are bits of the
// image's MenuSelections, and the five radio lists, whose rows compare the meter's description
// (columns D) with the editor's (columns R).

#include "image/config_image.h"

#include <QStringList>

#include <cstdint>

// What a check change of an M-Bus list item did.
struct MenuChange {
  bool BitsChanged = false; // the image's MenuSelections changed (ChangeMenu is set)
  int RebuildPeriod = -1;   // the period (0..4) whose radio telegram list must be rebuilt, or -1
};

// Sets (checked) or clears the `bits` of byte `byteIndex` in row tag >> 12 of `menu`. A row or
// byte outside the table changes nothing.
bool ApplyMenuSelection(MenuSelectionTable &menu, uint32_t tag, int byteIndex, uint8_t bits, bool checked);

// The check changes of one M-Bus data list: Changing remembers the item's check state
// before the change; Change compares it with the new one.
class MBusListHandler {
public:
  void Changing(bool checked) { FWasChecked = checked; }
  bool WasChecked() const { return FWasChecked; }

  // Nothing happens before the program has started or when the check state is the remembered
  // one. Otherwise the bits are applied and, for a tag that is one of the five period codes, the
  // period is named for a rebuild and the new state is remembered.
  MenuChange Change(bool programStarted, bool checked, uint32_t tag, int byteIndex, uint8_t bits,
                    MenuSelectionTable &menu);

private:
  bool FWasChecked = false;
};

// Radio list rows: sub-items 0..3 are the meter's description, 4..7 the editor's.
inline constexpr int kRadioUnitSubItem = 4;         // R.Unit
inline constexpr int kRadioStoredHeaderSubItem = 9; // "Stored DIF VIF"

// Whether any pair (sub-item k, sub-item k + 4), k = 0..3, differs; such a row is drawn red.
// Missing sub-items read as empty.
bool RadioItemDiffers(const QStringList &subItems);
