// Bindings on real widgets: every encoding family shows its field and a user edit writes exactly
// its bits, with limits and scale; neighbouring bytes and bits keep a fill pattern.

#include "editor/binding.h"
#include "editor/number_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Drives the field bindings through real Qt widgets over a 32-byte image whose field sits at Off,
// and checks both what each control shows and which bytes a user action writes. The Binding
// fixture fills the image with a pattern and keeps a copy in Pattern. It also offers helpers that
// set or read the field and that imitate typing, pasting, leaving an edit and picking a combo
// item. Table-driven tests call SetUp() again for each row, so every row starts from a fresh
// image. Programmatic changes, handler calls, rebinding and Show() refreshes are checked
// separately, and a last group tests the number-text helpers against explicit locales.
constexpr int Off = 4; // the field's offset inside the test image

// A small image: a field at Off, every other byte a known pattern.
class Binding : public ::testing::Test {
protected:
  // Runs before each test and again at the start of every table row, resetting locale, Image and
  // Pattern together; expected texts such as "123,4" depend on the German default set here.
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // decimal comma, group dot
    for (size_t k = 0; k < Image.size(); ++k)
      Image[k] = std::uint8_t(0x5A ^ (k * 0x3B));
    // Pattern is the reference for every neighbour check; it must be refreshed whenever the
    // starting bytes change, or the start itself would count as a write.
    Pattern = Image;
  }
  // Back to the system locale: a QLocale() saved before the first setDefault() does not restore it,
  // and the window tests of this program expect the system's number format.
  void TearDown() override { QLocale::setDefault(QLocale::system()); }

  // Raw address given to every Bind call; bindings write through it, so the image is all the tests
  // need to inspect.
  void *Field() { return Image.data() + Off; }
  // memcpy reads the field at Off whatever its alignment and takes the bytes as T, for example the
  // raw bits of a float.
  template <class T> T Get() const {
    T v;
    std::memcpy(&v, Image.data() + Off, sizeof v);
    return v;
  }
  // Writes the starting value into both arrays, so Pattern keeps matching Image and only later
  // writes by a binding differ.
  template <class T> void Set(T v) {
    std::memcpy(Image.data() + Off, &v, sizeof v);
    std::memcpy(Pattern.data() + Off, &v, sizeof v);
  }
  // Every byte outside the field's size bytes is still the pattern.
  void ExpectNeighboursKept(int size) const {
    // With size 0 the field range is empty and every byte is compared, which the tests use to
    // state that nothing was written at all; ASSERT_EQ leaves only this helper on the first
    // difference, not the calling test.
    for (size_t k = 0; k < Image.size(); ++k)
      if (int(k) < Off || int(k) >= Off + size) {
        ASSERT_EQ(Image[k], Pattern[k]) << "byte " << k << " outside the field changed";
      }
  }

  // Typing sends one key at a time, so an edit bound to its text sees each prefix in turn: typing
  // "45" first offers "4", then "45"; an empty text comes from Backspace on the selection.
  static void Type(QLineEdit *edit, const QString &text) {
    edit->selectAll();
    if (text.isEmpty())
      QTest::keyClick(edit, Qt::Key_Backspace);
    else
      QTest::keyClicks(edit, text);
  }
  // The whole text at once, as a paste does: one change signal.
  static void Paste(QLineEdit *edit, const QString &text) {
    // No prefix reaches the binding, so the edit table checks the result of the final text alone.
    edit->selectAll();
    if (text.isEmpty())
      edit->del();
    else
      edit->insert(text);
  }
  // Return ends editing, the point where the edit tests expect the text to be limited and
  // rewritten.
  static void Leave(QLineEdit *edit) { QTest::keyClick(edit, Qt::Key_Return); }
  static void Pick(QComboBox *combo, int index) {
    combo->setCurrentIndex(index);
    // setCurrentIndex alone is a programmatic change that the tests expect bindings to ignore;
    // activated is what marks it as a pick.
    emit combo->activated(index); // what the item view does when the user picks
  }
  // Item texts are 0, 1, 2 and so on, so an item's index equals its number.
  static void FillNumbers(QComboBox *combo, int count) {
    for (int k = 0; k < count; ++k)
      combo->addItem(QString::number(k));
  }

  // 32 bytes leave room after Off for the widest field used, the 16-byte hex text ending at byte
  // 20.
  std::array<std::uint8_t, 32> Image{};
  std::array<std::uint8_t, 32> Pattern{};
};

// ---------------------------------------------------------------- check boxes

struct BitCase {
  ValueEncoding Encoding;
  int Bytes;
  // The single bit the encoding toggles, compared against the whole Bytes-wide value.
  unsigned Mask;
  // True where the box shows a cleared bit as checked.
  bool Inverted;
};

// Builds 32 cases: 16 word bits, and for each of 8 byte bits a plain and an inverted one; the
// loops rely on each family being declared in bit order, so first member plus k is the encoding
// for bit k.
std::vector<BitCase> BitCases() {
  std::vector<BitCase> cases;
  for (int k = 0; k < 16; ++k)
    cases.push_back({ValueEncoding(vltWordXOR_0x0001 + k), 2, 1u << k, false});
  for (int k = 0; k < 8; ++k) {
    cases.push_back({ValueEncoding(vltByteXOR_0x01 + k), 1, 1u << k, false});
    cases.push_back({ValueEncoding(vltByteNOT_0x01 + k), 1, 1u << k, true});
  }
  return cases;
}

