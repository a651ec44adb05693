#include "host/tty.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>

namespace tess::host {

int RetryOpen(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int RetryTcGetAttr(int fd, termios* t) {
  while (tcgetattr(fd, t) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int RetryTcSetAttr(int fd, const termios& t) {
  while (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

speed_t SpeedForDivisor(uint16_t divisor) {
  struct Rate {
    uint16_t divisor;
    speed_t speed;
  };
  // 115200 / divisor for every rate termios has a constant for.
  static constexpr std::array<Rate, 13> kRates = {{
      {1, B115200}, {2, B57600}, {3, B38400}, {6, B19200}, {12, B9600}, {24, B4800}, {48, B2400},
      {96, B1200}, {192, B600}, {384, B300}, {768, B150}, {1047, B110}, {2304, B50},
  }};
  for (const Rate& r : kRates) {
    if (r.divisor == divisor) return r.speed;
  }
  return B0;
}

termios RawLineSettings(const termios& base, speed_t speed, uint8_t lineControl) {
  termios t = base;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~tcflag_t{CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS};
  static constexpr std::array<tcflag_t, 4> kWordLength = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kWordLength[lineControl & 3u];
  if ((lineControl & 0x04u) != 0) t.c_cflag |= CSTOPB;
  if ((lineControl & 0x08u) != 0) {
    t.c_cflag |= PARENB;
    if ((lineControl & 0x10u) == 0) t.c_cflag |= PARODD;
    if ((lineControl & 0x20u) != 0) t.c_cflag |= CMSPAR;  // stick parity
  }
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

bool SettingsTaken(const termios& wanted, const termios& actual) {
  constexpr tcflag_t kControl = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CLOCAL | CREAD;
  constexpr tcflag_t kInput = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT;
  constexpr tcflag_t kLocal = ICANON | ECHO | ISIG | IEXTEN;
  return (wanted.c_cflag & kControl) == (actual.c_cflag & kControl) &&
         (wanted.c_iflag & kInput) == (actual.c_iflag & kInput) &&
         (wanted.c_lflag & kLocal) == (actual.c_lflag & kLocal) &&
         (wanted.c_oflag & OPOST) == (actual.c_oflag & OPOST) && wanted.c_cc[VMIN] == actual.c_cc[VMIN] &&
         wanted.c_cc[VTIME] == actual.c_cc[VTIME] && cfgetispeed(&wanted) == cfgetispeed(&actual) &&
         cfgetospeed(&wanted) == cfgetospeed(&actual);
}

namespace {

class SystemModem : public ModemIo {
 public:
  int Get(int fd, int* bits) override { return ioctl(fd, TIOCMGET, bits) == 0 ? 0 : errno; }
  int Set(int fd, int bits) override { return ioctl(fd, TIOCMBIS, &bits) == 0 ? 0 : errno; }
  int Clear(int fd, int bits) override { return ioctl(fd, TIOCMBIC, &bits) == 0 ? 0 : errno; }
};

}  // namespace

ModemIo& SystemModemIo() {
  static SystemModem modem;
  return modem;
}

bool MeansNoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

int OpenPtyMaster(int* masterFd, std::string* slavePath) {
  *masterFd = -1;
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  auto fail = [&](int error) {
    close(fd);
    return error;
  };
  if (grantpt(fd) != 0) return fail(errno);
  if (unlockpt(fd) != 0) return fail(errno);
  char name[128];
  if (ptsname_r(fd, name, sizeof name) != 0) return fail(errno);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
  // A new pty starts cooked (a line feed goes out as CR LF, echo on). The
  // line discipline applies to the master's direction too, so raw it is on
  // this end as well as on the client's.
  termios t{};
  int error = RetryTcGetAttr(fd, &t);
  if (error != 0) return fail(error);
  termios raw = RawLineSettings(t, cfgetospeed(&t), 0x03);
  error = RetryTcSetAttr(fd, raw);
  if (error != 0) return fail(error);
  *masterFd = fd;
  *slavePath = name;
  return 0;
}

}  // namespace tess::host
