// The emulated PC behind the platform interface: an I/O space of devices,
// the BIOS data area (timer tick count, COM port table), the interrupt flag
// and vector table, interrupt delivery from the controllers, and a clock.
//
// Time is an integer count of nanoseconds since power-on (program start).
// With the virtual clock every platform call costs a fixed few hundred
// nanoseconds, so the driver's polling loops make progress and a 100 ms
// time-out costs no wall time. With the real clock, time follows
// CLOCK_MONOTONIC and an idle poll sleeps briefly instead of spinning.
//
// Devices never look at the clock to change state by themselves: anything
// that happens later (a busy bit clearing, a byte arriving on a wire) is an
// event scheduled on the machine's queue, due time first, then insertion
// order. That contract is what lets the machine skip idle time exactly: when
// the driver only polls and nothing changes, the clock jumps to the next event
// or the next timer tick, whichever comes first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/device.h"
#include "platform/platform.h"

namespace tess::pc {

// PIT input clock and the BIOS tick it drives: 1193182 Hz / 65536.
inline constexpr uint64_t kPitHz = 1193182;
inline constexpr uint64_t kPitCountsPerTick = 65536;
using platform::kTicksPerDay;

// Nanoseconds at which BIOS tick number k (counted from power-on) happens.
uint64_t TickTimeNs(uint64_t k);
// Number of ticks that have happened by time t.
uint64_t TicksAtNs(uint64_t t);

struct MachineConfig {
  bool realTime = false;           // clock follows the monotonic wall clock
  uint32_t startTicks = 0;         // BIOS tick count at power-on
  uint64_t callCostNs = 500;       // virtual time per platform call
  bool fastForward = true;         // skip idle polling (virtual clock only)
  std::array<uint16_t, 4> comBases = {0x3F8, 0x2F8, 0, 0};  // BIOS COM table
  std::string programPath;         // empty: derive from argv[0]
  platform::SettingsPlace settings;  // where the program's settings file goes
};

class Machine : public platform::Platform {
 public:
  explicit Machine(const MachineConfig& config = MachineConfig());
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- Wiring ----
  // Claim ports [base, base + size) for a device; size is a power of two and
  // the device sees offsets 0..size-1. The machine does not own the device.
  void Attach(uint16_t base, uint16_t size, IoDevice* device);
  void Detach(IoDevice* device);
  void SetInterruptSource(InterruptSource* source);
  void SetComBase(int index, uint16_t base) { config_.comBases.at(static_cast<size_t>(index)) = base; }
  uint16_t ComBase(int index) const { return config_.comBases.at(static_cast<size_t>(index)); }
  // Called with the entry's index (0 for COM1) each time the program reads
  // the BIOS COM table, before the entry is read: a host bridge decides there
  // whether the port it stands for can be used at all (SetComBase(index, 0)
  // takes it out of the table).
  void SetComTableHook(std::function<void(int)> hook) { comTableHook_ = std::move(hook); }

  // ---- Time ----
  uint64_t NowNs() const { return now_; }
  // Schedule `action` at absolute time `dueNs` (clamped to now). Returns an
  // id usable with Cancel().
  uint64_t ScheduleAt(uint64_t dueNs, std::function<void()> action);
  uint64_t ScheduleIn(uint64_t delayNs, std::function<void()> action) { return ScheduleAt(now_ + delayNs, std::move(action)); }
  // The same for an event that calls target->OnEvent(tag); it takes its
  // place in the queue exactly as a std::function scheduled then would.
  uint64_t ScheduleAt(uint64_t dueNs, EventTarget* target, uint64_t tag);
  uint64_t ScheduleIn(uint64_t delayNs, EventTarget* target, uint64_t tag) {
    return ScheduleAt(now_ + delayNs, target, tag);
  }
  void Cancel(uint64_t id);
  // Advance the clock by `ns`, running due events (tests: qtest-style stepping).
  void Step(uint64_t ns);
  // Run events until the queue is empty or `limitNs` is reached.
  void RunUntil(uint64_t limitNs);
  // A device's state changed in a way a poller can see; ends an idle streak.
  void NoteActivity() { idleStreak_ = 0; }

  // Host hook polled on each platform call in real-time mode (tty bridges
  // read their file descriptors here). Returns true if it did something.
  void AddPoller(std::function<bool()> poller) { pollers_.push_back(std::move(poller)); }
  // Real-time mode: a file descriptor whose readiness ends an idle nap early
  // (a byte arriving on a host tty). `fd` is asked before each nap and
  // returns the descriptor to watch, or -1 for none at the moment.
  void AddWakeSource(std::function<int()> fd) { wakeSources_.push_back(std::move(fd)); }
  // When the next queued event is due; UINT64_MAX when the queue is empty.
  uint64_t NextEventDueNs() const { return NextEventDue(); }
  // Real-time mode: the wall-clock time since the machine was made, and the
  // clock moved up to it (running what falls due) for a host loop that makes
  // no platform calls of its own. Without real time both leave the clock be.
  uint64_t WallNs() const;
  void CatchUpWithWallClock();