TEST_F(Binding, CheckBoxShowsAndTogglesExactlyItsBit) {
  for (const BitCase &c : BitCases()) {
    // Alternating bits, their complement, all clear and all set, so each bit is tried both set and
    // cleared.
    for (unsigned start : {0xA5C3u, 0x5A3Cu, 0x0000u, 0xFFFFu}) {
      SCOPED_TRACE(testing::Message() << "encoding " << int(c.Encoding) << " start " << std::hex << start);
      SetUp();
      if (c.Bytes == 2)
        Set<std::uint16_t>(std::uint16_t(start));
      else
        Set<std::uint8_t>(std::uint8_t(start));
      QCheckBox box;
      BindCheckBox(&box, Field(), c.Encoding);
      // For the word case with mask 4 and start 0xA5C3 the bit is clear, so the box must be
      // unchecked unless the case is inverted.
      const bool bit = (start & c.Mask) != 0;
      EXPECT_EQ(box.isChecked(), bit != c.Inverted);
      // click() acts as a user does and must store; only the masked bit may change, e.g. 0xA5C3
      // with mask 4 becomes 0xA5C7.
      box.click();
      const unsigned now = c.Bytes == 2 ? Get<std::uint16_t>() : Get<std::uint8_t>();
      const unsigned width = c.Bytes == 2 ? 0xFFFF : 0xFF;
      EXPECT_EQ(now, (start ^ c.Mask) & width);
      ExpectNeighboursKept(c.Bytes);
      // The second click must restore the start exactly, which a plain set or clear would not do
      // for both starting states.
      box.click();
      EXPECT_EQ(c.Bytes == 2 ? Get<std::uint16_t>() : Get<std::uint8_t>(), start & width);
    }
  }
}

TEST_F(Binding, CheckBoxByteEncodingsStoreZeroOrOne) {
  // Each of these encodings shows any nonzero byte as checked and stores only 0 or 1, so the
  // second click gives 1, not the original 0x37.
  for (ValueEncoding t : {vltByte, vltByteIndex, vltBoolean}) {
    Set<std::uint8_t>(0x37);
    QCheckBox box;
    int shown = 0;
    // The fourth argument is a show handler; binding does not call it, so the count of 2 comes
    // from the two clicks.
    BindCheckBox(&box, Field(), t, [&](QWidget *) { ++shown; });
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(Get<std::uint8_t>(), 0x37) << "showing changed the field";
    box.click();
    EXPECT_EQ(Get<std::uint8_t>(), 0);
    box.click();
    EXPECT_EQ(Get<std::uint8_t>(), 1);
    EXPECT_EQ(shown, 2) << "the show handler follows every stored change";
    ExpectNeighboursKept(1);
  }
}

TEST_F(Binding, CheckBoxInvertedBitOnFullByte) {
  Set<std::uint8_t>(0xFF);
  QCheckBox box;
  // Bit 2 is set in 0xFF but the inverted encoding shows it unchecked; checking clears it, giving
  // 0xFB.
  BindCheckBox(&box, Field(), vltByteNOT_0x04);
  EXPECT_FALSE(box.isChecked());
  box.click();
  EXPECT_EQ(Get<std::uint8_t>(), 0xFB);
}

// ---------------------------------------------------------------- combo boxes

struct ComboCase {
  ValueEncoding Encoding;
  int Bytes;
  unsigned Start;
  int Shown;
  int Pick;
  // Stored is the whole value after picking item Pick, with bits outside the encoding's group kept
  // from Start; Shown is the index expected right after binding.
  unsigned Stored;
};

