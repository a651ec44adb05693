// What a UART model knows of whatever hangs on its serial line: the virtual
// external receiver, a bridge to a host tty, or a test double. The UART
// updates its own state first, then tells the backend.
#pragma once

#include <cstdint>

namespace tess::pc {

class SerialBackend;

// The UART side of the line, as a backend sees it.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // A byte arrives at the UART's receiver. `senderDivisor` is the divisor of
  // 115200 the sender used; a byte sent at another rate than the UART's own
  // does not arrive as sent. The backend has already spent the byte's time
  // on the wire.
  virtual void LineReceive(uint8_t byte, uint16_t senderDivisor) = 0;
  // Modem status inputs driven by the backend (CTS, DSR, ...).
  virtual void SetCts(bool on) = 0;
};

class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  virtual void Connect(SerialLine* line) = 0;
  // A byte the UART has finished sending (its wire time already spent) at
  // `divisor` (115200 / divisor baud).
  virtual void Transmit(uint8_t byte, uint16_t divisor) = 0;
  // Line settings, pushed when the divisor latch closes (DLAB 1 -> 0) and on
  // line-control writes with DLAB clear.
  virtual void SetLineParameters(uint16_t divisor, uint8_t lineControl) = 0;
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // False where the line has no modem status (a pty): CTS then counts as on.
  virtual bool HasModemLines() const = 0;
  virtual bool Cts() const = 0;
};

}  // namespace tess::pc
