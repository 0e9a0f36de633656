// The serial line on POSIX systems: a tty device opened without blocking and driven with termios
// and the modem-control ioctls. A pseudo-terminal (the simulated meter, a null-modem emulator) is
// accepted as a virtual line: it has no parity, no DTR/RTS and no modem-status inputs, so those
// settings are skipped on it.

#include "link/serial_line.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif

namespace {

// Bytes the line keeps when the kernel's transmit buffer is full, before a write reports a
// short count. Larger than any frame the program sends.
constexpr int kMaxPending = 64 * 1024;

speed_t SpeedOf(BaudRateSetting rate) {
  switch (rate) {
  case br_300:
    return B300;
  case br_600:
    return B600;
  case br_1200:
    return B1200;
  case br_2400:
    return B2400;
  case br_4800:
    return B4800;
  case br_9600:
    return B9600;
  case br_19200:
    return B19200;
  case br_38400:
    return B38400;
  case br_57600:
    return B57600;
  case br_115200:
    return B115200;
  }
  return B9600;
}

tcflag_t SizeOf(DataBitsSetting bits) {
  switch (bits) {
  case bt_5:
    return CS5;
  case bt_6:
    return CS6;
  case bt_7:
    return CS7;
  case bt_8:
    return CS8;
  }
  return CS8;
}

// True for a pseudo-terminal's device node.
bool IsPseudoTerminal(int fd) {
#if defined(Q_OS_LINUX)
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  const unsigned m = major(st.st_rdev);
  return m == 3 /* legacy BSD slaves */ || (m >= 136 && m <= 143) /* Unix98 slaves */;
#else
  (void)fd;
  return false;
#endif
}

class PosixSerialLine final : public SerialLine {
public:
  ~PosixSerialLine() override { Close(); }

  bool Open(const QString &path) override {
    Close();
    FLastOpenFailure = OpenFailure::None;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do
      fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // EBUSY: another program holds the tty in exclusive mode.
      FLastOpenFailure = errno == EBUSY                    ? OpenFailure::InUse
                         : errno == EACCES || errno == EPERM ? OpenFailure::NoPermission
                                                             : OpenFailure::Other;
      return false;
    }
    if (!isatty(fd)) {
      ::close(fd);
      FLastOpenFailure = OpenFailure::Other;
      return false;
    }
    // One program at a time on the line: an advisory lock that every instance of this program
    // (and other well-behaved serial programs) honours, plus the tty's exclusive mode, which
    // refuses further opens by unprivileged programs. Both end with the close.
    int locked;
    do
      locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      FLastOpenFailure = errno == EWOULDBLOCK ? OpenFailure::InUse : OpenFailure::Other;
      ::close(fd);
      return false;
    }
#if defined(TIOCEXCL)
    ioctl(fd, TIOCEXCL);
#endif
    FFd = fd;
    FVirtual = IsPseudoTerminal(fd);
    int bits = 0;
    FModemControl = !FVirtual && ioctl(fd, TIOCMGET, &bits) == 0;
    return true;
  }

  OpenFailure LastOpenFailure() const override { return FLastOpenFailure; }

  void Close() override {
    if (FFd >= 0) {
#if defined(TIOCNXCL)
      // The tty outlives this descriptor when another holds it open (the simulated meter keeps
      // its pseudo-terminal open): its exclusive mode must not outlive our use.
      ioctl(FFd, TIOCNXCL);
#endif
      ::close(FFd);
    }
    FFd = -1;
    FPending.clear();
    FVirtual = FModemControl = false;
  }

  bool IsOpen() const override { return FFd >= 0; }

  bool ApplySettings(const LineSettings &s) override {
    termios t{};
    if (FFd < 0 || tcgetattr(FFd, &t) != 0)
      return false;
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | IGNPAR);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~(HUPCL | CRTSCTS | CSIZE | CSTOPB | PARENB | PARODD);
#if defined(CMSPAR)
    t.c_cflag &= ~CMSPAR;