TEST_F(Binding, ComboBoxShowsGroupAndWritesOnlyItsBits) {
  // For vltWordXOR_0x01C0 and start 0xFFFF, bits 6 to 8 give 7; picking 5 clears the group to
  // 0xFE3F and adds 5 << 6 = 0x0140, giving 0xFF7F. Byte groups work the same way: vltByteXOR_0xF0
  // shows 0x3C >> 4 = 3, and item 10 stores 0xA0 | 0x0C = 0xAC. The vltInt_100_1Em5_0F rows change
  // only the low nibble (0xA0 to 0xA2), and the _F0 rows change only the high one (0xB5 to 0xF5).
  const ComboCase cases[] = {
      {vltByte, 1, 0x03, 3, 5, 0x05},
      {vltByteIndex, 1, 0x0C, 12, 0, 0x00},
      {vltWordXOR_0x01C0, 2, 0x0000, 0, 5, 0x0140},
      {vltWordXOR_0x01C0, 2, 0xFFFF, 7, 5, 0xFF7F},
      {vltWordXOR_0x0038, 2, 0xA5E7, 4, 3, 0xA5DF},
      {vltWordXOR_0x001C, 2, 0xFFE3, 0, 7, 0xFFFF},
      {vltWordXOR_0x0001, 2, 0xFFFE, 0, 1, 0xFFFF},
      {vltWordXOR_0x0400, 2, 0xFFFF, 1, 0, 0xFBFF},
      {vltWordXOR_0x8000, 2, 0x1234, 0, 1, 0x9234},
      {vltWordXOR_0x0060, 2, 0xFFFF, 3, 1, 0xFFBF},
      {vltWordXOR_0x1800, 2, 0x0800, 1, 2, 0x1000},
      {vltWordXOR_0x6000, 2, 0x9FFF, 0, 3, 0xFFFF},
      {vltWordXOR_0x000F, 2, 0x1234, 4, 9, 0x1239},
      {vltWordXOR_0x0F00, 2, 0x1234, 2, 10, 0x1A34},
      {vltWordXOR_0x7FFF, 2, 0x8005, 5, 3, 0x8005}, // shown only
      {vltByteROL_0x01, 1, 0x0B, 5, 3, 0x07},
      {vltByteROL_0x30, 1, 0xCF, 0, 2, 0xEF},
      {vltByteROL_0xC0, 1, 0x3F, 0, 3, 0xFF},
      {vltByteXOR_0x02, 1, 0xFD, 0, 1, 0xFF},
      {vltByteXOR_0x08, 1, 0xFF, 1, 0, 0xF7},
      {vltByteXOR_0x80, 1, 0x7F, 0, 1, 0xFF},
      {vltByteXOR_0x03, 1, 0xF6, 2, 1, 0xF5},
      {vltByteXOR_0x07, 1, 0x5D, 5, 2, 0x5A},
      {vltByteXOR_0x06, 1, 0xF9, 0, 3, 0xFF},
      {vltByteXOR_0x0F, 1, 0x3C, 12, 1, 0x31},
      {vltByteXOR_0x70, 1, 0x8F, 0, 5, 0xDF},
      {vltByteXOR_0x7F, 1, 0x85, 5, 2, 0x82},
      {vltByteXOR_0xE0, 1, 0x1F, 0, 5, 0xBF},
      {vltByteXOR_0xF0, 1, 0x3C, 3, 10, 0xAC},
      {vltByteXOR_0xC0, 1, 0x7F, 1, 2, 0xBF},
      {vltCheck_0x03, 1, 0xFF, 1, 0, 0xFD},
      {vltCheck_0x03, 1, 0xFF, 1, 1, 0xFE},
      {vltCheck_0x03, 1, 0x02, 1, 0, 0x01},
      {vltCheck_0x03, 1, 0xF1, 0, 2, 0xF1}, // items beyond 1 store nothing
      {vltInt_100_1Em5_0F, 1, 0xA0, 2, 0, 0xA2},
      {vltInt_100_1Em5_0F, 1, 0xA2, 0, 2, 0xA0},
      {vltInt_100_1Em5_0F, 1, 0xA0, 2, 3, 0xAF},
      {vltInt_100_1Em5_0F, 1, 0x0B, 7, 7, 0x0B},
      {vltInt_100_1Em5_0F, 1, 0x5F, 3, 7, 0x5B},
      {vltInt_100_1Em5_F0, 1, 0xB5, 7, 3, 0xF5},
      {vltInt_100_1Em5_F0, 1, 0x1C, 1, 0, 0x2C},
  };
  for (const ComboCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << int(c.Encoding) << " start " << std::hex << c.Start
                                    << " pick " << std::dec << c.Pick);
    SetUp();
    if (c.Bytes == 2)
      Set<std::uint16_t>(std::uint16_t(c.Start));
    else
      Set<std::uint8_t>(std::uint8_t(c.Start));
    QComboBox combo;
    // The vltInt_100_1Em5 encodings get 8 items, all others 16, enough for every index these rows
    // show or pick.
    FillNumbers(&combo, c.Encoding == vltInt_100_1Em5_0F || c.Encoding == vltInt_100_1Em5_F0 ? 8 : 16);
    int shown = 0;
    // Arguments three and four stay 0, the write handler is empty and the show handler counts
    // calls; with apply false, binding alone must neither store nor call it.
    BindComboBox(
        &combo, Field(), 0, 0, {}, [&](QWidget *) { ++shown; }, false, c.Encoding);
    EXPECT_EQ(combo.currentIndex(), c.Shown);
    EXPECT_EQ(shown, 0);
    ExpectNeighboursKept(0); // showing wrote nothing
    Pick(&combo, c.Pick);
    EXPECT_EQ(c.Bytes == 2 ? Get<std::uint16_t>() : Get<std::uint8_t>(), c.Stored);
    ExpectNeighboursKept(c.Bytes);
    // Two kinds of row store nothing and so call no handler: vltWordXOR_0x7FFF, which the combo
    // only shows, and vltCheck_0x03 picks above 1; their Stored equals Start.
    const bool stores = !(c.Encoding == vltWordXOR_0x7FFF || (c.Encoding == vltCheck_0x03 && c.Pick > 1));
    EXPECT_EQ(shown, stores ? 1 : 0) << "the show handler follows every stored pick";
  }
}

TEST_F(Binding, ComboBoxValueOutsideTheListShowsNothingAndWritesNothing) {
  struct Case {
    ValueEncoding Encoding;
    std::uint8_t Start;
    int Items;
  } const cases[] = {
      {vltByte, 20, 4},
      {vltByteXOR_0x0F, 0x0C, 4},
      {vltInt_100_1Em5_0F, 0x07, 8}, // exponent 7: index -5
      {vltInt_100_1Em5_0F, 0x08, 8}, // exponent -8: index 10
  };
  // Each start lies beyond the item count: vltByte 20 with 4 items, and the 0x0F group of 0x0C,
  // which is 12.
  for (const Case &c : cases) {
    // Even with apply set, the index of -1 must not turn into a stored value.
    for (bool apply : {false, true}) {
      SCOPED_TRACE(testing::Message() << "encoding " << int(c.Encoding) << " apply " << apply);
      SetUp();
      Set<std::uint8_t>(c.Start);
      QComboBox combo;
      FillNumbers(&combo, c.Items);
      BindComboBox(&combo, Field(), 0, 0, {}, {}, apply, c.Encoding);
      EXPECT_EQ(combo.currentIndex(), -1);
      EXPECT_EQ(Get<std::uint8_t>(), c.Start);
      ExpectNeighboursKept(0);
    }
  }
}

TEST_F(Binding, ComboBoxByteXor01KeepsPicksAtOrAboveMin) {
  Set<std::uint8_t>(0xF1);
  QComboBox combo;
  FillNumbers(&combo, 2);
  // With the third argument 1, a pick of 0 is refused: the combo goes back to item 1 and the byte
  // stays 0xF1.
  BindComboBox(&combo, Field(), 1, 1, {}, {}, false, vltByteXOR_0x01);
  EXPECT_EQ(combo.currentIndex(), 1);
  Pick(&combo, 0);
  EXPECT_EQ(combo.currentIndex(), 1);
  EXPECT_EQ(Get<std::uint8_t>(), 0xF1);
  // Rebinding the same combo with 0 lets item 0 through, clearing only bit 0: 0xF1 becomes 0xF0.
  BindComboBox(&combo, Field(), 0, 1, {}, {}, false, vltByteXOR_0x01);
  Pick(&combo, 0);
  EXPECT_EQ(Get<std::uint8_t>(), 0xF0);
}

