// The one narrow interface through which the program reaches the machine it
// runs on: processor I/O ports, the BIOS data area (timer tick count and the
// COM port table), the interrupt flag and vectors, the run-time library's tick
// clock and the program's own path.
//
// Exactly one Platform is current per process. The emulated PC (src/pc) is one
// implementation, the host bridge (src/host) another; nothing that includes
// this header knows which one it talks to.
#pragma once

#include <cstdint>
#include <string>

namespace tess::platform {

// The BIOS tick count restarts at 0 when it reaches this value (midnight).
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

// A hardware interrupt handler as installed in the interrupt vector table.
// On this platform a far code pointer is simply a function to call; the
// platform runs it with interrupts disabled.
using InterruptHandler = void (*)();

// Where the program keeps its settings file. The real program's file is
// tessctl.ini by the front end's own rule; the simulator keeps a file of its
// own so that playing with a virtual receiver never changes the real one's
// next start.
struct SettingsPlace {
  const char* fileName = "tessctl.ini";
  // Beside the program path whatever is there (the simulator's --program).
  bool besideProgram = false;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // 8-bit processor port I/O.
  virtual uint8_t InPort(uint16_t port) = 0;
  virtual void OutPort(uint16_t port, uint8_t value) = 0;

  // The BIOS timer tick count at 0040:006C (low word) and 0040:006E (high
  // word): 18.2 ticks per second since midnight. The two halves are read so
  // that they belong together.
  virtual uint32_t BiosTickCount() = 0;

  // Word `index` (0 for COM1) of the BIOS table of serial port base
  // addresses at 0040:0000; 0 means the port does not exist.
  virtual uint16_t BiosComPortBase(int index) = 0;

  // The processor's interrupt flag (CLI / STI).
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;

  // DOS get-vector and set-vector services.
  virtual InterruptHandler GetVector(uint8_t vector) = 0;
  virtual void SetVector(uint8_t vector, InterruptHandler handler) = 0;

  // The run-time library's clock(): BIOS ticks since program start,
  // carried on across midnight. This is elapsed time, never CPU time.
  virtual int32_t RuntimeClock() = 0;

  // The full path of the program file, as DOS hands it over in argv[0].
  virtual std::string ProgramPath(const char* argv0) = 0;

  // Where the settings file goes on this platform.
  virtual SettingsPlace Settings() { return SettingsPlace(); }
};

// The current platform. Set() takes no ownership; the caller keeps the
// object alive while it is current. Current() with none set aborts.
// Inline because every port access and clock read of the driver asks it.
namespace detail {
extern Platform* g_current;
[[noreturn]] void NoPlatform();
}  // namespace detail
inline Platform& Current() {
  if (detail::g_current == nullptr) detail::NoPlatform();
  return *detail::g_current;
}
void SetCurrent(Platform* platform);

// Makes a platform current for the guard's lifetime, then puts back the one
// that was current before it (or none).
// The current platform, nullptr when none is.
Platform* CurrentOrNull();

class ScopedCurrent {
 public:
  explicit ScopedCurrent(Platform& platform);
  ~ScopedCurrent();
  ScopedCurrent(const ScopedCurrent&) = delete;
  ScopedCurrent& operator=(const ScopedCurrent&) = delete;

 private:
  Platform* previous_;
};

// Thin forwarding helpers, so that driver code reads like the DOS original.
inline uint8_t InPort(uint16_t port) { return Current().InPort(port); }
inline void OutPort(uint16_t port, uint8_t value) { Current().OutPort(port, value); }
inline uint32_t BiosTickCount() { return Current().BiosTickCount(); }
inline uint16_t BiosComPortBase(int index) { return Current().BiosComPortBase(index); }
inline void DisableInterrupts() { Current().DisableInterrupts(); }
inline void EnableInterrupts() { Current().EnableInterrupts(); }
inline InterruptHandler GetVector(uint8_t v) { return Current().GetVector(v); }
inline void SetVector(uint8_t v, InterruptHandler h) { Current().SetVector(v, h); }
inline int32_t RuntimeClock() { return Current().RuntimeClock(); }

// Helpers for building ProgramPath on a Unix host: argv[0] when it names a
// path (contains '/' or '\\'), otherwise `exePath` (normally the target of
// /proc/self/exe). Shared by every platform that runs on Linux.
std::string ProgramPathFromArgv0(const char* argv0, const std::string& exePath);
std::string SelfExecutablePath();

}  // namespace tess::platform
