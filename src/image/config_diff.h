#pragma once
// Field-by-field comparison of two configuration images, named by the image's field table:
// which block, which field, and both values written as the field's type reads them (numbers in
// decimal, floats as floats, identification numbers as their digits, checksums and byte strings
// in hex).

#include "image/config_image.h"
#include "image/image_fields.h"

#include <QList>
#include <QString>

#include <bitset>

struct FieldDifference {
  QString Block; // "INFOA"
  QString Field; // "_STORED_DEVICE_ID", "_Qx[3]"; "[5]" for a row of MenuSelections
  QString Left, Right;
  bool operator==(const FieldDifference &) const = default;
};

// Which blocks take part; by default every block of the image's layout (the Z8 supplement only
// when one of the two is a Z8).
using BlockSet = std::bitset<kImageBlockCount>;
BlockSet AllImageBlocks();
// The blocks a configuration write sends for `image` (the radio blocks only when it holds radio
// data, the Z8 supplement only for a Z8): what a meter must read back after that write.
BlockSet WrittenImageBlocks(const ConfigurationImage &image);

// Every field that differs, in table order; elements of numeric arrays one by one, byte strings
// as a whole. Two images of different models also differ in the row "Device"/"model".
QList<FieldDifference> DiffImages(const ConfigurationImage &left, const ConfigurationImage &right,
                                  const BlockSet &blocks = AllImageBlocks());

// One field's value (element `index`, or the whole field for a byte string with index -1) as
// DiffImages writes it.
QString FieldValueText(const ConfigurationImage &image, const FieldDesc &field, int index);
