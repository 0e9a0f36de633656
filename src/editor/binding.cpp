/*
 * Binds editor controls (spin boxes, check boxes, combo boxes, line edits) to fields in raw memory
 * and converts between a field's stored encoding and the control's value. Each Bind function
 * replaces any earlier binding of the control, records the address, limits, scale and encoding,
 * shows the field once, connects the control's user-change signal to OnDataChange, and can store
 * at once. Show reads the field into the control, and Store writes the control back. Most stores
 * end by running the show handler so that dependent views follow. A global counter raised by
 * BindScope stops value changes made by showing or by handlers from writing back.
 */
#include "editor/binding.h"

#include "editor/number_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <cmath>

namespace {

// Number of binding operations (show, store, handler) running anywhere. While it is not zero a
// control's change signal comes from program code, never from the user, and must not write.
int gActive = 0;

// A bit group of a byte or a 16-bit word: the value of the group is the masked bits shifted down.
struct Group {
  // Width of the field that holds the group, 1 or 2 bytes.
  int Bytes = 0; // 0: the encoding is not a bit group
  unsigned Mask = 0;
  bool Inverted = false; // vltByteNOT_: a single bit shown inverted
  // For mask 0x01C0, Shift is 6 and Max is 7, so a group value runs from 0 to 7.
  int Shift() const { return std::countr_zero(Mask); }
  unsigned Max() const { return Mask >> Shift(); }
};

// For the single-bit ranges the mask is 1 shifted by the encoding's distance from the first
// enumerator of its range, so each range must list its bits in order. An encoding three places
// after vltByteXOR_0x01 gets mask 0x08.
constexpr Group GroupOf(ValueEncoding t) {
  if (t >= vltWordXOR_0x0001 && t <= vltWordXOR_0x8000)
    return {2, 1u << (t - vltWordXOR_0x0001)};
  if (t >= vltByteXOR_0x01 && t <= vltByteXOR_0x80)
    return {1, 1u << (t - vltByteXOR_0x01)};
  // Same masks as the XOR byte range, but marked Inverted so a check box shows the bit's
  // complement.
  if (t >= vltByteNOT_0x01 && t <= vltByteNOT_0x80)
    return {1, 1u << (t - vltByteNOT_0x01), true};
  // The remaining multi-bit groups. The default returns Bytes 0, and callers test that before they
  // use Mask.
  switch (t) {
  case vltWordXOR_0x00FF:
    return {2, 0x00FF};
  case vltWordXOR_0xFF00:
    return {2, 0xFF00};
  case vltWordXOR_0x0038:
    return {2, 0x0038};
  case vltWordXOR_0x01C0:
    return {2, 0x01C0};
  case vltWordXOR_0x001C:
    return {2, 0x001C};
  case vltWordXOR_0x0060:
    return {2, 0x0060};
  case vltWordXOR_0x0180:
    return {2, 0x0180};
  case vltWordXOR_0x0600:
    return {2, 0x0600};
  case vltWordXOR_0x1800:
    return {2, 0x1800};
  case vltWordXOR_0x6000:
    return {2, 0x6000};
  case vltWordXOR_0x7FFF:
    return {2, 0x7FFF};
  case vltWordXOR_0x001F:
    return {2, 0x001F};
  case vltWordXOR_0x000F:
    return {2, 0x000F};
  case vltWordXOR_0x0F00:
    return {2, 0x0F00};
  case vltByteROL_0x01:
    return {1, 0xFE}; // the byte above bit 0, stored shifted left by one
  case vltByteROL_0x30:
    return {1, 0x30};
  case vltByteROL_0xC0:
    return {1, 0xC0};
  case vltByteXOR_0x03:
    return {1, 0x03};
  case vltByteXOR_0x07:
    return {1, 0x07};
  case vltByteXOR_0x06:
    return {1, 0x06};
  case vltByteXOR_0x0F:
    return {1, 0x0F};
  case vltByteXOR_0xE0:
    return {1, 0xE0};
  case vltByteXOR_0xF0:
    return {1, 0xF0};
  case vltByteXOR_0x3F:
    return {1, 0x3F};
  case vltByteXOR_0xFE:
    return {1, 0xFE};
  case vltByteXOR_0x7F:
    return {1, 0x7F};
  case vltByteXOR_0x70:
    return {1, 0x70};
  case vltByteXOR_0xC0:
    return {1, 0xC0};
  default:
    return {};
  }
}

// Check boxes accept only one-bit groups; a multi-bit group leaves the box untouched.
bool IsSingleBit(const Group &g) {
  return g.Bytes != 0 && std::has_single_bit(g.Mask);
}

bool IsHandlerEncoding(ValueEncoding t) {
  return t == vltFunction || t == vltFloat_Func;
}

bool IsTextEncoding(ValueEncoding t) {
  return t == vltIPaddress || t == vltTextChar || t == vltText || t == vltTextHEX || t == vltTextHEX_Len;
}

// Hexadecimal text to count bytes: two digits a byte, a final single digit alone, zero bytes where
// the text has ended. Fails on any character that is not a hexadecimal digit.
bool HexTextToBytes(const QString &text, int count, QByteArray &bytes) {
  // The result is zero-filled first, so bytes past the end of the text stay zero.
  bytes = QByteArray(count, '\0');
  // Every character is checked before any conversion, so one bad digit anywhere fails the whole
  // text. A non-Latin character converts to 0 and fails too.
  for (QChar ch : text)
    if (!std::isxdigit(static_cast<unsigned char>(ch.toLatin1())) || ch.unicode() > 0x7F)
      return false;
  // With text "ABC" and count 3: byte 0 is 0xAB, byte 1 is 0x0C from the lone digit, and byte 2
  // stays zero.
  for (int k = 0; k < count && 2 * k < text.size(); ++k) {
    const QString pair = text.mid(2 * k, 2);
    bytes[k] = char(pair.toUInt(nullptr, 16));
  }
  return true;
}

// Rounds half to even (the default rounding mode) after limiting to lo .. hi.
long long RoundInto(double v, double lo, double hi) {
  // Clamping first keeps llrint inside the target range. Under the default mode 2.5 becomes 2 and
  // 3.5 becomes 4.
  return std::llrint(std::clamp(v, lo, hi));
}

} // namespace