#endif
    t.c_cflag |= SizeOf(s.Bits);
    // POSIX has no 1.5 stop bits; CSTOPB gives 1.5 with 5 data bits on UART hardware, 2 otherwise.
    if (s.StopBits != sb_1)
      t.c_cflag |= CSTOPB;
    if (!FVirtual) {
      switch (s.Parity) {
      case pr_None:
        break;
      case pr_Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
      case pr_Even:
        t.c_cflag |= PARENB;
        break;
#if defined(CMSPAR)
      case pr_Mark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
      case pr_Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
#else
      case pr_Mark:
      case pr_Space:
        return false;
#endif
      }
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = SpeedOf(s.BaudRate);
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
      return false;
    if (tcsetattr(FFd, TCSANOW, &t) != 0)
      return false;
    return Purge(prgBoth);
  }

  bool SetDTR(bool level) override {
    return SetModemLine(TIOCM_DTR, level);
  }
  bool SetRTS(bool level) override {
    return SetModemLine(TIOCM_RTS, level);
  }

  bool Purge(int which) override {
    if (FFd < 0)
      return false;
    if (which & prgTx)
      FPending.clear();
    const int queue = (which & prgBoth) == prgBoth ? TCIOFLUSH : (which & prgRx) ? TCIFLUSH : TCOFLUSH;
    return tcflush(FFd, queue) == 0;
  }

  bool QueueCounts(uint32_t &input, uint32_t &output) override {
    input = output = 0;
    if (FFd < 0)
      return false;
    FlushPending();
    int in = 0, out = 0;
    if (ioctl(FFd, FIONREAD, &in) != 0)
      return false;
    if (ioctl(FFd, TIOCOUTQ, &out) != 0)
      out = 0;
    input = in > 0 ? uint32_t(in) : 0;
    output = (out > 0 ? uint32_t(out) : 0) + uint32_t(FPending.size());
    return true;
  }

  // A terminal that was hung up (its USB device unplugged, the other side of a pseudo-terminal
  // closed) fails every ioctl with EIO.
  bool ReportsHangup() const override { return true; }
  int ReadableHandle() const override { return FFd; }

  bool ModemStatus(uint32_t &status) override {
    status = 0;
    int bits = 0;
    if (FFd < 0 || !FModemControl || ioctl(FFd, TIOCMGET, &bits) != 0)
      return false;
    if (bits & TIOCM_CTS)
      status |= msCTS;
    if (bits & TIOCM_DSR)
      status |= msDSR;
    if (bits & TIOCM_RI)
      status |= msRING;
    if (bits & TIOCM_CD)
      status |= msRLSD;
    return true;
  }

  int Write(const uint8_t *data, int size) override {
    if (FFd < 0 || size < 0)
      return -1;
    if (FPending.isEmpty()) {
      ssize_t n;
      do
        n = ::write(FFd, data, size_t(size));
      while (n < 0 && errno == EINTR);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return -1;
      const int sent = n > 0 ? int(n) : 0;
      data += sent;
      const int rest = qMin(size - sent, kMaxPending);
      FPending.append(reinterpret_cast<const char *>(data), rest);
      return sent + rest;
    }
    const int accepted = qMin(size, kMaxPending - int(FPending.size()));
    FPending.append(reinterpret_cast<const char *>(data), accepted);
    FlushPending();
    return accepted;
  }

  int Read(uint8_t *buffer, int max) override {
    if (FFd < 0 || max < 0)
      return -1;
    ssize_t n;
    do
      n = ::read(FFd, buffer, size_t(max));
    while (n < 0 && errno == EINTR);
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return int(n);
  }

private:
  bool SetModemLine(int bit, bool level) {
    if (FFd < 0)
      return false;
    if (!FModemControl)
      return true;
    return ioctl(FFd, level ? TIOCMBIS : TIOCMBIC, &bit) == 0;
  }

  // Hands queued bytes to the kernel as far as it takes them.
  void FlushPending() {
    while (!FPending.isEmpty()) {
      const ssize_t n = ::write(FFd, FPending.constData(), size_t(FPending.size()));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      FPending.remove(0, qsizetype(n));
    }
  }

  int FFd = -1;
  OpenFailure FLastOpenFailure = OpenFailure::None; // why the last Open failed
  bool FVirtual = false;
  bool FModemControl = false;
  QByteArray FPending; // accepted by Write, not yet taken by the kernel
};

} // namespace

std::unique_ptr<SerialLine> CreateSystemSerialLine() {
  return std::make_unique<PosixSerialLine>();
}

#endif
