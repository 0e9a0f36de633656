/*
 * Applies M-Bus list check changes to the image's MenuSelections table, and compares radio list
 * rows. ApplyMenuSelection does the bounds-checked bit write. MBusListHandler::Change calls it
 * only for a real change after program start, then names the period to rebuild. RadioItemDiffers
 * pairs the D and R sub-items.
 */
#include "editor/pages/record_lists.h"

#include "data/archive_params.h"

bool ApplyMenuSelection(MenuSelectionTable &menu, uint32_t tag, int byteIndex, uint8_t bits, bool checked) {
  // The row comes from the tag's top bits: hours tag 0x6050 gives row 6, current tag 0x0050 row 0.
  const uint32_t row = tag >> 12;
  constexpr uint32_t rows = sizeof(MenuSelectionTable) / sizeof(menu[0]);
  constexpr int bytes = sizeof(menu[0]);
  if (row >= rows || byteIndex < 0 || byteIndex >= bytes)
    return false;
  if (checked)
    menu[row][byteIndex] |= bits;
  else
    menu[row][byteIndex] &= uint8_t(~bits);
  return true;
}

MenuChange MBusListHandler::Change(bool programStarted, bool checked, uint32_t tag, int byteIndex,
                                   uint8_t bits, MenuSelectionTable &menu) {
  MenuChange result;
  if (!programStarted || checked == FWasChecked)
    return result;
  result.BitsChanged = ApplyMenuSelection(menu, tag, byteIndex, bits, checked);
  const int period = PeriodOfCode(tag);
  if (period >= 0) {
    result.RebuildPeriod = period;
    // Only a period tag updates the remembered state, so for other tags a repeated Change with the
    // same state applies the bits again.
    FWasChecked = checked;
  }
  return result;
}

bool RadioItemDiffers(const QStringList &subItems) {
  for (int k = 0; k < 4; ++k)
    if (subItems.value(k) != subItems.value(k + 4))
      return true;
  return false;
}
