// Host terminal devices for the serial bridge: opening a serial device or a
// pty the strict way, raw line settings from the UART's divisor and line
// control, and the modem-line ioctls behind a small interface.
//
// Everything returns an errno value (0 for success) or a bool; nothing here
// prints or exits.
#pragma once

#include <errno.h>
#include <termios.h>

#include <cstdint>
#include <string>

namespace tess::host {

// A non-blocking read or write found nothing to do. Linux gives EWOULDBLOCK
// the value of EAGAIN, so one comparison covers both.
static_assert(EAGAIN == EWOULDBLOCK);
inline bool WouldBlock(int error) { return error == EAGAIN; }

// EINTR-retrying wrappers: a signal that interrupts a call does not turn
// into a failure.
int RetryOpen(const char* path, int flags);
int RetryTcGetAttr(int fd, termios* t);
int RetryTcSetAttr(int fd, const termios& t);

// The termios speed constant for 115200 / divisor baud, or B0 where there is
// no such standard rate (divisor 0, or a divisor that gives no standard rate).
speed_t SpeedForDivisor(uint16_t divisor);

// Raw mode on `base`, with the framing of the UART line control register
// `lineControl` (word length, stop bits, parity) and the speed `speed`:
// cfmakeraw, CLOCAL | CREAD, no hardware or software flow control (the
// driver does RTS/CTS itself), VMIN = VTIME = 0.
termios RawLineSettings(const termios& base, speed_t speed, uint8_t lineControl);

// Whether the device took the settings: the kernel reports success for
// tcsetattr if any part of a change took, so the result is read back and the
// fields that matter compared.
bool SettingsTaken(const termios& wanted, const termios& actual);

// The modem-line ioctls on an int, raw (one call, no retry); each returns 0
// or errno. Behind an interface so that a test can stand in for a device
// with modem lines, which no pty has.
class ModemIo {
 public:
  virtual ~ModemIo() = default;
  virtual int Get(int fd, int* bits) = 0;  // TIOCMGET
  virtual int Set(int fd, int bits) = 0;   // TIOCMBIS
  virtual int Clear(int fd, int bits) = 0; // TIOCMBIC
};
ModemIo& SystemModemIo();

// True for the errors with which a device says it has no modem lines (a
// pty answers every modem ioctl with ENOTTY).
bool MeansNoModemLines(int error);

// A new pty: the master end opened non-blocking in raw mode, the path of its
// slave end unlocked for a client. Returns 0 or errno; *masterFd is -1 on
// failure.
int OpenPtyMaster(int* masterFd, std::string* slavePath);

}  // namespace tess::host