TEST_F(Binding, ComboBoxFloatFixMatchesItemNumbers) {
  Set<float>(2.5f);
  QComboBox combo;
  // Item texts use the default locale's decimal comma and are matched by number, so 2.5f selects
  // "2,5".
  combo.addItems({"0,5", "1", "2,5"});
  BindComboBox(&combo, Field(), 0, 0, {}, {}, false, vltFloat_Fix);
  EXPECT_EQ(combo.currentIndex(), 2);
  Pick(&combo, 1);
  EXPECT_EQ(Get<float>(), 1.0f);
  ExpectNeighboursKept(4);

  Set<float>(0.3f); // not in the list: item 0 shown, the field kept until something is stored
  BindComboBox(&combo, Field(), 0, 0, {}, {}, false, vltFloat_Fix);
  EXPECT_EQ(combo.currentIndex(), 0);
  EXPECT_EQ(Get<float>(), 0.3f);
  // Binding again with apply set stores what is shown, item 0's 0.5.
  BindComboBox(&combo, Field(), 0, 0, {}, {}, true, vltFloat_Fix);
  EXPECT_EQ(Get<float>(), 0.5f);
}

TEST_F(Binding, ProgrammaticChangesNeverWrite) {
  // Three controls share this byte under different encodings, and every change below goes through
  // a setter rather than user input, so the byte must stay 2.
  Set<std::uint8_t>(2);
  QComboBox combo;
  FillNumbers(&combo, 4);
  BindComboBox(&combo, Field(), 0, 0, {}, {}, false, vltByte);
  combo.setCurrentIndex(3);
  QCheckBox box;
  BindCheckBox(&box, Field(), vltByteXOR_0x80);
  box.setChecked(!box.isChecked());
  QLineEdit edit;
  BindEdit(&edit, Field(), vltByte);
  edit.setText("77");
  EXPECT_EQ(Get<std::uint8_t>(), 2);
}

// ---------------------------------------------------------------- edits

struct EditCase {
  ValueEncoding Encoding;
  // MUL scales the field into the shown number (shown = field / MUL, stored = typed × MUL), and
  // MIN and MAX limit the typed number; numeric rows with both 0 are limited only by the field's
  // type, e.g. 70000 into a word gives 65535.
  double MUL, MIN, MAX;
  std::vector<std::uint8_t> Start; // the field's bytes
  QString Shown;
  QString Typed;
  // Its size also sets how many bytes the neighbour check treats as the field.
  std::vector<std::uint8_t> Stored;
};

