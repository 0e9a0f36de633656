/*
 * Turns platform device events into UsbNotifier callbacks and signals. The watch made in the
 * constructor calls DeviceChanged for each change, and udev events reach it through
 * ClassifyUdevEvent, which keeps only "add" and "remove" of usb or tty devices.
 */
#include "link/usb_notifier.h"

#include <QtDebug>

#include <cstring>
#include <exception>

DeviceChange ClassifyUdevEvent(const char *subsystem, const char *action) {
  // A null subsystem or action means None, as does any other pair such as ("tty", "change").
  if (!subsystem || !action || (std::strcmp(subsystem, "usb") != 0 && std::strcmp(subsystem, "tty") != 0))
    return DeviceChange::None;
  if (std::strcmp(action, "add") == 0)
    return DeviceChange::Arrival;
  if (std::strcmp(action, "remove") == 0)
    return DeviceChange::Removal;
  return DeviceChange::None;
}

UsbNotifier::UsbNotifier(QObject *parent) : QObject(parent) {
  // The watch may be null; Watching() then reports false and no change ever arrives.
  FWatch = CreateDeviceWatch([this](DeviceChange change) { DeviceChanged(change); });
}

UsbNotifier::~UsbNotifier() = default;

bool UsbNotifier::Watching() const {
  return FWatch && FWatch->Active();
}

void UsbNotifier::DeviceChanged(DeviceChange change) {
  try {
    // The callback runs before the signal; DeviceChange::None does nothing.
    if (change == DeviceChange::Arrival) {
      if (OnUSBArrival)
        OnUSBArrival(this);
      emit USBArrival();
    } else if (change == DeviceChange::Removal) {
      if (OnUSBRemove)
        OnUSBRemove(this);
      emit USBRemove();
    }
  } catch (const std::exception &e) {
    qWarning("Device change handler failed: %s", e.what());
  } catch (...) {
    qWarning("Device change handler failed");
  }
}
