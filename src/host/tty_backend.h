// The serial line of an emulated UART bridged to a host serial device or pty.
//
// Bytes the UART sends are written to the device; bytes the device delivers
// are read in the machine's poller and handed to the UART one at a time, at
// most one per character time and only when the processor can take the
// interrupt at once (the PC's UART holds a single received byte, and the
// driver's interrupt handler takes one byte per interrupt). Each byte is
// handed over at the UART's own rate: a real line has no rate mismatch the
// emulated PC could detect. Line settings are pushed to the device when the
// UART reports them complete (the divisor latch closed), and only when they
// change. DTR and RTS go to the device's modem lines and CTS comes back from
// them, polled at a bounded rate (on a USB adapter each query is a round trip
// over the bus). A device without modem lines (a pty) is found out on the
// first modem ioctl and remembered; CTS then counts as on.
//
// The device is opened when the UART first hands something to its line
// (normally the first line settings the driver programs), so that merely
// building a machine with this backend touches no device. A device that
// cannot be opened, or that hangs up (an adapter unplugged, the other end of
// a pty closed), is said once to the log and is then a silent line.
//
// The old terminal settings are restored on close.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "host/lock.h"
#include "host/tty.h"
#include "pc/serial_backend.h"

namespace tess::pc {
class Machine;
}

namespace tess::host {

struct TtyConfig {
  // One line per event (cannot open, settings not taken, hang-up); nothing
  // is ever written to standard output.
  std::function<void(const std::string&)> log;
  // Modem-line ioctls (tests stand in a device with modem lines).
  ModemIo* modem = nullptr;  // nullptr: the system's
  // Least time between two CTS queries.
  uint64_t ctsPollIntervalNs = 5000000;
  // Bytes read ahead from the device and not yet handed to the UART. When
  // it is full the rest stays in the kernel's buffer: nothing is lost.
  size_t readAhead = 4096;
  // Exclusive use: when set, the device, once open (with the real user's
  // rights), is locked for this program (flock on the device itself) and its
  // note in lockDir says who has it (host/lock.h). A device someone else
  // holds is closed again at once, untouched; the log names the holder.
  std::string lockProgram;  // empty: no locking
  std::string lockDir;      // empty: LockDirectory()
  // The COM port this device stands for (1..4), for the hints in the log.
  int comPort = 0;
};

class TtyBackend : public pc::SerialBackend {
 public:
  // `name` (e.g. "COM1") only labels log lines.
  TtyBackend(pc::Machine& machine, std::string path, std::string name, TtyConfig config = TtyConfig());
  ~TtyBackend() override;
  TtyBackend(const TtyBackend&) = delete;
  TtyBackend& operator=(const TtyBackend&) = delete;

  // Opens the device now if it has not been tried yet. Returns true if it is
  // open (and not hung up).
  bool EnsureOpen();
  // Restores the old settings and closes the device (also done on
  // destruction). A closed backend stays silent.
  void Close();

  // The machine's poller: reads the device, hands the next byte to the UART
  // when it may, polls CTS. True if anything happened.
  bool Poll();

  // pc::SerialBackend.
  void Connect(pc::SerialLine* line) override;
  void Transmit(uint8_t byte, uint16_t divisor) override;
  void SetLineParameters(uint16_t divisor, uint8_t lineControl) override;
  void SetModemControl(bool dtr, bool rts) override;
  bool HasModemLines() const override { return modemLines_; }
  bool Cts() const override { return modemLines_ ? cts_ : true; }

  // State views for tests.
  bool IsOpen() const { return fd_ >= 0; }
  bool HungUp() const { return hungUp_; }
  bool OpenFailed() const { return openFailed_; }
  // Why the device could not be opened (empty while it has not failed).
  const std::string& Problem() const { return problem_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  uint16_t AppliedDivisor() const { return appliedDivisor_; }
  uint64_t LinePushes() const { return linePushes_; }
  uint64_t CtsQueries() const { return ctsQueries_; }
  size_t Pending() const { return rx_.size(); }

 private:
  void Log(const std::string& text);
  bool Refuse(const std::string& why);
  void ApplyLine();
  void ApplyModemLines();
  void QueryCts();
  void ModemFailure(int error);
  void HangUp(const std::string& why);
  void FlushOutput();
  bool ReadDevice();
  bool DeliverOne();
  bool Usable() const { return fd_ >= 0 && !hungUp_; }

  pc::Machine& machine_;
  std::string path_;
  std::string name_;
  TtyConfig config_;
  ModemIo* modem_;
  pc::SerialLine* line_ = nullptr;

  int fd_ = -1;
  bool tried_ = false;
  bool openFailed_ = false;
  std::string problem_;
  Lock lock_;
  bool hungUp_ = false;
  termios saved_{};
  bool haveSaved_ = false;
  int terminalSlot_ = -1;

  // What the UART last asked for, and what the device was given.
  uint16_t divisor_ = 12;
  uint8_t lineControl_ = 0x03;
  uint16_t appliedDivisor_ = 0;
  uint8_t appliedLineControl_ = 0;
  bool lineApplied_ = false;
  bool lineRefused_ = false;
  uint16_t unsupportedDivisor_ = 0xFFFF;  // last rate said to have no host equivalent
  uint64_t linePushes_ = 0;

  bool dtr_ = false;
  bool rts_ = false;
  // Until the device says otherwise (or while it is not open) it is a line
  // with modem lines and nobody asserting CTS.
  bool modemLines_ = true;
  bool cts_ = false;
  bool ctsPolled_ = false;
  uint64_t lastCtsQueryNs_ = 0;
  uint64_t ctsQueries_ = 0;

  std::deque<uint8_t> rx_;
  std::deque<uint8_t> tx_;
  uint64_t nextDeliveryNs_ = 0;
  uint64_t lastReadNs_ = 0;
  bool lookedYet_ = false;
};

}  // namespace tess::host
