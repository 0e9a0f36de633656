#include "core/text_file.h"
#include "test_util.h"

#include <gtest/gtest.h>

TEST(TextFile, ByteOrderMarkChoosesTheEncoding) {
  using E = QStringConverter::Encoding;
  struct Case {
    const char *Bytes;
    E WithoutMark;
    const char16_t *Text;
  };
  const Case cases[] = {
      {"", E::Utf8, u""},
      {"EF BB BF", E::Latin1, u""},                  // the mark alone
      {"EF BB BF 41 C3 A9", E::Latin1, u"A\u00E9"},  // UTF-8 mark wins over the default
      {"FF FE 41 00 E9 00", E::Utf8, u"A\u00E9"},    // UTF-16 little-endian
      {"FE FF 00 41 00 E9", E::Utf8, u"A\u00E9"},    // UTF-16 big-endian
      {"FF FE 00 00 41 00 00 00", E::Utf8, u"A"},    // UTF-32 little-endian
      {"EF BB BF EF BB BF 41", E::Utf8, u"\uFEFFA"}, // only the first mark is dropped
      {"41 C3 A9", E::Utf8, u"A\u00E9"},             // no mark: the default
      {"41 C3 A9", E::Latin1, u"A\u00C3\u00A9"},
      {"41 E9 0D 0A", E::Utf8, u"A\u00E9\r\n"}, // not UTF-8: Latin-1, nothing lost
      {"41 00 E9 00", E::Utf16LE, u"A\u00E9"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(DecodeText(Hex(c.Bytes), c.WithoutMark), QStringView(c.Text).toString()) << c.Bytes;
}