  // ---- Introspection for tests ----
  bool InterruptsEnabled() const { return interruptsEnabled_; }
  bool InInterruptHandler() const { return inHandler_; }
  uint64_t ElapsedTicks() const { return TicksAtNs(now_); }
  uint64_t PlatformCalls() const { return calls_; }
  // Where the virtual time went that the clock skipped while the program
  // only polled (the run's accounting, "# stats" in the byte log): something
  // was under way on a device (an event pending: a busy bit to clear, a byte
  // on its way, a receiver coming up), or nothing was, and the program
  // polled only the clock (DelayMs; on a serial link also a wait for a byte
  // in the receive ring) or polled a device register (a card wait that can
  // only end by its time-out).
  struct IdleTally {
    uint64_t deviceNs = 0;
    uint64_t clockWaitNs = 0;
    uint64_t portWaitNs = 0;
  };
  const IdleTally& Idle() const { return idle_; }
  // Port traffic hook: every InPort/OutPort the program makes, for tests.
  struct PortAccess {
    bool write;
    uint16_t port;
    uint8_t value;
  };
  void SetPortTrace(std::vector<PortAccess>* trace) { portTrace_ = trace; }

  // ---- Platform ----
  uint8_t InPort(uint16_t port) override;
  void OutPort(uint16_t port, uint8_t value) override;
  uint32_t BiosTickCount() override;
  uint16_t BiosComPortBase(int index) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  platform::InterruptHandler GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, platform::InterruptHandler handler) override;
  int32_t RuntimeClock() override;
  std::string ProgramPath(const char* argv0) override;
  platform::SettingsPlace Settings() override { return config_.settings; }

  // The BIOS tick count the BIOS data area holds at time t.
  uint32_t BiosTicksAt(uint64_t t) const;

 private:
  struct Range {
    uint16_t base;
    uint16_t mask;
    IoDevice* device;
  };
  // The queue orders due time and sequence; the actions wait in slots of
  // their own, so that keeping the heap in order moves no std::function.
  struct Event {
    uint64_t due;
    uint64_t seq;
    EventTarget* target;  // nullptr: the action in actions_[slot]
    uint64_t tag;
    uint32_t slot;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };

  // Every platform call begins here: time passes, due events run, and a
  // pending interrupt is delivered if the interrupt flag allows it.
  // ServiceClock is the clock's part where it is more than one call's cost
  // with no event due: the real clock, or a jump over idle polling.
  void Service(bool idleCandidate);
  void ServiceClock(bool idleCandidate);
  void AdvanceTo(uint64_t t);
  void RunDueEvents();
  void DeliverInterrupts();
  // Runs the BIOS's own code for `handler` if it is one of the BIOS's
  // default interrupt handlers; false for any other handler.
  bool RunBiosHandler(platform::InterruptHandler handler);
  uint64_t NextEventDue() const;
  IoDevice* DeviceAt(uint16_t port, uint16_t* offset);
  // InPort's rarer paths, out of line so that a repeated poll stays short:
  // a port other than the last one read, and its entry in lastRead_.
  void ResolvePort(uint16_t port);
  uint8_t* LastReadEntry(uint16_t port, uint8_t value);
  void Trace(bool write, uint16_t port, uint8_t value);
  // The BIOS tick count since power-on at the present time, and the BIOS
  // data area's count; both change only at tick boundaries (see ticks_).
  uint64_t TicksNow();
  uint32_t BiosTicksNow();
  void NewTickSpan();
  uint64_t RealNowNs() const;

  MachineConfig config_;
  uint64_t now_ = 0;
  uint64_t calls_ = 0;
  uint64_t seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, Later> events_;
  std::vector<uint64_t> cancelled_;
  std::vector<std::function<void()>> actions_;
  std::vector<uint32_t> freeSlots_;
  std::vector<Range> ranges_;
  std::vector<std::function<bool()>> pollers_;
  std::function<void(int)> comTableHook_;
  std::vector<std::function<int()>> wakeSources_;
  InterruptSource* interruptSource_ = nullptr;
  // What each platform call reads to know whether to enter interrupt
  // delivery: the source's own flag, a constant false without a source, a
  // constant true (always enter, and ask) for a source that keeps no flag.
  const bool* pendingFlag_;
  // An idle-candidate call only adds its cost to the clock while the idle
  // streak is below this: the threshold with fast-forward, never reached
  // without, always with the real clock.
  int crawlLimit_;
  std::array<platform::InterruptHandler, 256> vectors_{};
  bool interruptsEnabled_ = true;
  bool inHandler_ = false;
  int idleStreak_ = 0;
  uint64_t napNs_ = 0;  // next idle sleep in real-time mode
  IdleTally idle_;
  uint64_t streakBeginCall_ = 0;   // the call that began the present idle streak
  uint64_t lastPortReadCall_ = 0;  // the last InPort
  uint32_t lastTicksRead_ = 0;
  int32_t lastClockRead_ = 0;
  std::unordered_map<uint16_t, uint8_t> lastRead_;
  // The port the program read last, resolved: its device and offset (valid
  // until the wiring changes), and its entry in lastRead_ (elements of an
  // unordered_map stay where they are). A poll loop reads one port over and
  // over.
  struct LastPort {
    int32_t port = -1;       // -1: nothing resolved
    IoDevice* device = nullptr;
    uint16_t offset = 0;
    uint8_t* lastRead = nullptr;
  };
  LastPort lastPort_;
  // The tick count k since power-on holds for beginNs <= now < endNs, that
  // is from TickTimeNs(k) to TickTimeNs(k + 1); biosCount is the BIOS data
  // area's count for it. Worked out again when the clock leaves the span.
  struct TickSpan {
    uint64_t k = 0;
    uint64_t beginNs = 1;
    uint64_t endNs = 0;
    uint32_t biosCount = 0;
  };
  TickSpan ticks_;
  int64_t realStartNs_ = 0;
  std::vector<PortAccess>* portTrace_ = nullptr;
};

}  // namespace tess::pc