// Marks one binding operation: the binding is busy (it is not deleted under its own feet) and
// every bound control's write path is inert.
class BindScope {
public:
  // Scopes nest, so gActive returns to zero only when the outermost operation anywhere ends, and
  // FBusy counts the operations on this binding.
  explicit BindScope(FieldBinding *binding) : FBinding(binding) {
    ++gActive;
    ++FBinding->FBusy;
  }
  ~BindScope() {
    --gActive;
    --FBinding->FBusy;
  }
  // Not copyable, so one scope cannot decrement the counters twice.
  BindScope(const BindScope &) = delete;
  BindScope &operator=(const BindScope &) = delete;

private:
  FieldBinding *FBinding;
};

// The binding is a child of its control, so Qt deletes it together with the control.
FieldBinding::FieldBinding(QWidget *control, Type kind) : QObject(control), FKind(kind) {
  setObjectName("FieldBinding");
}

// Returns the first live binding among the control's direct children. A dead one awaiting
// deleteLater is skipped, so a replacement is found even before the old object is gone.
FieldBinding *FieldBinding::Of(const QWidget *control) {
  if (!control)
    return nullptr;
  for (FieldBinding *b : control->findChildren<FieldBinding *>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->FDead)
      return b;
  return nullptr;
}

// Disconnecting first keeps the old binding from reacting to the control. FDead makes any of its
// methods still on the stack return early.
FieldBinding *FieldBinding::Replace(QWidget *control, Type kind) {
  if (FieldBinding *old = Of(control)) {
    QObject::disconnect(control, nullptr, old, nullptr);
    old->FDead = true;
    // A handler of the old binding may be rebinding its own control: free it once it returns.
    if (old->FBusy > 0)
      old->deleteLater();
    else
      delete old;
  }
  return new FieldBinding(control, kind);
}

// The parent as a widget, or null when the parent is not one.
QWidget *FieldBinding::Control() const {
  return qobject_cast<QWidget *>(parent());
}

