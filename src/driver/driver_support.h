#pragma once
// What the driver's chains need from the image, settings and data layers, in one place: block
// checks, the device-type setting, CSV dumps, configuration files and telegram decoding.

#include "core/host.h"
#include "image/config_image.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct DecodedTelegram;

// The four block checks of the current models in the order INFOA, FLOWCALIBRATION,
// TEMPCALIBRATION, USER_CONFIG; each adds its message to `problems` (when given) when its
// checksum was wrong. Every computed checksum is left in the image.
void CheckCurrentModelBlocks(ConfigurationImage &image, Notices *problems);
// The older model's three checks (second settings block, flow factors, temperature factors).
void CheckOldModelBlocks(ConfigurationImage &image, Notices *problems);

// The setting "Prietaiso tipas" (Lithuanian: device type; section "Program settings"): 0 Z7,
// 1 Z8.
int ReadDeviceTypeSetting();
void WriteDeviceTypeSetting(int type);

// The program data folder, with a trailing separator.
QString DriverDataFolder();
// Writes the diagnostic CSV dump of `image` to `fileName`; failures are dropped silently.
void WriteImageCsv(const QString &fileName, const ConfigurationImage &image);

// Stores `image` as a configuration file as the window's store does: UTCIndex, BatteryLifeTime
// and the file checksum set in the image, the file written atomically. False when the file was
// not written, with the reason in `problem` (when given).
bool StoreImageFile(const QString &fileName, ConfigurationImage &image, int utcIndex, int batteryLifeTime,
                    QString *problem = nullptr);
// Loads a configuration file into `image`; false with `error` ("Bad file CRC", "Bad file length",
// "File not exists") otherwise, the image then unchanged.
bool LoadImageFile(const QString &fileName, ConfigurationImage &image, QString *error);

// Decodes the RSP_UD telegram `frame` (from its 0x68 start byte) and hands the result to
// `handler`, which must not keep the reference. `tag` is the data kind (0 current data).
void DecodeTelegram(const QByteArray &frame, int tag,
                    const std::function<void(const DecodedTelegram &)> &handler);
