#pragma once
// Image helpers of the rule tests: patterned images and an exact check of which bytes a rule
// changed.

#include "image/config_image.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#define Z7_OFF(path) offsetof(ConfigurationImage, path)

inline uint8_t *Bytes(ConfigurationImage &image) {
  return reinterpret_cast<uint8_t *>(&image);
}
inline const uint8_t *Bytes(const ConfigurationImage &image) {
  return reinterpret_cast<const uint8_t *>(&image);
}

// An image whose bytes all differ from their neighbours, so a stray write shows.
inline std::unique_ptr<ConfigurationImage> PatternImage() {
  auto image = std::make_unique<ConfigurationImage>();
  for (int i = 0; i < kConfigImageSize; ++i)
    Bytes(*image)[i] = uint8_t(i * 7 + 3);
  image->DEVICE_MODELS = modelKUVRA;
  return image;
}

template <class T> void Put(ConfigurationImage &image, size_t offset, T value) {
  std::memcpy(Bytes(image) + offset, &value, sizeof value);
}
template <class T> T Get(const ConfigurationImage &image, size_t offset) {
  T v{};
  std::memcpy(&v, Bytes(image) + offset, sizeof v);
  return v;
}

// One expected write: bytes at an image offset.
struct FieldWrite {
  size_t Offset;
  std::vector<uint8_t> Data;
};

// after == before with exactly the given writes applied; names every other byte that differs.
inline ::testing::AssertionResult OnlyWrites(const ConfigurationImage &before,
                                             const ConfigurationImage &after,
                                             std::initializer_list<FieldWrite> writes) {
  auto expected = std::make_unique<ConfigurationImage>(before);
  for (const FieldWrite &w : writes)
    std::memcpy(Bytes(*expected) + w.Offset, w.Data.data(), w.Data.size());
  QString wrong;
  for (int i = 0; i < kConfigImageSize; ++i) {
    if (Bytes(*expected)[i] != Bytes(after)[i])
      wrong += QString::asprintf(" [%d] %.2X (want %.2X)", i, Bytes(after)[i], Bytes(*expected)[i]);
  }
  if (wrong.isEmpty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bytes differ:" << wrong.toStdString();
}

inline std::vector<uint8_t> U16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