// Handler encodings do their own reading and writing, so they need no address.
bool FieldBinding::HasField() const {
  return Addr != nullptr || IsHandlerEncoding(Format);
}

// A MUL of 0 counts as 1. A field of 1234 with MUL 100 shows as 12.34.
double FieldBinding::Unscale(double fieldValue) const {
  return MUL != 0 ? fieldValue / MUL : fieldValue;
}

// A dead binding runs no handlers. A throwing handler is absorbed here, so one bad handler cannot
// stop a show or store pass.
void FieldBinding::CallHandler(const BindHandler &handler) {
  if (!handler || FDead)
    return;
  try {
    handler(Control());
  } catch (...) {
    // A handler's failure leaves the field as it is; the editor goes on.
  }
}

// The scope raises gActive, so the control's change signals caused by setValue or setChecked here
// are ignored by OnDataChange. A mask edit is shown only through its handler.
void FieldBinding::Show() {
  if (FDead || !HasField() || !Control())
    return;
  BindScope scope(this);
  switch (FKind) {
  case Type::Spin:
    ShowSpin();
    break;
  case Type::Check:
    ShowCheck();
    break;
  case Type::Combo:
    ShowCombo();
    break;
  case Type::Edit:
    ShowEdit();
    break;
  case Type::MaskEdit:
    if (Format == vltFunction)
      CallHandler(ShowHandler);
    break;
  }
}

// Re-shows edits only; other kinds ignore this slot.
void FieldBinding::OnShowEditBox() {
  if (FKind == Type::Edit)
    Show();
}

// The entry point for user changes. It does nothing while any binding operation runs anywhere, so
// a control changed by a show or a handler does not write back.
void FieldBinding::OnDataChange() {
  if (FDead || gActive > 0)
    return;
  BindScope scope(this);
  Store();
}

// Stores even while other operations run. The Bind functions use it when apply is set.
void FieldBinding::Apply() {
  if (FDead)
    return;
  BindScope scope(this);
  Store();
}

// Dispatches by kind. Callers hold a BindScope.
void FieldBinding::Store() {
  if (!HasField() || !Control())
    return;
  switch (FKind) {
  case Type::Spin:
    StoreSpin();
    break;
  case Type::Check:
    StoreCheck();
    break;
  case Type::Combo:
    StoreCombo();
    break;
  case Type::Edit:
    StoreEdit();
    break;
  case Type::MaskEdit:
    CallHandler(WriteHandler);
    break;
  }
}

// ---- spin edits

void FieldBinding::ShowSpin() {
  // The static_cast relies on each Bind function pairing a kind with its control class.
  auto *spin = static_cast<QSpinBox *>(Control());
  const Group g = GroupOf(Format);
  // Plain bytes are shown directly and bit groups as the masked value shifted down. Inverted
  // single bits have no spin form.
  if (Format == vltByte || Format == vltByteIndex) {
    spin->setValue(Get<std::uint8_t>());
  } else if (g.Bytes != 0 && !g.Inverted) {
    const unsigned v = g.Bytes == 2 ? Get<std::uint16_t>() : Get<std::uint8_t>();
    // Mask 0x0038 on word 0x002A: 0x2A & 0x38 is 0x28, shifted right by 3 gives 5.
    spin->setValue(int((v & g.Mask) >> g.Shift()));
  } else if (IsHandlerEncoding(Format)) {
    CallHandler(ShowHandler);
  }
}

void FieldBinding::StoreSpin() {
  const int value = static_cast<QSpinBox *>(Control())->value();
  const Group g = GroupOf(Format);
  if (Format == vltByte || Format == vltByteIndex) {
    Put<std::uint8_t>(std::uint8_t(std::clamp(value, 0, 0xFF)));
  } else if (g.Bytes == 2 && !g.Inverted) {
    // The value is clamped to the group's range, shifted into place, and the other bits are kept.
    // With mask 0x0060, a value of 5 clamps to 3 and stores 0x60.
    const unsigned v = unsigned(std::clamp<long long>(value, 0, g.Max())) << g.Shift();
    Put<std::uint16_t>(std::uint16_t((Get<std::uint16_t>() & ~g.Mask) | v));
  } else if (g.Bytes == 1 && !g.Inverted) {
    const unsigned v = unsigned(std::clamp<long long>(value, 0, g.Max())) << g.Shift();
    Put<std::uint8_t>(std::uint8_t((Get<std::uint8_t>() & ~g.Mask) | v));
  } else if (IsHandlerEncoding(Format)) {
    CallHandler(WriteHandler);
  } else {
    // Encodings without a spin form skip the show handler as well.
    return;
  }
  // After storing, the show handler lets dependent controls follow the new field.
  CallHandler(ShowHandler);
}

