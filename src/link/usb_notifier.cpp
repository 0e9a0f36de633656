#include "link/usb_notifier.h"

#include <QtDebug>

#include <cstring>
#include <exception>

TDeviceChange ClassifyUdevEvent(const char *subsystem, const char *action) {
  if (!subsystem || !action || (std::strcmp(subsystem, "usb") != 0 && std::strcmp(subsystem, "tty") != 0))
    return TDeviceChange::None;
  if (std::strcmp(action, "add") == 0)
    return TDeviceChange::Arrival;
  if (std::strcmp(action, "remove") == 0)
    return TDeviceChange::Removal;
  return TDeviceChange::None;
}

TUSBNotifier::TUSBNotifier(QObject *parent) : QObject(parent) {
  FWatch = CreateDeviceWatch([this](TDeviceChange change) { DeviceChanged(change); });
}

TUSBNotifier::~TUSBNotifier() = default;

bool TUSBNotifier::Watching() const {
  return FWatch && FWatch->Active();
}

void TUSBNotifier::DeviceChanged(TDeviceChange change) {
  try {
    if (change == TDeviceChange::Arrival) {
      if (OnUSBArrival)
        OnUSBArrival(this);
      emit USBArrival();
    } else if (change == TDeviceChange::Removal) {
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
