#pragma once
// Binding of one editor control to one field of the configuration image.
//
// A binding (FieldBinding) knows the address of its field and the field's encoding (ValueEncoding). It
// fills the control from the field when it is made and writes every user change straight into the
// field, so the image is always the editor's state and no copy of a setting is kept elsewhere.
//
// Ownership: the binding is a child QObject of its control; a control has at most one binding
// (FieldBinding::Of finds it) and binding the control again replaces it. The field is a raw address
// into an image that must outlive the binding; every access is a byte copy, so fields may sit at
// any (unaligned) offset of a packed record.
//
// Write rule (it keeps handlers that set each other's controls from recursing): only a user's
// action writes a field. The bindings listen to user-only signals (QComboBox::activated,
// QCheckBox::clicked, QLineEdit::textEdited and editingFinished); a spin box has no such signal, so
// while any binding is showing a field, storing a change or running a show or write handler, every
// bound control's write path is inert. A handler that must change another field writes the field
// itself and refreshes the other control with FieldBinding::Show. Showing never writes.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <cstring>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QWidget;

// The field encodings. The order (0 .. 85) is fixed.
enum ValueEncoding : std::uint8_t {
  vltPointer,
  vltByte,
  vltShortInt,
  vltSmallInt,
  vltWord,
  vltWordFULL,
  vltFloat,
  vltFloatE,
  vltFloat_Func,
  vltLongInt,
  vltLongWord,
  vltLongWord000,
  vltIPaddress,
  vltTextChar,
  vltText,
  vltTextHEX,
  vltTextHEX_Len,
  vltByteIndex,
  vltInt_100_1Em5_0F,
  vltInt_100_1Em5_F0,
  vltByteROL_0x01,
  vltByteROL_0x30,
  vltByteROL_0xC0,
  vltWordXOR_0x0001,
  vltWordXOR_0x0002,
  vltWordXOR_0x0004,
  vltWordXOR_0x0008,
  vltWordXOR_0x0010,
  vltWordXOR_0x0020,
  vltWordXOR_0x0040,
  vltWordXOR_0x0080,
  vltWordXOR_0x0100,
  vltWordXOR_0x0200,
  vltWordXOR_0x0400,
  vltWordXOR_0x0800,
  vltWordXOR_0x1000,
  vltWordXOR_0x2000,
  vltWordXOR_0x4000,
  vltWordXOR_0x8000,
  vltWordXOR_0x00FF,
  vltWordXOR_0xFF00,
  vltWordXOR_0x0038,
  vltWordXOR_0x01C0,
  vltWordXOR_0x001C,
  vltWordXOR_0x0060,
  vltWordXOR_0x0180,
  vltWordXOR_0x0600,
  vltWordXOR_0x1800,
  vltWordXOR_0x6000,
  vltWordXOR_0x7FFF,
  vltWordXOR_0x001F,
  vltWordXOR_0x000F,
  vltWordXOR_0x0F00,
  vltByteXOR_0x01,
  vltByteXOR_0x02,
  vltByteXOR_0x04,
  vltByteXOR_0x08,
  vltByteXOR_0x10,
  vltByteXOR_0x20,
  vltByteXOR_0x40,
  vltByteXOR_0x80,
  vltByteNOT_0x01,
  vltByteNOT_0x02,
  vltByteNOT_0x04,
  vltByteNOT_0x08,
  vltByteNOT_0x10,
  vltByteNOT_0x20,
  vltByteNOT_0x40,
  vltByteNOT_0x80,
  vltByteXOR_0x03,
  vltCheck_0x03,
  vltByteXOR_0x07,
  vltByteXOR_0x06,
  vltByteXOR_0x0F,
  vltByteXOR_0xE0,
  vltByteXOR_0xF0,
  vltByteXOR_0x3F,
  vltByteXOR_0xFE,
  vltByteXOR_0x7F,
  vltByteXOR_0x70,
  vltByteXOR_0xC0,
  vltFloat_Fix,
  vltFunction,
  vltBoolean,
  vltDouble,
  vltDouble_6_4E,
};
static_assert(vltWordXOR_0x0001 == 23 && vltByteXOR_0x01 == 53 && vltByteNOT_0x01 == 61);
static_assert(vltByteXOR_0xC0 == 80 && vltFloat_Fix == 81 && vltDouble_6_4E == 85);
inline constexpr int ValueEncodingCount = 86;

// Show and write handlers receive the bound control (the event's sender).
using BindHandler = std::function<void(QWidget *sender)>;

