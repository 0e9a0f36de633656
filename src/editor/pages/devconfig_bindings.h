#pragma once
// The Device configuration page's bindings as data.
//
// One row per control: the control's object name, the image field it shows (an address inside
// the configuration image), the field's encoding, the range, the page's handlers and whether the
// row is applied when bound. The page walks these tables in order each time the image is shown;
// nothing of a setting is kept anywhere but in the image.
//
// Handlers (members of DevConfigPage, called with the bound control as sender):
// - Show / Write: for vltFunction rows, fill the control from the image and store the control's
//   state into the image;
// - AfterChange: for other rows, runs after a user change has stored the field (the meter's
//   rules that follow from the change, see image/config_rules.h);
// - Dependants: shows again the controls whose item lists or texts follow this one.
//
// Apply at bind never stores anything: a shown configuration is never changed by showing it.
// A row applied at bind shows its dependants right after it is bound.
//
// The pure conversions of the page (manufacturer letters, serial numbers, battery lifetime, the
// display-only texts) are here too, so they are the same wherever a control shows them.

#include "image/config_image.h"
#include "editor/binding.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

class DevConfigPage;

// The bound field inside an image; nullptr for rows whose handlers reach the image themselves.
using FieldOf = void *(*)(ConfigurationImage &image);
using PageHandler = void (DevConfigPage::*)(QWidget *sender);

struct DevConfigBinding {
  const char *Control = nullptr;
  FieldOf Field = nullptr;
  ValueEncoding Encoding = vltPointer;
  // Range. Combo boxes: Max < 0 stands for the item count. Edits and spin boxes limit a typed value
  // to it; vltFunction rows hand it to their write handler, which limits the value itself.
  double Min = 0, Max = 0;
  PageHandler Show = nullptr;
  PageHandler Write = nullptr;
  PageHandler AfterChange = nullptr;
  PageHandler Dependants = nullptr;
  bool ApplyAtBind = false;
  bool RebuildsDataLists = false; // a user change changes what the M-Bus data selection lists offer
};

// The Device configuration rows in binding order.
std::span<const DevConfigBinding> DevConfigBindings();

// The display menu check boxes: group prefix + n (n = 1 .. Count) shows bit (n - 1) mod 8 of
// byte FirstByte + (n - 1) div 8 of the mask; Inverted boxes are checked while the bit is clear.
struct LcdMaskGroup {
  const char *Prefix;
  int Count;
  bool ManufacturerMask; // INFOA._MENU_MNF_MASK, else INFOA._MENU_USER_MASK
  int FirstByte;
  bool Inverted;
};
std::span<const LcdMaskGroup> LcdMaskGroups();
// The object name of box n of a group and its field and encoding.
QString LcdBoxName(const LcdMaskGroup &group, int n);
void *LcdBoxField(ConfigurationImage &image, const LcdMaskGroup &group, int n);
ValueEncoding LcdBoxEncoding(const LcdMaskGroup &group, int n);

// ---- Conversions ----

// The manufacturer field for the three letters A-Z (either case) of `text` (mbus::ManufacturerFromText);
// bit 15 of `previous`, which is not part of the code, is kept. Nothing for any other text. The
// field is shown with mbus::ManufacturerText.
std::optional<uint16_t> ManufacturerCode(const QString &text, uint16_t previous);

// Eight upper-case hexadecimal digits.
QString HexNumberText(uint32_t value);
// A hexadecimal number limited to min .. max; nothing for a text that is no hexadecimal number.
std::optional<uint32_t> HexNumber(const QString &text, uint32_t min, uint32_t max);

inline constexpr uint32_t kSecondsPerYear = 31536000; // 365 x 86400
// Battery lifetime in years, "%4.1f" with the locale's decimal separator.
QString BatteryYearsText(uint32_t seconds, const QLocale &locale = QLocale());
// Years (either "," or "." as decimal separator) limited to min .. max, as whole seconds rounded
// half to even; nothing for a text that is no number.
std::optional<uint32_t> BatterySeconds(const QString &text, double min, double max,
                                       const QLocale &locale = QLocale());

// ---- Display-only fields ----

struct DisplayContext {
  uint32_t BatteryOnTime = 0; // the meter's battery operating time as last read, seconds
  QDateTime Now;
  QLocale Locale;
};
using DisplayText = QString (*)(const ConfigurationImage &image, const DisplayContext &context);
struct DisplayField {
  const char *Control; // every control of the window with this name shows the text
  DisplayText Text;
};
std::span<const DisplayField> DisplayFields();

// Clock correction: the low byte as a whole number, negative when the high byte is 0.
QString ClockCorrectionText(uint16_t calibration);
// A correction time (seconds since 2000-01-01 00:00) as date and time; "- - -" for 0.
QString CorrectionTimeText(uint32_t seconds, const QLocale &locale = QLocale());
