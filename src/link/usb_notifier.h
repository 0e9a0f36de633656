#pragma once
// Tells its owner that a USB device or a serial port device was plugged in or removed, so the
// owner can rescan the port list. On Linux a libudev monitor (subsystems "usb" and "tty") is
// watched through a QSocketNotifier on the GUI thread; another platform supplies its own watch
// behind CreateDeviceWatch. Without a working watch the program runs on without notifications
// (an unplugged port is still noticed by SerialPortList::PortExists).

#include <QObject>

#include <functional>
#include <memory>

enum class DeviceChange { None, Arrival, Removal };

// A platform's source of device notifications; it reports each change through the sink it was
// created with, on the thread that created it.
class DeviceWatch {
public:
  virtual ~DeviceWatch() = default;
  // True when notifications can arrive.
  virtual bool Active() const = 0;
};

// The platform's watch (null when the platform has none).
std::unique_ptr<DeviceWatch> CreateDeviceWatch(std::function<void(DeviceChange)> sink);

// What a udev event means for the port list: "add" of a "usb" or "tty" device is an arrival,
// "remove" a removal; any other subsystem or action means nothing.
DeviceChange ClassifyUdevEvent(const char *subsystem, const char *action);

class UsbNotifier : public QObject {
  Q_OBJECT
public:
  explicit UsbNotifier(QObject *parent = nullptr);
  ~UsbNotifier() override;

  // Called with the notifier as sender after a device arrived or was removed.
  std::function<void(UsbNotifier *sender)> OnUSBArrival;
  std::function<void(UsbNotifier *sender)> OnUSBRemove;

  // True when device notifications are being received.
  bool Watching() const;

  // Delivers one change as the platform reported it: raises the matching event and signal.
  // Exceptions from the handlers are contained here.
  void DeviceChanged(DeviceChange change);

signals:
  void USBArrival();
  void USBRemove();

private:
  std::unique_ptr<DeviceWatch> FWatch;
};
