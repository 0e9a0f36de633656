/*
 * Reads or writes a whole configuration image over one link. Each call installs a CliHost built
 * from the link, runs a single chain on a freshly created driver, and puts back the silent host
 * before it returns.
 */
#include "meter_io.h"

#include "driver/driver_support.h"

bool ReadMeterImage(const CliLinkOptions &link, ConfigurationImage &image) {
  CliHost host(link);
  SetHost(&host);
  CurrentDeviceType = MeterType(ReadDeviceTypeSetting());
  bool ok = false;
  {
    // The inner scope destroys the driver before SetHost(nullptr), so the host is still installed
    // for as long as the driver exists.
    auto drv = CreateCliDriver(link);
    ok = RunChain(*drv, [&] { return ReadConfigurationAction(*drv); });
    if (ok)
      image = *drv->Image;
  }
  SetHost(nullptr);
  return ok;
}

bool WriteMeterImage(const CliLinkOptions &link, const ConfigurationImage &image, bool *partlyWritten) {
  // The supplement of a Z8 goes out with a Z8 configuration; the image says which model it is.
  CurrentDeviceType = image.DEVICE_MODELS == modelZ8 ? dvt_Z8 : dvt_Z7;
  CliHost host(link);
  SetHost(&host);
  bool ok = false;
  {
    auto drv = CreateCliDriver(link);
    *drv->Image = image;
    ok = RunChain(*drv, [&] { return WriteConfigurationAction(*drv); });
    // The flag is set only on failure: a successful write always leaves it false, even though
    // blocks were written.
    if (partlyWritten)
      *partlyWritten = !ok && drv->BlocksWritten();
  }
  SetHost(nullptr);
  return ok;
}