// ---- check boxes

void FieldBinding::ShowCheck() {
  auto *box = static_cast<QCheckBox *>(Control());
  const Group g = GroupOf(Format);
  // Any nonzero byte shows as checked.
  if (Format == vltByte || Format == vltByteIndex || Format == vltBoolean) {
    box->setChecked(Get<std::uint8_t>() != 0);
  } else if (IsSingleBit(g)) {
    const unsigned v = g.Bytes == 2 ? Get<std::uint16_t>() : Get<std::uint8_t>();
    // Comparing with Inverted flips the result: for a NOT encoding a clear bit shows checked.
    box->setChecked(((v & g.Mask) != 0) != g.Inverted);
  } else if (Format == vltFunction) {
    CallHandler(ShowHandler);
  }
}

void FieldBinding::StoreCheck() {
  const bool c = static_cast<QCheckBox *>(Control())->isChecked();
  const Group g = GroupOf(Format);
  if (Format == vltByte || Format == vltByteIndex || Format == vltBoolean) {
    Put<std::uint8_t>(c ? 1 : 0);
  } else if (IsSingleBit(g)) {
    // Only the group's bit changes; the other bits of the byte or word are kept.
    const bool set = c != g.Inverted;
    if (g.Bytes == 2) {
      const unsigned w = Get<std::uint16_t>();
      Put<std::uint16_t>(std::uint16_t(set ? (w | g.Mask) : (w & ~g.Mask)));
    } else {
      const unsigned b = Get<std::uint8_t>();
      Put<std::uint8_t>(std::uint8_t(set ? (b | g.Mask) : (b & ~g.Mask)));
    }
  } else if (Format == vltFunction) {
    CallHandler(WriteHandler);
  } else {
    return;
  }
  CallHandler(ShowHandler);
}

// ---- combo boxes

