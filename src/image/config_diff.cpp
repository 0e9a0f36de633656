/*
 * Compares two configuration images field by field through the field table and renders each value
 * as text. DiffImages walks kImageFields and skips fields of blocks outside the chosen set. It
 * compares each field as a whole, then element by element, names each row with FieldName and
 * renders both sides with FieldValueText, which reads element bits through FieldElementBits.
 * WrittenImageBlocks builds the block set used to check a meter after a write.
 */
#include "image/config_diff.h"

#include <charconv>
#include <cstring>

namespace {

// Arrays of 8-bit elements are compared and shown as one hex run rather than element by element.
bool IsByteString(const FieldDesc &f) {
  return f.Count > 1 && (f.Type == FieldType::u8 || f.Type == FieldType::s8);
}

// Field names from the table: "INFOA._PIO_CFG" -> "_PIO_CFG"; "MenuSelections[3]" -> "[3]".
QString FieldName(const FieldDesc &f) {
  const QString name = QString::fromLatin1(f.Name);
  const QString block = QString::fromLatin1(kImageBlocks[f.Block].Name);
  if (name.startsWith(block + QLatin1Char('.')))
    return name.mid(block.size() + 1);
  // A block name followed directly by an index, as in MenuSelections rows, keeps the brackets.
  if (name.startsWith(block))
    return name.mid(block.size());
  return name;
}

// Only these two fields are shown as digits; they are matched by their full table name.
bool IsBcdNumber(const FieldDesc &f) {
  return std::strcmp(f.Name, "INFOA._STORED_DEVICE_ID") == 0 ||
         std::strcmp(f.Name, "INFOA._DEVICE_FAB_NUMBR") == 0;
}

QString ModelText(const ConfigurationImage &image) {
  switch (image.DEVICE_MODELS) {
  case modelKUVRA:
    return QStringLiteral("Z7");
  case modelZ8:
    return QStringLiteral("Z8");
  case modelPLV06:
    return QStringLiteral("PLV06");
  default:
    return QStringLiteral("unknown");
  }
}

} // namespace

BlockSet AllImageBlocks() {
  return BlockSet().set();
}

BlockSet WrittenImageBlocks(const ConfigurationImage &image) {
  BlockSet s;
  for (ImageBlockId b :
       {ibTEMPCALIBRATION, ibFLOWCALIBRATION, ibUSER_CONFIG, ibINFOA, ibINFOB, ibMenuSelections})
    s.set(b);
  if (image.RFExists)
    for (ImageBlockId b : {ibRadioConfig, ibRadioVIFDIF, ibRadioMeterVIFDIF})
      s.set(b);
  if (image.DEVICE_MODELS == modelZ8)
    s.set(ibZ8FlowSupplement);
  return s;
}

QString FieldValueText(const ConfigurationImage &image, const FieldDesc &f, int index) {
  const auto *base = reinterpret_cast<const uint8_t *>(&image) + f.Offset;
  if (index < 0) {
    if (IsBcdNumber(f)) {
      QString digits;
      // Most significant byte first: stored bytes 78 56 34 12 give "12345678".
      for (int i = f.Count - 1; i >= 0; --i)
        digits += QStringLiteral("%1").arg(base[i], 2, 16, QLatin1Char('0'));
      return digits.toUpper();
    }
    QString hex;
    // Other whole fields are space-separated hex bytes in memory order, such as "0A FF 03".
    for (int i = 0; i < f.Count; ++i)
      hex += QStringLiteral("%1%2")
                 .arg(i ? QStringLiteral(" ") : QString())
                 .arg(base[i], 2, 16, QLatin1Char('0'));
    return hex.toUpper();
  }
  // An index past Count reads as 0.
  const uint32_t bits = FieldElementBits(image, f, index);
  // Checked before the type, so any field whose name contains _CRC shows as hex padded to four
  // digits, for example 0x00AB.
  if (QByteArrayView(f.Name).contains("_CRC"))
    return QStringLiteral("0x") + QString::number(bits, 16).toUpper().rightJustified(4, QLatin1Char('0'));
  switch (f.Type) {
  case FieldType::u8:
  case FieldType::u16:
  case FieldType::u32:
    return QString::number(bits);
  case FieldType::s8:
    return QString::number(int8_t(bits));
  case FieldType::s16:
    return QString::number(int16_t(bits));
  case FieldType::s32:
    return QString::number(int32_t(bits));
  case FieldType::f32: {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // The shortest text that reads back as the same float: 0.3, not 0.300000012.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return QString::fromLatin1(text, int(end - text));
  }
  }
  return QString();
}

QList<FieldDifference> DiffImages(const ConfigurationImage &left, const ConfigurationImage &right,
                                  const BlockSet &blocks) {
  QList<FieldDifference> out;
  // A model difference is listed first, before any field rows.
  if (left.DEVICE_MODELS != right.DEVICE_MODELS)
    out.append({QStringLiteral("Device"), QStringLiteral("model"), ModelText(left), ModelText(right)});
  // The Z8 supplement is compared when either side is a Z8, so a Z8 compared with a Z7 still shows
  // it.
  const bool z8 = left.DEVICE_MODELS == modelZ8 || right.DEVICE_MODELS == modelZ8;
  const auto *l = reinterpret_cast<const uint8_t *>(&left);
  const auto *r = reinterpret_cast<const uint8_t *>(&right);
  for (const FieldDesc &f : kImageFields) {
    if (!blocks.test(f.Block) || (f.Block == ibZ8FlowSupplement && !z8))
      continue;
    // A quick whole-field test; only differing fields are split into elements.
    if (std::memcmp(l + f.Offset, r + f.Offset, f.Width) == 0)
      continue;
    const QString block = QString::fromLatin1(kImageBlocks[f.Block].Name);
    const QString name = FieldName(f);
    if (IsByteString(f)) {
      out.append({block, name, FieldValueText(left, f, -1), FieldValueText(right, f, -1)});
      continue;
    }
    const int size = FieldTypeSize(f.Type);
    for (int i = 0; i < f.Count; ++i) {
      if (std::memcmp(l + f.Offset + i * size, r + f.Offset + i * size, size_t(size)) == 0)
        continue;
      // A single value keeps the bare name; an array element gets its index.
      const QString element = f.Count > 1 ? QStringLiteral("%1[%2]").arg(name).arg(i) : name;
      out.append({block, element, FieldValueText(left, f, i), FieldValueText(right, f, i)});
    }
  }
  return out;
}
