#pragma once
// The meter models this program knows: one row each, with the device type the editor works for,
// the model byte of the image, the model name the meter stores, and the name of its size table.

#include "image/config_image.h"

#include <QByteArrayView>

struct MeterModelRow {
  MeterType Type;        // the editor's device type ("Prietaiso tipas")
  DeviceModel Model;     // DEVICE_MODELS of an image of this model
  const char *Name;      // the model name in the meter's model field
  const char *SizeTable; // file name of its meter size table
  bool Z8Supplement;     // the model has the supplementary flow coefficients block
};

inline constexpr MeterModelRow kMeterModels[] = {
    {dvt_Z7, modelKUVRA, kModelNameZ7, "sizes_z7.csv", false},
    {dvt_Z8, modelZ8, kModelNameZ8, "sizes_z8.csv", true},
};

// The row of the model a meter names `name`, or nullptr for a model this program does not know.
inline const MeterModelRow *ModelNamed(QByteArrayView name) {
  for (const MeterModelRow &m : kMeterModels)
    if (name == QByteArrayView(m.Name))
      return &m;
  return nullptr;
}

// The row of device type `type` (the Z7's for any other value).
constexpr const MeterModelRow &ModelOfType(MeterType type) {
  for (const MeterModelRow &m : kMeterModels)
    if (m.Type == type)
      return m;
  return kMeterModels[0];
}

// The row of an image's model byte, or nullptr (the older model, or none).
constexpr const MeterModelRow *ModelOfImageByte(uint8_t model) {
  for (const MeterModelRow &m : kMeterModels)
    if (m.Model == model)
      return &m;
  return nullptr;
}