void FieldBinding::ShowCombo() {
  auto *combo = static_cast<QComboBox *>(Control());
  const Group g = GroupOf(Format);
  int index = -1;
  // The stored byte is the item index itself.
  if (Format == vltByte || Format == vltByteIndex) {
    index = Get<std::uint8_t>();
  } else if (Format == vltInt_100_1Em5_0F || Format == vltInt_100_1Em5_F0) {
    // The nibble is a signed 4-bit decimal exponent e; the list runs from 10^2 (item 0) downwards.
    const int b = Get<std::uint8_t>();
    const int n = Format == vltInt_100_1Em5_0F ? (b & 0x0F) : (b >> 4);
    // A low nibble of 0xE is 14, which gives e = -2 and so item 4.
    const int e = n >= 8 ? n - 16 : n;
    index = 2 - e;
  } else if (Format == vltCheck_0x03) {
    // Bit 1 picks the item. The store writes 0x01 for item 0 and 0x02 for item 1.
    index = (Get<std::uint8_t>() >> 1) & 1;
  } else if (g.Bytes != 0 && !g.Inverted) {
    const unsigned v = g.Bytes == 2 ? Get<std::uint16_t>() : Get<std::uint8_t>();
    index = int((v & g.Mask) >> g.Shift());
  } else if (Format == vltFloat_Fix) {
    // The item whose number equals the field's single; item 0 when none does.
    const float field = Get<float>();
    // The comparison is exact after converting the item text to float, so a field stored from the
    // same item text matches it.
    index = 0;
    for (int k = 0; k < combo->count(); ++k) {
      bool ok = false;
      const double item = TextToFloat(combo->itemText(k), &ok);
      if (ok && float(item) == field) {
        index = k;
        break;
      }
    }
  } else if (Format == vltFunction) {
    CallHandler(ShowHandler);
    return;
  } else {
    return;
  }
  // A value outside the list shows no selection; showing never changes the field.
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

void FieldBinding::StoreCombo() {
  auto *combo = static_cast<QComboBox *>(Control());
  // Handler encodings write and then show, with no index checks.
  if (Format == vltFunction) {
    CallHandler(WriteHandler);
    CallHandler(ShowHandler);
    return;
  }
  int i = combo->currentIndex();
  // Items below MIN cannot be stored: with MIN 1, picking item 0 moves the box to item 1 and
  // stores that.
  if (Format == vltByteXOR_0x01 && i >= 0 && i < MIN) {
    combo->setCurrentIndex(int(MIN));
    i = combo->currentIndex();
  }
  // No selection (an out-of-list value was shown) stores nothing.
  if (i < 0)
    return;
  const Group g = GroupOf(Format);
  const unsigned b = Get<std::uint8_t>();
  if (Format == vltByte || Format == vltByteIndex) {
    Put<std::uint8_t>(std::uint8_t(std::min(i, 0xFF)));
  } else if (Format == vltInt_100_1Em5_0F) {
    // The inverse of showing: item i stores exponent 2 - i as a 4-bit two's complement nibble, so
    // item 4 stores 0xE.
    Put<std::uint8_t>(std::uint8_t((b & 0xF0) | ((2 - i) & 0x0F)));
  } else if (Format == vltInt_100_1Em5_F0) {
    Put<std::uint8_t>(std::uint8_t((b & 0x0F) | (((2 - i) & 0x0F) << 4)));
  } else if (Format == vltCheck_0x03) {
    // Only items 0 and 1 map to a value. Bits 0 and 1 are replaced and the others kept.
    if (i > 1)
      return;
    Put<std::uint8_t>(std::uint8_t((b & ~0x03u) | (i == 0 ? 0x01 : 0x02)));
  } else if (Format == vltWordXOR_0x7FFF) {
    // This encoding is shown in a combo but never stored from one.
    return; // shown only
  } else if (g.Bytes != 0 && !g.Inverted) {
    // The index is masked rather than clamped, so it wraps: with Max 3, index 5 stores 1.
    const unsigned v = (unsigned(i) & g.Max()) << g.Shift();
    if (g.Bytes == 2)
      Put<std::uint16_t>(std::uint16_t((Get<std::uint16_t>() & ~g.Mask) | v));
    else
      Put<std::uint8_t>(std::uint8_t((b & ~g.Mask) | v));
  } else if (Format == vltFloat_Fix) {
    bool ok = false;
    const double v = TextToFloat(combo->itemText(i), &ok);
    // The FLT_MAX test keeps the conversion to float in range.
    if (!ok || std::fabs(v) > FLT_MAX)
      return;
    Put<float>(float(v));
  } else {
    return;
  }
  CallHandler(ShowHandler);
}

// ---- edits

void FieldBinding::ShowEdit() {
  // Each numeric case reads the field with its own width and sign, divides by MUL, then formats.
  auto *edit = static_cast<QLineEdit *>(Control());
  QString text;
  switch (Format) {
  case vltFunction:
    CallHandler(ShowHandler);
    return;
  case vltByte:
    text = FloatToStr(Unscale(Get<std::uint8_t>()));
    break;
  case vltShortInt:
    text = FormatFloat("0.###", Unscale(Get<std::int8_t>()));
    break;
  case vltSmallInt:
    text = FormatFloat("0.###", Unscale(Get<std::int16_t>()));
    break;
  case vltWord:
    text = FormatFloat("0.###", Unscale(Get<std::uint16_t>()));
    break;
  case vltLongInt:
    text = FormatFloat("0.###", Unscale(Get<std::int32_t>()));
    break;
  case vltLongWord:
    text = FormatFloat("0.###", Unscale(Get<std::uint32_t>()));
    break;
  case vltWordFULL:
    text = FormatFloat("0000", Unscale(Get<std::uint16_t>()));
    break;
  case vltFloat:
    text = FormatFloat("0.0#####", Unscale(Get<float>()));
    break;
  case vltFloatE:
    text = FormatFloat("0.00E+0", Unscale(Get<float>()));
    break;
  case vltLongWord000:
    text = FormatFloat("0.000", Unscale(Get<std::uint32_t>()));
    break;
  case vltWordXOR_0x7FFF:
    // The top bit is left out of the number; the store keeps it as it was.
    text = FormatFloat("0", Unscale(Get<std::uint16_t>() & 0x7FFF));
    break;
  case vltByteXOR_0x0F:
    text = FloatToStr(Unscale(Get<std::uint8_t>() & 0x0F));
    break;
  case vltByteXOR_0xF0:
    text = FloatToStr(Unscale(Get<std::uint8_t>() >> 4));
    break;
  case vltByteXOR_0xFE:
    text = FloatToStr(Unscale(Get<std::uint8_t>() >> 1));
    break;
  case vltByteXOR_0x3F:
    text = QString::number(Get<std::uint8_t>() & 0x3F);
    break;
  case vltDouble:
    text = FormatFloat("0.########", Unscale(Get<double>()));
    break;
  case vltDouble_6_4E:
    text = FormatFloat("0.000##E+00;;0.#######", Unscale(Get<double>()));
    break;
  // The field holds UTF-16 units, two bytes each, and MAX counts units.
  case vltText: {
    // At most MAX - 1 characters: the field need not hold a terminating zero.
    for (int k = 0; k < int(MAX) - 1; ++k) {
      const char16_t ch = Get<char16_t>(2 * k);
      if (ch == 0)
        break;
      text += QChar(ch);
    }
    break;
  }
  case vltTextHEX:
  case vltTextHEX_Len: {
    int count = int(MAX);
    if (Format == vltTextHEX_Len) {
      // The byte count comes from the edit's current text, so "ABCD" shows 2 bytes. An empty edit
      // makes this return and show nothing.
      count = std::min<int>(int(edit->text().size() / 2), int(MAX));
      if (count < 1)
        return;
    }
    if (count < 1)
      return;
    // Upper-case hexadecimal, two digits a byte.
    text = QByteArray(static_cast<const char *>(Addr), count).toHex().toUpper();
    break;
  }
  default:
    return; // no conversion: the edit shows nothing of the field
  }
  edit->setText(text);
}

void FieldBinding::StoreEdit() {
  const QString text = static_cast<QLineEdit *>(Control())->text();
  switch (Format) {
  case vltFunction:
  case vltFloat_Func:
    CallHandler(WriteHandler);
    return;
  case vltTextChar:
    // Only the first character is stored; empty text stores zero.
    Put<char16_t>(text.isEmpty() ? u'\0' : char16_t(text[0].unicode()));
    break;
  case vltText: {
    for (int k = 0; k < int(MAX) - 1; ++k)
      Put<char16_t>(k < text.size() ? char16_t(text[k].unicode()) : u'\0', 2 * k);
    break;
  }
  case vltTextHEX:
  case vltTextHEX_Len: {
    // For vltTextHEX_Len, "ABCDE" gives 2 bytes and the fifth digit is ignored, though it must
    // still be a hexadecimal digit.
    const int count = Format == vltTextHEX ? int(MAX) : std::min<int>(int(text.size() / 2), int(MAX));
    QByteArray bytes;
    if (count < 1 || !HexTextToBytes(text, count, bytes))
      return;
    // Invalid text returns before this copy and leaves the field unchanged.
    std::memcpy(Addr, bytes.constData(), size_t(count));
    break;
  }
  default:
    StoreEditNumber(text);
    return;
  }
  // The show handler runs here only when no write handler is set.
  if (!WriteHandler)
    CallHandler(ShowHandler);
}

void FieldBinding::StoreEditNumber(const QString &text) {
  // Limits apply only when MIN < MAX; equal bounds mean no limit.
  const bool ranged = MIN < MAX;
  bool ok = false;
  if (Format == vltByteXOR_0x3F) {
    // The integer itself, without scale.
    const int n = QLocale().toInt(text.trimmed(), &ok);
    if (!ok)
      return;
    double v = n;
    if (ranged)
      v = std::clamp(v, MIN, MAX);
    // The top two bits are kept. A value of 70 is limited to 63.
    Put<std::uint8_t>(std::uint8_t((Get<std::uint8_t>() & 0xC0) | RoundInto(v, 0, 0x3F)));
  } else {
    double x = TextToFloat(text, &ok);
    if (!ok)
      return;
    if (ranged)
      x = std::clamp(x, MIN, MAX);
    // Limits apply to the shown value before scaling. With MIN 0, MAX 100 and MUL 10, text "150"
    // becomes 100 and stores 1000.
    const double v = x * MUL;
    switch (Format) {
    case vltByte:
      Put<std::uint8_t>(std::uint8_t(RoundInto(v, 0, UINT8_MAX)));
      break;
    case vltShortInt:
      Put<std::int8_t>(std::int8_t(RoundInto(v, INT8_MIN, INT8_MAX)));
      break;
    case vltSmallInt:
      Put<std::int16_t>(std::int16_t(RoundInto(v, INT16_MIN, INT16_MAX)));
      break;
    case vltWord:
      Put<std::uint16_t>(std::uint16_t(RoundInto(v, 0, UINT16_MAX)));
      break;
    case vltWordFULL: {
      // MAX also serves as the modulus. With MIN 0 and MAX 10000, text "10000" stores 0.
      long long r = RoundInto(v, -1e15, 1e15);
      const long long modulus = std::llround(MAX);
      if (modulus > 0)
        r = ((r % modulus) + modulus) % modulus;
      Put<std::uint16_t>(std::uint16_t(std::clamp<long long>(r, 0, UINT16_MAX)));
      break;
    }
    case vltFloat:
    case vltFloatE:
      Put<float>(float(std::clamp<double>(v, -FLT_MAX, FLT_MAX)));
      break;
    case vltLongInt:
      Put<std::int32_t>(std::int32_t(RoundInto(v, INT32_MIN, INT32_MAX)));
      break;
    case vltLongWord:
    case vltLongWord000:
      Put<std::uint32_t>(std::uint32_t(RoundInto(v, 0, UINT32_MAX)));
      break;
    case vltDouble:
    case vltDouble_6_4E:
      Put<double>(v);
      break;
    case vltWordXOR_0x7FFF: {
      const unsigned w = Get<std::uint16_t>();
      Put<std::uint16_t>(std::uint16_t((w & 0x8000) | unsigned(RoundInto(v, 0, 0x7FFF))));
      break;
    }
    case vltByteXOR_0x0F:
    case vltByteXOR_0xF0: {
      // Nibbles are truncated, not rounded: 7.9 stores 7.
      const unsigned n = unsigned(std::clamp(std::trunc(v), 0.0, 15.0));
      const unsigned b = Get<std::uint8_t>();
      Put<std::uint8_t>(std::uint8_t(Format == vltByteXOR_0x0F ? ((b & 0xF0) | n) : ((b & 0x0F) | (n << 4))));
      break;
    }
    case vltByteXOR_0xFE: {
      const unsigned b = Get<std::uint8_t>();
      // Bit 0 is kept and the value goes into the upper seven bits.
      Put<std::uint8_t>(std::uint8_t((b & 0x01) | (unsigned(RoundInto(v, 0, 0x7F)) << 1)));
      break;
    }
    default:
      return; // no conversion
    }
  }
  if (!WriteHandler)
    CallHandler(ShowHandler);
}

// Runs when editing finishes, for edits only, and is ignored while other binding operations run.
void FieldBinding::OnCheckData() {
  if (FDead || gActive > 0 || FKind != Type::Edit || !HasField() || !Control())
    return;
  BindScope scope(this);
  auto *edit = static_cast<QLineEdit *>(Control());
  // Empty text becomes MIN and a value outside the limits snaps to the nearer bound. With MIN 0
  // and MAX 50, "75" becomes "50".
  if (!IsTextEncoding(Format) && MIN < MAX) {
    const QString text = edit->text();
    bool ok = false;
    const double x = TextToFloat(text, &ok);
    if (text.trimmed().isEmpty())
      edit->setText(FloatToStr(MIN));
    else if (ok && x > MAX)
      edit->setText(FloatToStr(MAX));
    else if (ok && x < MIN)
      edit->setText(FloatToStr(MIN));
  }
  // Showing after the store puts the field's own form back into the edit, with rounding and format
  // applied.
  StoreEdit();
  ShowEdit();
}

// ---- bind operations

FieldBinding *BindSpinEdit(QSpinBox *control, void *field, double MIN, double MAX, BindHandler show,
                           bool apply, ValueEncoding encoding) {
  // A null control binds nothing and returns null.
  if (!control)
    return nullptr;
  FieldBinding *b = FieldBinding::Replace(control, FieldBinding::Type::Spin);
  b->Addr = field;
  b->MIN = MIN;
  b->MAX = MAX;
  b->Format = encoding;
  b->ShowHandler = std::move(show);
  {
    BindScope scope(b); // a range change that moves the value is not a user change
    // The int casts truncate: a MIN of 0.5 gives a range starting at 0.
    control->setRange(int(MIN), int(MAX));
  }
  // Showing before connecting keeps the first display from reaching OnDataChange.
  b->Show();
  QObject::connect(control, &QSpinBox::valueChanged, b, &FieldBinding::OnDataChange);
  // Stores the value just shown back through the store path.
  if (apply)
    b->Apply();
  return b;
}

FieldBinding *BindCheckBox(QCheckBox *control, void *field, ValueEncoding encoding, BindHandler show,
                           bool apply) {
  if (!control)
    return nullptr;
  FieldBinding *b = FieldBinding::Replace(control, FieldBinding::Type::Check);
  b->Addr = field;
  b->Format = encoding;
  b->ShowHandler = std::move(show);
  b->Show();
  // clicked is not emitted by setChecked, so only clicks reach the store.
  QObject::connect(control, &QCheckBox::clicked, b, &FieldBinding::OnDataChange);
  if (apply)
    b->Apply();
  return b;
}

FieldBinding *BindComboBox(QComboBox *control, void *field, double MIN, double MAX, BindHandler write,
                           BindHandler show, bool apply, ValueEncoding encoding) {
  if (!control)
    return nullptr;
  FieldBinding *b = FieldBinding::Replace(control, FieldBinding::Type::Combo);
  b->Addr = field;
  b->MIN = MIN;
  b->MAX = MAX;
  // Combo conversions use no scale.
  b->MUL = 1;
  b->Format = encoding;
  b->WriteHandler = std::move(write);
  b->ShowHandler = std::move(show);
  b->Show();
  // activated: only the user's pick, never a programmatic index change.
  QObject::connect(control, &QComboBox::activated, b, &FieldBinding::OnDataChange);
  if (apply)
    b->Apply();
  return b;
}

FieldBinding *BindEdit(QLineEdit *control, void *field, ValueEncoding encoding, BindHandler write,
                       BindHandler show, bool apply, double MUL, double MIN, double MAX) {
  if (!control)
    return nullptr;
  FieldBinding *b = FieldBinding::Replace(control, FieldBinding::Type::Edit);
  b->Addr = field;
  b->Format = encoding;
  b->WriteHandler = std::move(write);
  b->ShowHandler = std::move(show);
  b->MUL = MUL;
  b->MIN = MIN;
  b->MAX = MAX;
  b->Show();
  // Each keystroke stores at once. editingFinished then applies the limits and reformats the text.
  QObject::connect(control, &QLineEdit::textEdited, b, &FieldBinding::OnDataChange);
  QObject::connect(control, &QLineEdit::editingFinished, b, &FieldBinding::OnCheckData);
  if (apply)
    b->Apply();
  return b;
}

FieldBinding *BindMaskEdit(QLineEdit *control, void *field, ValueEncoding encoding, BindHandler write,
                           BindHandler show, bool apply) {
  if (!control)
    return nullptr;
  FieldBinding *b = FieldBinding::Replace(control, FieldBinding::Type::MaskEdit);
  b->Addr = field;
  b->Format = encoding;
  b->WriteHandler = std::move(write);
  b->ShowHandler = std::move(show);
  b->Show();
  // Mask edits ignore MIN, MAX and MUL and store only through their write handler.
  QObject::connect(control, &QLineEdit::textEdited, b, &FieldBinding::OnDataChange);
  if (apply)
    b->Apply();
  return b;
}
