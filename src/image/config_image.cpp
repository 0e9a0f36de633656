/*
 * Holds the program-wide current image and device type, and reads field elements from an image by
 * byte offset.
 */
#include "image/config_image.h"
#include "image/image_fields.h"

#include <cstring>

MeterType CurrentDeviceType = dvt_Z7;
ConfigurationImage CurrentImage{};

void ClearConfigImage(ConfigurationImage &image) {
  std::memset(&image, 0, sizeof image);
}

uint32_t FieldElementBits(const ConfigurationImage &image, const FieldDesc &field, int index) {
  const int size = FieldTypeSize(field.Type);
  // An index outside 0..Count-1 reads as 0.
  if (index < 0 || index >= field.Count)
    return 0;
  const auto *p = reinterpret_cast<const uint8_t *>(&image) + field.Offset + index * size;
  uint32_t v = 0;
  // Bytes are assembled from the highest down, so the value is little-endian: 34 12 gives 0x1234.
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}
