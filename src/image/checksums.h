#pragma once
// Block checksums of the meter's configuration blocks and the file checksum of a stored image.
//
// Every block check works in place: it computes the block's checksum, compares it with the value
// stored in the block, always leaves the computed value in the block, and returns true when the
// stored value differed (the block was damaged or edited). With `problems` given, each mismatch
// adds its message there (an error) for the caller to show.

#include "core/host.h"
#include "image/config_image.h"

#include <cstdint>

// CRC-16/MCRF4XX (reflected 0x1021, start 0xFFFF, no final XOR): feeds `count` bytes into a
// checksum whose current value is `start`, adds `count` to the caller's running byte count and
// returns the new value. A checksum may be fed in several pieces; finish it with BlockCrcFinish.
uint16_t BlockCrc(uint16_t start, const void *data, int count, int &runningCount);
// Feeds the pad byte 0xFF when the running byte count is odd; returns the final checksum.
uint16_t BlockCrcFinish(uint16_t value, int runningCount);

// CRC-16/MODBUS (reflected 0x8005, start 0xFFFF, no final XOR) over the first `length` bytes.
uint16_t FileCrc(const void *data, int length);

// Block layout (modelKUVRA, modelZ8).
bool CheckUserConfigCrc(ConfigurationImage *ConfigData, Notices *problems = nullptr);
// Recomputes and stores both checksums of INFOA: _CRC_CONSTANTS over the serial number, the medium
// and the flow configuration, then _CRC_INFOMEM_FLOAT over bytes 0..125 including the new
// _CRC_CONSTANTS, so the block leaves consistent whatever it held. The result is that of the
// second comparison only; a wrong first checksum is reported (in `problems`) and repaired.
bool RepairInfoACrcs(ConfigurationImage *ConfigData, Notices *problems = nullptr);
bool CheckFlowCalibrationCrc(ConfigurationImage *ConfigData, Notices *problems = nullptr);
bool CheckTempCalibrationCrc(ConfigurationImage *ConfigData, Notices *problems = nullptr);

// Old layout (modelPLV06). MeterSettings2 has only the constants checksum; its
// ParametersCrc is left alone.
bool CheckOldTemperatureCrc(ConfigurationImage *ConfigData, Notices *problems = nullptr);
bool CheckOldMeterSettingsCrc(ConfigurationImage *ConfigData, Notices *problems = nullptr);
bool CheckOldFlowCoefficientsCrc(ConfigurationImage *ConfigData, Notices *problems = nullptr);

// Why the block checks run: after a complete read (an image of unknown model is not checked), or
// before blocks go to the meter (an image of unknown model is written in the block layout).
enum class CrcPurpose { AfterRead, BeforeWrite };

// Runs the checks that fit the image's layout, in the order the meter's blocks are handled:
// modelPLV06: MeterSettings2, FlowCoefficients, TemperatureCoefficients; modelKUVRA and modelZ8:
// INFOA, FLOWCALIBRATION, TEMPCALIBRATION, USER_CONFIG. An old-layout image never gets the block
// layout's checks: they would write checksums into the middle of its flow coefficients.
// Returns true when any checked block's checksum differed.
bool CheckConfigCrcs(ConfigurationImage *ConfigData, Notices *problems, CrcPurpose purpose);
