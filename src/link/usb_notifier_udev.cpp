// Device notifications on Linux: a libudev monitor of the "usb" and "tty" subsystems, read on the
// thread that created it whenever its socket becomes readable.

#include "link/usb_notifier.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)

#include <QSocketNotifier>

#include <libudev.h>

namespace {

class UdevWatch final : public DeviceWatch {
public:
  // Each failed step returns early with FNotifier still null, so Active() is false and
  // CreateDeviceWatch discards the watch; the destructor releases whatever was created before the
  // failure.
  explicit UdevWatch(std::function<void(DeviceChange)> sink) : FSink(std::move(sink)) {
    FUdev = udev_new();
    if (!FUdev)
      return;
    FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
    if (!FMonitor || udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(FMonitor) < 0)
      return;
    const int fd = udev_monitor_get_fd(FMonitor);
    if (fd < 0)
      return;
    // The notifier belongs to the constructing thread, so Drain and the sink run there.
    FNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // Using the notifier as the connection's context ends the connection when the notifier is
    // destroyed.
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(), [this] { Drain(); });
  }

  ~UdevWatch() override {
    // The notifier goes first so no Drain can run on a monitor that has already been released;
    // left to member destruction it would outlive the unref below.
    FNotifier.reset();
    if (FMonitor)
      udev_monitor_unref(FMonitor);
    if (FUdev)
      udev_unref(FUdev);
  }

  bool Active() const override { return FNotifier != nullptr; }

private:
  // The monitor socket does not block: take every queued event.
  void Drain() {
    while (udev_device *dev = udev_monitor_receive_device(FMonitor)) {
      const DeviceChange change =
          ClassifyUdevEvent(udev_device_get_subsystem(dev), udev_device_get_action(dev));
      // The device is released right after its strings are read; only the classified value is kept
      // for the sink.
      udev_device_unref(dev);
      // The loop ends when the receive call returns null, that is, when no event is queued.
      if (change != DeviceChange::None)
        FSink(change);
    }
  }

  std::function<void(DeviceChange)> FSink;
  udev *FUdev = nullptr;
  udev_monitor *FMonitor = nullptr;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

} // namespace

std::unique_ptr<DeviceWatch> CreateDeviceWatch(std::function<void(DeviceChange)> sink) {
  auto watch = std::make_unique<UdevWatch>(std::move(sink));
  // An inactive watch is turned into null so callers need only test the pointer.
  if (!watch->Active())
    return nullptr;
  return watch;
}

#else

std::unique_ptr<DeviceWatch> CreateDeviceWatch(std::function<void(DeviceChange)>) {
  return nullptr;
}

#endif