// Raw bytes in the machine's order, the same order Get and Set use, so expected bytes match what a
// binding writes.
template <class T> std::vector<std::uint8_t> Bytes(T v) {
  std::vector<std::uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

TEST_F(Binding, EditShowsScaledFieldAndStoresClampedValue) {
  // For the ties, 12,25 × 10 = 122.5 stores 122 and 12,75 × 10 = 127.5 stores 128, so a half goes
  // to the even integer. Texts that are not plain numbers (a group dot, a letter, a lone minus,
  // nothing) expect the starting bytes. Bit-group rows limit to the group and keep other bits:
  // vltByteXOR_0xFE shows 0x0B >> 1 = 5, stores 3 as 0x06 | 1 = 0x07, and limits 200 to 127,
  // giving 0xFE.
  const EditCase cases[] = {
      {vltWord, 10, 0, 0, Bytes<std::uint16_t>(1234), "123,4", "12,25", Bytes<std::uint16_t>(122)},
      {vltWord, 10, 0, 0, Bytes<std::uint16_t>(1234), "123,4", "12,75", Bytes<std::uint16_t>(128)},
      {vltWord, 1, 0, 0, Bytes<std::uint16_t>(7), "7", "70000", Bytes<std::uint16_t>(65535)},
      {vltWord, 1, 0, 0, Bytes<std::uint16_t>(7), "7", "1.234", Bytes<std::uint16_t>(7)}, // group sep
      {vltWord, 1, 0, 0, Bytes<std::uint16_t>(7), "7", "12a", Bytes<std::uint16_t>(7)},
      {vltWord, 1, 0, 0, Bytes<std::uint16_t>(7), "7", "-", Bytes<std::uint16_t>(7)},
      {vltWord, 1, 0, 0, Bytes<std::uint16_t>(7), "7", "", Bytes<std::uint16_t>(7)},
      {vltByte, 1, 0, 200, Bytes<std::uint8_t>(200), "200", "300", Bytes<std::uint8_t>(200)},
      {vltByte, 1, 0, 0, Bytes<std::uint8_t>(9), "9", "300", Bytes<std::uint8_t>(255)}, // not 300 & 0xFF
      {vltByte, 4, 0, 0, Bytes<std::uint8_t>(10), "2,5", "3,25", Bytes<std::uint8_t>(13)},
      {vltShortInt, 1, 0, 0, Bytes<std::int8_t>(-2), "-2", "-100", Bytes<std::int8_t>(-100)},
      {vltShortInt, 1, 0, 0, Bytes<std::int8_t>(-2), "-2", "-200", Bytes<std::int8_t>(-128)},
      {vltSmallInt, 1, 0, 0, Bytes<std::int16_t>(-300), "-300", "-40000", Bytes<std::int16_t>(-32768)},
      {vltLongInt, 100, 0, 0, Bytes<std::int32_t>(-123456), "-1234,56", "99,5", Bytes<std::int32_t>(9950)},
      {vltLongWord, 1, 0, 0, Bytes<std::uint32_t>(5), "5", "5000000000", Bytes<std::uint32_t>(0xFFFFFFFF)},
      {vltLongWord000, 1000, 0, 0, Bytes<std::uint32_t>(12345), "12,345", "1,5", Bytes<std::uint32_t>(1500)},
      {vltWordFULL, 1, 0, 10000, Bytes<std::uint16_t>(42), "0042", "9999", Bytes<std::uint16_t>(9999)},
      {vltFloat, 1, 0, 0, Bytes<float>(1.5f), "1,5", "2,25", Bytes<float>(2.25f)},
      {vltFloat, 1, 0, 0, Bytes<float>(0.1f), "0,1", "-0,5", Bytes<float>(-0.5f)},
      {vltFloat, 0.001, 0, 0, Bytes<float>(0.5f), "500,0", "250", Bytes<float>(0.25f)},
      {vltFloatE, 1, 0, 0, Bytes<float>(12345.f), "1,23E+4", "1,5E3", Bytes<float>(1500.f)},
      {vltDouble, 1, 0, 0, Bytes<double>(3.14159265358979), "3,14159265", "0,125", Bytes<double>(0.125)},
      {vltDouble_6_4E, 1, 0, 0, Bytes<double>(1234.5), "1,2345E+03", "-1", Bytes<double>(-1)},
      {vltDouble_6_4E, 1, 0, 0, Bytes<double>(0), "0", "2", Bytes<double>(2)},
      {vltDouble_6_4E, 1, 0, 0, Bytes<double>(-0.00012345678), "-1,23457E-04", "x",
       Bytes<double>(-0.00012345678)},
      {vltWordXOR_0x7FFF, 1, 0, 0, Bytes<std::uint16_t>(0x8005), "5", "40000", Bytes<std::uint16_t>(0xFFFF)},
      {vltWordXOR_0x7FFF, 1, 0, 0, Bytes<std::uint16_t>(0x7005), "28677", "3", Bytes<std::uint16_t>(0x0003)},
      {vltByteXOR_0x0F, 1, 0, 0, Bytes<std::uint8_t>(0xA3), "3", "20", Bytes<std::uint8_t>(0xAF)},
      {vltByteXOR_0x0F, 1, 0, 0, Bytes<std::uint8_t>(0xA3), "3", "7,9",
       Bytes<std::uint8_t>(0xA7)}, // truncated
      {vltByteXOR_0xF0, 1, 0, 0, Bytes<std::uint8_t>(0xA3), "10", "5", Bytes<std::uint8_t>(0x53)},
      {vltByteXOR_0x3F, 10, 0, 0, Bytes<std::uint8_t>(0xC5), "5", "63", Bytes<std::uint8_t>(0xFF)},
      {vltByteXOR_0x3F, 10, 0, 0, Bytes<std::uint8_t>(0xC5), "5", "99", Bytes<std::uint8_t>(0xFF)},
      {vltByteXOR_0x3F, 10, 0, 0, Bytes<std::uint8_t>(0x85), "5", "2,5", Bytes<std::uint8_t>(0x85)},
      {vltByteXOR_0xFE, 1, 0, 0, Bytes<std::uint8_t>(0x0B), "5", "3", Bytes<std::uint8_t>(0x07)},
      {vltByteXOR_0xFE, 1, 0, 0, Bytes<std::uint8_t>(0x0A), "5", "200", Bytes<std::uint8_t>(0xFE)},
      {vltTextChar, 1, 0, 0, Bytes<char16_t>(u'Q'), "", QString::fromUtf8("Žx"), Bytes<char16_t>(u'Ž')},
      {vltText, 1, 0, 5, {'A', 0, 'B', 0, 0, 0, 0, 0}, "AB", "WXYZQ", {'W', 0, 'X', 0, 'Y', 0, 'Z', 0}},
      {vltText, 1, 0, 5, {'A', 0, 'B', 0, 'C', 0, 'D', 0}, "ABCD", "k", {'k', 0, 0, 0, 0, 0, 0, 0}},
      {vltTextHEX,
       1,
       0,
       16,
       std::vector<std::uint8_t>(16, 0xEE),
       "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE",
       "0102A",
       {1, 2, 0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {vltTextHEX, 1, 0, 2, {0xDE, 0xAD}, "DEAD", "0G", {0xDE, 0xAD}},
      {vltPointer, 1, 0, 0, Bytes<std::uint16_t>(0x1234), "", "5", Bytes<std::uint16_t>(0x1234)},
      {vltIPaddress, 1, 0, 0, Bytes<std::uint16_t>(0x1234), "", "5", Bytes<std::uint16_t>(0x1234)},
  };
  for (const EditCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << int(c.Encoding) << " typed \"" << c.Typed.toStdString()
                                    << "\"");
    SetUp();
    std::memcpy(Image.data() + Off, c.Start.data(), c.Start.size());
    // The start bytes were copied in directly, so Pattern is refreshed to match.
    Pattern = Image;
    QLineEdit edit;
    // Encoding, then empty write and show handlers, apply false, scale and limits from the row.
    BindEdit(&edit, Field(), c.Encoding, {}, {}, false, c.MUL, c.MIN, c.MAX);
    EXPECT_EQ(edit.text(), c.Shown);
    ExpectNeighboursKept(0);
    // Pasting hands over only the final text, so no partial prefix is stored along the way.
    Paste(&edit, c.Typed);
    EXPECT_EQ(std::vector<std::uint8_t>(Image.begin() + Off, Image.begin() + Off + c.Stored.size()),
              c.Stored);
    ExpectNeighboursKept(int(c.Stored.size()));
  }
}

TEST_F(Binding, EditHexLenUsesTheTextLengthWithinItsCapacity) {
  const std::uint8_t start[] = {0xDE, 0xAD, 0xBE, 0xEF};
  std::memcpy(Image.data() + Off, start, 4);
  Pattern = Image;
  QLineEdit edit;
  // Set before binding; the bound edit must replace it with "DEAD", two of the four field bytes.
  edit.setText("xxxx");
  BindEdit(&edit, Field(), vltTextHEX_Len, {}, {}, false, 1, 0, 4);
  EXPECT_EQ(edit.text(), "DEAD");
  // Keys arrive one by one: after "12" the first byte is 0x12, and with "123" still only that byte
  // differs from Pattern.
  Type(&edit, "123");
  EXPECT_EQ(Image[Off], 0x12);
  ExpectNeighboursKept(1);
  Type(&edit, "0102030405060708"); // longer than the field: only its 4 bytes are written
  // The fourth pair of digits lands in the field's last byte.
  EXPECT_EQ(Image[Off + 3], 0x04);
  ExpectNeighboursKept(4);
}

TEST_F(Binding, LeavingAnEditLimitsTheTextAndTheFieldAgrees) {
  Set<std::uint8_t>(5);
  QLineEdit edit;
  // MIN 1 and MAX 31 with no scale.
  BindEdit(&edit, Field(), vltByte, {}, {}, false, 1, 1, 31);
  Type(&edit, "4");
  EXPECT_EQ(Get<std::uint8_t>(), 4);
  // Typing offers "4" first, stored as 4, then 45, which is limited to 31.
  Type(&edit, "45");
  EXPECT_EQ(Get<std::uint8_t>(), 31) << "a typed value beyond the range is limited before it is stored";
  Leave(&edit);
  // Leaving rewrites the text from the limited value.
  EXPECT_EQ(edit.text(), "31");
  Type(&edit, "");
  Leave(&edit);
  // Leaving an empty text sets both text and field to the minimum, 1.
  EXPECT_EQ(edit.text(), "1");
  EXPECT_EQ(Get<std::uint8_t>(), 1);
  Type(&edit, "abc");
  Leave(&edit);
  // A text that is not a number writes nothing, and leaving restores the field's value in the
  // text.
  EXPECT_EQ(Get<std::uint8_t>(), 1);
  EXPECT_EQ(edit.text(), "1");
  ExpectNeighboursKept(1);
}

TEST_F(Binding, LeavingAScaledEditComparesTheTextBeforeScale) {
  Set<std::uint16_t>(100);
  QLineEdit edit;
  BindEdit(&edit, Field(), vltWord, {}, {}, false, 10, 0, 50);
  // Field 100 with MUL 10 shows 10; MAX 50 applies to the shown number.
  EXPECT_EQ(edit.text(), "10");
  Type(&edit, "60,5");
  Leave(&edit);
  // 60,5 exceeds 50 in text units, so leaving shows 50 and stores 50 × 10 = 500.
  EXPECT_EQ(edit.text(), "50");
  EXPECT_EQ(Get<std::uint16_t>(), 500);
}

// ---------------------------------------------------------------- spin edits

TEST_F(Binding, SpinEditShowsAndStoresItsGroup) {
  struct Case {
    ValueEncoding Encoding;
    int Bytes;
    unsigned Start;
    // Set is the value given to setValue; Shown is the value expected after binding.
    int Shown, Set;
    unsigned Stored;
  } const cases[] = {
      {vltWordXOR_0xFF00, 2, 0x1234, 0x12, 5, 0x0534},
      {vltWordXOR_0x00FF, 2, 0x1234, 0x34, 200, 0x12C8},
      {vltWordXOR_0x001F, 2, 0xFFFF, 31, 3, 0xFFE3},
      {vltWordXOR_0x0F00, 2, 0x1234, 2, 15, 0x1F34},
      {vltByte, 1, 0x17, 0x17, 250, 0xFA},
      {vltByteIndex, 1, 0x00, 0, 9, 0x09},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << int(c.Encoding));
    SetUp();
    if (c.Bytes == 2)
      Set<std::uint16_t>(std::uint16_t(c.Start));
    else
      Set<std::uint8_t>(std::uint8_t(c.Start));
    QSpinBox spin;
    int shown = 0;
    // Range 0..255 with the show handler in the fifth position. vltWordXOR_0xFF00 shows 0x1234 >>
    // 8 = 0x12, and setting 5 stores 0x0534, keeping the low byte. vltWordXOR_0x001F with 0xFFFF
    // shows 31, and 3 gives 0xFFE3.
    BindSpinEdit(
        &spin, Field(), 0, 255, [&](QWidget *) { ++shown; }, false, c.Encoding);
    EXPECT_EQ(spin.value(), c.Shown);
    EXPECT_EQ(shown, 0);
    ExpectNeighboursKept(0);
    // A spin box's setValue is stored like a user change, unlike setCurrentIndex or setChecked,
    // and is followed by one call of the show handler.
    spin.setValue(c.Set);
    EXPECT_EQ(c.Bytes == 2 ? Get<std::uint16_t>() : Get<std::uint8_t>(), c.Stored);
    EXPECT_EQ(shown, 1);
    ExpectNeighboursKept(c.Bytes);
  }
}

TEST_F(Binding, ApplyNormalisesTheFieldToWhatTheControlShows) {
  Set<std::uint8_t>(50);
  QSpinBox spin;
  // The spin box's own range limits the shown 50 to 10.
  BindSpinEdit(&spin, Field(), 0, 10, {}, false, vltByte);
  EXPECT_EQ(spin.value(), 10);
  EXPECT_EQ(Get<std::uint8_t>(), 50) << "showing alone keeps the field";
  // Rebinding with apply set writes the shown 10 back.
  BindSpinEdit(&spin, Field(), 0, 10, {}, true, vltByte);
  EXPECT_EQ(Get<std::uint8_t>(), 10);

  Set<std::uint8_t>(0x37);
  QCheckBox box;
  // vltBoolean shows 0x37 as checked, and apply stores that as 1.
  BindCheckBox(&box, Field(), vltBoolean, {}, true);
  EXPECT_EQ(Get<std::uint8_t>(), 1);

  Set<std::uint16_t>(1234);
  QLineEdit edit;
  // MAX 1000 limits the shown 1234, and apply stores 1000.
  BindEdit(&edit, Field(), vltWord, {}, {}, true, 1, 0, 1000);
  EXPECT_EQ(Get<std::uint16_t>(), 1000);
  ExpectNeighboursKept(2);
}

// ---------------------------------------------------------------- handlers

TEST_F(Binding, FunctionEncodingsCallTheHandlers) {
  std::vector<QString> calls;
  // Each call records its kind and the widget's object name, so the expected lists fix the exact
  // order of calls.
  auto show = [&](QWidget *w) { calls.push_back("show " + w->objectName()); };
  auto write = [&](QWidget *w) { calls.push_back("write " + w->objectName()); };

  QComboBox combo;
  combo.setObjectName("cb");
  FillNumbers(&combo, 3);
  // No address: with vltFunction the handlers do all the work; binding shows once, and a pick
  // writes and then shows.
  BindComboBox(&combo, nullptr, 0, 0, write, show, false, vltFunction);
  Pick(&combo, 1);
  EXPECT_EQ(calls, (std::vector<QString>{"show cb", "write cb", "show cb"}));

  calls.clear();
  QLineEdit edit;
  edit.setObjectName("ed");
  // BindEdit takes the write handler before the show handler, the same order as BindComboBox.
  BindEdit(&edit, nullptr, vltFunction, write, show);
  Type(&edit, "1");
  Leave(&edit);
  // Typing writes without a show (the write handler owns the field); leaving writes and shows.
  EXPECT_EQ(calls, (std::vector<QString>{"show ed", "write ed", "write ed", "show ed"}));

  calls.clear();
  QLineEdit floatEdit;
  floatEdit.setObjectName("edf");
  // vltFloat_Func calls no show handler, neither at binding nor after the typed key.
  BindEdit(&floatEdit, nullptr, vltFloat_Func, write, show);
  Type(&floatEdit, "2");
  EXPECT_EQ(calls, (std::vector<QString>{"write edf"}));

  calls.clear();
  QLineEdit mask;
  mask.setObjectName("me");
  mask.setInputMask("99:99");
  BindMaskEdit(&mask, nullptr, vltFunction, write, show);
  // Each of the two typed digits writes once, and neither write is followed by a show.
  QTest::keyClicks(&mask, "12");
  EXPECT_EQ(calls, (std::vector<QString>{"show me", "write me", "write me"}));

  calls.clear();
  QSpinBox spin;
  spin.setObjectName("se");
  // The one handler slot of BindSpinEdit is the show handler; the write handler is set afterwards
  // on the object FieldBinding::Of returns.
  BindSpinEdit(&spin, nullptr, 0, 9, show, false, vltFunction);
  FieldBinding::Of(&spin)->WriteHandler = write;
  spin.setValue(4);
  EXPECT_EQ(calls, (std::vector<QString>{"show se", "write se", "show se"}));
}

TEST_F(Binding, RebindingReplacesTheBinding) {
  // A separate field outside Image, so writes to it leave the whole image as it was.
  std::array<std::uint8_t, 2> other{0, 0};
  Set<std::uint8_t>(3);
  QLineEdit edit;
  int oldWrites = 0;
  BindEdit(&edit, Field(), vltByte, {}, [&](QWidget *) { ++oldWrites; });
  BindEdit(&edit, other.data(), vltByte);
  // Rebinding leaves exactly one FieldBinding child on the widget, the one for other.
  EXPECT_EQ(edit.findChildren<FieldBinding *>().size(), 1);
  EXPECT_NE(FieldBinding::Of(&edit), nullptr);
  EXPECT_EQ(FieldBinding::Of(&edit)->Addr, other.data());
  Type(&edit, "9");
  Leave(&edit);
  EXPECT_EQ(other[0], 9);
  EXPECT_EQ(Get<std::uint8_t>(), 3);
  // The handler given to the first binding must not run once it is replaced.
  EXPECT_EQ(oldWrites, 0);
  // Size 0 compares the whole image, including the old field.
  ExpectNeighboursKept(0);
}

TEST_F(Binding, AHandlerMayRebindItsOwnControl) {
  Set<std::uint8_t>(0);
  QComboBox combo;
  FillNumbers(&combo, 4);
  int rebinds = 0;
  // The show handler replaces the binding that is running it; the pick must still be stored.
  std::function<void(QWidget *)> show = [&](QWidget *) {
    ++rebinds;
    BindComboBox(&combo, Field(), 0, 0, {}, {}, false, vltByte);
  };
  BindComboBox(&combo, Field(), 0, 0, {}, show, false, vltByte);
  Pick(&combo, 2);
  EXPECT_EQ(Get<std::uint8_t>(), 2);
  EXPECT_EQ(rebinds, 1);
  // Processes pending deleteLater requests before the bindings are counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(combo.findChildren<FieldBinding *>().size(), 1);
  Pick(&combo, 3);
  EXPECT_EQ(Get<std::uint8_t>(), 3);
  EXPECT_EQ(rebinds, 1) << "the replaced binding's handler is gone";
}

TEST_F(Binding, HandlersThatSetEachOthersControlsDoNotRecurse) {
  // Two spin boxes (a spin box reports programmatic changes too) whose show handlers copy their
  // value into the other control.
  std::array<std::uint8_t, 2> fields{1, 2};
  // Each show handler sets the other spin box, a programmatic change made while a handler runs.
  QSpinBox a, b;
  int showsA = 0, showsB = 0;
  BindSpinEdit(
      &a, &fields[0], 0, 99, [&](QWidget *) { ++showsA, b.setValue(a.value() + 1); }, false, vltByte);
  BindSpinEdit(
      &b, &fields[1], 0, 99, [&](QWidget *) { ++showsB, a.setValue(b.value() + 1); }, false, vltByte);
  // Only a's binding stores and shows; b's setValue inside that handler must neither write
  // fields[1] nor run b's handler, or the two handlers would call each other.
  a.setValue(10);
  EXPECT_EQ(fields[0], 10);
  EXPECT_EQ(b.value(), 11);
  EXPECT_EQ(fields[1], 2) << "a programmatic change inside a handler must not write";
  EXPECT_EQ(showsA, 1);
  EXPECT_EQ(showsB, 0);
  // The handler keeps the other field right by writing it and refreshing the control.
  fields[1] = 11;
  // Show() refreshes b from its field without writing, and a's field stays 10.
  FieldBinding::Of(&b)->Show();
  EXPECT_EQ(b.value(), 11);
  EXPECT_EQ(fields[0], 10);
}

TEST_F(Binding, ShowRefreshesTheControlFromTheField) {
  Set<std::uint16_t>(0x0020);
  QComboBox combo;
  FillNumbers(&combo, 8);
  BindComboBox(&combo, Field(), 0, 0, {}, {}, false, vltWordXOR_0x0038);
  // Bits 3 to 5 of 0x0020 give 4.
  EXPECT_EQ(combo.currentIndex(), 4);
  Set<std::uint16_t>(0x0010);
  // Show() reads the field again, 0x0010 gives 2, and writes nothing.
  FieldBinding::Of(&combo)->Show();
  EXPECT_EQ(combo.currentIndex(), 2);
  EXPECT_EQ(Get<std::uint16_t>(), 0x0010);
}

// ---------------------------------------------------------------- number texts

TEST(NumberText, NumericPrefixStopsAtTheFirstOtherCharacterOrSecondSeparator) {
  // The locales are passed explicitly, since this plain TEST has no fixture setting a default.
  const QLocale comma(QLocale::Lithuanian, QLocale::Lithuania);
  const QLocale point(QLocale::C);
  struct Case {
    QLocale Locale;
    QString Text, Prefix;
  } const cases[] = {
      {comma, "12,5 m3", "12,5"}, {comma, "1,2,3", "1,2"},    {comma, "12.5", "12"},
      {comma, ",5", ",5"},        {comma, "m3", ""},          {comma, "", ""},
      {comma, "-4", ""},          {point, "12.5 m3", "12.5"}, {point, "12,5", "12"},
      {point, "7..", "7."},       {point, "0042x", "0042"},
  };
  // A prefix keeps one separator of the given locale, stops at the other locale's separator, may
  // start with a separator, and excludes a minus: "-4" gives an empty prefix.
  for (const Case &c : cases)
    EXPECT_EQ(NumericPrefix(c.Text, c.Locale), c.Prefix) << c.Text.toStdString();
}

TEST(NumberText, PatternsAndShortestTexts) {
  const QLocale point(QLocale::C);
  const QLocale comma(QLocale::German);
  struct Case {
    QString Pattern;
    double Value;
    QString Text;
  } const cases[] = {
      {"0.###", 123.4, "123.4"},
      {"0.###", 0.12345, "0.123"},
      {"0.###", -2, "-2"},
      {"0.###", -0.0001, "0"},
      {"0000", 42, "0042"},
      {"0000", 123456, "123456"},
      {"0.0#####", 2, "2.0"},
      {"0.0#####", 0.1f, "0.1"},
      {"0.00E+0", 12345, "1.23E+4"},
      {"0.00E+0", 0.00012, "1.20E-4"},
      {"0.00E+0", 0, "0.00E+0"},
      {"0.00E+0", 9.999, "1.00E+1"},
      {"0.000", 12.3456, "12.346"},
      {"0", 5.4, "5"},
      {"0.########", 1.0 / 3, "0.33333333"},
      {"0.000##E+00;;0.#######", 1234.5, "1.2345E+03"},
      {"0.000##E+00;;0.#######", -1234.5, "-1.2345E+03"},
      {"0.000##E+00;;0.#######", 0, "0"},
      {"0.000##E+00;;0.#######", 1e-12, "1.000E-12"},
  };
  // 0 forces a digit and # allows one: "0000" pads 42 to 0042, and "0.###" drops the sign of
  // -0.0001. 9.999 rounds up into the next exponent, and in the three-section pattern only the
  // exact 0 takes the third section, while 1e-12 still takes the first.
  for (const Case &c : cases)
    EXPECT_EQ(FormatFloat(c.Pattern, c.Value, point), c.Text) << c.Pattern.toStdString() << " " << c.Value;
  EXPECT_EQ(FormatFloat("0.###", 1234.5, comma), "1234,5");
  EXPECT_EQ(FloatToStr(123.4, comma), "123,4");
  // FloatToStr uses an exponent with no plus sign or padding for very large or small values and
  // keeps 15 significant digits, as the 1/3 row shows.
  EXPECT_EQ(FloatToStr(1e20, point), "1E20");
  EXPECT_EQ(FloatToStr(0.00001, point), "1E-5");
  EXPECT_EQ(FloatToStr(1.0 / 3, point), "0.333333333333333");
  EXPECT_EQ(FloatToStr(255, point), "255");
  // ok starts true, so the next check proves TextToFloat clears it on failure.
  bool ok = true;
  TextToFloat("1.234", &ok, comma);
  EXPECT_FALSE(ok) << "group separators are not numbers";
  // Surrounding spaces are accepted, and the comma is the decimal point.
  EXPECT_EQ(TextToFloat(" 1,5 ", &ok, comma), 1.5);
  EXPECT_TRUE(ok);
  // A value beyond double's range reports failure.
  TextToFloat("1e999", &ok, point);
  EXPECT_FALSE(ok);
}

} // namespace