class FieldBinding : public QObject {
  Q_OBJECT
public:
  // The binding of control, or nullptr.
  static FieldBinding *Of(const QWidget *control);

  void *Addr = nullptr; // the bound field
  double MIN = 0;       // lower limit; a range is in force only when MIN < MAX
  double MAX = 0;       // upper limit; size or modulus for vltText, vltTextHEX(_Len), vltWordFULL
  double MUL = 1;       // scale of edits: shown field / MUL, stored text * MUL
  ValueEncoding Format = vltPointer;
  BindHandler ShowHandler;  // show handler
  BindHandler WriteHandler; // write handler

  QWidget *Control() const;

  // Typed views of the field (byte copies: the field may be unaligned).
  template <class T> T Get(int offset = 0) const {
    T v{};
    std::memcpy(&v, static_cast<const std::uint8_t *>(Addr) + offset, sizeof v);
    return v;
  }
  template <class T> void Put(T v, int offset = 0) {
    std::memcpy(static_cast<std::uint8_t *>(Addr) + offset, &v, sizeof v);
  }

  // Fills the control from the field. Never writes the field.
  void Show();

  // Control to field: stores the control's state. Inert while another binding is at work.
  void OnDataChange();
  // Edit left: limits the text to MIN .. MAX, stores it and shows the field again.
  void OnCheckData();
  // Field to edit text.
  void OnShowEditBox();

private:
  enum class Type { Spin, Check, Combo, Edit, MaskEdit };
  friend class BindScope;
  friend FieldBinding *BindSpinEdit(QSpinBox *, void *, double, double, BindHandler, bool, ValueEncoding);
  friend FieldBinding *BindCheckBox(QCheckBox *, void *, ValueEncoding, BindHandler, bool);
  friend FieldBinding *BindComboBox(QComboBox *, void *, double, double, BindHandler, BindHandler, bool,
                                    ValueEncoding);
  friend FieldBinding *BindEdit(QLineEdit *, void *, ValueEncoding, BindHandler, BindHandler, bool, double,
                                double, double);
  friend FieldBinding *BindMaskEdit(QLineEdit *, void *, ValueEncoding, BindHandler, BindHandler, bool);

  FieldBinding(QWidget *control, Type kind);
  // Replaces the binding of control by a new, empty one.
  static FieldBinding *Replace(QWidget *control, Type kind);
  // The apply step of the bind operations: stores the control's state even inside a handler.
  void Apply();

  bool HasField() const;
  double Unscale(double fieldValue) const;
  void CallHandler(const BindHandler &handler);
  void Store();
  void ShowSpin();
  void StoreSpin();
  void ShowCheck();
  void StoreCheck();
  void ShowCombo();
  void StoreCombo();
  void ShowEdit();
  void StoreEdit();
  void StoreEditNumber(const QString &text);

  Type FKind;
  int FBusy = 0;      // > 0 while one of this binding's own operations runs
  bool FDead = false; // replaced while busy: deleted later, never reads or writes again
};

// The bind operations. Each replaces the control's binding, fills the control from the field and
// then connects the control's user signals. With apply, the control's state is stored once after
// that, normalising the field to what the control can show (a combo box without selection stores
// nothing). They return the new binding.
//
// Edits store on every text change (textEdited) and limit on leaving (editingFinished). A range
// MIN .. MAX is in force when MIN < MAX: a number beyond it is limited before it is stored, and every
// number is limited to what the field can hold (never cut to the field's width); a text that is not
// a number stores nothing. For vltText the field holds MAX - 1 16-bit characters, for vltTextHEX
// MAX bytes, for vltTextHEX_Len at most MAX bytes (MAX is its capacity; without one nothing is
// written), for vltWordFULL MAX is the modulus.
FieldBinding *BindSpinEdit(QSpinBox *control, void *field, double MIN, double MAX, BindHandler show,
                           bool apply, ValueEncoding encoding);
FieldBinding *BindCheckBox(QCheckBox *control, void *field, ValueEncoding encoding, BindHandler show = {},
                           bool apply = false);
FieldBinding *BindComboBox(QComboBox *control, void *field, double MIN, double MAX, BindHandler write,
                           BindHandler show, bool apply, ValueEncoding encoding);
FieldBinding *BindEdit(QLineEdit *control, void *field, ValueEncoding encoding, BindHandler write = {},
                       BindHandler show = {}, bool apply = false, double MUL = 1, double MIN = 0,
                       double MAX = 0);
FieldBinding *BindMaskEdit(QLineEdit *control, void *field, ValueEncoding encoding, BindHandler write = {},
                           BindHandler show = {}, bool apply = false);
