#pragma once
// The simulated meter's configuration as a configuration image: where each block of the image
// lives in the meter's memory, and the image of a freshly configured Z7 or Z8 meter.

#include "image/config_image.h"

#include <QByteArray>
#include <QDateTime>

#include <array>
#include <cstddef>
#include <cstdint>

enum class MeterModel { Z7, Z8 };

// One stretch of the image that the meter keeps at a fixed address.
struct MeterBlock {
  const char *Name;
  uint32_t Address;
  int Size;
  size_t ImageOffset;
  bool Z8Only; // only Z8 meters have it
};

// Every stretch the configuration read moves from the meter into the image, in the order of the
// read: the calibration blocks, the Z8 supplement, USER_CONFIG, INFOA, INFOB, the menu selections,
// the correction times, the radio blocks and the radio frequency correction.
extern const std::array<MeterBlock, 12> kMeterBlocks;

// The blocks that carry a checksum, for the badblock fault.
enum class SealedBlock { TempCalibration, FlowCalibration, UserConfig, InfoA };
inline constexpr std::array<const char *, 4> kSealedBlockNames = {"tempcalibration", "flowcalibration",
                                                                  "userconfig", "infoa"};

// The image of a meter of `model` as the maker configures it: plausible calibration tables,
// serial number and identification number 12345678, medium heat, pulse inputs in litres, a ten-year
// battery, menu selections and radio blocks, all block checksums correct. DataExists and RFExists
// are set, as after a complete read.
ConfigurationImage DefaultMeterImage(MeterModel model);

// Meter time stamps of the correction times: seconds since 2000-01-01 00:00.
uint32_t MeterSeconds(const QDateTime &t);

// The model of an image: Z8 when DEVICE_MODELS says so or the model field of INFOA holds
// "8ZROKLEZ", else Z7.
MeterModel ModelOfImage(const ConfigurationImage &image);
